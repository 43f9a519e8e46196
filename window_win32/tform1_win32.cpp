#include "window_win32/tform1_win32.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <stdexcept>

#include "Loader/window_layout.h"
#include "link/config_location.h"
#include "link/ini_config.h"
#include "window_win32/console_log.h"
#include "window_win32/control_ids.h"
#include "window_win32/win32_text.h"

namespace tgu::win32 {
namespace {

constexpr const wchar_t* kWindowClass = L"TguLoaderForm1";
constexpr const wchar_t* kControlFontFamily = L"Tahoma";
// A fixed single border: no sizing frame. The window paints its background under its children
// too: the group box draws only its frame and caption.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// Every child clips its siblings, so a group box or a panel drawn behind controls never paints
// over them.
constexpr DWORD kChildStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
constexpr int kSelectorListHeight = 200;  // the drop-down list below the selector's edit field
// Room for any path the dialog may return.
constexpr DWORD kFileNameCapacity = 32768;

// Panel3's and GroupBox1's controls are placed inside them; here every control is the window's
// own child, so their places are offset by their container's.
layout::Rect Inside(const layout::Rect& container, const layout::Rect& rect) {
  return layout::Rect{container.x + rect.x, container.y + rect.y, rect.width, rect.height};
}

int ClampToInt(std::uint64_t value) {
  return static_cast<int>(std::min<std::uint64_t>(value, INT_MAX));
}

std::wstring WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return text;
}

// The log takes no typing: it shows no text cursor, so that a caret blinking at its end does not
// read as a place to type. Selecting and copying work as before.
LRESULT CALLBACK LogWithoutCaret(HWND memo, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                 DWORD_PTR) {
  const LRESULT result = DefSubclassProc(memo, message, wParam, lParam);
  if (message == WM_SETFOCUS) HideCaret(memo);
  if (message == WM_NCDESTROY) RemoveWindowSubclass(memo, &LogWithoutCaret, 0);
  return result;
}

void RegisterWindowClass(WNDPROC procedure) {
  static const bool registered = [procedure] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kWindowClass;
    return RegisterClassExW(&windowClass) != 0;
  }();
  (void)registered;
}

// The filter "*.dvf|*.dvf" as the dialog takes it: pairs of strings, each ending in a zero.
std::wstring FirmwareFilter() {
  const std::wstring pattern = Widen(layout::kFirmwareFilter);
  std::wstring filter = pattern;
  filter += L'\0';
  filter += pattern;
  filter += L'\0';
  return filter;
}

}  // namespace

TForm1::TForm1(const WindowOptions& options) : options_(options) {
  RegisterWindowClass(&TForm1::WindowProcedure);
  RECT frame{0, 0, layout::kClientWidth, layout::kClientHeight};
  AdjustWindowRectEx(&frame, kFormStyle, FALSE, WS_EX_CONTROLPARENT);
  window_ =
      CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, Widen(kWindowTitle).c_str(), kFormStyle,
                      CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                      frame.bottom - frame.top, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (window_ == nullptr) throw std::runtime_error("The window cannot be created");

  controlFont_ = CreateFontW(-layout::kControlFontPixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, kControlFontFamily);
  logFont_ = CreateFontW(-layout::kLogFontPixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                         ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         FIXED_PITCH | FF_MODERN, Widen(layout::kLogFontFamily).c_str());
  BuildControls();

  handOff_ = std::make_unique<Win32HandOff>(window_);
  link_ = std::make_unique<UdpLink>(*handOff_, options_.link);
  timer_ = std::make_unique<Win32TimerDevice>(window_);
#ifdef TGU_WINDOW_HISTORY
  const std::string executable =
      options_.executablePath.empty() ? ExecutablePath() : options_.executablePath;
  history_ =
      std::make_unique<WindowHistory>(*link_, WindowHistoryLocation(IniLookupPath(executable)));
  controller_ = std::make_unique<tgu::Controller>(*this, *timer_, *history_);
#else
  controller_ = std::make_unique<tgu::Controller>(*this, *timer_, *link_);
#endif
}

TForm1::~TForm1() {
  // The receive thread may be waiting on a hand-off to us; it must be gone before the link is.
  FormClose();
  if (window_ != nullptr) DestroyWindow(window_);
  if (controlFont_ != nullptr) DeleteObject(controlFont_);
  if (logFont_ != nullptr) DeleteObject(logFont_);
}

