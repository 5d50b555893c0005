/*
 * Sorts the lines of a hosts file into kept and suspicious ones and builds copies in which
 * suspicious lines are commented out. The full scan and the repair of one line share the line
 * reader, the classifier and the cut of the squeezed text, so a text that the scan reported is
 * found again by the repair; a change to one of these steps has to reach both. The functions work
 * on the bytes they are given and keep nothing between calls.
 */
#include "scanners/browser/settings/hosts_lines.h"

#include <cstdlib>

#include "system/paths.h"

namespace talvor {

const char* const kSuiteDomains[2] = {"kovo.cn", "ardentsoft.com.cn"};

namespace {

const char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr size_t kFindingTextMax = 259;

// The next line of `bytes` from `pos`, as the line reader returns it.
std::string NextLine(const std::string& bytes, size_t* pos) {
  const size_t start = *pos;
  size_t end = bytes.find('\n', start);
  end = end == std::string::npos ? bytes.size() : end + 1;
  // A longer line comes back in pieces: 5000 bytes give one of 4095 and one of 905. Each piece is
  // then classified, and marked if need be, as a line of its own.
  if (end - start > kHostsLineMax) end = start + kHostsLineMax;
  *pos = end;
  return bytes.substr(start, end - start);
}

// An address of four dot-separated parts whose first number (cut to a byte)
// is a private-network prefix, 192 or 172.
bool IsPrivateAddress(const std::string& word, bool* isAddress) {
  size_t parts = 1;
  for (char c : word)
    if (c == '.') ++parts;
  *isAddress = parts == 4;
  if (!*isAddress) return false;
  const int first = std::atoi(word.substr(0, word.find('.')).c_str()) & 0xFF;
  return first == 192 || first == 172;
}

bool NamesSuiteDomain(const std::string& line) {
  for (const char* domain : kSuiteDomains)
    if (ContainsNoCase(line, domain)) return true;
  return false;
}

bool HasBom(const std::string& bytes) { return bytes.compare(0, 3, kUtf8Bom) == 0; }

}  // namespace

HostsLine ClassifyHostsLine(const std::string& line) {
  HostsLine result;
  result.squeezed = line;
  Squeeze(result.squeezed);
  const std::string& s = result.squeezed;
  if (s.empty() || s[0] == '#') return result;
  if (EqualsNoCase(s, "127.0.0.1 localhost") || EqualsNoCase(s, "::1 localhost")) return result;
  result.reachedAddressTest = true;
  bool isAddress = false;
  // A private address without a suite domain is kept at level 0. A first number outside the two
  // prefixes, such as 10 or 127, or a first word that is no address gives level 3.
  if (IsPrivateAddress(s.substr(0, s.find(' ')), &isAddress))
    result.level = NamesSuiteDomain(s) ? 4 : 0;
  else
    result.level = 3;
  return result;
}

HostsScan ScanHostsText(const std::string& bytes) {
  HostsScan scan;
  scan.utf8Bom = HasBom(bytes);
  scan.cleaned.reserve(bytes.size() + bytes.size() / 16);
  int32_t lastReached = 0;
  size_t pos = 0;
  bool first = true;
  while (pos < bytes.size()) {
    std::string line = NextLine(bytes, &pos);
    // The byte-order mark belongs to the file, not to its first line.
    std::string mark;
    if (first && scan.utf8Bom) {
      mark = kUtf8Bom;
      line.erase(0, 3);
    }
    first = false;
    HostsLine kind = ClassifyHostsLine(line);
    if (kind.reachedAddressTest) lastReached = kind.level;
    scan.cleaned += mark;
    if (kind.level == 0) {
      scan.cleaned += line;
      continue;
    }
    // The mark was added first, so the "#" follows it and the byte-order mark stays at byte 0.
    scan.cleaned += '#';
    scan.cleaned += line;
    ++scan.suspiciousLines;
    if (scan.findings.size() < kHostsLineFindingMax) {
      if (kind.squeezed.size() > kFindingTextMax) kind.squeezed.resize(kFindingTextMax);
      scan.findings.push_back({kind.level, kind.squeezed});
    }
  }
  if (scan.suspiciousLines) scan.wholeFileLevel = lastReached == 4 ? 4 : 3;
  return scan;
}

std::string CommentOutHostsLine(const std::string& bytes, const std::string& text, bool* found) {
  *found = false;
  std::string out;
  out.reserve(bytes.size() + 16);
  size_t pos = 0;
  bool first = true;
  while (pos < bytes.size()) {
    std::string line = NextLine(bytes, &pos);
    if (first && HasBom(line)) {
      out += kUtf8Bom;
      line.erase(0, 3);
    }
    first = false;
    HostsLine kind = ClassifyHostsLine(line);
    if (kind.squeezed.size() > kFindingTextMax) kind.squeezed.resize(kFindingTextMax);
    // A line already commented out has level 0, so a second run with the same text changes nothing
    // and leaves *found false. Equal lines are all marked.
    if (kind.level != 0 && kind.squeezed == text) {
      out += '#';
      *found = true;
    }
    out += line;
  }
  return out;
}

}  // namespace talvor
