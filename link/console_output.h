#pragma once
// How tgu-cli and tgu-sim write to a Windows console: in the code page their arguments came in,
// so that file paths appear as given, and with the terminal's escape sequences switched on where
// the console has them. Nothing changes elsewhere.
namespace tgu {

// Sets the console's output code page for as long as it lives, and restores it afterwards: the
// console outlives the program.
class ConsoleCodePage {
 public:
  ConsoleCodePage();
  ~ConsoleCodePage();
  ConsoleCodePage(const ConsoleCodePage&) = delete;
  ConsoleCodePage& operator=(const ConsoleCodePage&) = delete;

 private:
  unsigned previous_ = 0;  // 0: nothing to restore
};

// Whether standard error is a terminal that takes the progress bar's escape sequences. On
// Windows, a console whose virtual-terminal processing is on or could be switched on; where that
// fails the bar gives way to plain lines.
bool ErrorStreamTakesEscapes();

// The rows of the terminal that standard error shows on; 0 when it is none or does not say.
int ErrorStreamRows();

}  // namespace tgu
