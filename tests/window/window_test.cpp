// The real window on Qt's offscreen platform, with a UDP socket on loopback as the adapter.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Loader/tform1.h"
#include "protocol/command_frame.h"
#include "protocol/status_reply.h"
#include "qt_test_support.h"
#include "scoped_env.h"
#include "stand_in_adapter.h"

namespace tgu {
namespace {

using testing::WaitUntil;

constexpr const char* kTitle = "Darvelo Encrypted Ethernet Loader Utility";

// A stand-in adapter: a datagram socket on 127.0.0.1 and a free port.
class AdapterSocket {
 public:
  // Binding to port 0 lets the system pick a free port, so test programs running side by side do
  // not collide. A failure throws, which fails the test before any window is made.
  AdapterSocket() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot bind the adapter socket");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // getsockname fills in the port that was really chosen, in network byte order; it is kept in
    // host order for the window's options.
    port_ = ntohs(address.sin_port);
  }
  ~AdapterSocket() { ::close(fd_); }
  AdapterSocket(const AdapterSocket&) = delete;
  AdapterSocket& operator=(const AdapterSocket&) = delete;

  // Start passes this to the window as the port of its link, which is how the window's requests
  // come to this socket.
  std::uint16_t Port() const { return port_; }

  // The next request, and remembers its sender for Reply.
  std::optional<std::vector<std::uint8_t>> Receive(int timeoutMs) {
    // A timeout of 0 looks once without waiting. poll gives 0 when the time is up and -1 on an
    // error, and both end as no datagram.
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, timeoutMs) != 1) return std::nullopt;
    std::vector<std::uint8_t> datagram(512);
    // recvfrom overwrites peer_ with the sender of this datagram, so a reply goes to whoever sent
    // the last request received. ReplyStatus therefore needs a successful Receive before it.
    socklen_t length = sizeof peer_;
    const auto count = ::recvfrom(fd_, datagram.data(), datagram.size(), 0,
                                  reinterpret_cast<sockaddr*>(&peer_), &length);
    if (count < 0) return std::nullopt;
    // Cut to the length that arrived, so that a test can check the size of the request and not
    // that of the buffer.
    datagram.resize(static_cast<std::size_t>(count));
    return datagram;
  }

  // A status reply to the last request's sender, echoing that request's sequence number.
  void ReplyStatus(const std::vector<std::uint8_t>& request, AdapterId id, IpAddress ip,
                   std::uint16_t statusWord) {
    const auto reply = testing::StatusReplyTo(request, id, ip, statusWord);
    ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer_), sizeof peer_);
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  sockaddr_in peer_{};
};

// Answers the next modal window (message box or file dialog) once it is up, from inside its own
// event loop. Gives up after a bounded number of looks.
void WhenModalShows(std::function<void(QWidget*)> answer) {
  // The timer and the counter outlive this call, which returns at once. It has to be called before
  // the click that opens the dialog, because that click does not return until the dialog is
  // closed.
  auto* poll = new QTimer;
  auto looks = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, [poll, looks, answer = std::move(answer)] {
    QWidget* modal = QApplication::activeModalWidget();
    // Only looks that find no modal window are counted. At one look every 10 ms, the 500th comes
    // after about 5 seconds; it falls through, stops the timer and leaves without an answer.
    if (modal == nullptr && ++*looks < 500) return;
    // Stopped before the answer runs: an answer may turn the event loop itself, and a timer still
    // running would then answer the same window a second time.
    poll->stop();
    // The timer is still emitting the signal that runs this lambda, so it cannot be deleted
    // outright here; deletion waits until control is back in the event loop.
    poll->deleteLater();
    if (modal == nullptr) return;
    // The answer may close and destroy the window. The guard turns null in that case, and the cast
    // below then yields null instead of touching a dead object.
    QPointer<QWidget> guard(modal);
    answer(modal);
    // An answer that failed half-way must not leave the test blocked in the dialog.
    if (auto* dialog = qobject_cast<QDialog*>(guard.data());
        dialog != nullptr && dialog->isVisible()) {
      dialog->reject();
    }
  });
  poll->start(10);
}

// Each test gets its own folder, adapter socket and window. The window reads its address from an
// INI file in that folder and sends to the socket's port, so a test plays the operator on one side
// and the adapter on the other. Replies come in on the receive thread and are handled only when
// the main thread turns its event loop, so a test has to wait for their effect.
class WindowTest : public ::testing::Test {
 protected:
  // Starts the window as the program does, with the INI file holding this address (none: no file).
  TForm1& Start(std::optional<std::string> iniAddress, int receiveTimeoutMs = 200) {
    // No such program file is created: the path only tells the window which folder to search for
    // its INI file.
    const QString executable = directory_.filePath(QStringLiteral("tgu-loader"));
    if (iniAddress) {
      // The stream closes at the end of this block, so the file is complete before FormCreate
      // reads it. Opening it again replaces the old content, which lets one test call Start with
      // several addresses.
      std::ofstream ini(directory_.filePath(QStringLiteral("tgu-loader.INI")).toStdString());
      ini << "[Net]\nAddress=" << *iniAddress << "\n";
    }
    WindowOptions options;
    options.executablePath = executable.toStdString();
    options.link.port = adapter_.Port();
    // Closing the window can take as long as one receive timeout, so the short default keeps the
    // end of each test quick.
    options.link.receiveTimeoutMs = receiveTimeoutMs;
    form_ = std::make_unique<TForm1>(options);
    form_->FormCreate();
    form_->show();
    // The ASSERT_ macros return without a value, which a function returning a reference cannot do;
    // hence EXPECT_ here, and the test goes on after a failure.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    return *form_;
  }

