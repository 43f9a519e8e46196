// Fuzzes one adapter's session (session/) on the loop that runs it: the command's own coroutine,
// its link on a real loopback socket and Timer1 on the loop, against an adapter that the input
// plays. The adapter answers the session's requests (any sequence value, type, ID, address, status
// word and length, truncated and oversize ones among them), sends raw datagrams and floods, a
// second port of its address and a stranger on another address answer too, and time passes as the
// input says. Time is virtual (virtual_clock.h), so deadlines and Timer1 expire only when the
// input lets time pass, and an input replays exactly.
//
// Whatever the input, the session ends with a result, at once after Ctrl-C and within a bounded
// time once the adapter falls silent, and the wire agrees with what it reports: only the requests
// its command makes, to its adapter (never to 0000), never ControlSeq 0xFFFF; the file's records in
// order, the next only after the adapter acknowledged the last, one again only after its
// acknowledgement was due and at most --tries times; counts in the result as the adapter saw them;
// and a success only with the adapter's answer that makes it one. A broken rule aborts with a line
// that says which.
//
// The input: a header (below), then steps, each an opcode byte (Op, modulo its count) and
// its operands, one byte each unless noted. To read an input as steps, with what went each way:
//   TGU_FUZZ_TRACE=1 fuzz_session FILE
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_reader.h"
#include "cli/cli_output.h"
#include "link_test_support.h"
#include "operations/address_text.h"
#include "registry/adapter_table.h"
#include "session/adapter_session.h"
#include "session/progress_display.h"
#include "session/session_loop.h"
#include "virtual_clock.h"

