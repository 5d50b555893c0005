// Text from the machine (value names, data, paths) made safe to show in one
// line of a report or of the repair log.
#pragma once

#include <string>

namespace talvor {

// Every control character (below 0x20, and 0x7F) as "\xHH" (upper-case hex),
// so that a name holding a line break can neither split its line nor make up
// a line of its own, and nothing of it is lost. The engine's escape of a code
// point that engine text cannot hold (0x7F, 4 to 6 upper-case hex digits,
// ';') is shown as "\u{HEX}". GBK double-byte characters never hold such
// bytes, so the rest of the text stays as it is.
std::string DisplayText(const std::string& text);

// The same for text handed to hosts that decode the code-point escape
// themselves: control characters become "\xHH", the code-point escape stays
// as it is (a 0x7F byte outside that shape is shown as "\x7F").
std::string EscapeControls(const std::string& text);

// Length of the code-point escape at `pos` (0x7F, 4 to 6 upper-case hex
// digits, ';'), 0 when the text there is not one.
size_t CodePointEscapeLength(const std::string& text, size_t pos);

}  // namespace talvor
