#pragma once
// The Win32 window's control IDs: each control carries the ID of its name, so that tests and
// accessibility tools (whose automation ID is the control ID) find it with GetDlgItem.
#include <array>
#include <string_view>

#include "Loader/seams.h"

namespace tgu::win32 {

// The operator's controls: 101 and up, in the order of ControlName.
inline constexpr int kFirstControlId = 101;
constexpr int ControlId(ControlName control) {
  return kFirstControlId + static_cast<int>(control);
}
// The window's other parts.
inline constexpr int kPanel3Id = 201;
inline constexpr int kLabel1Id = 202;
inline constexpr int kGroupBox1Id = 203;
inline constexpr int kProgramProgressId = 204;
inline constexpr int kProgramRetryId = 205;

struct NamedControl {
  std::string_view name;
  int id;
};
inline constexpr std::array<NamedControl, 17> kNamedControls{{
    {"ESource", ControlId(ControlName::ESource)},
    {"BSource", ControlId(ControlName::BSource)},
    {"BProgram", ControlId(ControlName::BProgram)},
    {"Memo1", ControlId(ControlName::Memo1)},
    {"CTGUselect", ControlId(ControlName::CTGUselect)},
    {"CBIPaddr", ControlId(ControlName::CBIPaddr)},
    {"EIPAddr", ControlId(ControlName::EIPAddr)},
    {"BUpdateTGU", ControlId(ControlName::BUpdateTGU)},
    {"BLDR_Mode", ControlId(ControlName::BLDR_Mode)},
    {"StopCapture", ControlId(ControlName::StopCapture)},
    {"Locate", ControlId(ControlName::Locate)},
    {"BResetTGU", ControlId(ControlName::BResetTGU)},
    {"Panel3", kPanel3Id},
    {"Label1", kLabel1Id},
    {"GroupBox1", kGroupBox1Id},
    {"ProgramProgress", kProgramProgressId},
    {"ProgramRetry", kProgramRetryId},
}};

// The ID of the control of this name, 0 for none.
constexpr int ControlIdByName(std::string_view name) {
  for (const NamedControl& control : kNamedControls) {
    if (control.name == name) return control.id;
  }
  return 0;
}

}  // namespace tgu::win32