namespace tgu::fuzz {
namespace {

using namespace std::chrono_literals;
using cli::AdapterSession;
using cli::Command;
using cli::CommandResult;

bool trace = false;

__attribute__((format(printf, 1, 2))) void Trace(const char* format, ...) {
  if (!trace) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

[[noreturn]] __attribute__((format(printf, 1, 2))) void Fail(const char* format, ...) {
  std::fputs("INVARIANT BROKEN: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputs("\n(TGU_FUZZ_TRACE=1 and this input show the steps)\n", stderr);
  std::abort();
}

// The input's header, one byte each:
//   command    modulo 5: locate, capture, program, set-ip, reset
//   flags      1 --capture, 2 --strict, 4 --json, 8 --verbose, 16 --quiet, 32 start from an
//              earlier answer (as a fleet's and a plan's sessions do), 64 with 32, set-ip: ask the
//              adapter again afterwards (as an address plan does)
//   timing     bits 0-1 --ack-timeout (kAckTimeoutMs), bits 2-4 --tries (1 + value % 5),
//              bits 5-6 --wait (kWaitMs)
//   capture    bits 0-1 --capture-timeout (kCaptureTimeoutS), bit 2 progress events in the
//              output (as with --json), else none (the bar and plain lines would go to the
//              fuzzer's own standard error)
//   file       the firmware file (the ones SetUp makes, in order)
//   address    set-ip's address (kAddressTexts)
//   status     2 bytes: the status word of the earlier answer (flag 32)
constexpr std::array<int, 4> kAckTimeoutMs{5000, 1000, 250, 20};
constexpr std::array<int, 4> kWaitMs{1000, 250, 3000, 40};
constexpr std::array<double, 4> kCaptureTimeoutS{30, 2, 0.5, 0.1};
constexpr std::array<std::string_view, 8> kAddressTexts{
    "10.0.0.9", "10.0.0.161", "0.0.0.0", "255.255.255.255", "1.2.3", "", "10.0.0.9.", "256.1.1.1"};

enum class Op : std::uint8_t {
  // form: bits 0-1 which request it answers: 0 the latest, 1 an earlier one (operand: 1 + value
  //         % 8 back), 2 the one after the latest, 3 a given ControlSeq (2 bytes);
  //       bit 2 its type from an operand, else the request's code;
  //       bits 3-4 its length: 19 bytes, 1 to 18 (operand), 20 to 275 (operand), 256 + 8 * operand;
  //       bits 5-6 whence: the adapter, the adapter's address from another port, a stranger;
  // then ID (kIds), address (0 the adapter's, 1 another, 2 set-ip's, 3 the next four bytes),
  // status word (2), and the bytes past the status fields, as far as the input has them.
  Answer,
  Raw,     // whence (as Answer's bits 5-6), length (2 bytes, modulo 1501), then the bytes
  Wait,    // index into kWaitStepsMs
  Expire,  // time passes until Timer1's next expiry, when it runs
  Again,   // the latest datagram again, 1 + operand % 80 times
  CtrlC,   // the operator presses Ctrl-C
  Count
};

constexpr std::array<std::int64_t, 8> kWaitStepsMs{1, 30, 249, 250, 500, 1000, 5000, 30000};

constexpr AdapterId kAdapter{0x00, 0xA1};
constexpr const char* kAdapterText = "00A1";
constexpr std::array<AdapterId, 4> kIds{{kAdapter, {0x00, 0xB2}, {0x00, 0x00}, {0xFF, 0xFF}}};
constexpr IpAddress kAdapterIp{10, 0, 0, 161};
constexpr IpAddress kOtherIp{10, 0, 0, 162};

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kStrangerAddress = "127.0.0.2";

// Bounds: steps taken from the input, and after it 250 ms steps of silence until the session must
// have ended (its longest silent wait is a capture's 30 s and then a record's five 5 s tries).
constexpr int kMaxSteps = 3000;
constexpr auto kSilentStep = 250ms;
constexpr int kSilentSteps = 2000;
constexpr int kMaxFlood = 80;
constexpr std::size_t kLongestAccepted = kReplyBufferSize;  // longer ones are cut: dropped

enum class Whence { Adapter, OtherPort, Stranger };

// What the adapter's side of the wire needs for the whole process: its sockets and the firmware
// files, each record of which starts with its own number, so a record on the wire names itself.
struct Fixture {
  test::UdpPeer adapter{kHost};
  test::UdpPeer otherPort{kHost};
  test::UdpPeer stranger{kStrangerAddress};
  std::FILE* sink = nullptr;  // the session's output
  std::filesystem::path folder;
  struct Firmware {
    std::string path;
    std::vector<std::array<std::uint8_t, frame::kRecordLength>> records;  // as they go out
    bool valid = false;  // the session may program it
  };
  std::vector<Firmware> firmware;
};

void WriteFirmware(Fixture& fixture, const char* name, std::size_t size) {
  Fixture::Firmware entry;
  entry.path = (fixture.folder / name).string();
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t record = i / frame::kRecordLength;
    const std::size_t at = i % frame::kRecordLength;
    bytes[i] = at == 0   ? static_cast<std::uint8_t>(record >> 8)
               : at == 1 ? static_cast<std::uint8_t>(record)
                         : static_cast<std::uint8_t>(record * 31 + at * 7 + 1);
  }
  std::ofstream(entry.path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
  // A short last record goes out completed with the bytes of the record before it.
  std::array<std::uint8_t, frame::kRecordLength> record{};
  for (std::size_t start = 0; start < size; start += frame::kRecordLength) {
    const std::size_t length = std::min(frame::kRecordLength, size - start);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), length, record.begin());
    entry.records.push_back(record);
  }
  entry.valid = size > 0;
  fixture.firmware.push_back(std::move(entry));
}

void SetUp(Fixture& made) {
  made.sink = std::fopen("/dev/null", "w");
  std::string pattern = (std::filesystem::temp_directory_path() / "tgu-fuzz-XXXXXX").string();
  if (made.sink == nullptr || mkdtemp(pattern.data()) == nullptr) {
    std::perror("fuzz_session setup");
    std::abort();
  }
  made.folder = pattern;
  WriteFirmware(made, "one.dvf", frame::kRecordLength);
  WriteFirmware(made, "three.dvf", 3 * frame::kRecordLength);
  WriteFirmware(made, "partial.dvf", 2 * frame::kRecordLength + 7);
  WriteFirmware(made, "twelve.dvf", 12 * frame::kRecordLength);
  WriteFirmware(made, "empty.dvf", 0);
  // None of these is firmware: the session refuses them before it sends anything.
  made.firmware.push_back({(made.folder / "absent.dvf").string(), {}, false});
  std::filesystem::create_directory(made.folder / "folder.dvf");
  made.firmware.push_back({(made.folder / "folder.dvf").string(), {}, false});
  if (mkfifo((made.folder / "fifo.dvf").c_str(), 0600) == 0) {
    made.firmware.push_back({(made.folder / "fifo.dvf").string(), {}, false});
  }
}

Fixture& TheFixture() {
  static Fixture fixture;
  static const bool ready = [] {
    SetUp(fixture);
    std::atexit([] { std::filesystem::remove_all(fixture.folder); });
    return true;
  }();
  (void)ready;
  return fixture;
}

// Timer1 as the session has it, watched: when it was last started and at what interval, so that a
// step can let time pass until its next expiry. Everything else is the real timer's.
class WatchedTimer final : public TimerDevice {
 public:
  explicit WatchedTimer(TimerDevice& real) : real_(real) {}
  void SetExpiryCallback(std::function<void()> callback) override {
    real_.SetExpiryCallback(std::move(callback));
  }
  void Start(int intervalMs) override {
    startedAt_ = VirtualNow();
    interval_ = std::chrono::milliseconds(intervalMs);
    real_.Start(intervalMs);
  }
  void Stop() override { real_.Stop(); }
  bool IsRunning() const override { return real_.IsRunning(); }

