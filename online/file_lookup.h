// The online file-result lookup: when the single-entry queries cannot rate a
// file locally they ask the suite's file-result page, with the file's MD5 and
// path, for a level. The page answers with a text that begins with the level.
//
// The page's address is a setting: the build's TALVOR_LOOKUP_URL (HTTPS),
// which on the Linux build the environment variable of the same name
// overrides. The lookup runs only when a caller asks for it; the queries ask
// only when the host chose a cloud query mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace talvor {

// How long one lookup may take, and how much of the answer is read: the
// level is the answer's leading number, so a few bytes are enough.
constexpr unsigned kLookupTimeoutSeconds = 5;
constexpr size_t kLookupAnswerBytes = 32;
// The encoded path of a lookup holds at most this many characters.
constexpr size_t kLookupPathLimit = 1023;

// 1 when a network connection seems available: the connection state names a
// modem, LAN or proxy connection, or some network adapter has a gateway.
int IsOnline();

// Asks the file-result page about the file at `path`. 1 when the page answered
// with a level, which is stored in *level (an answer of 9 means "unknown" and
// becomes 3); 0 otherwise, with *level untouched: offline, no path, a file
// without an MD5 (missing, empty, 20 MiB or more), no valid address set, a
// failed or unsuccessful exchange, or an answer that does not begin with a
// number that fits a level.
int LookupFileOnline(const char* path, uint32_t* level);

// The base address of the file-result service (the setting, without a
// trailing slash); empty when the setting is not an http(s) address.
std::string LookupServiceAddress();

// The form encoding of a path for the lookup's query: ASCII letters and digits
// stay, a blank becomes "+", every other byte "%" and two upper-case hex
// digits. Stops before the first piece that would pass `limit` characters.
std::string FormEncodePath(const std::string& path, size_t limit = kLookupPathLimit);

// The level an answer begins with: true when its first character is a digit
// and the leading number fits a 32-bit level (9 becomes 3); else false.
bool ReadLookupAnswer(const std::string& answer, uint32_t* level);

// The request address for a file with `md5` (32 hex digits) and `path`, with
// the tick count `tick`; empty when no valid service address is set.
std::string LookupRequestAddress(const std::string& md5, const std::string& path, uint32_t tick);

}  // namespace talvor
