#include "Loader/tform1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <stdexcept>

#include "Loader/window_layout.h"
#include "link/config_location.h"
#include "link/ini_config.h"

namespace tgu {
namespace {

using layout::kClientHeight;
using layout::kClientWidth;

QRect ToQRect(const layout::Rect& rect) {
  return QRect(rect.x, rect.y, rect.width, rect.height);
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption,
                        const layout::Rect& rect) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setObjectName(QString::fromUtf8(name));
  button->setGeometry(ToQRect(rect));
  button->setAutoDefault(false);
  return button;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const layout::Rect& rect) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromUtf8(name));
  edit->setGeometry(ToQRect(rect));
  return edit;
}

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// One log line is one block of the document, even when its text holds line breaks (a socket error's
// text does): the breaks become line separators inside the block, so removing the oldest line
// never leaves a piece of it behind.
QString AsOneBlock(const std::string& line) {
  QString text = FromUtf8(line);
  text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
  text.replace(QChar('\n'), QChar::LineSeparator);
  text.replace(QChar('\r'), QChar::LineSeparator);
  return text;
}

int ClampToInt(std::uint64_t value) {
  return static_cast<int>(std::min<std::uint64_t>(value, INT_MAX));
}

}  // namespace

TForm1::TForm1(const WindowOptions& options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint), options_(options) {
  setWindowTitle(QString::fromUtf8(kWindowTitle));
  setFixedSize(kClientWidth, kClientHeight);
  QPalette windowPalette = palette();
  windowPalette.setColor(QPalette::Window, windowPalette.color(QPalette::Button));
  setPalette(windowPalette);
  setAutoFillBackground(true);
  QFont controlFont = font();
  controlFont.setPixelSize(layout::kControlFontPixels);
  setFont(controlFont);

  BuildControls();
  SetTabOrder();

  handOff_ = std::make_unique<QtHandOff>();
  link_ = std::make_unique<UdpLink>(*handOff_, options_.link);
  const std::string executable =
      options_.executablePath.empty() ? ExecutablePath() : options_.executablePath;
  history_ =
      std::make_unique<WindowHistory>(*link_, WindowHistoryLocation(IniLookupPath(executable)));
  timer_ = std::make_unique<QtTimerDevice>();
  controller_ = std::make_unique<tgu::Controller>(*this, *timer_, *history_);

  ConnectOperatorEvents();
}

TForm1::~TForm1() {
  // The receive thread may be waiting on a hand-off to us; it must be gone before the link is.
  FormClose();
}