  // How long until it next expires; nothing while it is stopped.
  std::optional<VirtualClock::duration> UntilExpiry() const {
    if (!real_.IsRunning() || interval_ <= VirtualClock::duration::zero()) return std::nullopt;
    return interval_ - (VirtualNow() - startedAt_) % interval_;
  }

 private:
  TimerDevice& real_;
  VirtualClock::time_point startedAt_{};
  VirtualClock::duration interval_{};
};

// A request as the adapter received it.
struct SeenRequest {
  std::uint16_t seq = 0;
  std::uint8_t code = 0;
  AdapterId target;
};

// Whether a record was acknowledged: an answer the link takes (from the adapter's address, 19 to
// 256 bytes) with the record's ControlSeq, type 4 and the adapter's ID.
enum class RecordAnswer { None, Acknowledged, Refused };

class Harness {
 public:
  explicit Harness(ByteReader& input) : fixture_(TheFixture()), input_(input) {
    ReadHeader();
    DrainAdapter();
  }

  void Run() {
    cli::Output output(json_ ? cli::OutputFormat::Json : cli::OutputFormat::Text, quiet_,
                       fixture_.sink, fixture_.sink);
    {
      cli::SessionLoop loop;
      kick_.emplace(loop.Io());
      // The progress as events among the output's, as a fleet gives them with --json.
      std::optional<cli::ProgressDisplay> events;
      if (progressEvents_) events.emplace(cli::ProgressMode::Json, output);
      WatchedTimer* watched = nullptr;
      AdapterSession session(loop.Io(), options_, output, events ? &*events : nullptr,
                             [&watched](TimerDevice& real) {
                               auto timer = std::make_unique<WatchedTimer>(real);
                               watched = timer.get();
                               return timer;
                             });
      timer_ = watched;
      const cli::SessionLoop::Enlistment enlisted(loop, session);
      if (!enlisted) Fail("a fresh loop refused its session");
      // The harness answers between the loop's turns: a reply due for a read cannot come while
      // the read waits for it.
      session.SetAloneOnLoop(false);
      if (located_) session.StartFrom(*located_);
      try {
        session.Open(kHost);
      } catch (const std::exception& error) {
        Fail("the session could not open: %s", error.what());
      }
      asio::co_spawn(loop.Io(), Drive(session), [this](std::exception_ptr error) {
        if (error) {
          try {
            std::rethrow_exception(error);
          } catch (const std::exception& escaped) {
            Fail("an error escaped the session: %s", escaped.what());
          }
        }
        done_ = true;
      });
      Settle(loop.Io());
      for (int step = 0; !done_ && !input_.Empty() && step < kMaxSteps; ++step) {
        Step(step);
        Settle(loop.Io());
        if (ctrlC_ && !done_) Fail("the session went on after Ctrl-C");
      }
      Trace("the adapter falls silent");
      for (int step = 0; !done_; ++step) {
        if (step == kSilentSteps) {
          Fail("the session has not ended %lld s after the adapter fell silent",
               static_cast<long long>(kSilentSteps * kSilentStep / 1s));
        }
        Pass(kSilentStep);
        Settle(loop.Io());
      }
      attempted_ = session.Attempted();
      kick_.reset();
    }
    CheckResult();
  }