  template <typename T = QWidget>
  T* Find(const char* name) const {
    // Both the object name and the type must match. A widget of another type counts as missing:
    // the failure is recorded with the name, and null is still returned to the caller.
    T* widget = form_->findChild<T*>(QString::fromUtf8(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  // One entry for each text block of the log, oldest first. A break inside a logged line stays
  // inside its block, so the count is that of logged lines and not of rows on the screen.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    const QTextDocument* document = Find<QPlainTextEdit>("Memo1")->document();
    // An empty document still holds one empty block, which would otherwise show up as a logged
    // empty line.
    if (document->isEmpty()) return lines;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
      lines.push_back(block.text().toStdString());
    }
    return lines;
  }

  // Sends a press and a release to the middle of the widget, as the operator's mouse would. The
  // handler runs inside this call, so what it changes directly can be checked on the next line.
  void Click(const char* name) { QTest::mouseClick(Find(name), Qt::LeftButton); }

  // Locate, and the adapter's answer to it.
  void LocateAndAnswer(AdapterId id, IpAddress ip, std::uint16_t statusWord) {
    // Returns when the reply has been sent, not when the window has handled it. A test that needs
    // its effect waits for that with WaitUntil. An ASSERT_ that fails in here ends this helper
    // only, not the test that called it.
    Click("Locate");
    const auto request = adapter_.Receive(2000);
    ASSERT_TRUE(request.has_value());
    adapter_.ReplyStatus(*request, id, ip, statusWord);
  }

  // Declared before userConfig_, whose initializer already takes a path from it, and so removed
  // after the variable has its old value back.
  QTemporaryDir directory_;
  // Without an INI file beside the executable, the user's configuration folder would be read.
  testing::ScopedEnv userConfig_{"XDG_CONFIG_HOME", directory_.filePath("config").toStdString()};
  AdapterSocket adapter_;
  // Last of the members, so the window goes first: its receive thread has ended before the
  // adapter's socket closes and the folder is removed.
  std::unique_ptr<TForm1> form_;
};

// Checks the window before any adapter has answered. What needs a chosen adapter or a firmware
// file is disabled; what finds an adapter or picks a file is enabled.
TEST_F(WindowTest, StartsWithEveryControlNamedPlacedAndInItsInitialState) {
  TForm1& form = Start(std::nullopt);

  EXPECT_EQ(form.windowTitle().toStdString(), kTitle);
  // Minimum, maximum and actual size are the same, so the operator cannot resize the window and
  // the fixed positions hold.
  EXPECT_EQ(form.minimumSize(), QSize(620, 425));
  EXPECT_EQ(form.maximumSize(), QSize(620, 425));
  EXPECT_EQ(form.size(), QSize(620, 425));
  EXPECT_EQ(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));

  // With no INI file beside the program and none in the empty configuration folder, the built-in
  // target address is used and logged as the first line.
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Target address: 230.10.10.11"});

  for (const char* name : {"ESource", "BSource", "Memo1", "CTGUselect", "BLDR_Mode", "Locate"}) {
    EXPECT_TRUE(Find(name)->isEnabled()) << name;
  }
  for (const char* name :
       {"BProgram", "CBIPaddr", "EIPAddr", "BUpdateTGU", "BResetTGU", "StopCapture"}) {
    EXPECT_FALSE(Find(name)->isEnabled()) << name;
  }
  EXPECT_FALSE(Find<QCheckBox>("CBIPaddr")->isChecked());
  EXPECT_TRUE(Find<QLineEdit>("ESource")->text().isEmpty());
  EXPECT_TRUE(Find<QLineEdit>("EIPAddr")->text().isEmpty());
  EXPECT_TRUE(Find<QComboBox>("CTGUselect")->currentText().isEmpty());
  EXPECT_EQ(Find<QComboBox>("CTGUselect")->count(), 0);

