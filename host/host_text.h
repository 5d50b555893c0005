// Text between the engine (GBK) and a host's user (UTF-8).
//
// The engine writes a character that GBK cannot hold (and U+007F itself) as
// the escape 0x7F, four to six upper-case hex digits, ';'. The conversions
// here decode that escape into the real character and encode such characters
// the same way, so names in any script are shown and can be typed.
#pragma once

#include <string>

namespace talvor_host {

// GBK engine text to UTF-8; escaped characters become themselves, bytes that
// are not GBK become '?'.
std::string GbkToUtf8(std::string gbk);  // by value: plain ASCII is handed back without a copy
// UTF-8 input (a name typed by the user) to engine text; characters with no
// GBK form become the escape. Bytes that are not UTF-8 become '?'.
std::string Utf8ToGbk(const std::string& utf8);
// UTF-8 text for one line of a terminal or report: control characters
// (U+0000-U+001F, U+007F, U+0080-U+009F) are shown as \x0A, so a value name
// holding a line break or a terminal sequence cannot forge a line.
std::string DisplayText(const std::string& utf8);
// The number of terminal columns of UTF-8 text (wide East Asian characters
// take two).
size_t DisplayWidth(const std::string& utf8);

}  // namespace talvor_host