 private:
  void ReadHeader() {
    const auto command = static_cast<Command>(input_.Byte() % 5);
    const std::uint8_t flags = input_.Byte();
    const std::uint8_t timing = input_.Byte();
    const std::uint8_t capture = input_.Byte();
    const std::uint8_t file = input_.Byte();
    const std::uint8_t address = input_.Byte();
    const std::uint16_t locatedStatus = input_.Word();

    options_.host = kHost;
    options_.port = fixture_.adapter.Port();
    options_.command = command;
    options_.adapter = kAdapter;
    options_.idText = kAdapterText;
    options_.capture = (flags & 1) != 0;
    options_.strict = (flags & 2) != 0;
    json_ = (flags & 4) != 0;
    options_.verbose = (flags & 8) != 0;
    quiet_ = (flags & 16) != 0;
    options_.ackTimeoutMs = kAckTimeoutMs[timing & 3];
    options_.tries = 1 + ((timing >> 2) & 7) % 5;
    options_.waitMs = kWaitMs[(timing >> 5) & 3];
    options_.captureTimeoutS = kCaptureTimeoutS[capture & 3];
    progressEvents_ = (capture & 4) != 0;
    firmware_ = &fixture_.firmware[file % fixture_.firmware.size()];
    options_.file = firmware_->path;
    options_.address = std::string(kAddressTexts[address % kAddressTexts.size()]);
    const ParsedAddress parsed = ParseDottedAddress(options_.address);
    if (parsed.valid)
      wanted_ = IpAddress{parsed.bytes[0], parsed.bytes[1], parsed.bytes[2], parsed.bytes[3]};
    // A plan's session starts from the adapter's answer to the plan's survey.
    confirm_ = command == Command::SetIp && (flags & 64) != 0 && (flags & 32) != 0;
    badInput_ = (command == Command::Program && !firmware_->valid) ||
                (command == Command::SetIp && !wanted_);
    if ((flags & 32) != 0 && command != Command::Locate) {
      ReplyBytes located{};
      located[0] = frame::kMarker0;
      located[1] = frame::kMarker1;
      EncodeStatusReply(StatusReply{0, code::kStatus, kAdapter, kAdapterIp, locatedStatus, 0},
                        located);
      located_ = located;
    }
    Trace("%s, flags %02X, --ack-timeout %d --tries %d --wait %d --capture-timeout %g, %s%s%s",
          cli::CommandName(command), flags, options_.ackTimeoutMs, options_.tries, options_.waitMs,
          options_.captureTimeoutS, command == Command::Program ? options_.file.c_str() : "",
          command == Command::SetIp ? options_.address.c_str() : "",
          located_ ? ", from an earlier answer" : "");
  }

  asio::awaitable<void> Drive(AdapterSession& session) {
    result_ = co_await session.Run();
    ended_ = true;
    Trace("result: exit %d, %s", result_.exit, result_.message.c_str());
    // As an address plan asks its adapter again, unless the command itself broke down.
    if (confirm_ && wanted_ && result_.exit != cli::kExitLocalFailure && !session.Interrupted()) {
      TakeRequests();  // the command's own, before the confirmation's
      confirming_ = true;
      confirmFrom_ = requests_.size();
      confirmation_ = co_await session.ConfirmAddress(*wanted_);
      Trace("confirmation: %d requests, %s", confirmation_->requests,
            confirmation_->confirmed ? "confirmed" : "not confirmed");
    }
  }

  // Runs everything the loop has to do now, then takes what the session sent.
  void Settle(asio::io_context& io) {
    for (int turn = 0; turn < 64; ++turn) {
      if (io.stopped()) io.restart();
      if (io.poll() == 0) break;
    }
    TakeRequests();
  }

  // Time passes: the loop's timers that fall due run at the next poll.
  void Pass(VirtualClock::duration by) {
    Advance(by);
    Kick(*kick_);
  }

  void Step(int step) {
    const auto op = static_cast<Op>(input_.Byte() % static_cast<std::uint8_t>(Op::Count));
    switch (op) {
      case Op::Answer:
        Answer(step);
        break;
      case Op::Raw: {
        const Whence whence = WhenceOf(input_.Byte());
        const std::size_t length = input_.Word() % 1501;
        std::vector<std::uint8_t> bytes(length, 0xEE);
        const auto given = input_.Bytes(length);
        std::copy(given.begin(), given.end(), bytes.begin());
        Trace("step %d: %zu raw bytes", step, length);
        Send(whence, std::move(bytes));
        break;
      }
      case Op::Wait: {
        const std::int64_t ms = kWaitStepsMs[input_.Byte() % kWaitStepsMs.size()];
        Trace("step %d: %lld ms pass", step, static_cast<long long>(ms));
        Pass(std::chrono::milliseconds(ms));
        break;
      }
      case Op::Expire:
        if (const auto until = timer_->UntilExpiry()) {
          Trace("step %d: Timer1 expires (%lld ms on)", step, static_cast<long long>(*until / 1ms));
          Pass(*until);
        }
        break;
      case Op::Again: {
        const int copies = 1 + input_.Byte() % kMaxFlood;
        if (!last_) break;
        Trace("step %d: the latest datagram %d times more", step, copies);
        for (int i = 0; i < copies; ++i) Send(last_->whence, last_->bytes);
        break;
      }
      case Op::CtrlC:
        Trace("step %d: Ctrl-C", step);
        ctrlC_ = true;
        if (!ended_) ctrlCBeforeResult_ = true;
        std::raise(SIGINT);  // the loop's own handler takes it, as from the terminal
        break;
      case Op::Count:
        break;
    }
  }

