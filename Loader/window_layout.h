#pragma once
// The window's layout, captions and keyboard order, in plain C++: the Qt face and the Win32 face
// both place their controls from here, so the two windows look and read the same.
#include <array>

#include "Loader/seams.h"

namespace tgu::layout {

struct Rect {
  int x;
  int y;
  int width;
  int height;
};

inline constexpr int kClientWidth = 620;
inline constexpr int kClientHeight = 425;
inline constexpr int kControlFontPixels = 11;
inline constexpr int kLogFontPixels = 11;
inline constexpr const char* kLogFontFamily = "Courier";

// Row 1: the firmware file. Panel3's controls are placed inside it.
inline constexpr Rect kPanel3{8, 6, 512, 37};
inline constexpr Rect kLabel1{8, 11, 54, 15};
inline constexpr Rect kESource{66, 7, 370, 23};
inline constexpr Rect kBSource{442, 6, 62, 25};
inline constexpr Rect kBProgram{528, 12, 84, 25};  // on Panel2, at the row's right end
// Row 2: the log.
inline constexpr Rect kMemo1{8, 50, 604, 250};
// Row 3: the group. Its controls are placed inside it, except EIPAddr, which belongs to the window
// and lies over the group.
inline constexpr Rect kGroupBox1{8, 306, 604, 64};
inline constexpr Rect kCTGUselect{12, 26, 110, 21};
inline constexpr Rect kCBIPaddr{142, 28, 124, 17};
inline constexpr Rect kEIPAddr{8 + 272, 306 + 26, 130, 21};
inline constexpr Rect kBUpdateTGU{508, 24, 84, 25};
// Row 4: four buttons of one size from about x = 125, and the progress of a run.
inline constexpr int kRow4Top = 384;
inline constexpr int kRow4Left = 125;
inline constexpr int kRow4ButtonWidth = 84;
inline constexpr int kRow4ButtonHeight = 25;
inline constexpr int kRow4Gap = 8;
inline constexpr Rect kProgressBar{8, kRow4Top + 4, 108, 17};
inline constexpr int kProgressLabelLeft = kRow4Left + 4 * (kRow4ButtonWidth + kRow4Gap);
inline constexpr Rect kProgressLabel{kProgressLabelLeft, kRow4Top + 4,
                                     kClientWidth - 8 - kProgressLabelLeft, 17};

constexpr Rect Row4Button(int position) {
  return Rect{kRow4Left + position * (kRow4ButtonWidth + kRow4Gap), kRow4Top, kRow4ButtonWidth,
              kRow4ButtonHeight};
}

// Captions and texts.
inline constexpr const char* kLabel1Caption = "Firmware:";
inline constexpr const char* kGroupBox1Caption = " Configure TGU ";
inline constexpr const char* kBSourceCaption = "Select";
inline constexpr const char* kBProgramCaption = "Program";
inline constexpr const char* kCBIPaddrCaption = "Modify IP Address";
inline constexpr const char* kBUpdateTGUCaption = "Update";
inline constexpr const char* kBLDR_ModeCaption = "Capture Target";
inline constexpr const char* kStopCaptureCaption = "Stop Capture";
inline constexpr const char* kLocateCaption = "Locate TGU";
inline constexpr const char* kBResetTGUCaption = "Reset TGU";
// The window shows no hints; screen readers still read this one.
inline constexpr const char* kBLDR_ModeDescription = "Put Target in Programming Mode";
inline constexpr const char* kFirmwareFilter = "*.dvf";
inline constexpr const char* kFirmwareExtension = "dvf";

// The keyboard's order through the controls.
inline constexpr std::array<ControlName, 12> kTabOrder{
    ControlName::ESource,    ControlName::BSource,     ControlName::BProgram,
    ControlName::Memo1,      ControlName::CBIPaddr,    ControlName::BUpdateTGU,
    ControlName::CTGUselect, ControlName::BLDR_Mode,   ControlName::StopCapture,
    ControlName::Locate,     ControlName::BResetTGU,   ControlName::EIPAddr};

}  // namespace tgu::layout