  EXPECT_EQ(Find<QLabel>("Label1")->text(), "Firmware:");
  EXPECT_EQ(Find<QGroupBox>("GroupBox1")->title(), " Configure TGU ");
  const std::vector<std::pair<const char*, const char*>> captions{
      {"BSource", "Select"},    {"BProgram", "Program"},         {"CBIPaddr", "Modify IP Address"},
      {"BUpdateTGU", "Update"}, {"BLDR_Mode", "Capture Target"}, {"StopCapture", "Stop Capture"},
      {"Locate", "Locate TGU"}, {"BResetTGU", "Reset TGU"}};
  for (const auto& [name, caption] : captions) {
    EXPECT_EQ(Find<QAbstractButton>(name)->text().toStdString(), caption) << name;
  }
  // Hints are not shown in this window; screen readers still get Capture Target's.
  EXPECT_EQ(Find("BLDR_Mode")->accessibleDescription(), "Put Target in Programming Mode");
  for (QWidget* widget : form.findChildren<QWidget*>()) {
    // The progress bar is the one widget left out of this check, so it alone may carry a tool tip.
    if (widget->objectName() != "ProgramProgress") {
      EXPECT_TRUE(widget->toolTip().isEmpty()) << widget->objectName().toStdString();
    }
  }

  // Everything lies on Panel2, except EIPAddr, which belongs to the window.
  QWidget* panel2 = Find("Panel2");
  EXPECT_EQ(panel2->geometry(), QRect(0, 0, 620, 425));
  for (const char* name :
       {"Panel3", "Label1", "ESource", "BSource", "BProgram", "Memo1", "GroupBox1", "CTGUselect",
        "CBIPaddr", "BUpdateTGU", "BLDR_Mode", "StopCapture", "Locate", "BResetTGU"}) {
    EXPECT_TRUE(panel2->isAncestorOf(Find(name))) << name;
  }
  EXPECT_EQ(Find("EIPAddr")->parentWidget(), &form);
  for (const char* name : {"Label1", "ESource", "BSource"}) {
    EXPECT_EQ(Find(name)->parentWidget(), Find("Panel3")) << name;
  }
  for (const char* name : {"CTGUselect", "CBIPaddr", "BUpdateTGU"}) {
    EXPECT_EQ(Find(name)->parentWidget(), Find("GroupBox1")) << name;
  }
}

TEST_F(WindowTest, ControlsLieInTheirRowsWithoutOverlapping) {
  TForm1& form = Start(std::nullopt);
  // The controls have different parents, and their own geometry is relative to those. Mapping each
  // to the window puts them all in one coordinate system, where they can be compared.
  const auto rect = [&](const char* name) {
    QWidget* widget = Find(name);
    return QRect(widget->mapTo(&form, QPoint(0, 0)), widget->size());
  };

  // Rows from top to bottom.
  EXPECT_LT(rect("Panel3").bottom(), rect("Memo1").top());
  // bottom() is the last row inside the rectangle: one with top 0 and height 25 has bottom 24. The
  // strict comparison thus allows rows that touch, the next starting at 25, but none that overlap.
  EXPECT_LT(rect("Memo1").bottom(), rect("GroupBox1").top());
  EXPECT_LT(rect("GroupBox1").bottom(), rect("BLDR_Mode").top());
  EXPECT_TRUE(rect("Panel3").contains(rect("ESource")));
  EXPECT_GE(rect("BProgram").left(), rect("Panel3").right());
  EXPECT_NEAR(rect("ESource").width(), 370, 10);
  EXPECT_NEAR(rect("Memo1").height(), 250, 10);
  EXPECT_GE(rect("Memo1").width(), 590);

  // EIPAddr sits over the group, between the check box and Update, and is drawn above it.
  EXPECT_TRUE(rect("GroupBox1").contains(rect("EIPAddr")));
  EXPECT_NEAR(rect("EIPAddr").width(), 130, 10);
  EXPECT_LT(rect("CTGUselect").right(), rect("CBIPaddr").left());
  EXPECT_LT(rect("CBIPaddr").right(), rect("EIPAddr").left());
  EXPECT_LT(rect("EIPAddr").right(), rect("BUpdateTGU").left());
  // childAt returns the topmost visible widget at a point. The group lies under this one too, so
  // getting the edit back shows that it is drawn above the group and takes the clicks.
  EXPECT_EQ(form.childAt(rect("EIPAddr").center()), Find("EIPAddr"));

  // Row 4: four buttons of one size, left to right from about x = 125.
  const char* row4[] = {"BLDR_Mode", "StopCapture", "Locate", "BResetTGU"};
  EXPECT_NEAR(rect(row4[0]).left(), 125, 5);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rect(row4[i]).size(), QSize(84, 25)) << row4[i];
    EXPECT_EQ(rect(row4[i]).top(), rect(row4[0]).top()) << row4[i];
    if (i > 0) {
      EXPECT_LT(rect(row4[i - 1]).right(), rect(row4[i]).left()) << row4[i];
    }
  }

  // Every control within the client area, and the progress display clear of all of them.
  const QRect client(0, 0, 620, 425);
  const char* all[] = {"Panel3",    "BProgram",    "Memo1",  "GroupBox1", "EIPAddr",
                       "BLDR_Mode", "StopCapture", "Locate", "BResetTGU"};
  for (const char* name : all) EXPECT_TRUE(client.contains(rect(name))) << name;
  // Both are hidden while no run is on, but their places are checked here already, because they
  // appear beside the other controls during a run.
  for (const char* progress : {"ProgramProgress", "ProgramRetry"}) {
    EXPECT_TRUE(client.contains(rect(progress))) << progress;
    for (const char* name : all) {
      EXPECT_FALSE(rect(progress).intersects(rect(name))) << progress << " over " << name;
    }
  }
}

