// The real window, driven by its own buttons, as the PC on a virtual Ethernet: the test's main
// thread enters the PC's namespace before the window opens its socket, so the window's requests
// and replies travel the segment, and every adapter is a tgu-sim host of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Loader/tform1.h"
#include "netns_test.h"
#include "qt_test_support.h"
#include "random_bytes.h"

namespace tgu {
namespace {

using testing::WaitUntil;

constexpr char kGroup[] = "230.10.10.11";
constexpr char kTableFull[] = "**ERROR Adapter table full, TGU ID ";

std::string HostAddress(std::size_t index) {
  return "198.18.0." + std::to_string(11 + index);
}

class WindowOnTheNetwork : public ::testing::Test {
 protected:
  void TearDown() override {
    if (form_) form_->close();
    form_.reset();
    inside_.reset();
    for (auto& sim : sims_) EXPECT_EQ(sim->Finish(SIGTERM), 0) << sim->Err();
    sims_.clear();
    network_.reset();
  }

  // The network with one simulator host per ID, and the window opened in the PC's namespace with
  // this INI file (none: no file). False when the test has been skipped or failed.
  bool Start(const std::vector<std::string>& ids, bool otherNetwork,
             const std::optional<std::string>& ini) {
    testing::NetworkPlan plan;
    plan.otherNetwork = otherNetwork;
    for (std::size_t i = 0; i < ids.size(); ++i) plan.hosts.push_back(HostAddress(i));
    return Start(plan, ids, ini);
  }

  // The network of the plan with one simulator host per ID, in the plan's order of hosts.
  bool Start(const testing::NetworkPlan& plan, const std::vector<std::string>& ids,
             const std::optional<std::string>& ini) {
    network_ = testing::MakeNetwork(plan);
    if (!network_) return false;
    std::vector<std::string> addresses = plan.hosts;
    addresses.insert(addresses.end(), plan.secondSegmentHosts.begin(),
                     plan.secondSegmentHosts.end());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      sims_.push_back(network_->Start(network_->Host(i), TGU_SIM_PATH,
                                      {"--bind", addresses[i], "--group", kGroup, "--adapter",
                                       ids[i], "--image-dir", images_.path().toStdString()}));
      EXPECT_TRUE(testing::StartSimulator(*sims_.back(), addresses[i])) << sims_.back()->Err();
    }
    if (::testing::Test::HasFailure()) return false;

    const std::string executable = directory_.filePath("tgu-loader").toStdString();
    if (ini) std::ofstream(executable + ".INI") << *ini;
    WindowOptions options;
    options.executablePath = executable;
    options.link.receiveTimeoutMs = 200;
    inside_ = std::make_unique<testing::InsideNamespace>(network_->Pc());
    form_ = std::make_unique<TForm1>(options);
    form_->FormCreate();
    form_->show();
    return QTest::qWaitForWindowExposed(form_.get());
  }

