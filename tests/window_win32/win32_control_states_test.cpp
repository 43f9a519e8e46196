// The shared table of control-state cases, on the real Win32 window under Wine.
#include <gtest/gtest.h>

#include <fstream>

#include "win32_window_driver.h"

namespace tgu::testing {
namespace {

class Win32ControlStates : public ::testing::TestWithParam<ControlStateCase> {
 protected:
  Win32WindowFixture fixture_;
};

TEST_P(Win32ControlStates, AfterTheOperatorsSteps) {
  const std::string firmware = fixture_.Path("three.dvf");
  std::ofstream(firmware, std::ios::binary) << std::string(72, '\x5a');
  std::string reason;
  win32::TForm1* form = fixture_.Start("127.0.0.1", reason);
  TGU_WIN32_WINDOW_OR_SKIP(form, reason);
  Win32WindowDriver driver(*form);
  RunControlStateCase(GetParam(), driver, fixture_.Adapter(), firmware);
  SendMessageW(form->Handle(), WM_CLOSE, 0, 0);
}

TEST(Win32EveryAdapterId, ResetAndUpdateAreRefusedWithABoxAndSendNothing) {
  Win32WindowFixture fixture;
  std::string reason;
  win32::TForm1* form = fixture.Start("127.0.0.1", reason);
  TGU_WIN32_WINDOW_OR_SKIP(form, reason);
  Win32WindowDriver driver(*form);
  RunEveryAdapterIdRefusal(driver, fixture.Adapter());
  SendMessageW(form->Handle(), WM_CLOSE, 0, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Win32ControlStates, ::testing::ValuesIn(ControlStateCases()),
                         ControlStateCaseName);

}  // namespace
}  // namespace tgu::testing