TEST_F(WindowTest, LogIsReadOnlyMonospacedAndWrapsWithAVerticalBarOnly) {
  Start(std::nullopt);
  auto* memo = Find<QPlainTextEdit>("Memo1");
  EXPECT_TRUE(memo->isReadOnly());
  EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_NE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(memo->font().family(), "Courier");
  EXPECT_EQ(memo->font().pixelSize(), 11);
  // The two checks before this read back the font that was asked for. QFontInfo describes the font
  // the system really found for it, which may be another family but must still have equal widths.
  EXPECT_TRUE(QFontInfo(memo->font()).fixedPitch());
}

TEST_F(WindowTest, TabMovesThroughTheControlsInTheirOrder) {
  TForm1& form = Start(std::nullopt);
  const std::vector<std::string> order{"ESource",     "BSource",    "BProgram",   "Memo1",
                                       "CBIPaddr",    "BUpdateTGU", "CTGUselect", "BLDR_Mode",
                                       "StopCapture", "Locate",     "BResetTGU",  "EIPAddr"};
  // Disabled controls are skipped by Tab; enable them all to see the whole chain.
  for (int control = 0; control < 12; ++control)
    form.SetEnabled(static_cast<ControlName>(control), true);
  // Keyboard focus exists only in the active window. Without this, focusWidget() could be null and
  // the Tab keys below would have nowhere to go.
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  Find("ESource")->setFocus(Qt::TabFocusReason);

  const auto focusedName = [] {
    QWidget* widget = QApplication::focusWidget();
    // The selector's edit field stands for the selector.
    if (widget != nullptr && qobject_cast<QComboBox*>(widget->parentWidget()) != nullptr) {
      widget = widget->parentWidget();
    }
    return widget == nullptr ? std::string("(none)") : widget->objectName().toStdString();
  };
  // The first name is there before a key is pressed, so eleven Tabs bring the list to all twelve
  // controls.
  std::vector<std::string> visited{focusedName()};
  for (std::size_t step = 1; step < order.size(); ++step) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.push_back(focusedName());
  }
  EXPECT_EQ(visited, order);
}

TEST_F(WindowTest, LocalhostTargetReachesTheAdapterAndItsReplyFillsTheWindow) {
  Start("localhost");
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Target address: localhost"});

  Click("Locate");
  const auto request = adapter_.Receive(2000);
  ASSERT_TRUE(request.has_value());
  // The size is checked first, as a fatal check, so that the at() calls below cannot throw on a
  // short datagram.
  ASSERT_EQ(request->size(), frame::kPlainLength);
  EXPECT_EQ(request->at(0), frame::kMarker0);
  EXPECT_EQ(request->at(1), frame::kMarker1);
  EXPECT_EQ(request->at(frame::kCodeOffset), code::kStatus);

  // The reply travels through the receive thread and the hand-off into the window.
  adapter_.ReplyStatus(*request, AdapterId{0x00, 0xAB}, IpAddress{10, 0, 0, 5}, 0);
  auto* selector = Find<QComboBox>("CTGUselect");
  // Until the event loop runs, the reply waits in the hand-off and the selector stays empty. Once
  // the item is there, the other controls can be read without another wait.
  ASSERT_TRUE(WaitUntil([&] { return selector->count() == 1; }));
  EXPECT_EQ(selector->itemText(0), "00AB");
  EXPECT_EQ(selector->currentText(), "00AB");
  EXPECT_EQ(Find<QLineEdit>("EIPAddr")->text(), "10.0.0.5");
  for (const char* name : {"Locate", "BLDR_Mode", "BResetTGU", "CBIPaddr"}) {
    EXPECT_TRUE(Find(name)->isEnabled()) << name;
  }
  const auto lines = LogLines();
  // Whole lines are compared, so the blanks that line up the values count too.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "TGU ID:              00AB"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "IP address:          10.0.0.5"), lines.end());
}