  template <typename T = QWidget>
  T* Find(const char* name) const {
    T* widget = form_->findChild<T*>(QString::fromUtf8(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  void Click(const char* name) { QTest::mouseClick(Find(name), Qt::LeftButton); }

  std::vector<std::string> Selector() const {
    std::vector<std::string> items;
    const auto* selector = Find<QComboBox>("CTGUselect");
    for (int i = 0; i < selector->count(); ++i)
      items.push_back(selector->itemText(i).toStdString());
    return items;
  }
  // From now on, every line that the log takes, kept here even after the log has dropped it for
  // newer ones (it shows the last 101).
  void WatchLog() {
    QTextDocument* document = Find<QPlainTextEdit>("Memo1")->document();
    QObject::connect(
        document, &QTextDocument::contentsChange, form_.get(),
        [this, document](int from, int, int added) {
          if (added <= 0) return;
          QTextCursor cursor(document);
          cursor.setPosition(from);
          cursor.setPosition(std::min(from + added, document->characterCount() - 1),
                             QTextCursor::KeepAnchor);
          for (const QString& line : cursor.selectedText().split(QChar::ParagraphSeparator)) {
            if (!line.isEmpty()) logged_.push_back(line.toStdString());
          }
        });
  }
  // The IDs that the log named as not taken for a full table, in order.
  std::vector<std::string> TableFullIds() const {
    std::vector<std::string> ids;
    for (const auto& line : logged_) {
      if (line.rfind(kTableFull, 0) == 0) ids.push_back(line.substr(sizeof kTableFull - 1));
    }
    return ids;
  }

  QTemporaryDir directory_;
  QTemporaryDir images_;
  std::unique_ptr<testing::VirtualNetwork> network_;
  std::vector<std::unique_ptr<testing::ChildProcess>> sims_;
  std::unique_ptr<testing::InsideNamespace> inside_;
  std::unique_ptr<TForm1> form_;
  std::vector<std::string> logged_;
};

TEST_F(WindowOnTheNetwork, InterfaceKeyOfTheIniSendsTheGroupsRequestsToTheAdapters) {
  // The PC's default route leads to the other network; the INI file names the adapters' side.
  if (!Start({"00A1", "00B2", "12AB"}, true,
             "[Net]\nInterface=" + std::string(testing::kPcAddress) + "\n")) {
    return;
  }
  Click("Locate");
  ASSERT_TRUE(WaitUntil([&] { return Selector().size() == 3; }, 5000));
  EXPECT_EQ(Selector(), (std::vector<std::string>{"00A1", "00B2", "12AB"}));
}

TEST_F(WindowOnTheNetwork, EighteenthAdapterIsLoggedAsTheTableBeingFullAndChangesNothing) {
  std::vector<std::string> ids;
  for (int i = 1; i <= 18; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "%04X", 0x0100 + i);
    ids.push_back(id);
  }
  if (!Start(ids, false, std::nullopt)) return;
  WatchLog();
  Click("Locate");
  ASSERT_TRUE(
      WaitUntil([&] { return Selector().size() == 17 && TableFullIds().size() == 1; }, 5000))
      << Selector().size();
  const std::string left = TableFullIds().front();
  std::vector<std::string> expected = ids;
  expected.erase(std::find(expected.begin(), expected.end(), left));
  EXPECT_EQ(Selector(), expected) << left;

  // All answer again: the seventeen are updated in place, and the same one is left out.
  Click("Locate");
  ASSERT_TRUE(WaitUntil([&] { return TableFullIds().size() == 2; }, 5000));
  QTest::qWait(200);
  EXPECT_EQ(TableFullIds(), (std::vector<std::string>{left, left}));
  EXPECT_EQ(Selector(), expected);
}

TEST_F(WindowOnTheNetwork, FindsBothSegmentsAndProgramsAnAdapterOnTheSecondByteExact) {
  // No INI file: the default route leads into the VPN's tunnel, and the window still reaches
  // the adapters of both segments.
  testing::NetworkPlan plan;
  plan.tunnel = true;
  plan.hosts = {"198.18.0.11"};
  plan.secondSegmentHosts = {"198.18.1.11", "198.18.1.12"};
  if (!Start(plan, {"00A1", "00B1", "00B2"}, std::nullopt)) return;
  Click("Locate");
  ASSERT_TRUE(WaitUntil([&] { return Selector().size() == 3; }, 5000)) << Selector().size();
  EXPECT_EQ(Selector(), (std::vector<std::string>{"00A1", "00B1", "00B2"}));

  QLineEdit* edit = Find<QComboBox>("CTGUselect")->lineEdit();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, "00B2");
  Click("BLDR_Mode");
  ASSERT_TRUE(WaitUntil([&] { return form_->Engine().TargetInLoaderMode(); }, 5000));

  const std::vector<std::uint8_t> firmware = testing::RandomBytes(24 * 200, 21);
  const std::string path = directory_.filePath("firmware.dvf").toStdString();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(firmware.data()),
             static_cast<std::streamsize>(firmware.size()));
  form_->SetFileDialogHook([path](const std::string&) { return path; });
  Click("BSource");
  WatchLog();
  Click("BProgram");
  ASSERT_TRUE(WaitUntil(
      [&] {
        return std::find(logged_.begin(), logged_.end(), "Programming Complete") != logged_.end();
      },
      20000));
  Click("BResetTGU");
  ASSERT_TRUE(WaitUntil([&] { return !form_->Engine().TargetInLoaderMode(); }, 5000));
  std::ifstream image(images_.filePath("00B2.bin").toStdString(), std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(image), {}), firmware);
}

}  // namespace
}  // namespace tgu
