#include "scanners/startup/command_path.h"

#include <vector>

#include "platform/platform.h"
#include "system/paths.h"

namespace talvor {
namespace {

// Steps 1 to 4: the file part of the command line, before any search.
std::string FilePart(const std::string& text) {
  if (!text.empty() && text[0] == '"') {
    const size_t close = text.find('"', 1);
    if (close != std::string::npos) return text.substr(1, close - 1);
  }
  const size_t slash = text.rfind('/');
  if (slash != std::string::npos) {
    // "prog.exe /s": the switch and the blank before it go. A switch at the
    // very start leaves nothing rather than reaching before the text.
    return slash == 0 ? std::string() : text.substr(0, slash - 1);
  }
  const size_t comma = text.rfind(',');
  if (comma != std::string::npos) {
    const std::string head = text.substr(0, comma);
    const size_t colon = head.rfind(':');
    if (colon != std::string::npos) return head.substr(colon == 0 ? 0 : colon - 1);
    const size_t blank = head.rfind(' ');
    if (blank != std::string::npos) return head.substr(blank + 1);
    return text;  // no drive and no blank: the whole text, comma included
  }
  return text;
}

// The command line as the machine would start it: the machine's environment
// variables (%APPDATA%, %SystemRoot% ... of its own environment and the
// user's profile), then the engine's folder placeholders (%WinSystem% ...)
// for what the environment does not define.
std::string ExpandCommand(const std::string& text) {
  if (text.find('%') == std::string::npos) return text;
  std::string expanded = platform::Get().System().ExpandEnvironmentStrings(text);
  ExpandPlaceholders(expanded);
  return expanded;
}

// Extensions of files that a command line starts or loads.
bool HasProgramExtension(const std::string& path) {
  static const char* const kExtensions[] = {".exe", ".com", ".bat", ".cmd", ".pif", ".scr", ".dll",
                                            ".cpl", ".ocx", ".sys", ".lnk", ".vbs", ".vbe", ".js",
                                            ".jse", ".wsf", ".wsh", ".hta", ".msi", ".ps1"};
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("\\:");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  const std::string extension = path.substr(dot);
  for (const char* known : kExtensions)
    if (EqualsNoCase(extension, known)) return true;
  return false;
}

// The existing file a candidate names: itself when it has a drive, else what
// the search path finds for it (".exe" added when it has no extension).
bool LocateCandidate(const std::string& candidate, std::string* file) {
  if (candidate.empty()) return false;
  if (candidate.size() >= 2 && candidate[1] == ':') {
    if (!FileExists(candidate)) return false;
    *file = candidate;
    return true;
  }
  std::string found;
  if (!platform::Get().Files().SearchPath(candidate, ".exe", &found) || !FileExists(found)) return false;
  *file = found;
  return true;
}

// An unquoted result that names no existing file may still carry arguments
// ("C:\\dir\\x.exe -s", "C:\\Program Files\\My App\\a.exe -x"). The
// file is the shortest text before a blank that names an existing file, as
// Windows tries them; when none exists, the shortest one that ends in a
// program's extension; otherwise the text as it is.
std::string FileWithoutArguments(const std::string& result) {
  if (result.empty() || result[0] == '"' || result.find(' ') == std::string::npos) return result;
  std::string located;
  if (LocateCandidate(result, &located)) return located;
  std::vector<std::string> candidates;
  for (size_t blank = result.find(' '); blank != std::string::npos; blank = result.find(' ', blank + 1))
    if (blank > 0) candidates.push_back(result.substr(0, blank));
  for (const std::string& candidate : candidates)
    if (LocateCandidate(candidate, &located)) return located;
  for (const std::string& candidate : candidates)
    if (HasProgramExtension(candidate)) return candidate;
  return result;
}

}  // namespace

std::string CleanCommandPath(const std::string& commandLine) {
  std::string text = ExpandCommand(commandLine);
  TruncateToBuffer(text);
  std::string result = FilePart(text);
  if (result.size() < 2 || result[1] != ':') {
    std::string found;
    if (!result.empty() && platform::Get().Files().SearchPath(result, "", &found)) result = found;
  }
  result = FileWithoutArguments(result);
  TruncateToBuffer(result);
  return result;
}

}  // namespace talvor
