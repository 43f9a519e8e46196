/*
 * Checks how tgu-sim turns its command line into a SimConfig, or into an exit code and a message.
 * The first tests call the parsers of single option values; the rest go through Parse, which runs
 * ParseCommandLine on a made-up argument list and captures both output streams. The result is a
 * variant, so a test first settles which alternative it holds and then reads the configuration or
 * the code. Values can be common to all adapters or prefixed with an ID, and several tests follow
 * how the two combine whatever their order.
 */
#include "sim/sim_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tgu_version.h"

namespace tgu::sim {
namespace {

TEST(SimOptionsTest, AdapterSpecs) {
  struct Case {
    const char* text;
    // Empty when the text must be refused; the address is then not compared.
    std::optional<std::string> id;
    IpAddress ip;
  };
  // Without an address the adapter gets a default one: 0xA1 is 161, hence 10.0.0.161. Short IDs
  // are padded, so F becomes 000F, and case does not matter. An address must be four plain numbers
  // up to 255 with nothing around them.
  const std::vector<Case> cases{
      {"00A1", "00A1", {10, 0, 0, 161}},
      {"a1", "00A1", {10, 0, 0, 161}},
      {"12ab=192.168.1.20", "12AB", {192, 168, 1, 20}},
      {"F=0.0.0.0", "000F", {0, 0, 0, 0}},
      {"0000", std::nullopt, {}},   // addresses every adapter
      {"12345", std::nullopt, {}},  // five digits
      {"12G4", std::nullopt, {}},
      {"", std::nullopt, {}},
      {"00A1=", std::nullopt, {}},
      {"00A1=10.0.0", std::nullopt, {}},
      {"00A1=10.0.0.256", std::nullopt, {}},
      {"00A1=10.0.0.1.2", std::nullopt, {}},
      {"00A1=10..0.1", std::nullopt, {}},
      {"00A1= 10.0.0.1", std::nullopt, {}},
      {"00A1=10.0.0.-1", std::nullopt, {}},
      {"00A1=1000.0.0.1", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseAdapterOption(c.text);
    // Stops at the first disagreement, since the lines below read both optionals.
    ASSERT_EQ(parsed.has_value(), c.id.has_value());
    if (!parsed) continue;
    EXPECT_EQ(IdText(parsed->id), *c.id);
    EXPECT_EQ(parsed->ip, c.ip);
  }
}

TEST(SimOptionsTest, ErrorAtSpecs) {
  EXPECT_EQ(ParseErrorAt("3:0040")->record, 3u);
  // The mask is hexadecimal with or without 0x, so 0040 is 64 and not 40; the record number before
  // the colon is decimal.
  EXPECT_EQ(ParseErrorAt("3:0040")->mask, 0x0040);
  EXPECT_EQ(ParseErrorAt("12:0x0A42")->mask, 0x0A42);
  EXPECT_EQ(ParseErrorAt("1:ffff")->mask, 0xFFFF);
  // Records count from 1, so 0 is refused. 12345 read as hexadecimal does not fit the 16 bits of a
  // mask.
  for (const char* bad : {"0:0040", "3", "3:", ":40", "3:12345", "3:zz", "-1:40", "x:40"}) {
    EXPECT_FALSE(ParseErrorAt(bad)) << bad;
  }
}

TEST(SimOptionsTest, AckDelaySpecs) {
  using std::chrono::nanoseconds;
  // The text is in milliseconds and may have decimals: 0.0001 ms is 100 ns, which a coarser unit
  // than nanoseconds would lose. 60000, one minute, is the highest value accepted.
  const std::vector<std::pair<const char*, nanoseconds>> good{
      {"2", std::chrono::milliseconds(2)},
      {"0.5", std::chrono::microseconds(500)},
      {"0", nanoseconds(0)},
      {"0.0001", nanoseconds(100)},
      {"60000", std::chrono::seconds(60)},
  };
  for (const auto& [text, delay] : good) EXPECT_EQ(ParseAckDelay(text), delay) << text;
  // Several of these, such as nan, inf, 1e3, +2 and 0x10, are numbers to strtod, so the parser has
  // to be stricter than the C library. 60000.5 lies just above the limit.
  for (const char* bad : {"", "-1", "60000.5", "nan", "inf", "1e3", "2ms", " 2", "+2", "0x10"}) {
    EXPECT_FALSE(ParseAckDelay(bad)) << bad;
  }
}

struct Parsed {
  // Holds the configuration when the program should run, or the exit code when it should stop.
  std::variant<SimConfig, int> result;
  std::string out;
  std::string err;
};

// Takes the arguments by value because it puts the program name in front, where argv[0] belongs.
// No null pointer follows the last argument as it would in main, so the parser has to go by the
// count.
Parsed Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "tgu-sim");
  std::ostringstream out;
  std::ostringstream err;
  auto result = ParseCommandLine(static_cast<int>(args.size()), args.data(), out, err);
  return Parsed{std::move(result), out.str(), err.str()};
}

TEST(SimOptionsTest, DefaultsAreThreeAdaptersOnLoopbackPort16388) {
  const auto parsed = Parse({});
  // std::get throws if parsing ended with an exit code, which fails the test at this point.
  const auto& config = std::get<SimConfig>(parsed.result);
  EXPECT_EQ(config.bind, (IpAddress{127, 0, 0, 1}));
  EXPECT_EQ(config.port, 16388);
  ASSERT_EQ(config.adapters.size(), 3u);
  EXPECT_EQ(IdText(config.adapters[2].id), "12AB");
  EXPECT_EQ(config.behaviour.captureAfter, 1u);
  EXPECT_FALSE(config.behaviour.errorAt);
  EXPECT_FALSE(config.behaviour.silentAfter);
  EXPECT_FALSE(config.faults.Any());
  EXPECT_FALSE(config.imageDir);
  EXPECT_FALSE(config.group);
}

TEST(SimOptionsTest, EveryOptionReachesTheConfiguration) {
  // Many values sit on an edge: port 0, a probability of 1 for --late and of 0 for --junk, and a
  // silence limit of 0.
  const auto parsed = Parse({"--bind",          "127.0.0.51", "--port",      "0",
                             "--adapter",       "1",          "--adapter",   "BEEF=10.1.2.3",
                             "--capture-after", "4",          "--image-dir", "/tmp/x",
                             "--loss",          "0.25",       "--dup",       "0.5",
                             "--late",          "1",          "--junk",      "0",
                             "--seed",          "99",         "--error-at",  "7:0040",
                             "--silent-after",  "0",          "--group",     "239.1.2.3",
                             "--drop-ack",      "3",          "--ack-delay", "2.5",
                             "--verbose"});
  ASSERT_TRUE(std::holds_alternative<SimConfig>(parsed.result)) << parsed.err;
  const auto& config = std::get<SimConfig>(parsed.result);
  EXPECT_EQ(config.bind, (IpAddress{127, 0, 0, 51}));
  EXPECT_EQ(config.port, 0);
  // Two adapters and not five: naming any adapter replaces the three default ones.
  ASSERT_EQ(config.adapters.size(), 2u);
  EXPECT_EQ(IdText(config.adapters[0].id), "0001");
  EXPECT_EQ(config.adapters[1].ip, (IpAddress{10, 1, 2, 3}));
  EXPECT_EQ(config.behaviour.captureAfter, 4u);
  EXPECT_EQ(config.imageDir, "/tmp/x");
  EXPECT_EQ(config.faults.loss, 0.25);
  EXPECT_EQ(config.faults.dup, 0.5);
  EXPECT_EQ(config.faults.late, 1.0);
  EXPECT_EQ(config.faults.seed, 99u);
  EXPECT_EQ(config.behaviour.errorAt->record, 7u);
  EXPECT_EQ(config.behaviour.errorAt->mask, 0x0040);
  // A limit of 0 is a value of its own and must not be confused with no limit, which is an empty
  // optional.
  EXPECT_EQ(config.behaviour.silentAfter, 0u);
  EXPECT_EQ(config.behaviour.dropAck, 3u);
  // 2.5 ms is kept as 2500 microseconds, so the fraction is not rounded away.
  EXPECT_EQ(config.behaviour.ackDelay, std::chrono::microseconds(2500));
  // Without an ID prefix the options set only the common behaviour, and the adapters get none of
  // their own.
  EXPECT_FALSE(config.adapters[0].behaviour);
  EXPECT_EQ(config.group, (IpAddress{239, 1, 2, 3}));
  EXPECT_TRUE(config.verbose);
}

TEST(SimOptionsTest, AnIdPrefixGivesThatAdapterItsOwnValueOverTheCommonOne) {
  // The prefixed values come first on purpose: the common value must not overwrite them.
  const auto parsed =
      Parse({"--adapter",       "a1",    "--adapter",   "a2",          "--adapter",       "a3",
             "--adapter",       "a4",    "--error-at",  "00A3=5:0800", "--error-at",      "12:0100",
             "--silent-after",  "A4=40", "--drop-ack",  "a2=7",        "--capture-after", "00a1=3",
             "--capture-after", "2",     "--ack-delay", "A3=0.5",      "--ack-delay",     "A1=4"});
  ASSERT_TRUE(std::holds_alternative<SimConfig>(parsed.result)) << parsed.err;
  const auto& config = std::get<SimConfig>(parsed.result);
  const Behaviour& common = config.behaviour;
  EXPECT_EQ(common.errorAt->record, 12u);
  EXPECT_EQ(common.captureAfter, 2u);
  // The limit was given for 00A4 alone, so it must not leak into the common values; the same goes
  // for dropAck and ackDelay below.
  EXPECT_FALSE(common.silentAfter);
  EXPECT_FALSE(common.dropAck);
  EXPECT_EQ(common.ackDelay.count(), 0);

  ASSERT_EQ(config.adapters.size(), 4u);
  std::vector<Behaviour> own;
  for (const auto& adapter : config.adapters) {
    // Each of the four IDs is named by some prefix, so each adapter must have a behaviour of its
    // own to read.
    ASSERT_TRUE(adapter.behaviour) << IdText(adapter.id);
    own.push_back(*adapter.behaviour);
  }
  // Each has the common values except its own.
  EXPECT_EQ(own[0].captureAfter, 3u);
  // 00A1 takes 4 ms and a capture count of 3 from its prefixes, but record 12 from the common
  // error, which was given without one.
  EXPECT_EQ(own[0].ackDelay, std::chrono::milliseconds(4));
  EXPECT_EQ(own[0].errorAt->record, 12u);
  EXPECT_EQ(own[1].dropAck, 7u);
  EXPECT_EQ(own[1].captureAfter, 2u);
  // The prefixed 5:0800 came before the common 12:0100 and still holds for 00A3.
  EXPECT_EQ(own[2].errorAt->record, 5u);
  EXPECT_EQ(own[2].errorAt->mask, 0x0800);
  EXPECT_EQ(own[2].ackDelay, std::chrono::microseconds(500));
  EXPECT_EQ(own[3].silentAfter, 40u);
  EXPECT_EQ(own[3].errorAt->record, 12u);
  // The value given for 00A2 stays there and does not show up in 00A4.
  EXPECT_FALSE(own[3].dropAck);

  // An adapter that no prefix names has no behaviour of its own.
  const auto plain = Parse({"--error-at", "b2=3:40"});
  ASSERT_TRUE(std::holds_alternative<SimConfig>(plain.result)) << plain.err;
  const auto& adapters = std::get<SimConfig>(plain.result).adapters;
  // The default adapters are 00A1, 00B2 and 12AB, so the prefix b2 reaches the middle one only.
  EXPECT_FALSE(adapters[0].behaviour);
  EXPECT_TRUE(adapters[1].behaviour);
  EXPECT_FALSE(adapters[2].behaviour);
}

TEST(SimOptionsTest, ASingleAdapterReportsTheAddressItAnswersFrom) {
  struct Case {
    std::vector<const char*> args;
    std::vector<IpAddress> ips;
  };
  const Case cases[] = {
      {{"--bind", "198.18.0.11", "--adapter", "a1"}, {{198, 18, 0, 11}}},
      {{"--bind", "198.18.0.11", "--adapter", "a1=10.9.8.7"}, {{10, 9, 8, 7}}},
      // Every address is no address of its own.
      {{"--bind", "0.0.0.0", "--adapter", "a1"}, {{10, 0, 0, 161}}},
      // Several adapters behind one address keep addresses of their own.
      {{"--bind", "198.18.0.11", "--adapter", "a1", "--adapter", "b2"},
       {{10, 0, 0, 161}, {10, 0, 0, 178}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const auto parsed = Parse(c.args);
    ASSERT_TRUE(std::holds_alternative<SimConfig>(parsed.result)) << parsed.err;
    const auto& adapters = std::get<SimConfig>(parsed.result).adapters;
    ASSERT_EQ(adapters.size(), c.ips.size());
    for (std::size_t i = 0; i < adapters.size(); ++i) EXPECT_EQ(adapters[i].ip, c.ips[i]);
  }
}

TEST(SimOptionsTest, BadOptionsStopWithAMessage) {
  const std::vector<std::vector<const char*>> cases{
      {"--adapter", "0000"},
      {"--adapter", "XYZ"},
      {"--adapter", "A1=10.0.0"},
      {"--adapter", "A1", "--adapter", "00a1"},
      {"--bind", "localhost"},
      {"--group", "198.18.0.11"},  // not a group
      {"--group", "240.0.0.1"},
      {"--port", "70000"},
      {"--loss", "1.5"},
      {"--dup", "-0.1"},
      {"--late", "x"},
      {"--error-at", "0:40"},
      {"--error-at", "3:G"},
      {"--capture-after", "0"},
      {"--silent-after", "-1"},
      {"--seed", "abc"},
      {"--frobnicate"},
      {"stray"},
      // nan passes every comparison of a range check
      {"--loss", "nan"},
      {"--dup", "NaN"},
      {"--late", "inf"},
      {"--junk", "-nan"},
      {"--loss", "1e999"},
      // Values for one adapter
      {"--error-at", "00A5=3:40"},  // no such adapter among the three by default
      {"--adapter", "a1", "--drop-ack", "b2=3"},
      {"--silent-after", "a1=3", "--silent-after", "00A1=4"},
      {"--ack-delay", "1", "--ack-delay", "2"},
      {"--capture-after", "0000=2"},
      {"--capture-after", "a1=0"},
      {"--drop-ack", "a1=0"},
      {"--drop-ack", "zz=1"},
      {"--error-at", "a1="},
      {"--ack-delay", "a1=-1"},
      {"--ack-delay", "a1=nan"},
      {"--ack-delay", "60001"},
  };
  for (const auto& args : cases) {
    // Names the option and the last value, enough to find the failing list among many.
    SCOPED_TRACE(args.front() + std::string(" ") + args.back());
    const auto parsed = Parse(args);
    // Must stop the test here, because the next std::get<int> would throw on a configuration.
    ASSERT_TRUE(std::holds_alternative<int>(parsed.result));
    // One code for every kind of usage error, whichever check found it.
    EXPECT_EQ(std::get<int>(parsed.result), 2);
    EXPECT_FALSE(parsed.err.empty());
  }
}

TEST(SimOptionsTest, AdapterPrefixErrorsSayWhichAdapter) {
  // The messages show IDs in their four-digit form, so a1 followed by 00A1 is reported as 00A1
  // given twice.
  const std::vector<std::pair<std::vector<const char*>, std::string>> cases{
      {{"--error-at", "00A5=3:40"},
       "--error-at: no adapter 00A5 is simulated (adapters: 00A1 00B2 12AB)\n"},
      {{"--silent-after", "a1=3", "--silent-after", "00A1=4"},
       "--silent-after: adapter 00A1 given twice\n"},
      {{"--ack-delay", "1", "--ack-delay", "2"}, "--ack-delay: given twice for every adapter\n"},
  };
  for (const auto& [args, message] : cases) {
    const auto parsed = Parse(args);
    // Compares the whole error output, so a further line such as a usage text would fail the test.
    EXPECT_EQ(parsed.err, message);
  }
}

TEST(SimOptionsTest, IgnoreSetIpNamesConfiguredAdaptersOnce) {
  const auto parsed =
      Parse({"--error-at", "00B2=3:40", "--ignore-set-ip", "b2", "--ignore-set-ip", "12AB"});
  ASSERT_TRUE(std::holds_alternative<SimConfig>(parsed.result)) << parsed.err;
  const auto& adapters = std::get<SimConfig>(parsed.result).adapters;
  // No option names 00A1, so it goes without a behaviour of its own.
  EXPECT_FALSE(adapters[0].behaviour);
  ASSERT_TRUE(adapters[1].behaviour);
  EXPECT_TRUE(adapters[1].behaviour->ignoreSetIp);
  // Its own values of other options stay.
  EXPECT_EQ(adapters[1].behaviour->errorAt->record, 3u);
  ASSERT_TRUE(adapters[2].behaviour);
  EXPECT_TRUE(adapters[2].behaviour->ignoreSetIp);
  // 12AB gets its behaviour from --ignore-set-ip alone; the error meant for 00B2 must not come
  // along.
  EXPECT_FALSE(adapters[2].behaviour->errorAt);

  const std::vector<std::pair<std::vector<const char*>, std::string>> refused{
      {{"--ignore-set-ip", "00A5"},
       "--ignore-set-ip: no adapter 00A5 is simulated (adapters: 00A1 00B2 12AB)\n"},
      {{"--ignore-set-ip", "a1", "--ignore-set-ip", "00A1"},
       "--ignore-set-ip: adapter 00A1 given twice\n"},
  };
  for (const auto& [args, message] : refused) EXPECT_EQ(Parse(args).err, message);
  // 0000 addresses every adapter, so it cannot name a single one here.
  const auto malformed = Parse({"--ignore-set-ip", "0000"});
  ASSERT_TRUE(std::holds_alternative<int>(malformed.result));
  EXPECT_EQ(std::get<int>(malformed.result), kExitBadUsage);
}

TEST(SimOptionsTest, HelpDocumentsEveryOption) {
  const auto parsed = Parse({"--help"});
  ASSERT_TRUE(std::holds_alternative<int>(parsed.result));
  EXPECT_EQ(std::get<int>(parsed.result), 0);
  // The list is kept by hand, so an option added later is checked only once its name is put here.
  // The last two entries are the form of a prefixed value and an example of it.
  for (const char* name :
       {"--bind", "--port", "--group", "--adapter", "--capture-after", "--image-dir", "--loss",
        "--dup", "--late", "--junk", "--seed", "--error-at", "--silent-after", "--drop-ack",
        "--ack-delay", "--ignore-set-ip", "--verbose", "[ID=]RECORD:MASK",
        "--error-at 00A3=12:0040"}) {
    EXPECT_NE(parsed.out.find(name), std::string::npos) << name;
  }
  // The help must state the exit code that BadOptionsStopWithAMessage expects. The phrase checked
  // after it contains a line break, so rewrapping that paragraph of the help text fails the test.
  EXPECT_NE(parsed.out.find("2 for bad usage"), std::string::npos);
  // The limit of the byte-exact promise, stated where the promise is.
  EXPECT_NE(parsed.out.find("the simulator stores it twice, as a real adapter\nwould"),
            std::string::npos)
      << parsed.out;
}

// An int in the result means there is no configuration to start the simulator with; the output
// must be exactly the name, the version and a newline.
TEST(SimOptionsTest, VersionIsTheProjectsAndStartsNothing) {
  const auto parsed = Parse({"--version"});
  ASSERT_TRUE(std::holds_alternative<int>(parsed.result));
  EXPECT_EQ(std::get<int>(parsed.result), 0);
  EXPECT_EQ(parsed.out, std::string("tgu-sim ") + kVersion + "\n");
}

}  // namespace
}  // namespace tgu::sim

namespace tgu::sim {
namespace {

TEST(SimOptionsTest, AdaptersComeAndGoAtTheTimesGiven) {
  // The options for 00A1 come as appear, leave, appear, mixed with those for 00B2, and once as
  // 00A1 instead of a1; all must end up with the same adapter.
  const auto parsed =
      Parse({"--adapter", "a1", "--adapter", "b2", "--appear-after", "a1=0.5", "--leave-after",
             "00A1=2", "--appear-after", "a1=3.25", "--leave-after", "b2=1"});
  ASSERT_TRUE(std::holds_alternative<SimConfig>(parsed.result)) << parsed.err;
  const auto& adapters = std::get<SimConfig>(parsed.result).adapters;
  ASSERT_EQ(adapters.size(), 2u);
  // Reduces each change to milliseconds and a flag, true for appearing, so that lists compare
  // directly: 0.5 s becomes 500 and 3.25 s becomes 3250.
  const auto changes = [](const AdapterConfig& adapter) {
    std::vector<std::pair<long long, bool>> list;
    for (const PresenceChange& change : adapter.presence) {
      list.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(change.after).count(),
                        change.present);
    }
    return list;
  };
  // In time order, whatever the order of the options.
  EXPECT_EQ(changes(adapters[0]),
            (std::vector<std::pair<long long, bool>>{{500, true}, {2000, false}, {3250, true}}));
  EXPECT_EQ(changes(adapters[1]), (std::vector<std::pair<long long, bool>>{{1000, false}}));