  static Whence WhenceOf(std::uint8_t bits) {
    switch (bits & 3) {
      case 1:
        return Whence::OtherPort;
      case 2:
        return Whence::Stranger;
      default:
        return Whence::Adapter;
    }
  }

  void Answer(int step) {
    const std::uint8_t form = input_.Byte();
    SeenRequest answered = requests_.empty() ? SeenRequest{} : requests_.back();
    std::uint16_t seq = answered.seq;
    switch (form & 3) {
      case 1: {
        const std::size_t back = 1 + input_.Byte() % 8;
        if (back < requests_.size()) answered = requests_[requests_.size() - 1 - back];
        seq = answered.seq;
        break;
      }
      case 2:
        seq = static_cast<std::uint16_t>(answered.seq + 1);
        break;
      case 3:
        seq = input_.Word();
        break;
    }
    const std::uint8_t type = (form & 4) != 0 ? input_.Byte() : answered.code;
    std::size_t length = reply::kMinLength;
    switch ((form >> 3) & 3) {
      case 1:
        length = 1 + input_.Byte() % (reply::kMinLength - 1);
        break;
      case 2:
        length = reply::kMinLength + 1 + input_.Byte();
        break;
      case 3:
        length = kLongestAccepted + 8 * std::size_t{input_.Byte()};
        break;
    }
    const Whence whence = WhenceOf(form >> 5);
    const AdapterId id = kIds[input_.Byte() % kIds.size()];
    IpAddress ip = kAdapterIp;
    switch (input_.Byte() % 4) {
      case 1:
        ip = kOtherIp;
        break;
      case 2:
        ip = wanted_.value_or(kOtherIp);
        break;
      case 3:
        for (auto& octet : ip) octet = input_.Byte();
        break;
    }
    const std::uint16_t statusWord = input_.Word();

    std::vector<std::uint8_t> bytes(std::max(length, reply::kMinLength), 0);
    bytes[0] = frame::kMarker0;
    bytes[1] = frame::kMarker1;
    EncodeStatusReply(StatusReply{seq, type, id, ip, statusWord, 0}, bytes);
    const auto extra = input_.Bytes(bytes.size() - reply::kMinLength);
    std::copy(extra.begin(), extra.end(), bytes.begin() + reply::kMinLength);
    bytes.resize(length);
    Trace("step %d: answer seq %u, type %u, from %s %s, status %04X, %zu bytes%s", step, seq, type,
          FormatIdText(id).c_str(), FormatIpAddress(ip).c_str(), statusWord, length,
          whence == Whence::Stranger    ? ", from a stranger"
          : whence == Whence::OtherPort ? ", from another port"
                                        : "");
    Send(whence, std::move(bytes));
  }

  void Send(Whence whence, std::vector<std::uint8_t> bytes) {
    if (session_) {
      test::UdpPeer& peer = whence == Whence::Stranger    ? fixture_.stranger
                            : whence == Whence::OtherPort ? fixture_.otherPort
                                                          : fixture_.adapter;
      try {
        peer.SendTo(session_->port, bytes, session_->address);
      } catch (const std::runtime_error&) {
        // A datagram the system would not take is as good as lost.
      }
      if (whence != Whence::Stranger && bytes.size() >= reply::kMinLength &&
          bytes.size() <= kLongestAccepted) {
        Note(DecodeStatusReply(bytes));
      }
    }
    last_ = Datagram{whence, std::move(bytes)};
  }

  // An answer the link takes: what it may prove.
  void Note(const StatusReply& fields) {
    answers_.push_back(fields);
    if (fields.type == code::kDataRecord && fields.adapterId == kAdapter && recordsSeen_ > 0 &&
        fields.controlSeq == latestRecordSeq_ && recordAnswer_ == RecordAnswer::None) {
      constexpr std::uint16_t kRefused =
          status::kRecordErrorMask | status::kCommandOutsideLoaderMode;
      recordAnswer_ =
          (fields.statusWord & kRefused) != 0 ? RecordAnswer::Refused : RecordAnswer::Acknowledged;
    }
  }

  void DrainAdapter() {
    for (int i = 0; i < 4096; ++i) {
      if (!fixture_.adapter.Receive(0ms)) break;
    }
  }

  void TakeRequests() {
    for (int i = 0; i < 4096; ++i) {
      const auto datagram = fixture_.adapter.Receive(0ms);
      if (!datagram) return;
      session_ = Endpoint{datagram->sourceAddress, datagram->sourcePort};
      Check(datagram->bytes);
    }
  }