TEST_F(WindowTest, InterfaceKeyThatNoInterfaceHasStopsTheStartUpBeforeAnythingIsSent) {
  // 192.0.2.1 is kept for documentation: no machine's interface has it.
  std::ofstream(directory_.filePath(QStringLiteral("tgu-loader.INI")).toStdString())
      << "[Net]\nAddress=localhost\nInterface=192.0.2.1\n";
  WindowOptions options;
  options.executablePath = directory_.filePath(QStringLiteral("tgu-loader")).toStdString();
  options.link.port = adapter_.Port();
  // Built by hand and not through Start, which has no place for an Interface key and expects the
  // window to come up.
  form_ = std::make_unique<TForm1>(options);
  try {
    form_->FormCreate();
    // Reached only if FormCreate did not throw; without it the test would pass although the bad
    // address was accepted.
    ADD_FAILURE() << "the window started";
  } catch (const std::exception& error) {
    // The program shows this in its error box and ends.
    EXPECT_EQ(ErrorBoxText(error.what()),
              "[Net] Interface=192.0.2.1: no network interface of this machine has this address.");
  }
  // Not even the target address has been logged, so the start-up ended before that step.
  EXPECT_TRUE(LogLines().empty());
  EXPECT_FALSE(adapter_.Receive(100));
}

TEST_F(WindowTest, OnlyTheOperatorsActionsRunHandlers) {
  TForm1& form = Start("127.0.0.1");
  LocateAndAnswer(AdapterId{0x00, 0xAB}, IpAddress{10, 0, 0, 5}, 0);
  auto* selector = Find<QComboBox>("CTGUselect");
  ASSERT_TRUE(WaitUntil([&] { return selector->count() == 1; }));

  // Ticking the box by program runs nothing; the operator's tick enables the address edit.
  form.SetChecked(ControlName::CBIPaddr, true);
  EXPECT_FALSE(Find("EIPAddr")->isEnabled());
  // Unticked again by program, so that the operator's click that follows ticks the box instead of
  // clearing it.
  form.SetChecked(ControlName::CBIPaddr, false);
  Click("CBIPaddr");
  EXPECT_TRUE(Find<QCheckBox>("CBIPaddr")->isChecked());
  EXPECT_TRUE(Find("EIPAddr")->isEnabled());
  EXPECT_TRUE(Find("BUpdateTGU")->isEnabled());
  Click("CBIPaddr");
  EXPECT_FALSE(Find("EIPAddr")->isEnabled());

  // A text set by program runs nothing; the operator's typing names no adapter and locks.
  form.SetText(ControlName::CTGUselect, "FFFF");
  EXPECT_TRUE(Find("Locate")->isEnabled());
  // Puts the adapter's own id back, so that the typing below starts from a valid choice and the
  // locking can only come from the keys.
  form.SetText(ControlName::CTGUselect, "00AB");
  selector->setFocus(Qt::MouseFocusReason);  // the operator works in the field
  // Selected so that the typed text replaces the old one; otherwise the keys would add to it,
  // giving something like 00ABFFFF.
  selector->lineEdit()->selectAll();
  QTest::keyClicks(selector->lineEdit(), "FFFF");
  EXPECT_EQ(selector->currentText(), "FFFF");
  EXPECT_FALSE(Find("Locate")->isEnabled());
  EXPECT_FALSE(Find("CBIPaddr")->isEnabled());

  // Picking the adapter from the list brings its controls back.
  selector->showPopup();
  QAbstractItemView* list = selector->view();
  // The list's rows have usable positions only once the popup is on the screen.
  ASSERT_TRUE(WaitUntil([&] { return list->isVisible(); }));
  const QModelIndex first = list->model()->index(0, 0);
  // visualRect is given in the coordinates of the viewport, so the click goes to the viewport and
  // not to the list around it.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(first).center());
  EXPECT_EQ(selector->currentText(), "00AB");
  EXPECT_TRUE(Find("Locate")->isEnabled());
  EXPECT_TRUE(Find("CBIPaddr")->isEnabled());
}

TEST_F(WindowTest, SelectorGainsItemsWithoutTakingACurrentItem) {
  TForm1& form = Start(std::nullopt);
  form.SetText(ControlName::CTGUselect, "12");
  form.InsertSelectorItem(0, "00AB");
  // A QComboBox makes the first item put into an empty list its current one. The window must undo
  // that, or an arriving adapter would replace what the operator has typed.
  EXPECT_EQ(form.SelectorItemIndex(), -1);
  EXPECT_EQ(form.Text(ControlName::CTGUselect), "12");
  form.InsertSelectorItem(0, "0001");
  // The second insertion at 0 moved the first item down: 0001 is now at index 0 and 00AB at index
  // 1.
  form.SetSelectorItemIndex(1);
  EXPECT_EQ(form.Text(ControlName::CTGUselect), "00AB");
  form.ClearSelector();
  EXPECT_EQ(form.SelectorItemIndex(), -1);
  EXPECT_EQ(Find<QComboBox>("CTGUselect")->count(), 0);
  EXPECT_EQ(form.Text(ControlName::CTGUselect), "");
}

