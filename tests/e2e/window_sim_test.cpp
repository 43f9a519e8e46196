// The real window, driven by its own buttons, against the real simulator process over loopback.
// Each test has a loopback address of its own so that the tests can run in parallel.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Loader/tform1.h"
#include "child_process.h"
#include "qt_test_support.h"
#include "random_bytes.h"

namespace tgu {
namespace {

using testing::WaitUntil;

using Bytes = std::vector<std::uint8_t>;

using testing::RandomBytes;

// A file that cannot be opened reads as no bytes, so a missing image shows up as a failed
// comparison.
Bytes ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Holds one simulator process and one window per test. A test calls Start first, then usually
// LocateThree, Capture and Program in that order, since each step needs the state that the one
// before it waited for.
class WindowWithSimulator : public ::testing::Test {
 protected:
  // Starts the simulator on this address with these extra options, and the window pointed at it.
  void Start(const std::string& address, std::vector<std::string> simOptions = {}) {
    address_ = address;
    // Port 0 leaves the choice of a free port to the system; StartSimulator returns the one in
    // use, and the window is given it below.
    std::vector<std::string> args{"--bind", address, "--port", "0", "--image-dir", ImageDir()};
    args.insert(args.end(), simOptions.begin(), simOptions.end());
    sim_ = std::make_unique<testing::ChildProcess>(TGU_SIM_PATH, args);
    const auto port = testing::StartSimulator(*sim_, address);
    ASSERT_TRUE(port) << sim_->Err();

    // No program lies at this path: it only tells the window where to look for its INI file, so
    // the test's address is read from the test's own folder.
    const std::string executable = directory_.filePath("tgu-loader").toStdString();
    std::ofstream(executable + ".INI") << "[Net]\nAddress=" << address << "\n";
    WindowOptions options;
    options.executablePath = executable;
    options.link.port = static_cast<std::uint16_t>(*port);
    options.link.receiveTimeoutMs = 200;
    form_ = std::make_unique<TForm1>(options);
    form_->FormCreate();
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  }

  // The window goes first, while the simulator is still there to answer it. Either pointer is null
  // when Start stopped at a failed assertion or was never called.
  void TearDown() override {
    if (form_) form_->close();
    form_.reset();
    if (sim_) {
      EXPECT_EQ(sim_->Finish(SIGTERM), 0) << sim_->Err();
    }
  }

  std::string ImageDir() const { return directory_.filePath("images").toStdString(); }
  Bytes Image(const std::string& id) const { return ReadFile(ImageDir() + "/" + id + ".bin"); }

