#include "scanners/startup/command_path.h"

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

}  // namespace

std::string CleanCommandPath(const std::string& commandLine) {
  std::string text = commandLine;
  TruncateToBuffer(text);
  std::string result = FilePart(text);
  if (result.size() < 2 || result[1] != ':') {
    std::string found;
    if (!result.empty() && platform::Get().Files().SearchPath(result, "", &found)) result = found;
  }
  TruncateToBuffer(result);
  return result;
}

}  // namespace talvor