  bool Answered(AdapterId id) const {
    return std::any_of(answers_.begin(), answers_.end(),
                       [&](const StatusReply& fields) { return fields.adapterId == id; });
  }

  void Check(const std::vector<std::uint8_t>& bytes) {
    const auto request = DecodeRequest(bytes);
    if (!request) Fail("a request without its marker");
    Trace("    sent: seq %u, code %u, to %s, %zu bytes", request->controlSeq, request->code,
          FormatIdText(request->target).c_str(), bytes.size());
    if (request->controlSeq == 0xFFFF) Fail("a request carries ControlSeq 0xFFFF");
    const std::uint8_t code = request->code;
    if (!Makes(code))
      Fail("%s sent a request of code %u", cli::CommandName(options_.command), code);
    const std::size_t expectedLength = code == code::kDataRecord   ? frame::kDataRecordLength
                                       : code == code::kSetAddress ? frame::kSetAddressLength
                                                                   : frame::kPlainLength;
    if (bytes.size() != expectedLength)
      Fail("a request of code %u is %zu bytes", code, bytes.size());
    if (code != code::kStatus) {
      if (request->target.IsNone()) Fail("a request of code %u went to every adapter (0000)", code);
      ++changing_;
    }
    // A capture and a run keep to the command's adapter whatever answers; an address change or a
    // reset follows its adapter when it answers as another ID.
    const bool held = code == code::kCapture || code == code::kDataRecord;
    if (code != code::kStatus && request->target != kAdapter &&
        (held || !Answered(request->target))) {
      Fail("a request of code %u went to %s, not to %s", code,
           FormatIdText(request->target).c_str(), kAdapterText);
    }
    if (code == code::kStatus && confirming_ && request->target != kAdapter &&
        !Answered(request->target)) {
      Fail("the address was confirmed by asking %s", FormatIdText(request->target).c_str());
    }
    if (code == code::kDataRecord) CheckRecord(*request);
    if (code == code::kSetAddress) {
      if (!wanted_ || !std::equal(wanted_->begin(), wanted_->end(), request->payload.begin()))
        Fail("a set-address request carries another address than %s", options_.address.c_str());
      CheckTries(request->code);
    }
    if (code == code::kReset) CheckTries(request->code);
    requests_.push_back(SeenRequest{request->controlSeq, code, request->target});
  }

  bool Makes(std::uint8_t code) const {
    if (code == code::kStatus) return true;
    switch (options_.command) {
      case Command::Capture:
        return code == code::kCapture;
      case Command::Program:
        return (code == code::kCapture && options_.capture) || code == code::kDataRecord;
      case Command::SetIp:
        return code == code::kSetAddress;
      case Command::Reset:
        return code == code::kReset;
      default:
        return false;
    }
  }

  // An address change or a reset goes out at most --tries times.
  void CheckTries(std::uint8_t code) {
    const auto sent = std::count_if(requests_.begin(), requests_.end(),
                                    [code](const SeenRequest& seen) { return seen.code == code; });
    if (sent + 1 > options_.tries) Fail("request %u went out more than --tries times", code);
  }

  void CheckRecord(const Request& request) {
    const auto& records = firmware_->records;
    const auto same = [&](std::size_t index) {
      return index < records.size() &&
             std::equal(records[index].begin(), records[index].end(), request.payload.begin());
    };
    if (recordAnswer_ == RecordAnswer::Refused)
      Fail("a record went out after the adapter refused one");
    const auto now = VirtualNow();
    if (recordsSeen_ > 0 && same(recordsSeen_ - 1)) {
      if (recordAnswer_ == RecordAnswer::Acknowledged) {
        Fail("record %zu went out again after its acknowledgement", recordsSeen_);
      }
      if (now - latestRecordAt_ < std::chrono::milliseconds(options_.ackTimeoutMs)) {
        Fail(
            "record %zu went out again %lld ms after its last transmission, before its "
            "acknowledgement was due",
            recordsSeen_, static_cast<long long>((now - latestRecordAt_) / 1ms));
      }
      if (++transmissions_.back() > options_.tries) {
        Fail("record %zu went out more than --tries times", recordsSeen_);
      }
    } else if (same(recordsSeen_)) {
      if (recordsSeen_ > 0 && recordAnswer_ != RecordAnswer::Acknowledged) {
        Fail("record %zu went out before record %zu was acknowledged", recordsSeen_ + 1,
             recordsSeen_);
      }
      ++recordsSeen_;
      transmissions_.push_back(1);
    } else {
      Fail("a record went out that is not the file's next (after record %zu)", recordsSeen_);
    }
    latestRecordSeq_ = request.controlSeq;
    latestRecordAt_ = now;
    recordAnswer_ = RecordAnswer::None;
  }