  template <typename T = QWidget>
  T* Find(const char* name) const {
    // Looks the widget up by its Qt object name. T must be named when the caller needs more than
    // QWidget offers; a widget of another type counts as not found.
    T* widget = form_->findChild<T*>(QString::fromUtf8(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  void Click(const char* name) { QTest::mouseClick(Find(name), Qt::LeftButton); }
  bool Enabled(const char* name) const { return Find(name)->isEnabled(); }

  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    // The log is read back from the memo, one text block to a line. A QTextDocument holds at least
    // one block even when empty, so front() on the result is valid.
    const QTextDocument* document = Find<QPlainTextEdit>("Memo1")->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
      lines.push_back(block.text().toStdString());
    }
    return lines;
  }
  int Count(const std::string& line) const {
    const auto lines = Log();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  int CountPrefix(const std::string& prefix) const {
    const auto lines = Log();
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test.
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  bool WaitForLine(const std::string& line, int timeoutMs = 5000) {
    // The whole log is searched at each try, so a line logged earlier satisfies the wait at once.
    // Wait only for text that the steps before could not have produced.
    return WaitUntil([&] { return Count(line) > 0; }, timeoutMs);
  }

  // The operator types an ID into the selector's edit field.
  void Select(const char* id) {
    // Key events are used because Qt's setText does not emit textEdited, as typing does. Delete
    // removes the old text first, so the new ID does not end up appended to it.
    QLineEdit* edit = Find<QComboBox>("CTGUselect")->lineEdit();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, id);
  }

  void LocateThree() {
    Click("Locate");
    // With no --adapter option the simulator plays three adapters, and each one that answers adds
    // an entry.
    ASSERT_TRUE(WaitUntil([&] { return Find<QComboBox>("CTGUselect")->count() == 3; }, 5000));
  }

  // The ID is selected before the click because the capture request goes to the adapter named in
  // the selector. On success the adapter is in loader mode, which Program needs.
  void Capture(const char* id) {
    Select(id);
    Click("BLDR_Mode");
    ASSERT_TRUE(WaitUntil([&] { return form_->Engine().TargetInLoaderMode(); }, 5000));
  }

  // Chooses the file through Select and presses Program.
  void Program(const std::string& path) {
    // The hook stands in for the file dialog, which would wait for an operator. It holds its own
    // copy of the path because the window keeps the hook after this call returns.
    form_->SetFileDialogHook([path](const std::string&) { return path; });
    Click("BSource");
    // Program is enabled only with both a chosen file and an adapter in loader mode, so this also
    // catches a test that forgot Capture.
    ASSERT_TRUE(Enabled("BProgram"));
    Click("BProgram");
  }

  std::string WriteFirmware(const Bytes& bytes) {
    const std::string path = directory_.filePath("firmware.dvf").toStdString();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Reset stores the adapter's image; the type-9 reply shows the adapter out of loader mode.
  void ResetAndWait() {
    Click("BResetTGU");
    ASSERT_TRUE(WaitUntil([&] { return !form_->Engine().TargetInLoaderMode(); }, 5000));
  }

  QTemporaryDir directory_;
  std::string address_;
  std::unique_ptr<testing::ChildProcess> sim_;
  std::unique_ptr<TForm1> form_;
};

TEST_F(WindowWithSimulator, LocateFindsThreeAdaptersListedInOrder) {
  Start("127.0.0.81");
  LocateThree();
  auto* selector = Find<QComboBox>("CTGUselect");
  EXPECT_EQ(selector->itemText(0), "00A1");
  EXPECT_EQ(selector->itemText(1), "00B2");
  EXPECT_EQ(selector->itemText(2), "12AB");
  // Three entries in the list do not prove that all three reports are in the log, so their
  // separator lines are waited for separately.
  ASSERT_TRUE(WaitUntil([&] { return CountPrefix("______") == 3; }, 2000));
  EXPECT_EQ(Count("TGU ID:              00A1"), 1);
  EXPECT_EQ(Count("TGU ID:              12AB"), 1);
  // This is the address of 00B2: its last part, 178, is 0xB2.
  EXPECT_EQ(Count("IP address:          10.0.0.178"), 1);
  EXPECT_EQ(Log().front(), "Target address: 127.0.0.81");
}

TEST_F(WindowWithSimulator, CaptureThenNewAddressThenReset) {
  Start("127.0.0.82", {"--capture-after", "2"});
  LocateThree();
  Capture("00B2");  // the first answer lacks loader mode: the capture repeats once
  EXPECT_FALSE(Enabled("StopCapture"));
  // The line is logged for the second answer alone, which shows that the first one did not count
  // as loader mode.
  EXPECT_EQ(Count("  in loader mode"), 1);

  Click("CBIPaddr");
  ASSERT_TRUE(Enabled("EIPAddr"));
  auto* address = Find<QLineEdit>("EIPAddr");
  EXPECT_EQ(address->text(), "10.0.0.178");
  address->selectAll();
  QTest::keyClicks(address, "10.1.2.3");
  Click("BUpdateTGU");
  // This line comes from the adapter's reply, not from the typed text, so after it the edit and
  // the box have their final state.
  ASSERT_TRUE(WaitForLine("IP address:          10.1.2.3"));
  EXPECT_EQ(address->text(), "10.1.2.3");
  EXPECT_FALSE(Find<QCheckBox>("CBIPaddr")->isChecked());
  EXPECT_FALSE(Enabled("EIPAddr"));

  ResetAndWait();
  EXPECT_TRUE(Enabled("BResetTGU"));
}

TEST_F(WindowWithSimulator, ProgramsARandomFileByteExactWithTheControlsLockedMeanwhile) {
  Start("127.0.0.83");
  LocateThree();
  Capture("00A1");
  // 10 KiB is 10240 bytes, or 426.7 records of 24; rounding up to 427 records gives 10248 bytes.
  const Bytes firmware = RandomBytes(24 * 427, 83);  // 10 KiB in whole records
  Program(WriteFirmware(firmware));
  // Locked as soon as the run starts, before any acknowledgement was handled.
  for (const char* name : {"Locate", "BResetTGU", "BProgram", "CBIPaddr", "BUpdateTGU"}) {
    EXPECT_FALSE(Enabled(name)) << name;
  }
  EXPECT_TRUE(Enabled("BLDR_Mode"));
  ASSERT_TRUE(WaitForLine("Programming Complete", 20000));
  EXPECT_EQ(CountPrefix("**ERROR"), 0);
  // BUpdateTGU is left out here: it is unlocked by ticking CBIPaddr, not by the end of a run.
  for (const char* name : {"Locate", "BResetTGU", "BProgram", "CBIPaddr"}) {
    EXPECT_TRUE(Enabled(name)) << name;
  }
  ResetAndWait();
  EXPECT_EQ(Image("00A1"), firmware);
}

// The simulator has already stored the third record when its acknowledgement is lost. The window
// sends that record again, and the image matches only if the repeat is acknowledged without being
// stored twice.
TEST_F(WindowWithSimulator, LostAcknowledgementCostsOneRetransmission) {
  Start("127.0.0.84", {"--drop-ack", "3", "--verbose"});
  LocateThree();
  Capture("00A1");
  const Bytes firmware = RandomBytes(24 * 6, 84);
  Program(WriteFirmware(firmware));
  // 9000 ms leaves room for one supervisor period of 5000 ms but not for two, so a second lost
  // wait would fail here.
  ASSERT_TRUE(WaitForLine("Programming Complete", 9000));  // one 5000 ms supervisor in it
  ResetAndWait();
  EXPECT_EQ(Image("00A1"), firmware);
  // The simulator is ended here, before TearDown, so that its output is complete when it is
  // searched.
  EXPECT_EQ(sim_->Finish(SIGTERM), 0);
  EXPECT_NE(sim_->Out().find("ack repeated, retransmission not stored"), std::string::npos);
  EXPECT_NE(sim_->Out().find("faults: 1 replies lost"), std::string::npos) << sim_->Out();
}

TEST_F(WindowWithSimulator, DuplicatedAndLateRepliesAreOutOfSequenceAndNothingIsLost) {
  Start("127.0.0.85", {"--dup", "0.1", "--late", "0.03", "--seed", "85"});
  LocateThree();
  Capture("00A1");
  // A late acknowledgement is waited for like a lost one; a short supervisor keeps this quick.
  form_->Engine().SetSupervisorSettings({500, 300, 5});
  const Bytes firmware = RandomBytes(24 * 150, 85);
  Program(WriteFirmware(firmware));
  ASSERT_TRUE(WaitForLine("Programming Complete", 30000));
  // With 150 records and a rate of 0.1, some fifteen doubled replies are to be expected; one is
  // enough to show that they are reported and not taken for new acknowledgements.
  EXPECT_GT(CountPrefix("**ERROR Out of Sequence Control PDU Seq: "), 0);
  ResetAndWait();
  EXPECT_EQ(Image("00A1"), firmware);
}

TEST_F(WindowWithSimulator, ErrorBitsOnARecordAbortTheRun) {
  // The option gives the fifth record the status word 0840. In hexadecimal that is two bits,
  // 0x0800 and 0x0040, and each gets a log line of its own.
  Start("127.0.0.86", {"--error-at", "5:0840"});
  LocateThree();
  Capture("00A1");
  Program(WriteFirmware(RandomBytes(24 * 20, 86)));
  ASSERT_TRUE(WaitForLine("  Programming Aborted"));
  const auto lines = Log();
  const auto at = std::find(lines.begin(), lines.end(), "ERROR - Error during Programming");
  // Checked before the lines after it are read. Those exist by then, because the last of them is
  // the one waited for above.
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(*(at + 1), "  record frame length error");
  EXPECT_EQ(*(at + 2), "  record checksum error");
  EXPECT_EQ(*(at + 3), "  Programming Aborted");
  EXPECT_EQ(Count("Programming Complete"), 0);
  EXPECT_FALSE(form_->Engine().FirmwareOpen());
  ResetAndWait();
  // Records one to four were stored and the fifth was refused, so the image is 96 bytes long.
  EXPECT_EQ(Image("00A1").size(), 24U * 4);
}

TEST_F(WindowWithSimulator, JunkDatagramsDuringARunChangeNothing) {
  Start("127.0.0.87", {"--junk", "0.3", "--seed", "87"});
  LocateThree();
  Capture("00A1");
  const Bytes firmware = RandomBytes(24 * 200, 87);
  Program(WriteFirmware(firmware));
  ASSERT_TRUE(WaitForLine("Programming Complete", 20000));
  ResetAndWait();
  EXPECT_EQ(Image("00A1"), firmware);
  // A stray datagram taken for a reply could have added an adapter to the list.
  EXPECT_EQ(Find<QComboBox>("CTGUselect")->count(), 3);
}

}  // namespace
}  // namespace tgu
