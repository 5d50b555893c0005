// The hosts-file rules: which lines are plainly harmless, which redirect
// names, and the cleaned copy in which the others are commented out. Pure
// text work, shared by the hosts-file group and its fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talvor {

// The suite maker's own domains: a private address that names one of them is
// a redirect aimed at the suite.
extern const char* const kSuiteDomains[2];

// A line is read as the C runtime's line reader does with a 4096-byte
// buffer: up to and with its "\n", at most 4095 bytes.
constexpr size_t kHostsLineMax = 4095;
// At most this many line findings per scan.
constexpr size_t kHostsLineFindingMax = 1000;

struct HostsLine {
  int32_t level = 0;            // 0 kept; 3 unknown redirect; 4 redirect aimed at the suite
  bool reachedAddressTest = false;  // not an empty, comment or localhost line
  std::string squeezed;         // the line with control characters and runs of blanks squeezed
};

// Classifies one line (as read, line end included; without a byte-order mark).
HostsLine ClassifyHostsLine(const std::string& line);

struct HostsLineFinding {
  int32_t level;
  std::string text;  // the squeezed line, cut to 259 bytes
};

struct HostsScan {
  bool utf8Bom = false;        // the file begins with the UTF-8 byte-order mark
  std::string cleaned;         // every line as read; redirects with "#" in front
  std::vector<HostsLineFinding> findings;  // at most kHostsLineFindingMax
  size_t suspiciousLines = 0;  // all of them, also beyond the cap
  int32_t wholeFileLevel = 0;  // 4 when the last line that reached the address test was a level-4 line, else 3; 0 when nothing was found
};

// Scans the bytes of a hosts file.
HostsScan ScanHostsText(const std::string& bytes);

// The file with every redirect line whose squeezed text (cut to 259 bytes)
// equals `text` commented out; *found tells whether there was one.
std::string CommentOutHostsLine(const std::string& bytes, const std::string& text, bool* found);

}  // namespace talvor