  // Whether the adapter answered, from where the link takes it, a request of this code with this
  // status bit set (0: any) and address (none: any).
  bool Proved(std::uint8_t type, std::uint16_t bit, std::optional<IpAddress> ip = {}) const {
    return std::any_of(answers_.begin(), answers_.end(), [&](const StatusReply& fields) {
      return fields.adapterId == kAdapter && fields.type == type &&
             (bit == 0 || (fields.statusWord & bit) != 0) && (!ip || fields.ipAddress == *ip) &&
             std::any_of(requests_.begin(), requests_.end(), [&](const SeenRequest& request) {
               return request.code == type && request.seq == fields.controlSeq;
             });
    });
  }

  void CheckResult() {
    const CommandResult& result = result_;
    const char* command = cli::CommandName(options_.command);
    if (result.exit < cli::kExitSuccess || result.exit > cli::kExitLocalFailure)
      Fail("%s ended with exit %d: %s", command, result.exit, result.message.c_str());
    if (ctrlCBeforeResult_ &&
        (result.exit != cli::kExitLocalFailure || result.message != "interrupted")) {
      Fail("%s ended after Ctrl-C with exit %d: %s", command, result.exit, result.message.c_str());
    }
    if (badInput_ && (result.exit != cli::kExitBadInput || !requests_.empty()))
      Fail("%s with bad input ended with exit %d after %zu requests", command, result.exit,
           requests_.size());
    if (changing_ > 0 && !attempted_)
      Fail("%s changed its adapter yet says it attempted nothing", command);

    const bool success = result.exit == cli::kExitSuccess;
    switch (options_.command) {
      case Command::Locate:
        CheckLocate(result);
        break;
      case Command::Capture:
        if (success && !ReportedLoaderMode())
          Fail("capture succeeded without the adapter reporting loader mode");
        break;
      case Command::Program:
        CheckProgram(result);
        break;
      case Command::SetIp:
        if (success && !Proved(code::kSetAddress, 0, wanted_))
          Fail("set-ip succeeded without the adapter acknowledging %s", options_.address.c_str());
        CheckConfirmation();
        break;
      case Command::Reset:
        if (success && !Proved(code::kReset, 0)) Fail("reset succeeded unacknowledged");
        break;
      default:
        break;
    }
  }

  // An answer of the adapter's in loader mode, to any request of the command.
  bool ReportedLoaderMode() const {
    return std::any_of(answers_.begin(), answers_.end(), [&](const StatusReply& fields) {
      return fields.adapterId == kAdapter && (fields.statusWord & status::kLoaderMode) != 0 &&
             std::any_of(requests_.begin(), requests_.end(), [&](const SeenRequest& request) {
               return request.seq == fields.controlSeq;
             });
    });
  }

  void CheckLocate(const CommandResult& result) {
    if (result.exit != cli::kExitSuccess) return;
    if (!result.details.contains("adapters") || result.details.at("adapters").empty())
      Fail("locate succeeded with no adapter");
    for (const auto& adapter : result.details.at("adapters")) {
      const auto id = ParseIdText(adapter.at("id").get<std::string>());
      const AdapterId listed = id.value_or(AdapterId{});
      const bool heard = std::any_of(answers_.begin(), answers_.end(), [&](const StatusReply& f) {
        return f.adapterId == listed &&
               std::any_of(requests_.begin(), requests_.end(), [&](const SeenRequest& request) {
                 return request.code == code::kStatus && request.seq == f.controlSeq;
               });
      });
      if (!heard) Fail("locate lists %s, which never answered", FormatIdText(listed).c_str());
    }
  }

