// Fuzzes the controller on its test doubles: replies (from any adapter, ID 0000 among them),
// operator actions, Timer1 expiries, send failures and the close, in any order, with the
// controller's invariants checked after every step and after every expiry. A broken invariant
// aborts with a line that says which one.
//
// The input is a list of steps, each an opcode byte (Op below, modulo its count) and its operands,
// one byte each unless noted. To read an input as steps, with what each sent and logged:
//   TGU_FUZZ_TRACE=1 fuzz_controller FILE
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_reader.h"
#include "fakes.h"
#include "protocol/byte_order.h"

namespace tgu::fuzz {
namespace {

using tgu::testing::ManualTimer;
using tgu::testing::MemoryPanel;
using tgu::testing::RecordingLink;

bool trace = false;

enum class Op : std::uint8_t {
  Reply,    // form, type, adapter, status word (2); seq (2) when form & 3 == 3;
            // length when form & 4, then the bytes past the status fields
  Advance,  // index into kAdvanceMs
  Locate,   // the buttons: pressed only while enabled, as an operator can
  Capture,
  StopCapture,  // odd operand: pressed even while disabled
  Select,       // the dialog's answer: index into the firmware choices
  Program,
  ToggleIpBox,  // the operator ticks or clears Modify IP Address
  TypeAddress,  // index into kAddressTexts, typed into EIPAddr while enabled
  Update,
  Reset,
  Selector,        // below 0x80: pick an item; else type one of kSelectorTexts
  Network,         // odd: every send fails from now on; even: sends work again
  CounterNearTop,  // ControlSeq := 0xFFFF - operand % 4, as after a long session
  Close,           // FormClose; the operand % 8 next steps run as its pending hand-offs
  Count
};

constexpr std::array<std::int64_t, 8> kAdvanceMs{1, 250, 499, 500, 1000, 4999, 5000, 25000};
constexpr std::array<AdapterId, 20> kIds{{{0x00, 0xA1}, {0x00, 0xB2}, {0x12, 0xAB}, {0x00, 0x00},
                                          {0xFF, 0xFF}, {0x10, 0x01}, {0x10, 0x02}, {0x10, 0x03},
                                          {0x10, 0x04}, {0x10, 0x05}, {0x10, 0x06}, {0x10, 0x07},
                                          {0x10, 0x08}, {0x10, 0x09}, {0x10, 0x0A}, {0x10, 0x0B},
                                          {0x10, 0x0C}, {0x10, 0x0D}, {0x10, 0x0E}, {0x10, 0x0F}}};
constexpr std::array<std::string_view, 8> kAddressTexts{
    "10.0.0.9", "1.2.3", "256.1.1.1", "$A.0x1.x2.3", "", " 7.-0.+8.9", "1.2.3.4.", "0.0.0.0"};
constexpr std::array<std::string_view, 8> kSelectorTexts{"",     "00A1",  "a1",   "12ab",
                                                         "ZZZZ", "00B2 ", "1001", "100F"};
constexpr const char* kSendError = "Socket Error # 101\nNetwork is unreachable";
constexpr std::size_t kLogLimit = 101;

// The firmware files the dialog can answer with, made once per process.
struct FirmwareChoices {
  std::filesystem::path folder;
  std::vector<std::optional<std::string>> answers;  // nothing: the dialog was cancelled
};

void WriteRecords(const std::filesystem::path& path, std::size_t size) {
  std::vector<char> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 1);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

FirmwareChoices& Choices() {
  static FirmwareChoices choices = [] {
    FirmwareChoices made;
    std::string pattern = (std::filesystem::temp_directory_path() / "tgu-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    made.folder = pattern;
    const auto file = [&made](const char* name) { return made.folder / name; };
    WriteRecords(file("empty.dvf"), 0);
    WriteRecords(file("one.dvf"), 24);
    WriteRecords(file("partial.dvf"), 3 * 24 + 7);
    WriteRecords(file("twelve.dvf"), 12 * 24);
    std::filesystem::create_directory(file("folder.dvf"));  // opens, then cannot be read
    made.answers = {std::nullopt,
                    file("empty.dvf").string(),
                    file("one.dvf").string(),
                    file("partial.dvf").string(),
                    file("twelve.dvf").string(),
                    file("absent.dvf").string(),
                    file("folder.dvf").string()};
    std::atexit([] { std::filesystem::remove_all(Choices().folder); });
    return made;
  }();
  return choices;
}

class FuzzPanel : public MemoryPanel {
 public:
  void AppendLogLine(const std::string& line) override {
    ++appended;
    if (trace) std::fprintf(stderr, "    log  %s\n", line.c_str());
    MemoryPanel::AppendLogLine(line);
  }
  void ShowErrorBox(const std::string& text) override {
    if (trace) std::fprintf(stderr, "    box  %s\n", text.c_str());
    MemoryPanel::ShowErrorBox(text);
  }
  std::size_t appended = 0;
};

// Checks the controller after each expiry, not only after the step that moved the clock.
class FuzzTimer : public ManualTimer {
 public:
  void SetExpiryCallback(std::function<void()> callback) override {
    ManualTimer::SetExpiryCallback([this, callback = std::move(callback)] {
      if (aroundExpiry) {
        aroundExpiry(callback);
      } else {
        callback();
      }
    });
  }
  std::function<void(const std::function<void()>&)> aroundExpiry;
};

class FuzzLink : public RecordingLink {
 public:
  using RecordingLink::RecordingLink;
  void SendDatagram(std::span<const std::uint8_t> datagram) override {
    if (down) {
      ++sendAttempts;
      throw std::runtime_error(failText);
    }
    RecordingLink::SendDatagram(datagram);
    if (trace) {
      std::fprintf(stderr, "    sent %zu bytes, seq %u, code %u\n", datagram.size(),
                   datagram.size() > 5 ? datagram[4] << 8 | datagram[5] : 0U,
                   datagram.size() > 6 ? datagram[6] : 0U);
    }
  }
  // The receive thread's stop runs the hand-offs it had pending.
  void StopReceiving() override {
    if (onStop) onStop();
    RecordingLink::StopReceiving();
  }
  bool down = false;
  std::function<void()> onStop;
};

constexpr std::size_t kControlCount = 12;

// Whom the requests of a capture or of a run may go to. The operator chooses (Program, Capture
// Target, the selector); the first request after that names the adapter, and every later one must
// go to the same adapter until the operator chooses again. A reply never moves them elsewhere.
struct Addressee {
  bool named = false;
  AdapterId id;

  void Choose() { named = false; }
  void Choose(AdapterId chosen) {
    named = true;
    id = chosen;
  }
  // Whether a request to target keeps to the addressee; the first one after a choice names it.
  bool Keeps(AdapterId target) {
    if (!named) Choose(target);
    return target == id;
  }
};

struct Snapshot {
  std::array<bool, kControlCount> enabled{};
  std::array<bool, kControlCount> checked{};
  bool firmwareOpen = false;
};

class Harness {
 public:
  explicit Harness(ByteReader& input) : input_(input) {
    timer_.aroundExpiry = [this](const std::function<void()>& expire) {
      const Snapshot before = Take();
      const bool supervising =
          controller_.Timer1CurrentHandler() == Timer1Handler::ProgramSupervisor;
      const std::size_t boxes = panel_.errorBoxes.size();
      Trace("    Timer1 expires");
      expire();
      // A record the supervisor cannot send is a lost transmission, not a box every 5 s.
      if (supervising && panel_.errorBoxes.size() != boxes)
        Fail("the programming supervisor showed an error box");
      Check(Op::Advance, before);
    };
    controller_.FormCreate(kDefaultTargetAddress);
    Check(Op::Count, Take());
  }

  void Run() {
    while (!input_.Empty() && !closing_) Step(false);
    // The window is gone: only expiries of a timer that might still run can come.
    while (!input_.Empty()) Advance(input_.Byte());
  }

 private:
  void Step(bool handOffOnly) {
    auto op = static_cast<Op>(input_.Byte() % static_cast<std::uint8_t>(Op::Count));
    // What a hand-off can run while the receive thread stops: replies and Timer1.
    if (handOffOnly && op != Op::Reply) op = Op::Advance;
    ++step_;
    const Snapshot before = Take();
    switch (op) {
      case Op::Reply:
        Reply();
        break;
      case Op::Advance:
        Advance(input_.Byte());
        break;
      case Op::Locate:
        Press("Locate", ControlName::Locate, &Controller::LocateClick);
        break;
      case Op::Capture:
        captureFor_.Choose();
        Press("Capture Target", ControlName::BLDR_Mode, &Controller::BLDR_ModeClick);
        break;
      case Op::StopCapture:
        Press("Stop Capture", ControlName::StopCapture, &Controller::StopCaptureClick,
              (input_.Byte() & 1) != 0);
        break;
      case Op::Select: {
        const auto& answers = Choices().answers;
        panel_.dialogAnswer = answers[input_.Byte() % answers.size()];
        Press("Select", ControlName::BSource, &Controller::BSourceClick);
        break;
      }
      case Op::Program:
        // The run's records go to the adapter selected now, or nowhere: one that reports 0000
        // cannot be addressed alone, so Program refuses it with a box and starts no run.
        if (On(ControlName::BProgram)) recordsFor_.Choose(SelectedAdapter());
        programmingNobody_ = On(ControlName::BProgram) && SelectedAdapter().IsNone();
        if (!Press("Program", ControlName::BProgram, &Controller::BProgramClick)) op = Op::Count;
        break;
      case Op::ToggleIpBox:
        if (panel_.IsEnabled(ControlName::CBIPaddr)) {
          const bool checked = !panel_.IsChecked(ControlName::CBIPaddr);
          Trace(checked ? "step %d: tick Modify IP Address" : "step %d: clear Modify IP Address",
                step_);
          panel_.SetChecked(ControlName::CBIPaddr, checked);
          controller_.RunHandler(&Controller::CBIPaddrClick);
        }
        break;
      case Op::TypeAddress: {
        const std::string text(kAddressTexts[input_.Byte() % kAddressTexts.size()]);
        if (panel_.IsEnabled(ControlName::EIPAddr)) {
          Trace("step %d: type \"%s\" as the address", step_, text.c_str());
          panel_.SetText(ControlName::EIPAddr, text);
        }
        break;
      }
      case Op::Update:
        PressRefusedFor0000("Update", ControlName::BUpdateTGU, &Controller::BUpdateTGUClick,
                            panel_.IsChecked(ControlName::CBIPaddr),
                            "The selected adapter 0000 cannot be given a new address on its own");
        break;
      case Op::Reset:
        PressRefusedFor0000("Reset TGU", ControlName::BResetTGU, &Controller::BResetTGUClick, true,
                            "The selected adapter 0000 cannot be reset on its own");
        break;
      case Op::Selector:
        Select(input_.Byte());
        break;
      case Op::Network:
        link_.down = (input_.Byte() & 1) != 0;
        Trace(link_.down ? "step %d: every send fails" : "step %d: sends work", step_);
        break;
      case Op::CounterNearTop: {
        const auto value = static_cast<std::uint16_t>(0xFFFF - input_.Byte() % 4);
        Trace("step %d: ControlSeq := %u", step_, value);
        controller_.ControlSeqForTesting().SetForTesting(value);
        break;
      }
      case Op::Close:
        Close(input_.Byte() % 8);
        break;
      case Op::Count:
        break;
    }
    Check(op, before);  // Op::Count: nothing that a step-specific check would look at
  }

  void Reply() {
    const std::uint8_t form = input_.Byte();
    const std::uint8_t type = input_.Byte() % 16;
    const AdapterId id = kIds[input_.Byte() % kIds.size()];
    const std::uint16_t statusWord = input_.Word();
    const auto latest = static_cast<std::uint16_t>(controller_.ControlSeq() - 1);
    std::uint16_t seq = latest;
    if ((form & 3) == 2) seq = static_cast<std::uint16_t>(latest - 1);  // an earlier request's
    if ((form & 3) == 3) seq = input_.Word();
    int length = static_cast<int>(reply::kMinLength);
    if ((form & 4) != 0) length = 1 + input_.Byte();

    ReplyBytes datagram{};
    EncodeStatusReply({seq, type, id, {10, 0, 0, id.low}, statusWord, 0}, datagram);
    if (length > static_cast<int>(reply::kMinLength)) {
      const auto extra = input_.Bytes(static_cast<std::size_t>(length) - reply::kMinLength);
      std::copy(extra.begin(), extra.end(), datagram.begin() + reply::kMinLength);
    }
    // The receive buffer keeps what a longer, earlier datagram left past this one.
    std::copy_n(datagram.begin(), length, receiveBuffer_.begin());
    Trace("step %d: reply seq %u, type %u, from %02X%02X, status %04X, %d bytes", step_, seq, type,
          id.high, id.low, statusWord, length);
    if (link_.sink != nullptr) link_.sink->OnReply(receiveBuffer_, length);
  }

  void Advance(std::uint8_t operand) {
    const std::int64_t ms = kAdvanceMs[operand % kAdvanceMs.size()];
    Trace("step %d: %lld ms pass", step_, static_cast<long long>(ms));
    timer_.Advance(ms);
  }

  // Whether the handler ran.
  bool Press(const char* name, ControlName control, void (Controller::*handler)(),
             bool evenWhenDisabled = false) {
    const bool enabled = panel_.IsEnabled(control);
    Trace("step %d: press %s%s", step_, name,
          enabled            ? ""
          : evenWhenDisabled ? " (disabled, pressed anyway)"
                             : " (disabled: nothing)");
    if (!enabled && !evenWhenDisabled) return false;
    controller_.RunHandler(handler);
    return true;
  }

  // A press that sends to the selected adapter: for one that reports 0000 it must show this box
  // and send nothing (when it would send at all).
  void PressRefusedFor0000(const char* name, ControlName control, void (Controller::*handler)(),
                           bool wouldSend, const char* refusal) {
    const int slot = controller_.FindSelectedAdapter();
    const bool refused = wouldSend && slot >= 0 && controller_.Adapters().IdAt(slot).IsNone() &&
                         panel_.IsEnabled(control);
    const std::size_t sent = link_.sent.size();
    if (refused) refusedBox_ = ErrorBoxText(refusal);
    if (!Press(name, control, handler) || !refused) return;
    if (link_.sent.size() != sent) Fail("a request was sent to adapter 0000");
    if (panel_.errorBoxes.empty() || panel_.errorBoxes.back() != refusedBox_)
      Fail("a press for adapter 0000 was not refused with its box");
  }

  void Select(std::uint8_t operand) {
    if (operand < 0x80 && !panel_.items.empty()) {
      const int index = static_cast<int>(operand % panel_.items.size());
      Trace("step %d: pick selector item %d", step_, index);
      panel_.SetSelectorItemIndex(index);
    } else {
      const std::string text(kSelectorTexts[operand % kSelectorTexts.size()]);
      Trace("step %d: type \"%s\" into the selector", step_, text.c_str());
      panel_.Type(text);
    }
    // The operator's own choice may send a capture or a run elsewhere.
    captureFor_.Choose();
    recordsFor_.Choose();
    controller_.RunHandler(&Controller::CTGUselectChange);
  }

  // The adapter the selector names, or 0000 for none.
  AdapterId SelectedAdapter() const {
    const int slot = controller_.FindSelectedAdapter();
    return slot < 0 ? AdapterId{} : controller_.Adapters().IdAt(slot);
  }

  void Close(int pendingHandOffs) {
    Trace("step %d: close the window, %d hand-offs pending", step_, pendingHandOffs);
    closing_ = true;
    sentAtClose_ = link_.sent.size();
    loggedAtClose_ = panel_.appended;
    link_.onStop = [this, pendingHandOffs] {
      for (int i = 0; i < pendingHandOffs && !input_.Empty(); ++i) Step(true);
    };
    controller_.RunHandler(&Controller::FormClose);
  }

  Snapshot Take() const {
    Snapshot snapshot;
    for (std::size_t i = 0; i < kControlCount; ++i) {
      const auto control = static_cast<ControlName>(i);
      snapshot.enabled[i] = panel_.IsEnabled(control);
      snapshot.checked[i] = panel_.IsChecked(control);
    }
    snapshot.firmwareOpen = controller_.FirmwareOpen();
    return snapshot;
  }

  bool On(ControlName control) const { return panel_.IsEnabled(control); }

  void Check(Op op, const Snapshot& before) {
    for (; checkedFrames_ < link_.sent.size(); ++checkedFrames_) {
      const auto& frame = link_.sent[checkedFrames_].bytes;
      if (frame.size() > frame::kControlSeqOffset + 1 &&
          ReadU16BE(frame, frame::kControlSeqOffset) == 0xFFFF)
        Fail("a frame carries ControlSeq 0xFFFF");
      CheckAddressee(frame);
    }
    if (panel_.log.size() > kLogLimit) Fail("the log holds more than 101 lines");
    CheckErrors();

    if (closing_) {
      if (link_.sent.size() != sentAtClose_) Fail("a frame was sent after the close began");
      if (panel_.appended != loggedAtClose_) Fail("a line was logged after the close began");
      return;
    }

    const bool open = controller_.FirmwareOpen();
    const bool supervised = timer_.IsRunning() &&
                            controller_.Timer1CurrentHandler() == Timer1Handler::ProgramSupervisor;
    if (open && !(supervised && timer_.Interval() == SupervisorSettings{}.ackTimeoutMs))
      Fail("a run is under way without its supervisor armed");
    if (!open && supervised) Fail("the programming supervisor runs without a run");
    if (open && On(ControlName::StopCapture)) Fail("Stop Capture is enabled during a run");

    CheckControlRules();

    if (op == Op::Program) {
      if (open && !AdapterControlsLocked()) Fail("a run started with the adapter controls usable");
      // No run: the controls stay as they were, unless a first read failed, which ends its run
      // with the adapter's state applied.
      const Snapshot after = Take();
      const bool unchanged = after.enabled == before.enabled && after.checked == before.checked;
      if (!open && !unchanged && !AdapterStateApplied())
        Fail("Program started no run yet changed the controls");
    } else if (before.firmwareOpen && !open && !AdapterStateApplied()) {
      Fail("a run ended without the adapter's state applied to the controls");
    }
  }

  // A reply from another adapter must not take over a capture or a run.
  void CheckAddressee(const std::vector<std::uint8_t>& frame) {
    const auto request = DecodeRequest(frame);
    if (!request) return;
    if (request->code == code::kDataRecord && frame.size() == frame::kDataRecordLength) {
      if (request->target.IsNone()) Fail("a record went to every adapter (ID 0000)");
      if (!recordsFor_.Keeps(request->target))
        Fail("a record went to an adapter other than the run's");
    } else if (request->code == code::kCapture && frame.size() == frame::kPlainLength) {
      // A capture of no adapter in particular goes to all; the one that answers becomes its own.
      if (!captureFor_.named || captureFor_.id.IsNone()) captureFor_.Choose();
      if (!captureFor_.Keeps(request->target))
        Fail("a capture request went to an adapter other than the capture's");
    }
  }

  // What the two control-state rules and the handlers between them leave true at all times.
  void CheckControlRules() {
    const bool boxChecked = panel_.IsChecked(ControlName::CBIPaddr);
    if (!On(ControlName::CBIPaddr) && boxChecked) Fail("Modify IP Address disabled yet ticked");
    if ((On(ControlName::EIPAddr) || On(ControlName::BUpdateTGU)) && !boxChecked)
      Fail("the address edit or Update is usable with Modify IP Address clear");
    if (On(ControlName::BResetTGU) && !On(ControlName::Locate))
      Fail("Reset TGU is enabled but Locate TGU is not");
    if (!On(ControlName::BLDR_Mode)) Fail("Capture Target is disabled");
    if (controller_.TargetInLoaderMode() &&
        !(On(ControlName::Locate) && On(ControlName::BResetTGU) && On(ControlName::CBIPaddr)))
      Fail("the target is in loader mode but its controls are locked");
  }

  bool AdapterControlsLocked() const {
    return !controller_.TargetInLoaderMode() && !On(ControlName::Locate) &&
           !On(ControlName::BResetTGU) && !On(ControlName::BProgram) &&
           !On(ControlName::CBIPaddr) && !panel_.IsChecked(ControlName::CBIPaddr) &&
           !On(ControlName::EIPAddr) && !On(ControlName::BUpdateTGU);
  }

  // What ApplyAdapterState leaves, whatever the status word.
  bool AdapterStateApplied() const {
    return On(ControlName::Locate) && On(ControlName::BLDR_Mode) && On(ControlName::BResetTGU) &&
           On(ControlName::CBIPaddr) && !panel_.IsChecked(ControlName::CBIPaddr) &&
           !On(ControlName::EIPAddr) && !On(ControlName::BUpdateTGU);
  }

  // Only the errors this harness provokes may surface; anything else escaped from inside.
  void CheckErrors() {
    static const std::string sendBox = ErrorBoxText(kSendError);
    static const std::string overflowBox = ErrorBoxText(IntegerOverflow().what());
    static const std::string nobodyBox =
        ErrorBoxText("The selected adapter 0000 cannot be programmed on its own");
    static const std::string noneBox = ErrorBoxText("No adapter of the list is selected");
    for (; checkedBoxes_ < panel_.errorBoxes.size(); ++checkedBoxes_) {
      const std::string& box = panel_.errorBoxes[checkedBoxes_];
      const bool refusedNobody = programmingNobody_ && (box == nobodyBox || box == noneBox);
      const bool refused0000 = !refusedBox_.empty() && box == refusedBox_;
      if (box != sendBox && box != overflowBox && !refusedNobody && !refused0000)
        Fail(("unexpected error box: " + box).c_str());
      if (refusedNobody && controller_.FirmwareOpen())
        Fail("Program refused adapter 0000 yet started a run");
    }
    programmingNobody_ = false;
    refusedBox_.clear();
    for (; checkedLines_ < panel_.appended; ++checkedLines_) {
      const std::size_t back = panel_.appended - checkedLines_;
      if (back > panel_.log.size()) continue;  // already scrolled out
      const std::string& line = panel_.log[panel_.log.size() - back];
      if (line.rfind("**ERROR ", 0) != 0) continue;
      const std::string_view error = std::string_view(line).substr(8);
      if (error != kSendError && error != IntegerOverflow().what() &&
          error.rfind("Out of Sequence Control PDU Seq: ", 0) != 0 &&
          error.rfind("Adapter table full, TGU ID ", 0) != 0)
        Fail(("unexpected error line: " + line).c_str());
    }
  }

  __attribute__((format(printf, 1, 2))) static void Trace(const char* format, ...) {
    if (!trace) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
  }

  [[noreturn]] void Fail(const char* what) const {
    std::fprintf(stderr, "INVARIANT BROKEN at step %d: %s\n", step_, what);
    std::fprintf(stderr, "(TGU_FUZZ_TRACE=1 and this input show the steps)\n");
    std::abort();
  }

  ByteReader& input_;
  FuzzTimer timer_;
  FuzzPanel panel_;
  FuzzLink link_{&timer_};
  Controller controller_{panel_, timer_, link_};

  ReplyBytes receiveBuffer_{};
  Addressee recordsFor_;
  bool programmingNobody_ = false;  // Program was pressed with adapter 0000 selected
  std::string refusedBox_;          // the box a press for adapter 0000 shows, when one was made
  Addressee captureFor_;
  int step_ = 0;
  bool closing_ = false;
  std::size_t sentAtClose_ = 0;
  std::size_t loggedAtClose_ = 0;
  std::size_t checkedFrames_ = 0;
  std::size_t checkedBoxes_ = 0;
  std::size_t checkedLines_ = 0;
};

}  // namespace
}  // namespace tgu::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tgu::fuzz::trace = std::getenv("TGU_FUZZ_TRACE") != nullptr;
  tgu::fuzz::Choices();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tgu::fuzz::ByteReader input({data, size});
  tgu::fuzz::Harness harness(input);
  harness.Run();
  return 0;
}
