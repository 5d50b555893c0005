// Fuzzes the hosts-file rules: any bytes give a cleaned copy that is the
// input with "#" put in front of the redirect lines, at most the capped
// number of line findings, and (for files of ordinary line lengths) a
// cleaned copy that holds no redirect any more. Each finding's line can be
// commented out on its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scanners/browser/settings/hosts_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const HostsScan scan = ScanHostsText(bytes);
  if (scan.findings.size() > kHostsLineFindingMax) std::abort();
  if (scan.findings.size() > scan.suspiciousLines) std::abort();
  if (scan.cleaned.size() != bytes.size() + scan.suspiciousLines) std::abort();
  if ((scan.suspiciousLines == 0) != (scan.wholeFileLevel == 0)) std::abort();
  for (const HostsLineFinding& f : scan.findings) {
    if (f.text.size() > 259 || (f.level != 3 && f.level != 4)) std::abort();
    bool found = false;
    const std::string changed = CommentOutHostsLine(bytes, f.text, &found);
    if (!found || changed.size() <= bytes.size()) std::abort();
  }
  bool shortLines = true;
  size_t run = 0;
  for (char c : bytes) {
    run = c == '\n' ? 0 : run + 1;
    if (run >= kHostsLineMax - 1) shortLines = false;
  }
  if (shortLines && ScanHostsText(scan.cleaned).suspiciousLines != 0) std::abort();
  return 0;
}