  void CheckProgram(const CommandResult& result) {
    const auto& details = result.details;
    const auto count = [&](const char* key) {
      if (!details.contains(key) || !details[key].is_number_unsigned())
        Fail("program's result has no count \"%s\"", key);
      return details[key].get<std::uint64_t>();
    };
    std::uint64_t frames = 0;
    std::uint64_t again = 0;
    for (const int sent : transmissions_) {
      frames += static_cast<std::uint64_t>(sent);
      if (sent > 1) ++again;
    }
    const std::uint64_t records = count("records");
    if (records != recordsSeen_)
      Fail("the result says %llu records, the adapter got %zu",
           static_cast<unsigned long long>(records), recordsSeen_);
    if (recordsSeen_ > 0 && count("records_total") != firmware_->records.size())
      Fail("the result says the file has %llu records, it has %zu",
           static_cast<unsigned long long>(count("records_total")), firmware_->records.size());
    if (count("retransmissions") != frames - recordsSeen_ ||
        count("records_possibly_stored_twice") != frames - recordsSeen_ ||
        count("records_sent_again") != again)
      Fail(
          "the result's retransmissions (%llu, %llu, %llu records) are not the adapter's (%llu, "
          "%llu records)",
          static_cast<unsigned long long>(count("retransmissions")),
          static_cast<unsigned long long>(count("records_possibly_stored_twice")),
          static_cast<unsigned long long>(count("records_sent_again")),
          static_cast<unsigned long long>(frames - recordsSeen_),
          static_cast<unsigned long long>(again));
    if (result.exit != cli::kExitSuccess) return;
    if (recordsSeen_ != firmware_->records.size() || recordAnswer_ != RecordAnswer::Acknowledged)
      Fail("program succeeded after %zu of %zu records, the last %s", recordsSeen_,
           firmware_->records.size(),
           recordAnswer_ == RecordAnswer::Acknowledged ? "acknowledged" : "unacknowledged");
    if (options_.strict && again > 0) Fail("program --strict succeeded with records sent again");
  }

  void CheckConfirmation() {
    if (!confirmation_) return;
    std::vector<SeenRequest> asked(requests_.begin() + static_cast<std::ptrdiff_t>(confirmFrom_),
                                   requests_.end());
    // Once its adapter has answered as 0000 nothing more can be asked of it alone: the
    // confirmation ends there, and counts only what went out.
    if (static_cast<std::size_t>(confirmation_->requests) != asked.size())
      Fail("the confirmation counts %d requests, the adapter got %zu", confirmation_->requests,
           asked.size());
    if (!confirmation_->confirmed) return;
    const bool proved = std::any_of(answers_.begin(), answers_.end(), [&](const StatusReply& f) {
      return f.adapterId == kAdapter && f.type == code::kStatus && f.ipAddress == *wanted_ &&
             std::any_of(asked.begin(), asked.end(),
                         [&](const SeenRequest& request) { return request.seq == f.controlSeq; });
    });
    if (!proved) Fail("the address was confirmed without the adapter reporting it");
  }

  struct Endpoint {
    std::string address;
    std::uint16_t port = 0;
  };
  struct Datagram {
    Whence whence;
    std::vector<std::uint8_t> bytes;
  };

  Fixture& fixture_;
  ByteReader& input_;
  cli::RunOptions options_;
  bool json_ = false;
  bool quiet_ = false;
  bool progressEvents_ = false;
  const Fixture::Firmware* firmware_ = nullptr;
  std::optional<IpAddress> wanted_;
  std::optional<ReplyBytes> located_;
  bool confirm_ = false;
  bool badInput_ = false;

  std::optional<asio::steady_timer> kick_;
  WatchedTimer* timer_ = nullptr;
  std::optional<Endpoint> session_;  // where the session's requests come from
  std::optional<Datagram> last_;
  bool done_ = false;
  bool ended_ = false;  // the command's result is in
  bool confirming_ = false;
  bool ctrlC_ = false;
  bool ctrlCBeforeResult_ = false;
  CommandResult result_;
  std::optional<AdapterSession::AddressConfirmation> confirmation_;
  std::size_t confirmFrom_ = 0;  // the first request of the confirmation
  bool attempted_ = false;

  std::vector<SeenRequest> requests_;
  std::vector<StatusReply> answers_;  // every answer the link takes, in order
  std::size_t changing_ = 0;          // requests that may change the adapter
  std::size_t recordsSeen_ = 0;       // distinct records, in order
  std::vector<int> transmissions_;    // of each record
  std::uint16_t latestRecordSeq_ = 0;
  VirtualClock::time_point latestRecordAt_{};
  RecordAnswer recordAnswer_ = RecordAnswer::None;  // to the latest record's transmission
};

}  // namespace
}  // namespace tgu::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tgu::fuzz::trace = std::getenv("TGU_FUZZ_TRACE") != nullptr;
  if (!tgu::fuzz::VirtualClockInUse()) {
    std::fputs("fuzz_session: steady_clock::now() is not the virtual clock\n", stderr);
    std::abort();
  }
  tgu::fuzz::TheFixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each input starts long after the last one ended, as if the tool were started anew: nothing
  // that counts per second carries over.
  tgu::fuzz::Advance(std::chrono::hours(1));
  tgu::fuzz::ByteReader input({data, size});
  tgu::fuzz::Harness harness(input);
  harness.Run();
  return 0;
}
