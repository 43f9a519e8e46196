#pragma once
// Text read from a file (an address plan, a report) as it may be echoed to a terminal: a control
// character in it would move the cursor, recolour or clear the screen, or hide what follows.
#include <string>
#include <string_view>

namespace tgu::cli {

// The text with every control character written as an escape: the C0 controls and DEL as \xNN
// ("\x1B"), the C1 controls (U+0080 to U+009F) as \uNNNN, and a byte that is no part of UTF-8 as
// \xNN. Every other character, UTF-8 included, stays as it is.
std::string PrintableText(std::string_view text);

}  // namespace tgu::cli
