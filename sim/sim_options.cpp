/*
 * Builds the simulator's configuration from the command line, or returns an exit code. It works in
 * two stages: CLI11 first collects the raw texts and runs a check on each, and once parsing has
 * succeeded the same parsers turn the texts into values. That is why results are dereferenced
 * without a test in the second stage. Rules that involve several options, such as an ID given
 * twice or a value for an adapter that is not configured, are judged last, when the list of
 * adapters is complete.
 */
#include "sim/sim_options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <random>
#include <set>

#include "protocol/number_text.h"
#include "sim/behaviour_options.h"
#include "sim/presence_options.h"
#include "tgu_version.h"

namespace tgu::sim {

namespace {

// The limits and option names in this text are written by hand, so a change to a parser or an
// option below needs the same change here.
constexpr char kFooter[] =
    R"(Each reply is 19 bytes: 5A A5 at bytes 0-1, the request's ControlSeq at 4-5, its
code as the reply type at 6, then the adapter's ID (10-11), IP (12-15), StatusWord (16-17)
and data PDU sequence (18). Requests to ID 0000 reach every adapter; requests to an
unknown ID are ignored.

Loader: capture (code 3) sets loader mode (0x4000); data records (code 4) are stored in
loader mode and refused with 0x1000 outside it; set address (code 1) takes bytes 7-10
(an adapter named by --ignore-set-ip acknowledges it and keeps its address);
reset (code 9) leaves loader mode, writes the image and starts a new one. Other codes are
answered with the current status.

A data record identical to the one before it is taken as a retransmission, acknowledged
again and not stored, only when the simulator itself dropped or held back the earlier
acknowledgement (or the datagram repeats its ControlSeq). A firmware file with two
identical records in a row is therefore stored exactly, under every fault above.
--error-at, --silent-after and --drop-ack count the records of the current image.

--capture-after, --error-at, --silent-after, --drop-ack and --ack-delay apply to every
adapter. With an ID= prefix a value applies to that adapter alone and overrides the value
for every adapter: --error-at 00A3=12:0040 --silent-after 00A4=40. Repeat an option for
more adapters; each adapter (and every adapter) takes one value per option.

--ack-delay holds back a data record's acknowledgement, as a real adapter's flash does,
while the other adapters go on answering. The adapter's later replies wait behind it;
status, capture, set-address and reset replies are not delayed themselves. A record sent
again before its acknowledgement has left is a retransmission and is stored once.

Stored exactly means under the faults the simulator injects itself. The protocol carries
no record number: when an acknowledgement reaches the tool later than its --ack-timeout for
any other reason (the simulator paused or slowed down, a loaded host), the tool sends the
record again with a new ControlSeq, and the simulator stores it twice, as a real adapter
would. tgu-cli warns when it sees an acknowledgement of an earlier transmission of the
record in flight.

--appear-after and --leave-after play a line of units at a fixture: an adapter is silent
until it appears and after it leaves, and each appearance is a new unit (not in loader
mode, an empty image); the image it stored before it left is written at once. Repeat for
one adapter to have it come back: --leave-after 00A1=3 --appear-after 00A1=5. An adapter
whose first change is an appearance is absent from the start.

Exit status: 0 after a stop by Ctrl-C or SIGTERM (and after --help), 1 when it cannot
listen or cannot use --image-dir, 2 for bad usage (an unknown option or a bad value).)";

// Plain comparisons work for every char, whereas std::isxdigit is undefined for a negative one and
// depends on the locale.
bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Nothing here detects overflow: maxDigits must stay at 8 or less for the value to fit in 32 bits.
std::optional<std::uint32_t> ParseHex(std::string_view text, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (!IsHexDigit(c)) return std::nullopt;
    // In ASCII the digits come before the letters, and setting bit 0x20 turns 'A' into 'a', so
    // both cases give 10 to 15. "0A42" runs through 0, 10, 164 and 2626, which is 0x0A42.
    const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

std::optional<std::uint32_t> ParseDecimal(std::string_view text, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  std::uint32_t value = 0;
  // Reading into an unsigned type accepts no sign, so "-1" and "+1" fail. The digit limit alone
  // does not prevent overflow: "4294967296" has ten digits and is refused here as out of range.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A CLI11 check from one of the parsers above.
template <typename Parser>
CLI::Validator Checked(Parser parse, std::string what) {
  // The parser and the text are captured by value because the validator is run later, during
  // parsing, when this call's arguments are gone.
  return CLI::Validator(
      [parse, what](std::string& text) -> std::string {
        // CLI11 takes an empty string as success and any other as the error message. The parsed
        // result is thrown away here and computed again after parsing.
        return parse(text) ? std::string() : "'" + text + "' is not " + what;
      },
      "");
}

// The setters of the behaviour options: each parses one value (without its ID= prefix).
bool SetCaptureAfter(std::string_view text, Behaviour& behaviour) {
  constexpr std::uint32_t kMaxCaptureAfter = 1000000;
  // Seven digits are just enough for the largest value, 1000000; leading zeros count towards them.
  const auto value = ParseDecimal(text, 7);
  if (!value || *value < 1 || *value > kMaxCaptureAfter) return false;
  behaviour.captureAfter = *value;
  return true;
}

bool SetErrorAt(std::string_view text, Behaviour& behaviour) {
  const auto value = ParseErrorAt(text);
  // Stored only on success, so a bad text leaves the behaviour as it was instead of clearing an
  // earlier value.
  if (value) behaviour.errorAt = value;
  return value.has_value();
}

bool SetSilentAfter(std::string_view text, Behaviour& behaviour) {
  // Zero is a valid count here, meaning silence from the first data record on. Ten digits let the
  // whole 32-bit range through.
  const auto value = ParseDecimal(text, 10);
  if (value) behaviour.silentAfter = value;
  return value.has_value();
}

bool SetDropAck(std::string_view text, Behaviour& behaviour) {
  const auto value = ParseDecimal(text, 10);
  // Records are counted from 1, so there is no record 0 whose acknowledgement could be dropped.
  if (!value || *value == 0) return false;
  behaviour.dropAck = value;
  return true;
}

bool SetAckDelay(std::string_view text, Behaviour& behaviour) {
  const auto value = ParseAckDelay(text);
  if (value) behaviour.ackDelay = *value;
  return value.has_value();
}

// The check of a behaviour option's value, with or without its ID= prefix.
CLI::Validator BehaviourCheck(BehaviourSetter set, std::string what) {
  return CLI::Validator(
      [set, what](std::string& text) -> std::string {
        // The setter needs a behaviour to write to, but a check must change nothing: the base and
        // the adapters are filled only after parsing, so the order of options on the command line
        // does not matter. The scratch copy is dropped with the result.
        Behaviour scratch;
        const auto value = SplitAdapterValue(text);
        if (!value) return "'" + text + "' does not start with an adapter ID (1-4 hex digits)";
        return set(value->value, scratch) ? std::string() : "'" + text + "' is not " + what;
      },
      "");
}

// A share that the range check can judge.
CLI::Validator FiniteCheck() {
  // NaN compares false with both bounds, so a test for "below 0 or above 1" does not catch it;
  // this check has to stand beside each range check.
  return CLI::Validator(
      [](std::string& text) { return NonFiniteNumberProblem(text).value_or(std::string()); }, "");
}

}  // namespace

std::vector<AdapterConfig> DefaultAdapters() {
  // The last octet is the ID's low byte in decimal, as ParseAdapterOption would choose it: A1 is
  // 161, B2 is 178 and AB is 171.
  return {AdapterConfig{{0x00, 0xA1}, {10, 0, 0, 161}},
          AdapterConfig{{0x00, 0xB2}, {10, 0, 0, 178}},
          AdapterConfig{{0x12, 0xAB}, {10, 0, 0, 171}}};
}

std::optional<IpAddress> ParseDottedQuad(std::string_view text) {
  IpAddress address{};
  for (std::size_t i = 0; i < address.size(); ++i) {
    const std::size_t dot = text.find('.');
    const bool last = i + 1 == address.size();
    // The last part must have no dot after it and each earlier part must have one. "10.0.0" fails
    // at the third part, which has no dot, and "10.0.0.1.2" at the fourth, which still has one.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    // For the last part dot is npos, so substr takes all that remains. Parts are decimal even with
    // leading zeros: "010" is 10. An empty part is refused by ParseDecimal.
    const auto value = ParseDecimal(text.substr(0, dot), 3);
    if (!value || *value > 255) return std::nullopt;
    address[i] = static_cast<std::uint8_t>(*value);
    if (!last) text.remove_prefix(dot + 1);
  }
  return address;
}

std::optional<AdapterConfig> ParseAdapterOption(std::string_view text) {
  const std::size_t equals = text.find('=');
  const auto id = ParseIdText(text.substr(0, equals));
  if (!id) return std::nullopt;
  AdapterConfig config{*id, {10, 0, 0, id->low}};
  if (equals != std::string_view::npos) {
    const auto ip = ParseDottedQuad(text.substr(equals + 1));
    if (!ip) return std::nullopt;
    config.ip = *ip;
  }
  return config;
}

std::optional<IpAddress> ParseGroupAddress(std::string_view text) {
  constexpr std::uint8_t kFirstGroupOctet = 224;  // 224.0.0.0/4: multicast groups
  constexpr std::uint8_t kLastGroupOctet = 239;
  const auto address = ParseDottedQuad(text);
  // The first octet alone decides membership of a /4 whose first octets run from 224 (0xE0) to 239
  // (0xEF).
  if (!address || (*address)[0] < kFirstGroupOctet || (*address)[0] > kLastGroupOctet) {
    return std::nullopt;
  }
  return address;
}

std::optional<ErrorInjection> ParseErrorAt(std::string_view text) {
  const std::size_t colon = text.find(':');
  // This test must come before the colon is used: npos + 1 wraps to 0, and the whole text would be
  // read as the mask.
  if (colon == std::string_view::npos) return std::nullopt;
  const auto record = ParseDecimal(text.substr(0, colon), 9);
  std::string_view maskText = text.substr(colon + 1);
  // Removed before the digits are counted, so "12:0x0040" and "12:0040" both mean record 12 with
  // mask 0x0040. A bare "0x" leaves nothing and is refused by ParseHex.
  if (maskText.starts_with("0x") || maskText.starts_with("0X")) maskText.remove_prefix(2);
  const auto mask = ParseHex(maskText, 4);
  if (!record || *record == 0 || !mask) return std::nullopt;
  // The cast loses nothing, as four hex digits give at most 0xFFFF. A mask of 0 is accepted, a
  // record number of 0 is not.
  return ErrorInjection{*record, static_cast<std::uint16_t>(*mask)};
}

std::optional<std::chrono::nanoseconds> ParseAckDelay(std::string_view text) {
  constexpr double kMaxMilliseconds = 60000;
  constexpr double kNanosecondsPerMillisecond = 1e6;
  double milliseconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds,
                                            std::chars_format::fixed);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(milliseconds) || milliseconds < 0 || milliseconds > kMaxMilliseconds) {
    return std::nullopt;
  }
  // Rounding to whole nanoseconds keeps fractions of a millisecond: "0.5" becomes 500000 ns. The
  // upper limit gives 6e10 ns, which needs a 64-bit count.
  return std::chrono::nanoseconds(std::llround(milliseconds * kNanosecondsPerMillisecond));
}