TEST_F(WindowTest, FailedSendShowsTheErrorBoxAndTheToolGoesOn) {
  // A name the resolver rejects without asking a name server, and a broadcast address that the
  // socket may not send to: no test traffic leaves the host.
  for (const char* host : {"no..such-host", "255.255.255.255"}) {
    SCOPED_TRACE(host);
    Start(host);
    ASSERT_EQ(LogLines(), std::vector<std::string>{std::string("Target address: ") + host});

    // Pressed twice, because the second error box shows that the first one left the window able to
    // send again.
    for (int press = 0; press < 2; ++press) {
      std::string text;
      std::string caption;
      QMessageBox::Icon icon = QMessageBox::NoIcon;
      bool hadOkOnly = false;
      // The lambda writes to the locals of this turn of the loop by reference. That holds because
      // the click below returns only after the box has been answered, while they still exist.
      WhenModalShows([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        text = box->text().toStdString();
        caption = box->windowTitle().toStdString();
        icon = box->icon();
        hadOkOnly = box->standardButtons() == QMessageBox::Ok;
        box->button(QMessageBox::Ok)->click();
      });
      Click("Locate");  // returns once the box has been answered
      // Only the start of the text is compared, as the number and the message after it come from
      // the system. rfind from position 0 can match nowhere but at the front.
      EXPECT_EQ(text.rfind("Socket Error # ", 0), 0u) << text;
      EXPECT_EQ(caption, kTitle);
      EXPECT_EQ(icon, QMessageBox::Critical);
      EXPECT_TRUE(hadOkOnly);
      // Still the one line with the target address: the failure is shown in the box and not
      // written to the log.
      EXPECT_EQ(LogLines().size(), 1u);
      EXPECT_TRUE(Find("Locate")->isEnabled());
    }
    form_->close();
    // The old window is gone before the next address starts a new one, so two windows are not open
    // side by side.
    form_.reset();
  }
}

TEST_F(WindowTest, ClosingTheIdleWindowEndsWithinOneReceiveTimeout) {
  TForm1& form = Start(std::nullopt, 1000);
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(form.close());
  // One receive timeout of 1000 ms, in which the thread may still be waiting for a datagram, and
  // 300 ms to spare.
  EXPECT_LT(clock.elapsed(), 1300);
  EXPECT_FALSE(form.isVisible());
}

TEST_F(WindowTest, ClosingReleasesTheWaitingReplyWithoutHandlingIt) {
  TForm1& form = Start("127.0.0.1");
  LocateAndAnswer(AdapterId{0x12, 0x34}, IpAddress{10, 0, 0, 9}, 0);
  // The main thread does not look at its events, so the reply's hand-off waits for the close.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Counted before closing and compared afterwards, since a reply handled late would add its lines
  // to the log.
  const std::size_t logged = LogLines().size();
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(form.close());
  EXPECT_LT(clock.elapsed(), 1300);  // the thread was freed, not waited out
  // The adapter was not listed, so the reply's work was dropped and not run during the close.
  EXPECT_EQ(Find<QComboBox>("CTGUselect")->count(), 0);
  EXPECT_EQ(LogLines().size(), logged);
}

TEST_F(WindowTest, ClosingDuringARunSendsNothingMore) {
  TForm1& form = Start("127.0.0.1");
  LocateAndAnswer(AdapterId{0x12, 0x34}, IpAddress{10, 0, 0, 9}, status::kLoaderMode);
  // More than one log line means that the reply has been handled. Its loader mode is what lets
  // Program become available once a file is chosen.
  ASSERT_TRUE(WaitUntil([&] { return Find("BLDR_Mode")->isEnabled() && LogLines().size() > 1; }));
  const QString firmware = directory_.filePath(QStringLiteral("close.dvf"));
  {
    // The block closes the file before the window opens it, so all 48 bytes are on the disk.
    QFile file(firmware);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(48, '\x5a'));
  }
  // The hook answers in place of the file dialog, so this Select opens no modal window and needs
  // no WhenModalShows.
  form.SetFileDialogHook([&](const std::string&) { return firmware.toStdString(); });
  Click("BSource");
  ASSERT_TRUE(Find("BProgram")->isEnabled());
  Click("BProgram");
  ASSERT_TRUE(adapter_.Receive(2000).has_value());  // the first record, left unanswered

  // Close just before the supervisor's expiry, with the event loop not running: the expiry is
  // pending while the close waits for the receive thread.
  QTest::qWait(4500);
  // About 5200 ms have passed since the first record. In the last 700 the loop does not run, so a
  // timer that runs out in that time cannot fire before the close begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const std::size_t logged = LogLines().size();
  EXPECT_TRUE(form.close());
  EXPECT_EQ(LogLines().size(), logged);
  // Gives the loop a chance to run anything left over from the run. An expiry that outlived the
  // close would send the record again here, and the next line would find it.
  QTest::qWait(600);
  EXPECT_FALSE(adapter_.Receive(0).has_value());
}