  // Appearing and leaving at one moment has no order that would settle the outcome, so it is
  // refused instead of resolved. Like a repeated ID elsewhere, this shows only when the options
  // are seen together.
  const std::vector<std::pair<std::vector<const char*>, std::string>> bad{
      {{"--appear-after", "00A5=1"}, "--appear-after: no adapter 00A5 is simulated\n"},
      {{"--leave-after", "a1=1", "--appear-after", "a1=1"},
       "adapter 00A1 appears and leaves at the same moment\n"},
  };
  for (const auto& [args, message] : bad) EXPECT_EQ(Parse(args).err, message);
  // Unlike the other per-adapter values, these need the ID, so a missing one is an error, as are a
  // missing number and a unit after it. 86401 is one second more than a day.
  for (const char* value : {"a1", "a1=", "=1", "a1=-1", "a1=nan", "a1=86401", "zz=1", "a1=1s"}) {
    const auto refused = Parse({"--appear-after", value});
    ASSERT_TRUE(std::holds_alternative<int>(refused.result)) << value;
    EXPECT_EQ(std::get<int>(refused.result), 2) << value;
  }
  const auto help = Parse({"--help"});
  EXPECT_NE(help.out.find("--appear-after"), std::string::npos);
  EXPECT_NE(help.out.find("--leave-after"), std::string::npos);
}

}  // namespace
}  // namespace tgu::sim
