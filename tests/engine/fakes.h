/*
 * Runs a Controller entirely in memory, on the calling thread and in the order the test asks for.
 * An operator action goes from Press through RunHandler to a handler, whose effects are read back
 * from MemoryPanel and the frames in RecordingLink. A reply goes from MakeReply through ReplyRaw
 * to the sink that FormCreate registered, so start-up has to come first. Time passes only in
 * ManualTimer::Advance, which calls the expiry callback. The link stamps frames from the same
 * clock, so tests can check when something was sent as well as what.
 */
#pragma once
// Test doubles for the controller's seams: an in-memory panel, a manual clock for Timer1 and a
// link that records frames instead of sending them.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Loader/controller.h"

namespace tgu::testing {

// The maps hold only what has been set. Until then a control reads as enabled, unticked and empty.
// Setters just store values and call no handler, so a test that needs a click or change has to
// press the handler itself.
class MemoryPanel : public Controls {
 public:
  bool IsEnabled(ControlName control) const override { return Get(enabled, control, true); }
  void SetEnabled(ControlName control, bool value) override { enabled[control] = value; }
  bool IsChecked(ControlName control) const override { return Get(checked, control, false); }
  void SetChecked(ControlName control, bool value) override { checked[control] = value; }
  std::string Text(ControlName control) const override { return Get(texts, control, {}); }
  void SetText(ControlName control, const std::string& text) override { texts[control] = text; }
  void InsertSelectorItem(int index, const std::string& text) override {
    items.insert(items.begin() + index, text);
    // Keeps the same item selected when one is inserted at or before it: with index 0 selected, an
    // insertion at 0 makes it 1. With nothing selected, -1 stays below any valid index and is left
    // alone.
    if (itemIndex >= index) ++itemIndex;
  }
  void ClearSelector() override {
    items.clear();
    itemIndex = -1;
    texts[ControlName::CTGUselect].clear();
  }
  int SelectorItemIndex() const override { return itemIndex; }
  void SetSelectorItemIndex(int index) override {
    itemIndex = index;
    // Selecting an item also fills the edit field. at() throws for an index outside the list,
    // including -1, which the cast turns into a very large number.
    texts[ControlName::CTGUselect] = items.at(static_cast<std::size_t>(index));
  }
  void ClearLog() override { log.clear(); }
  void AppendLogLine(const std::string& line) override { log.push_back(line); }
  // The log must not be empty here, since pop_front on an empty deque is undefined.
  void RemoveFirstLogLine() override { log.pop_front(); }
  void SetTitle(const std::string& text) override {
    title = text;
    ++titleSets;
  }
  // Keeps the path the dialog was opened with, so a test can check it. An empty dialogAnswer
  // stands for a cancelled dialog.
  std::optional<std::string> ChooseFirmwareFile(const std::string& lastChoice) override {
    dialogStartedWith = lastChoice;
    return dialogAnswer;
  }
  void ShowErrorBox(const std::string& text) override { errorBoxes.push_back(text); }
  void ShowProgress(const ProgramProgress& progress) override { progressShown.push_back(progress); }

  // The operator types into the selector's edit field.
  void Type(const std::string& text) { texts[ControlName::CTGUselect] = text; }
  std::vector<std::string> LogLines() const { return {log.begin(), log.end()}; }

  std::map<ControlName, bool> enabled;
  std::map<ControlName, bool> checked;
  std::map<ControlName, std::string> texts;
  std::vector<std::string> items;
  int itemIndex = -1;
  std::deque<std::string> log;
  std::string title;
  // Counts every call, including those that set the same text again.
  int titleSets = 0;
  std::optional<std::string> dialogAnswer;
  std::string dialogStartedWith;
  std::vector<std::string> errorBoxes;
  std::vector<ProgramProgress> progressShown;

 private:
  // Uses find because operator[] is not available on a const map. The {} passed by Text takes no
  // part in deduction, so T comes from the map.
  template <typename T>
  static T Get(const std::map<ControlName, T>& values, ControlName control, T fallback) {
    const auto found = values.find(control);
    return found == values.end() ? fallback : found->second;
  }
};

// Timer1's device on a clock that only tests move.
class ManualTimer : public TimerDevice {
 public:
  void SetExpiryCallback(std::function<void()> callback) override {
    callback_ = std::move(callback);
  }
  void Start(int intervalMs) override {
    interval_ = intervalMs;
    // Starting again while running puts the expiry off to a full interval from now.
    dueAt_ = now_ + intervalMs;
    running_ = true;
  }
  void Stop() override { running_ = false; }
  bool IsRunning() const override { return running_; }
  int Interval() const { return interval_; }
  std::int64_t Now() const { return now_; }