TEST_F(WindowTest, AnotherAdaptersReplyDuringARunLeavesTheSelectionAndTheRun) {
  TForm1& form = Start("127.0.0.1");
  const AdapterId chosen{0x00, 0xA1};
  const AdapterId other{0x00, 0x12};  // listed before the chosen one
  LocateAndAnswer(chosen, IpAddress{10, 0, 0, 161}, status::kLoaderMode);
  ASSERT_TRUE(WaitUntil([&] { return Find("BLDR_Mode")->isEnabled() && LogLines().size() > 1; }));
  const QString firmware = directory_.filePath(QStringLiteral("foreign.dvf"));
  {
    QFile file(firmware);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(48, '\x3c'));
  }
  form.SetFileDialogHook([&](const std::string&) { return firmware.toStdString(); });
  Click("BSource");
  ASSERT_TRUE(Find("BProgram")->isEnabled());
  Click("BProgram");

  const auto first = adapter_.Receive(2000);
  ASSERT_TRUE(first.has_value());
  // Both replies carry the same sequence number and code, so only the adapter id and address tell
  // them apart. The foreign one goes first, so a window that took it for the answer would be
  // caught.
  adapter_.ReplyStatus(*first, other, IpAddress{10, 0, 0, 18}, status::kLoaderMode);
  adapter_.ReplyStatus(*first, chosen, IpAddress{10, 0, 0, 161}, status::kLoaderMode);
  // The replies reach the window through its event loop, which must run meanwhile.
  std::optional<std::vector<std::uint8_t>> second;
  // Receive(0) does not block, so the loop turns between looks. The datagram leaves the socket
  // when it is read, so the condition stores it at once; WaitUntil does not look again after a
  // success.
  ASSERT_TRUE(WaitUntil([&] { return (second = adapter_.Receive(0)).has_value(); }));
  EXPECT_EQ(ReadAdapterId(*second, frame::kTargetIdOffset), chosen);

  auto* selector = Find<QComboBox>("CTGUselect");
  EXPECT_EQ(selector->currentText(), "00A1");
  // The new adapter went in at the top and pushed the chosen one from index 0 to 1. The selection
  // must follow the adapter and not the index.
  EXPECT_EQ(selector->itemText(0), "0012");
  EXPECT_EQ(Find<QLineEdit>("EIPAddr")->text(), "10.0.0.161");
  const auto lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "TGU ID:              0012"), lines.end());

  // The 48 bytes go out as two records, so this second acknowledgement from the chosen adapter
  // ends the run.
  adapter_.ReplyStatus(*second, chosen, IpAddress{10, 0, 0, 161}, status::kLoaderMode);
  ASSERT_TRUE(WaitUntil([&] {
    const auto now = LogLines();
    return std::find(now.begin(), now.end(), "Programming Complete") != now.end();
  }));
  EXPECT_EQ(selector->currentText(), "00A1");
}

TEST_F(WindowTest, TickingModifyIpAddressByAnyMeansRunsItsHandler) {
  Start("127.0.0.1");
  LocateAndAnswer(AdapterId{0x00, 0xAB}, IpAddress{10, 0, 0, 5}, 0);
  auto* box = Find<QCheckBox>("CBIPaddr");
  // Both conditions are needed before the box is used: it must be enabled, and an adapter must be
  // chosen for the handler to work on.
  ASSERT_TRUE(WaitUntil(
      [&] { return box->isEnabled() && !Find<QComboBox>("CTGUselect")->currentText().isEmpty(); }));

  // The toggle action of a screen reader changes the state without a click.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
  ASSERT_NE(accessible, nullptr);
  ASSERT_NE(accessible->actionInterface(), nullptr);
  // Toggling emits the button's toggled signal but not clicked, so a handler tied to clicks alone
  // would miss this change.
  accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(box->isChecked());
  EXPECT_TRUE(Find("EIPAddr")->isEnabled());
  EXPECT_TRUE(Find("BUpdateTGU")->isEnabled());

  // The keyboard, and the mouse: each change runs the handler once.
  box->setFocus(Qt::TabFocusReason);
  // The state goes on, off and on again over the three ways, and the address edit must follow it
  // each time.
  QTest::keyClick(box, Qt::Key_Space);
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(Find("EIPAddr")->isEnabled());
  Click("CBIPaddr");
  EXPECT_TRUE(Find("EIPAddr")->isEnabled());
}

TEST_F(WindowTest, LogKeepsTheLast101LinesAndShowsTheNewest) {
  TForm1& form = Start(std::nullopt);
  // A line with a break in it (a socket error's text has one) is still one line of the log.
  form.Engine().LogLine("**ERROR Socket Error # 1\nOperation not permitted");
  for (int line = 1; line <= 150; ++line) form.Engine().LogLine("line " + std::to_string(line));

  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines.front(), "line 50");
  EXPECT_EQ(lines.back(), "line 150");
  QScrollBar* bar = Find<QPlainTextEdit>("Memo1")->verticalScrollBar();
  // The log must be taller than its view for the next check to mean something; with a maximum of 0
  // the bar would be at its end anyway.
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(WindowTest, LogLineKeepsItsBreaksAsOneLine) {
  TForm1& form = Start(std::nullopt);
  form.Engine().LogLine("first\nsecond");
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  // The break is kept as Qt's line separator character, which starts a new row within a block but
  // not a new block. That is why the two parts count as one line here.
  EXPECT_EQ(QString::fromStdString(lines[1]).split(QChar::LineSeparator),
            QStringList({"first", "second"}));
  // One more than is needed to push out the two-part line: 101 new lines also replace the target
  // address, leaving nothing but filler.
  for (int line = 0; line < 101; ++line) form.Engine().LogLine("filler");
  // Both parts go together when the line is the oldest.
  EXPECT_EQ(LogLines().size(), 101u);
  EXPECT_EQ(LogLines().front(), "filler");
}