void TForm1::BuildControls() {
  panel2_ = new QWidget(this);
  panel2_->setObjectName(QStringLiteral("Panel2"));
  panel2_->setGeometry(0, 0, kClientWidth, kClientHeight);

  panel3_ = new QFrame(panel2_);
  panel3_->setObjectName(QStringLiteral("Panel3"));
  panel3_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel3_->setGeometry(ToQRect(layout::kPanel3));

  label1_ = new QLabel(QString::fromUtf8(layout::kLabel1Caption), panel3_);
  label1_->setObjectName(QStringLiteral("Label1"));
  label1_->setGeometry(ToQRect(layout::kLabel1));
  eSource_ = MakeEdit(panel3_, "ESource", layout::kESource);
  bSource_ = MakeButton(panel3_, "BSource", layout::kBSourceCaption, layout::kBSource);
  bProgram_ = MakeButton(panel2_, "BProgram", layout::kBProgramCaption, layout::kBProgram);

  memo1_ = new QPlainTextEdit(panel2_);
  memo1_->setObjectName(QStringLiteral("Memo1"));
  memo1_->setGeometry(ToQRect(layout::kMemo1));
  memo1_->setReadOnly(true);
  memo1_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  memo1_->setFocusPolicy(Qt::StrongFocus);
  memo1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo1_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memo1_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  QFont logFont(QString::fromUtf8(layout::kLogFontFamily));
  logFont.setStyleHint(QFont::TypeWriter);
  logFont.setFixedPitch(true);
  logFont.setPixelSize(layout::kLogFontPixels);
  memo1_->setFont(logFont);

  groupBox1_ = new QGroupBox(QString::fromUtf8(layout::kGroupBox1Caption), panel2_);
  groupBox1_->setObjectName(QStringLiteral("GroupBox1"));
  groupBox1_->setGeometry(ToQRect(layout::kGroupBox1));

  cTGUselect_ = new QComboBox(groupBox1_);
  cTGUselect_->setObjectName(QStringLiteral("CTGUselect"));
  cTGUselect_->setGeometry(ToQRect(layout::kCTGUselect));
  cTGUselect_->setEditable(true);
  // The controller places every item and names the adapter by the text; the combo box must not
  // add, reorder or complete anything of its own.
  cTGUselect_->setInsertPolicy(QComboBox::NoInsert);
  cTGUselect_->setCompleter(nullptr);

  cBIPaddr_ = new QCheckBox(QString::fromUtf8(layout::kCBIPaddrCaption), groupBox1_);
  cBIPaddr_->setObjectName(QStringLiteral("CBIPaddr"));
  cBIPaddr_->setGeometry(ToQRect(layout::kCBIPaddr));
  bUpdateTGU_ =
      MakeButton(groupBox1_, "BUpdateTGU", layout::kBUpdateTGUCaption, layout::kBUpdateTGU);

  bLDR_Mode_ = MakeButton(panel2_, "BLDR_Mode", layout::kBLDR_ModeCaption, layout::Row4Button(0));
  // The window shows no hints; screen readers still read this one.
  bLDR_Mode_->setAccessibleDescription(QString::fromUtf8(layout::kBLDR_ModeDescription));
  stopCapture_ =
      MakeButton(panel2_, "StopCapture", layout::kStopCaptureCaption, layout::Row4Button(1));
  locate_ = MakeButton(panel2_, "Locate", layout::kLocateCaption, layout::Row4Button(2));
  bResetTGU_ = MakeButton(panel2_, "BResetTGU", layout::kBResetTGUCaption, layout::Row4Button(3));

  // Shown only while a run is under way, in space that no control uses.
  progressBar_ = new QProgressBar(panel2_);
  progressBar_->setObjectName(QStringLiteral("ProgramProgress"));
  progressBar_->setGeometry(ToQRect(layout::kProgressBar));
  progressBar_->setFormat(QStringLiteral("%v/%m"));
  progressBar_->setAlignment(Qt::AlignCenter);  // the count over the bar, not beside it
  progressBar_->setFocusPolicy(Qt::NoFocus);
  progressBar_->hide();
  progressLabel_ = new QLabel(panel2_);
  progressLabel_->setObjectName(QStringLiteral("ProgramRetry"));
  progressLabel_->setGeometry(ToQRect(layout::kProgressLabel));
  progressLabel_->hide();

  // It belongs to the window and lies over the group, so it is made after Panel2 and stays above.
  eIPAddr_ = MakeEdit(this, "EIPAddr", layout::kEIPAddr);
  eIPAddr_->raise();

  controls_ = {eSource_, bSource_,    bProgram_,  memo1_,       cTGUselect_, cBIPaddr_,
               eIPAddr_, bUpdateTGU_, bLDR_Mode_, stopCapture_, locate_,     bResetTGU_};
}

void TForm1::SetTabOrder() {
  for (std::size_t i = 1; i < layout::kTabOrder.size(); ++i) {
    QWidget::setTabOrder(Widget(layout::kTabOrder[i - 1]), Widget(layout::kTabOrder[i]));
  }
}