std::variant<SimConfig, int> ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                              std::ostream& err) {
  SimConfig config;
  // CLI11 writes into these locals through references during app.parse, so they must live at least
  // that long. They hold the texts as typed; the initial values of bind and port are the defaults
  // shown in the help.
  std::string bind = "127.0.0.1";
  int port = kAdapterPort;
  std::vector<std::string> adapterOptions;
  std::uint32_t seed = 0;
  std::string imageDir;

  CLI::App app(
      "tgu-sim: answers as TGU adapters on a UDP port, with a loader that stores the\n"
      "firmware records it receives and optional faults on its replies.",
      "tgu-sim");
  app.footer(kFooter);
  app.set_version_flag("--version", std::string("tgu-sim ") + kVersion);
  app.add_option("--bind", bind, "Local IPv4 address to listen on")
      ->type_name("ADDR")
      ->capture_default_str()
      ->check(Checked(ParseDottedQuad, "an IPv4 address (A.B.C.D)"));
  app.add_option("--port", port, "UDP port to listen on (0: any free port)")
      ->type_name("N")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  std::string group;
  app.add_option("--group", group,
                 "Also answer requests sent to this multicast group, joined on the interface of\n"
                 "the --bind address; the replies come from the --bind address")
      ->type_name("ADDR")
      ->check(Checked(ParseGroupAddress, "a multicast group (224.0.0.0 to 239.255.255.255)"));
  app.add_option("--adapter", adapterOptions,
                 "Adapter to simulate, ID of 1-4 hex digits with an optional IP; repeat for more.\n"
                 "Default: 00A1=10.0.0.161 00B2=10.0.0.178 12AB=10.0.0.171. A single adapter\n"
                 "without an IP reports the --bind address, the one it answers from")
      ->type_name("ID[=IP]")
      ->allow_extra_args(false)
      ->check(
          Checked(ParseAdapterOption, "an adapter (1-4 hex digits, not 0, optionally =A.B.C.D)"));
  app.add_option("--image-dir", imageDir,
                 "Write each adapter's received image to DIR/<ID>.bin at reset and at exit")
      ->type_name("DIR");
  app.add_option("--loss", config.faults.loss, "Share of replies dropped")
      ->type_name("P")
      ->check(FiniteCheck())
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--dup", config.faults.dup, "Share of replies sent twice")
      ->type_name("P")
      ->check(FiniteCheck())
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--late", config.faults.late,
                 "Share of replies held back and sent after the next request's replies")
      ->type_name("P")
      ->check(FiniteCheck())
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--junk", config.faults.junk,
                 "Chance per request of an extra junk datagram to the requester\n"
                 "(sizes cycle through 0, 1, 18, 300 and a random 19-256; random bytes)")
      ->type_name("P")
      ->check(FiniteCheck())
      ->check(CLI::Range(0.0, 1.0));
  // The option itself is kept because the variable cannot tell a typed --seed 0 from no --seed at
  // all.
  auto* seedOption =
      app.add_option("--seed", seed, "Seed of the fault decisions (default: a random seed, shown)")
          ->type_name("N");
  // Each element's values are bound to an option by reference below, so this vector must not grow
  // or be copied in place of itself once addBehaviour has been called. The calls pick elements by
  // index, so the order here has to match theirs.
  std::vector<BehaviourOption> behaviourOptions{{"--capture-after", SetCaptureAfter, {}},
                                                {"--error-at", SetErrorAt, {}},
                                                {"--silent-after", SetSilentAfter, {}},
                                                {"--drop-ack", SetDropAck, {}},
                                                {"--ack-delay", SetAckDelay, {}}};
  const auto addBehaviour = [&](BehaviourOption& option, const std::string& help,
                                const std::string& typeName, const std::string& what) {
    // Taking one value per occurrence keeps a following word from being swallowed as a second
    // value; more adapters need the option repeated.
    app.add_option(option.name, option.values, help)
        ->type_name(typeName)
        ->allow_extra_args(false)
        ->check(BehaviourCheck(option.set, what));
  };
  addBehaviour(behaviourOptions[0],
               "Capture requests an adapter needs before it enters loader mode (default 1)",
               "[ID=]K", "[ID=]K (K from 1 to 1000000)");
  addBehaviour(behaviourOptions[1],
               "The acknowledgement of the RECORD-th record carries MASK (hex) in its StatusWord,\n"
               "once per image; a record refused by 0x0A42 or 0x1000 bits is not stored",
               "[ID=]RECORD:MASK", "[ID=]RECORD:MASK (record from 1, mask in hex)");
  addBehaviour(behaviourOptions[2],
               "No reply to data records after the RECORD-th stored one (nor are they stored)",
               "[ID=]RECORD", "[ID=]RECORD (a record count from 0)");
  addBehaviour(behaviourOptions[3],
               "The acknowledgement of the RECORD-th stored record is lost, once per image",
               "[ID=]RECORD", "[ID=]RECORD (a record from 1)");
  addBehaviour(behaviourOptions[4],
               "Milliseconds an adapter takes to store a data record before it acknowledges it\n"
               "(fractions allowed: 0.5); the other adapters are answered meanwhile",
               "[ID=]MS", "[ID=]MS (milliseconds from 0 to 60000, such as 2 or 0.5)");
  std::vector<std::string> ignoreSetIp;
  app.add_option("--ignore-set-ip", ignoreSetIp,
                 "The adapter ID acknowledges set-address requests but keeps its address;\n"
                 "repeat for more adapters")
      ->type_name("ID")
      ->allow_extra_args(false)
      ->check(Checked(ParseIdText, "an adapter ID (1-4 hex digits, not 0)"));
  app.add_flag("--verbose", config.verbose, "Print one line per received datagram");

  // Adapters that come and go, for a station to find.
  std::vector<std::string> appearAfter;
  std::vector<std::string> leaveAfter;
  // Turns "no problem" into the empty string that CLI11 expects. Both presence options share the
  // check, as their values have the same form.
  const CLI::Validator presenceCheck(
      [](std::string& text) { return PresenceValueProblem(text).value_or(std::string()); }, "");
  app.add_option("--appear-after", appearAfter,
                 "The adapter answers nothing until S seconds after start, then as a new unit\n"
                 "(fresh from power-on); repeat for more adapters, or to bring one back")
      ->type_name("ID=S")
      ->allow_extra_args(false)
      ->check(presenceCheck);
  app.add_option("--leave-after", leaveAfter,
                 "The adapter stops answering S seconds after start; what it stored is written\n"
                 "as its image (with --image-dir)")
      ->type_name("ID=S")
      ->allow_extra_args(false)
      ->check(presenceCheck);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 gives each kind of usage error a code of its own; scripts get the one documented.
    const int code = app.exit(error, out, err);
    // CLI11 also raises --help and --version as ParseError, with exit code 0. Those stay a
    // success, and every other code becomes the single one for bad usage.
    return code == 0 ? 0 : kExitBadUsage;
  }

  config.bind = *ParseDottedQuad(bind);
  config.port = static_cast<std::uint16_t>(port);
  if (adapterOptions.empty()) {
    config.adapters = DefaultAdapters();
  } else {
    std::set<std::pair<int, int>> seen;
    for (const auto& option : adapterOptions) {
      const AdapterConfig adapter = *ParseAdapterOption(option);
      // Compared as parsed bytes, so "A1" and "00A1" clash. IDs have to be unique because the
      // later lookups by ID stop at the first match and would never reach a second adapter.
      if (!seen.insert({adapter.id.high, adapter.id.low}).second) {
        err << "--adapter: ID " << IdText(adapter.id) << " given twice\n";
        return kExitBadUsage;
      }
      config.adapters.push_back(adapter);
    }
  }
  // One adapter is one host: it reports the address it answers from, unless that is every address.
  if (adapterOptions.size() == 1 && adapterOptions.front().find('=') == std::string::npos &&
      config.bind != IpAddress{}) {
    config.adapters.front().ip = config.bind;
  }
  if (!group.empty()) config.group = ParseGroupAddress(group);
  if (!imageDir.empty()) config.imageDir = imageDir;
  // The adapter list must be final by now, since prefixes are looked up in it.
  if (const auto problem =
          ApplyBehaviourOptions(behaviourOptions, config.behaviour, config.adapters)) {
    err << *problem << "\n";
    return kExitBadUsage;
  }
  if (const auto problem = ApplyPresenceOptions(appearAfter, leaveAfter, config.adapters)) {
    err << *problem << "\n";
    return kExitBadUsage;
  }
  // Comes after the behaviour options because it copies the finished base into an adapter that has
  // no behaviour of its own, and adds its flag to one that has.
  if (const auto problem = ApplyIgnoreSetIp(ignoreSetIp, config.behaviour, config.adapters)) {
    err << *problem << "\n";
    return kExitBadUsage;
  }
  // The random seed is drawn here and stored in the configuration, so that the start-up line about
  // faults can show it and a run can be repeated with --seed.
  config.faults.seed = seedOption->count() > 0 ? seed : std::random_device{}();
  return config;
}

}  // namespace tgu::sim