  // Moves the clock on, firing every expiry that falls due on the way.
  void Advance(std::int64_t ms) {
    const std::int64_t end = now_ + ms;
    // Both conditions are read again on every pass, because the callback may stop or restart the
    // timer. An expiry exactly at the end still fires: with an interval of 5000, Advance(12000)
    // from 0 fires at 5000 and 10000. The interval has to be positive for the loop to move on.
    while (running_ && dueAt_ <= end) {
      now_ = dueAt_;
      // Set before the callback runs, so that a Start inside the handler has the last word.
      dueAt_ = now_ + interval_;  // periodic until a handler stops it
      callback_();
    }
    now_ = end;
  }

 private:
  std::function<void()> callback_;
  std::int64_t now_ = 0;
  std::int64_t dueAt_ = 0;
  int interval_ = 0;
  bool running_ = false;
};

// The bytes of one frame and the manual clock's time at sending, or 0 when the link has no clock.
struct SentFrame {
  std::vector<std::uint8_t> bytes;
  std::int64_t at = 0;
};

class RecordingLink : public Link {
 public:
  explicit RecordingLink(const ManualTimer* clock = nullptr) : clock_(clock) {}
  void Activate(const std::string& activatedHost) override { host = activatedHost; }
  void SendDatagram(std::span<const std::uint8_t> datagram) override {
    // Counted before the possible throw, so a failed attempt has a number too but leaves no frame
    // in sent. Since the count starts at 1, a failSendNumber of 0 matches no attempt, and any
    // other value fails a single one.
    ++sendAttempts;
    if (failSendNumber == sendAttempts) throw std::runtime_error(failText);
    // Copies the bytes, because the span does not own them and may be invalid after the call.
    sent.push_back({{datagram.begin(), datagram.end()}, clock_ ? clock_->Now() : 0});
  }
  void StartReceiving(ReceiveSink& receiveSink) override { sink = &receiveSink; }
  void StopReceiving() override { sink = nullptr; }

  std::string host;
  std::vector<SentFrame> sent;
  ReceiveSink* sink = nullptr;
  int sendAttempts = 0;
  int failSendNumber = 0;  // the Nth send attempt raises
  std::string failText = "Socket Error # 101\nNetwork is unreachable";

 private:
  // Not owned. Rig declares its timer before the link, so the clock outlives it.
  const ManualTimer* clock_;
};

// Builds a reply datagram as an adapter sends it.
inline ReplyBytes MakeReply(std::uint16_t controlSeq, std::uint8_t type, AdapterId id,
                            IpAddress ip = {10, 0, 0, 5}, std::uint16_t statusWord = 0,
                            std::uint8_t dataSeq = 0) {
  // Zeroes the whole array first, so bytes the encoder does not write are defined.
  ReplyBytes bytes{};
  EncodeStatusReply({controlSeq, type, id, ip, statusWord, dataSeq}, bytes);
  return bytes;
}

// A controller started up on the doubles.
struct Rig {
  // The order of these members matters: the link takes the timer's address and the controller
  // refers to all three, so they are built before it and destroyed after it.
  ManualTimer timer;
  MemoryPanel panel;
  RecordingLink link{&timer};
  Controller controller{panel, timer, link};

  Rig() { controller.FormCreate("230.10.10.11"); }

  // A reply to the latest request, handed in as the receive thread would.
  void Reply(std::uint8_t type, AdapterId id, std::uint16_t statusWord = 0,
             IpAddress ip = {10, 0, 0, 5}) {
    // ControlSeq() is the number for the next request, so one less echoes the latest. The
    // subtraction is done in int, and the cast turns -1 at counter 0 into 65535.
    ReplyRaw(MakeReply(static_cast<std::uint16_t>(controller.ControlSeq() - 1), type, id, ip,
                       statusWord),
             19);
  }
  // The length is passed separately from the array, so a test can present a complete reply as a
  // short one.
  void ReplyRaw(const ReplyBytes& bytes, int length) { link.sink->OnReply(bytes, length); }
  // The operator presses a button.
  void Press(void (Controller::*handler)()) { controller.RunHandler(handler); }
  // Locate answered by the given adapters.
  void Discover(std::initializer_list<AdapterId> ids, std::uint16_t statusWord = 0) {
    // One Locate serves all the IDs, so their replies share its sequence number. The first usable
    // one becomes the target of a fresh rig, and the last is left in the selector.
    Press(&Controller::LocateClick);
    for (AdapterId id : ids) Reply(code::kStatus, id, statusWord);
  }
  // At least one frame must have been sent, since back() on an empty vector is undefined.
  const std::vector<std::uint8_t>& LastSent() const { return link.sent.back().bytes; }
};

// The high byte comes first, so this ID is shown as 00A1.
inline constexpr AdapterId kA1{0x00, 0xA1};
inline constexpr AdapterId kB2{0x00, 0xB2};
inline constexpr AdapterId k12AB{0x12, 0xAB};

}  // namespace tgu::testing