void TForm1::ConnectOperatorEvents() {
  // Only signals that the operator's own actions emit: a change made by the program runs nothing.
  const auto onClick = [this](QPushButton* button, void (tgu::Controller::*handler)()) {
    connect(button, &QAbstractButton::clicked, this,
            [this, handler] { controller_->RunHandler(handler); });
  };
  onClick(bSource_, &tgu::Controller::BSourceClick);
  onClick(bProgram_, &tgu::Controller::BProgramClick);
  onClick(bUpdateTGU_, &tgu::Controller::BUpdateTGUClick);
  onClick(bLDR_Mode_, &tgu::Controller::BLDR_ModeClick);
  onClick(stopCapture_, &tgu::Controller::StopCaptureClick);
  onClick(locate_, &tgu::Controller::LocateClick);
  onClick(bResetTGU_, &tgu::Controller::BResetTGUClick);
  // toggled, not clicked: an accessibility tool's toggle action changes the state without a click.
  // The program's own changes block it (SetChecked), so it is the operator's changes only.
  connect(cBIPaddr_, &QAbstractButton::toggled, this,
          [this] { controller_->RunHandler(&tgu::Controller::CBIPaddrClick); });
  connect(cTGUselect_, &QComboBox::activated, this,
          [this] { controller_->RunHandler(&tgu::Controller::CTGUselectChange); });
  connect(cTGUselect_->lineEdit(), &QLineEdit::textEdited, this,
          [this] { controller_->RunHandler(&tgu::Controller::CTGUselectChange); });
}

void TForm1::FormCreate() {
  const std::string executable =
      options_.executablePath.empty() ? ExecutablePath() : options_.executablePath;
  targetAddress_ = ConfigureFromIni(*link_, executable);
  // Whatever part of start-up succeeds, the receive thread is stopped while the controller lives.
  linkStopped_ = false;
  controller_->FormCreate(targetAddress_);
}

void TForm1::FormClose() {
  if (linkStopped_) return;
  linkStopped_ = true;
  controller_->FormClose();
  // A closed window sends nothing more, whatever Timer1 was supervising.
  timer_->Stop();
  history_->Close();
}

void TForm1::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

QWidget* TForm1::Widget(ControlName control) const {
  return controls_.at(static_cast<std::size_t>(control));
}

bool TForm1::IsEnabled(ControlName control) const {
  return Widget(control)->isEnabledTo(this);
}

void TForm1::SetEnabled(ControlName control, bool enabled) {
  Widget(control)->setEnabled(enabled);
}

bool TForm1::IsChecked(ControlName control) const {
  return control == ControlName::CBIPaddr && cBIPaddr_->isChecked();
}

void TForm1::SetChecked(ControlName control, bool checked) {
  // The controller runs CBIPaddrClick itself for a change it makes; the signal must not repeat it.
  if (control == ControlName::CBIPaddr) {
    const QSignalBlocker blocker(cBIPaddr_);
    cBIPaddr_->setChecked(checked);
  }
}

std::string TForm1::Text(ControlName control) const {
  switch (control) {
    case ControlName::ESource:
      return eSource_->text().toStdString();
    case ControlName::EIPAddr:
      return eIPAddr_->text().toStdString();
    case ControlName::CTGUselect:
      return cTGUselect_->currentText().toStdString();
    case ControlName::Memo1:
      return memo1_->toPlainText().toStdString();
    default:
      return static_cast<const QAbstractButton*>(Widget(control))->text().toStdString();
  }
}

void TForm1::SetText(ControlName control, const std::string& text) {
  const QString value = FromUtf8(text);
  // The dispatcher shows the selected address after every reply; an unchanged text must not
  // cost a repaint per record.
  if (control != ControlName::Memo1 && control != ControlName::CTGUselect &&
      Text(control) == text) {
    return;
  }
  switch (control) {
    case ControlName::ESource:
      eSource_->setText(value);
      break;
    case ControlName::EIPAddr:
      eIPAddr_->setText(value);
      break;
    case ControlName::CTGUselect:
      cTGUselect_->setEditText(value);
      break;
    case ControlName::Memo1:
      memo1_->setPlainText(value);
      break;
    default:
      static_cast<QAbstractButton*>(Widget(control))->setText(value);
      break;
  }
}

