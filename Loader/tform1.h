#pragma once
// The tool's one window: the operator's controls as Qt widgets, each named after its control. It
// owns the link, the timer and the controller, and passes every operator action to the controller.
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Loader/controller.h"
#include "Loader/qt_seams.h"
#include "Loader/seams.h"
#include "Loader/window_history.h"
#include "link/udp_link.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tgu {

struct WindowOptions {
  // The INI file lies beside this path; empty means the running executable.
  std::string executablePath;
  // Destination port and receive timeout; tests move the port off the adapters' one.
  LinkSettings link;
};

class TForm1 final : public QWidget, public Controls {
  Q_OBJECT

 public:
  explicit TForm1(const WindowOptions& options = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  // Reads the target address and the multicast interface, opens the link and brings the controls
  // into their start-up state. Raises when the INI file names an interface that this machine does
  // not have, or when the link cannot be opened.
  void FormCreate();

  // Controls.
  bool IsEnabled(ControlName control) const override;
  void SetEnabled(ControlName control, bool enabled) override;
  bool IsChecked(ControlName control) const override;
  void SetChecked(ControlName control, bool checked) override;
  std::string Text(ControlName control) const override;
  void SetText(ControlName control, const std::string& text) override;
  void InsertSelectorItem(int index, const std::string& text) override;
  void ClearSelector() override;
  int SelectorItemIndex() const override;
  void SetSelectorItemIndex(int index) override;
  void ClearLog() override;
  void AppendLogLine(const std::string& line) override;
  void RemoveFirstLogLine() override;
  void SetTitle(const std::string& title) override;
  std::optional<std::string> ChooseFirmwareFile(const std::string& lastChoice) override;
  void ShowErrorBox(const std::string& text) override;
  void ShowProgress(const ProgramProgress& progress) override;

  // Stand-ins for the two modal dialogs, so tests can answer them without a nested event loop.
  using FileDialogHook = std::function<std::optional<std::string>(const std::string& lastChoice)>;
  using ErrorBoxHook = std::function<void(const std::string& text)>;
  void SetFileDialogHook(FileDialogHook hook) { fileDialogHook_ = std::move(hook); }
  void SetErrorBoxHook(ErrorBoxHook hook) { errorBoxHook_ = std::move(hook); }

  tgu::Controller& Engine() { return *controller_; }
  const tgu::Controller& Engine() const { return *controller_; }
  // The address requests go to, as read from the INI file.
  const std::string& TargetAddress() const { return targetAddress_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void SetTabOrder();
  void ConnectOperatorEvents();
  QWidget* Widget(ControlName control) const;
  void FormClose();

  WindowOptions options_;
  std::string targetAddress_;
  bool linkStopped_ = true;

  QWidget* panel2_ = nullptr;
  QFrame* panel3_ = nullptr;
  QLabel* label1_ = nullptr;
  QLineEdit* eSource_ = nullptr;
  QPushButton* bSource_ = nullptr;
  QPushButton* bProgram_ = nullptr;
  QPlainTextEdit* memo1_ = nullptr;
  QGroupBox* groupBox1_ = nullptr;
  QComboBox* cTGUselect_ = nullptr;
  QCheckBox* cBIPaddr_ = nullptr;
  QLineEdit* eIPAddr_ = nullptr;
  QPushButton* bUpdateTGU_ = nullptr;
  QPushButton* bLDR_Mode_ = nullptr;
  QPushButton* stopCapture_ = nullptr;
  QPushButton* locate_ = nullptr;
  QPushButton* bResetTGU_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QLabel* progressLabel_ = nullptr;
  std::array<QWidget*, 12> controls_{};

  FileDialogHook fileDialogHook_;
  ErrorBoxHook errorBoxHook_;

  // Declared in the order they depend on each other; the controller goes first on destruction.
  std::unique_ptr<QtHandOff> handOff_;
  std::unique_ptr<UdpLink> link_;
  std::unique_ptr<WindowHistory> history_;  // between the controller and the link
  std::unique_ptr<QtTimerDevice> timer_;
  std::unique_ptr<tgu::Controller> controller_;
};

}  // namespace tgu