HWND TForm1::MakeChild(const wchar_t* windowClass, const std::string& text, DWORD style, int id,
                       int x, int y, int width, int height, DWORD exStyle) {
  HWND child = CreateWindowExW(
      exStyle, windowClass, Widen(text).c_str(), kChildStyle | style, x, y, width, height, window_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  if (child == nullptr) throw std::runtime_error("A control of the window cannot be created");
  SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(controlFont_), FALSE);
  return child;
}

void TForm1::BuildControls() {
  const auto make = [this](ControlName name, const wchar_t* windowClass, const char* text,
                           DWORD style, const layout::Rect& rect, DWORD exStyle = 0) {
    HWND child = MakeChild(windowClass, text, style | WS_TABSTOP, ControlId(name), rect.x, rect.y,
                           rect.width, rect.height, exStyle);
    controls_.at(static_cast<std::size_t>(name)) = child;
    return child;
  };
  const auto button = [&](ControlName name, const char* caption, const layout::Rect& rect) {
    return make(name, L"BUTTON", caption, BS_PUSHBUTTON, rect);
  };
  // Made in the keyboard's order: a window's children are visited by Tab in the order they were
  // made, and the first made lies on top.
  for (const ControlName name : layout::kTabOrder) {
    switch (name) {
      case ControlName::ESource:
        make(name, L"EDIT", "", ES_AUTOHSCROLL, Inside(layout::kPanel3, layout::kESource),
             WS_EX_CLIENTEDGE);
        break;
      case ControlName::BSource:
        button(name, layout::kBSourceCaption, Inside(layout::kPanel3, layout::kBSource));
        break;
      case ControlName::BProgram:
        button(name, layout::kBProgramCaption, layout::kBProgram);
        break;
      case ControlName::Memo1: {
        // Read-only, wrapping long lines, with a vertical bar only.
        HWND memo =
            make(name, L"EDIT", "", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL,
                 layout::kMemo1, WS_EX_CLIENTEDGE);
        SendMessageW(memo, WM_SETFONT, reinterpret_cast<WPARAM>(logFont_), FALSE);
        SendMessageW(memo, EM_SETLIMITTEXT, 0, 0);
        SetWindowSubclass(memo, &LogWithoutCaret, 0, 0);
        break;
      }
      case ControlName::CBIPaddr:
        make(name, L"BUTTON", layout::kCBIPaddrCaption, BS_AUTOCHECKBOX,
             Inside(layout::kGroupBox1, layout::kCBIPaddr));
        break;
      case ControlName::BUpdateTGU:
        button(name, layout::kBUpdateTGUCaption, Inside(layout::kGroupBox1, layout::kBUpdateTGU));
        break;
      case ControlName::CTGUselect: {
        // An edit field with a drop-down list. The controller places every item and names the
        // adapter by the text: the box sorts nothing and completes nothing of its own.
        layout::Rect rect = Inside(layout::kGroupBox1, layout::kCTGUselect);
        rect.height += kSelectorListHeight;
        make(name, L"COMBOBOX", "", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL, rect);
        break;
      }
      case ControlName::BLDR_Mode:
        button(name, layout::kBLDR_ModeCaption, layout::Row4Button(0));
        break;
      case ControlName::StopCapture:
        button(name, layout::kStopCaptureCaption, layout::Row4Button(1));
        break;
      case ControlName::Locate:
        button(name, layout::kLocateCaption, layout::Row4Button(2));
        break;
      case ControlName::BResetTGU:
        button(name, layout::kBResetTGUCaption, layout::Row4Button(3));
        break;
      case ControlName::EIPAddr:
        // It belongs to the window and lies over the group, above it.
        make(name, L"EDIT", "", ES_AUTOHSCROLL, layout::kEIPAddr, WS_EX_CLIENTEDGE);
        break;
    }
  }

  // Below every control: what shows progress, the label, the group's frame and the panel's.
  progressBar_ =
      MakeChild(PROGRESS_CLASSW, "", 0, kProgramProgressId, layout::kProgressBar.x,
                layout::kProgressBar.y, layout::kProgressBar.width, layout::kProgressBar.height);
  ShowWindow(progressBar_, SW_HIDE);
  progressLabel_ = MakeChild(L"STATIC", "", SS_LEFT, kProgramRetryId, layout::kProgressLabel.x,
                             layout::kProgressLabel.y, layout::kProgressLabel.width,
                             layout::kProgressLabel.height);
  ShowWindow(progressLabel_, SW_HIDE);
  // The label reaches to the file's field and never wraps: where the system's font is a little
  // wider, a wrapped colon would vanish below the label's one line.
  layout::Rect label = Inside(layout::kPanel3, layout::kLabel1);
  label.width = layout::kESource.x - layout::kLabel1.x - 2;
  MakeChild(L"STATIC", layout::kLabel1Caption, SS_LEFTNOWORDWRAP, kLabel1Id, label.x, label.y,
            label.width, label.height);
  MakeChild(L"BUTTON", layout::kGroupBox1Caption, BS_GROUPBOX, kGroupBox1Id, layout::kGroupBox1.x,
            layout::kGroupBox1.y, layout::kGroupBox1.width, layout::kGroupBox1.height);
  MakeChild(L"STATIC", "", SS_SUNKEN, kPanel3Id, layout::kPanel3.x, layout::kPanel3.y,
            layout::kPanel3.width, layout::kPanel3.height);
}