TEST_F(WindowTest, EveryLogLineAlsoGoesToStandardOutput) {
  TForm1& form = Start(std::nullopt);
  const QString capture = directory_.filePath(QStringLiteral("stdout.txt"));
  // Text still in the buffer belongs to the old output. Flushed only after the switch, it would
  // land in the file and spoil the exact comparison.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  FILE* file = std::fopen(capture.toLocal8Bit().constData(), "w");
  ::dup2(::fileno(file), STDOUT_FILENO);
  form.Engine().LogLine("to the terminal");
  // Flushed while descriptor 1 still points to the file; after the switch back the line would go
  // to the terminal and the file would stay empty.
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::fclose(file);
  QFile written(capture);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), "to the terminal\n");
}

TEST_F(WindowTest, SelectDialogAcceptsATypedNameAndRepliesRunWhileItIsOpen) {
  Start("127.0.0.1");
  LocateAndAnswer(AdapterId{0x00, 0x07}, IpAddress{10, 0, 0, 7}, 0);
  auto* selector = Find<QComboBox>("CTGUselect");

  // The reply has been sent but not waited for, so the adapter can still be missing from the
  // selector when the dialog opens.
  bool repliedMeanwhile = false;
  WhenModalShows([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
    EXPECT_EQ(dialog->defaultSuffix(), "dvf");
    EXPECT_EQ(dialog->nameFilters(), QStringList{"*.dvf"});
    // Turns the loop from inside the dialog. The reply's work has to run here, behind the open
    // dialog, for the selector to gain its item.
    repliedMeanwhile = WaitUntil([&] { return selector->count() == 1; });
    dialog->setDirectory(directory_.path());
    // This is the object name of the edit in Qt's own file dialog. A dialog of the platform has no
    // such child, and the check below would then fail.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->clear();
    // Typed without an ending: the default suffix makes it new-image.dvf. No such file exists,
    // which the dialog accepts because its mode is AnyFile.
    QTest::keyClicks(name, "new-image");
    QTest::keyClick(name, Qt::Key_Return);
  });
  Click("BSource");
  EXPECT_TRUE(repliedMeanwhile);
  const QString chosen = QDir(directory_.path()).filePath(QStringLiteral("new-image.dvf"));
  EXPECT_EQ(Find<QLineEdit>("ESource")->text(), chosen);
  EXPECT_FALSE(Find("BProgram")->isEnabled());  // the adapter is not in loader mode

  // The next Select starts at that name; cancelling it empties the choice.
  QString offered;
  WhenModalShows([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    offered = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link, which gives one folder two spellings.
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(directory_.path()).canonicalPath());
    dialog->reject();
  });
  Click("BSource");
  EXPECT_EQ(offered, "new-image.dvf");
  // Cancelling does not keep the earlier name: the dialog's empty answer replaces it.
  EXPECT_TRUE(Find<QLineEdit>("ESource")->text().isEmpty());
}

TEST_F(WindowTest, ProgressShowsDuringARunOnly) {
  TForm1& form = Start(std::nullopt);
  auto* bar = Find<QProgressBar>("ProgramProgress");
  auto* retry = Find<QLabel>("ProgramRetry");
  EXPECT_FALSE(bar->isVisible());
  EXPECT_FALSE(retry->isVisible());

  ProgramProgress progress;
  progress.running = true;
  progress.recordsSent = 40;
  progress.recordsTotal = 200;
  // Given to the window directly, with no run behind it, so only the display is tested: 40 of 200
  // records, and no retry text while the attempt is left at its default.
  form.ShowProgress(progress);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->value(), 40);
  EXPECT_EQ(bar->maximum(), 200);
  EXPECT_TRUE(retry->text().isEmpty());

  progress.attempt = 2;
  form.ShowProgress(progress);
  EXPECT_EQ(retry->text(), "try 2 of 5");
  EXPECT_TRUE(retry->isVisible());

  // A default ProgramProgress is not running, and that alone hides both widgets again, whatever
  // they showed before.
  form.ShowProgress(ProgramProgress{});
  EXPECT_FALSE(bar->isVisible());
  EXPECT_FALSE(retry->isVisible());
  EXPECT_EQ(LogLines().size(), 1u);  // shown only, never logged
}

}  // namespace
}  // namespace tgu