void TForm1::InsertSelectorItem(int index, const std::string& text) {
  // Qt makes the first item of an empty list current and shows its text; the controller decides
  // the current item itself and must still see none.
  const int currentBefore = cTGUselect_->currentIndex();
  const QString textBefore = cTGUselect_->currentText();
  cTGUselect_->insertItem(index, FromUtf8(text));
  if (currentBefore < 0 && cTGUselect_->currentIndex() >= 0) {
    cTGUselect_->setCurrentIndex(-1);
    cTGUselect_->setEditText(textBefore);
  }
}

void TForm1::ClearSelector() {
  cTGUselect_->clear();
  cTGUselect_->clearEditText();
}

int TForm1::SelectorItemIndex() const {
  return cTGUselect_->currentIndex();
}

void TForm1::SetSelectorItemIndex(int index) {
  cTGUselect_->setCurrentIndex(index);
}

void TForm1::ClearLog() {
  memo1_->clear();
}

void TForm1::AppendLogLine(const std::string& line) {
  memo1_->appendPlainText(AsOneBlock(line));
  QScrollBar* bar = memo1_->verticalScrollBar();
  bar->setValue(bar->maximum());
  // A run started from a terminal keeps the whole log there; the window keeps the last lines.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void TForm1::RemoveFirstLogLine() {
  QTextCursor cursor(memo1_->document());
  cursor.movePosition(QTextCursor::Start);
  if (!cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor)) {
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  }
  cursor.removeSelectedText();
}

void TForm1::SetTitle(const std::string& title) {
  setWindowTitle(FromUtf8(title));
}

std::optional<std::string> TForm1::ChooseFirmwareFile(const std::string& lastChoice) {
  if (fileDialogHook_) return fileDialogHook_(lastChoice);
  QFileDialog dialog(this);
  dialog.setObjectName(QStringLiteral("OpenDialog1"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // A typed name need not exist: opening it is what reports a missing file.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QString::fromUtf8(layout::kFirmwareFilter));
  dialog.setDefaultSuffix(QString::fromUtf8(layout::kFirmwareExtension));
  if (!lastChoice.empty()) dialog.selectFile(FromUtf8(lastChoice));
  // Replies go on being handled while the dialog is open: exec runs the event loop.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  // Shown in ESource and logged as the platform writes paths.
  return QDir::toNativeSeparators(chosen.first()).toStdString();
}

void TForm1::ShowErrorBox(const std::string& text) {
  if (errorBoxHook_) {
    errorBoxHook_(text);
    return;
  }
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kWindowTitle), FromUtf8(text),
                  QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("ErrorBox"));
  box.exec();
}

void TForm1::ShowProgress(const ProgramProgress& progress) {
  history_->RunProgress(progress, Text(ControlName::CTGUselect), controller_->FirmwarePath());
  if (!progress.running) {
    progressBar_->hide();
    progressBar_->reset();
    progressLabel_->hide();
    progressLabel_->clear();
    return;
  }
  const int total = ClampToInt(progress.recordsTotal);
  progressBar_->setRange(0, std::max(total, 1));
  progressBar_->setValue(std::min(ClampToInt(progress.recordsSent), std::max(total, 1)));
  progressBar_->setToolTip(
      QStringLiteral("%1 of %2 records sent").arg(progress.recordsSent).arg(progress.recordsTotal));
  progressBar_->show();
  if (progress.attempt > 1) {
    progressLabel_->setText(
        QStringLiteral("try %1 of %2").arg(progress.attempt).arg(progress.attemptsAllowed));
  } else {
    progressLabel_->clear();
  }
  progressLabel_->show();
}

}  // namespace tgu