void TForm1::FormCreate() {
  const std::string executable =
      options_.executablePath.empty() ? ExecutablePath() : options_.executablePath;
  targetAddress_ = ConfigureFromIni(*link_, executable);
  // Whatever part of start-up succeeds, the receive thread is stopped while the controller lives.
  linkStopped_ = false;
  controller_->FormCreate(targetAddress_);
}

void TForm1::Show() {
  ShowWindow(window_, SW_SHOW);
  UpdateWindow(window_);
}

void TForm1::FormClose() {
  if (linkStopped_) return;
  linkStopped_ = true;
  // From here nothing is sent or logged; the replies the receive thread still hands over are
  // taken (and dropped) until it has left its loop.
  controller_->FormClose();
  // A closed window sends nothing more, whatever Timer1 was supervising.
  timer_->Stop();
#ifdef TGU_WINDOW_HISTORY
  history_->Close();
#endif
}

int TForm1::RunMessageLoop(HWND window) {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (IsWindow(window) && IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

LRESULT CALLBACK TForm1::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    // The form that is making this window: from here on its messages go to it.
    auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    form->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return form->Handle(message, wParam, lParam);
}

LRESULT TForm1::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (lParam != 0) OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_TIMER:
      if (timer_) timer_->OnTimerMessage(wParam);
      return 0;
    case kHandOffMessage:
      return Win32HandOff::OnHandOffMessage(lParam);
    case WM_CTLCOLORSTATIC:
      // The read-only log keeps a text field's background, not the window's.
      if (reinterpret_cast<HWND>(lParam) == Control(ControlName::Memo1)) {
        auto* context = reinterpret_cast<HDC>(wParam);
        SetTextColor(context, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(context, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      break;
    case WM_CLOSE:
      FormClose();
      DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      if (options_.quitOnDestroy) PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY: {
      HWND window = window_;
      window_ = nullptr;
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      return DefWindowProcW(window, message, wParam, lParam);
    }
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

void TForm1::OnCommand(int id, int code) {
  // Only notifications of the operator's own actions: a change made by the program runs nothing.
  if (programChanging_ > 0 || !controller_) return;
  using Handler = void (tgu::Controller::*)();
  Handler handler = nullptr;
  if (id == ControlId(ControlName::CTGUselect)) {
    if (code == CBN_SELCHANGE) {
      // The edit field shows the picked item only after this notification; the handler reads the
      // text, so it is shown first.
      const int index = SelectorItemIndex();
      HWND selector = Control(ControlName::CTGUselect);
      if (index >= 0) {
        const auto length = SendMessageW(selector, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
        std::wstring item(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
        SendMessageW(selector, CB_GETLBTEXT, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(item.data()));
        item.resize(std::wcslen(item.c_str()));
        ++programChanging_;
        SetWindowTextW(selector, item.c_str());
        --programChanging_;
      }
      handler = &tgu::Controller::CTGUselectChange;
    } else if (code == CBN_EDITCHANGE) {
      handler = &tgu::Controller::CTGUselectChange;
    }
  } else if (code == BN_CLICKED) {
    // A check box's BN_CLICKED comes from every change the operator makes, by mouse, keyboard or
    // an accessibility tool's action; the box has changed its state already.
    if (id == ControlId(ControlName::CBIPaddr)) handler = &tgu::Controller::CBIPaddrClick;
    if (id == ControlId(ControlName::BSource)) handler = &tgu::Controller::BSourceClick;
    if (id == ControlId(ControlName::BProgram)) handler = &tgu::Controller::BProgramClick;
    if (id == ControlId(ControlName::BUpdateTGU)) handler = &tgu::Controller::BUpdateTGUClick;
    if (id == ControlId(ControlName::BLDR_Mode)) handler = &tgu::Controller::BLDR_ModeClick;
    if (id == ControlId(ControlName::StopCapture)) handler = &tgu::Controller::StopCaptureClick;
    if (id == ControlId(ControlName::Locate)) handler = &tgu::Controller::LocateClick;
    if (id == ControlId(ControlName::BResetTGU)) handler = &tgu::Controller::BResetTGUClick;
  }
  if (handler != nullptr) controller_->RunHandler(handler);
}

HWND TForm1::Control(ControlName control) const {
  return controls_.at(static_cast<std::size_t>(control));
}

bool TForm1::IsEnabled(ControlName control) const {
  return IsWindowEnabled(Control(control)) != 0;
}

void TForm1::SetEnabled(ControlName control, bool enabled) {
  HWND child = Control(control);
  // Focus left on a disabled control would leave the keyboard with nothing to act on.
  const HWND focus = GetFocus();
  const bool hadFocus = focus == child || (focus != nullptr && IsChild(child, focus));
  EnableWindow(child, enabled ? TRUE : FALSE);
  if (!enabled && hadFocus) {
    HWND next = GetNextDlgTabItem(window_, child, FALSE);
    if (next != nullptr) SetFocus(next);
  }
}

bool TForm1::IsChecked(ControlName control) const {
  return control == ControlName::CBIPaddr &&
         SendMessageW(Control(control), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TForm1::SetChecked(ControlName control, bool checked) {
  // BM_SETCHECK sends no notification: the controller runs CBIPaddrClick itself where a change
  // counts as a click.
  if (control != ControlName::CBIPaddr) return;
  ++programChanging_;
  SendMessageW(Control(control), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  --programChanging_;
}

std::string TForm1::Text(ControlName control) const {
  if (control == ControlName::Memo1) {
    std::string text;
    for (const std::string& line : logLines_) {
      if (!text.empty()) text += '\n';
      text += line;
    }
    return text;
  }
  return Narrow(WindowText(Control(control)));
}

void TForm1::SetText(ControlName control, const std::string& text) {
  if (control == ControlName::Memo1) {
    ClearLog();
    if (!text.empty()) {
      logLines_.push_back(text);
      const std::wstring shown = WithEditBreaks(text);
      logLengths_.push_back(shown.size());
      SetWindowTextW(Control(control), shown.c_str());
    }
    return;
  }
  // The dispatcher shows the selected address after every reply; an unchanged text must not
  // cost a repaint per record.
  if (control != ControlName::CTGUselect && Text(control) == text) return;
  ++programChanging_;
  SetWindowTextW(Control(control), Widen(text).c_str());
  --programChanging_;
}

void TForm1::InsertSelectorItem(int index, const std::string& text) {
  ++programChanging_;
  SendMessageW(Control(ControlName::CTGUselect), CB_INSERTSTRING, static_cast<WPARAM>(index),
               reinterpret_cast<LPARAM>(Widen(text).c_str()));
  --programChanging_;
}

void TForm1::ClearSelector() {
  HWND selector = Control(ControlName::CTGUselect);
  ++programChanging_;
  SendMessageW(selector, CB_RESETCONTENT, 0, 0);
  SetWindowTextW(selector, L"");
  --programChanging_;
}

int TForm1::SelectorItemIndex() const {
  const LRESULT index = SendMessageW(Control(ControlName::CTGUselect), CB_GETCURSEL, 0, 0);
  return index == CB_ERR ? -1 : static_cast<int>(index);
}

void TForm1::SetSelectorItemIndex(int index) {
  ++programChanging_;
  SendMessageW(Control(ControlName::CTGUselect), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  --programChanging_;
}

void TForm1::ClearLog() {
  logLines_.clear();
  logLengths_.clear();
  SetWindowTextW(Control(ControlName::Memo1), L"");
}

void TForm1::AppendLogLine(const std::string& line) {
  HWND memo = Control(ControlName::Memo1);
  // One log line is one entry, even when its text holds breaks (a socket error's text does): the
  // window knows how many characters it takes, so removing the oldest line never leaves a piece
  // of it behind.
  std::wstring shown = WithEditBreaks(line);
  logLengths_.push_back(shown.size());
  logLines_.push_back(line);
  if (logLines_.size() > 1) shown.insert(0, L"\r\n");
  const auto end = static_cast<WPARAM>(GetWindowTextLengthW(memo));
  SendMessageW(memo, EM_SETSEL, end, static_cast<LPARAM>(end));
  SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(shown.c_str()));
  SendMessageW(memo, EM_SCROLLCARET, 0, 0);
  // A run started from a console keeps the whole log there; the window keeps the last lines.
  ConsoleLog::Instance().WriteLine(line);
}

void TForm1::RemoveFirstLogLine() {
  if (logLines_.empty()) return;
  HWND memo = Control(ControlName::Memo1);
  if (logLines_.size() == 1) {
    ClearLog();
    return;
  }
  const std::size_t length = logLengths_.front() + 2;  // the line and the break after it
  logLines_.pop_front();
  logLengths_.pop_front();
  SendMessageW(memo, EM_SETSEL, 0, static_cast<LPARAM>(length));
  SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
  const auto end = static_cast<WPARAM>(GetWindowTextLengthW(memo));
  SendMessageW(memo, EM_SETSEL, end, static_cast<LPARAM>(end));
  SendMessageW(memo, EM_SCROLLCARET, 0, 0);
}

void TForm1::SetTitle(const std::string& title) {
  SetWindowTextW(window_, Widen(title).c_str());
}

std::optional<std::string> TForm1::ChooseFirmwareFile(const std::string& lastChoice) {
  if (fileDialogHook_) return fileDialogHook_(lastChoice);
  std::wstring file(kFileNameCapacity, L'\0');
  const std::wstring last = Widen(lastChoice);
  std::copy_n(last.begin(), std::min<std::size_t>(last.size(), kFileNameCapacity - 1),
              file.begin());
  const std::wstring filter = FirmwareFilter();
  const std::wstring extension = Widen(layout::kFirmwareExtension);
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = window_;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = kFileNameCapacity;
  dialog.lpstrDefExt = extension.c_str();
  // A typed name need not exist: opening it is what reports a missing file.
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_ENABLESIZING;
  dialog.FlagsEx = OFN_EX_NOPLACESBAR;
  // Replies go on being handled while the dialog is open: its modal loop runs sent messages.
  if (!GetOpenFileNameW(&dialog)) return std::nullopt;
  file.resize(std::wcslen(file.c_str()));
  if (file.empty()) return std::nullopt;
  return Narrow(file);
}

void TForm1::ShowErrorBox(const std::string& text) {
  if (errorBoxHook_) {
    errorBoxHook_(text);
    return;
  }
  MessageBoxW(window_, Widen(text).c_str(), Widen(kWindowTitle).c_str(), MB_OK | MB_ICONERROR);
}

void TForm1::ShowProgress(const ProgramProgress& progress) {
#ifdef TGU_WINDOW_HISTORY
  history_->RunProgress(progress, Text(ControlName::CTGUselect), controller_->FirmwarePath());
#endif
  if (!progress.running) {
    ShowWindow(progressBar_, SW_HIDE);
    SendMessageW(progressBar_, PBM_SETPOS, 0, 0);
    ShowWindow(progressLabel_, SW_HIDE);
    SetWindowTextW(progressLabel_, L"");
    return;
  }
  const int total = std::max(ClampToInt(progress.recordsTotal), 1);
  SendMessageW(progressBar_, PBM_SETRANGE32, 0, total);
  SendMessageW(progressBar_, PBM_SETPOS,
               static_cast<WPARAM>(std::min(ClampToInt(progress.recordsSent), total)), 0);
  ShowWindow(progressBar_, SW_SHOWNA);
  const std::string retry = progress.attempt > 1
                                ? "try " + std::to_string(progress.attempt) + " of " +
                                      std::to_string(progress.attemptsAllowed)
                                : std::string();
  if (Narrow(WindowText(progressLabel_)) != retry)
    SetWindowTextW(progressLabel_, Widen(retry).c_str());
  ShowWindow(progressLabel_, SW_SHOWNA);
}

}  // namespace tgu::win32
