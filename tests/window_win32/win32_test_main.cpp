// The Win32 window's tests: the common controls registered once, as the program does.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  // The line scripts/windows.sh looks for to tell a test that ran from one Wine did not start.
  std::printf("Running main() from %s\n", __FILE__);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
