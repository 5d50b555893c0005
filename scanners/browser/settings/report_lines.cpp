// The report line and the upload-form line of the browser-settings groups.
#include <cstdio>
#include <limits>
#include <string>

#include "engine/hijack_record.h"
#include "engine/vocabulary.h"
#include "scanners/browser/settings/fix_module.h"
#include "system/file_facts.h"
#include "system/paths.h"
#include "system/registry.h"

namespace talvor {
namespace {

// Limit handed to the version readers for each text they return.
constexpr size_t kFactBuffer = 260;
// The machine line is never cut: its reader finds the next line by its end.
constexpr size_t kUncut = std::numeric_limits<size_t>::max();

// Short form for the many %s arguments below. FormatText takes C strings, so a std::string needs
// c_str(); a temporary such as FileFacts(item) lives until the end of the full expression, which
// covers the call.
const char* T(const ENG_STRING& field) { return Text(field); }

// Company, version and size of the file named by the item's data:
// "<company>|<version>|<size>".
std::string FileFacts(const HIJACK_INFO& item) {
  // The data field has to hold a file path for this to make sense, so only groups that keep one
  // there call it. The result has no closing bar: the caller's format adds it, and
  // "LSP:%s|%s|%s|%s|" therefore comes out as six fields, not four.
  const std::string path = T(item.data);
  std::string company, version;
  FileVersionStrings(path, nullptr, 0, &company, kFactBuffer);
  FileVersion(path, &version, kFactBuffer);
  return FormatText(kUncut, "%s|%s|%u", company.c_str(), version.c_str(), FileSize(path));
}

// The null pointer and size 0 stand for the text that is not wanted; FileFacts passes them in the
// description's place instead.
std::string FileDescription(const std::string& path) {
  std::string description;
  FileVersionStrings(path, &description, kFactBuffer, nullptr, 0);
  return description;
}

// The text of an IEMAIN line's place: the value name, else the last part of
// the key, else "Default".
std::string MainPlace(const HIJACK_INFO& item) {
  std::string place = T(item.keyPath);
  if (!place.empty()) return place;
  const std::string data = T(item.data);
  // "Software\Main" gives "Main", and a text without a backslash is taken whole. One that ends in
  // a backslash leaves nothing and so becomes "Default".
  const size_t slash = FindLastChar(data, '\\');
  place = slash == std::string::npos ? data : data.substr(slash + 1);
  return place.empty() ? "Default" : place;
}

// The group's text of the human report; false for groups without a line.
bool HumanText(const HIJACK_INFO& item, std::string* text) {
  // The same record field carries different things from group to group, so a format cannot be
  // moved to another case without checking which fields that group fills. Each text brings its own
  // line end, because the callers add none.
  switch (item.group) {
    case 11: *text = FormatText(kUncut, "%s: %s=%s\r\n", T(item.data), T(item.keyPath), T(item.value)); return true;
    // Groups 12 and 13 get no separator between their fields; any spacing has to be part of the
    // field texts.
    case 12: *text = FormatText(kUncut, "%s%s\r\n", T(item.data), T(item.value)); return true;
    case 13: *text = FormatText(kUncut, "%s%s%s\r\n", T(item.data), T(item.keyPath), T(item.value)); return true;
    case 14: *text = FormatText(kUncut, "Extra context menu item: %s - %s\r\n", T(item.name), T(item.data)); return true;
    case 15:
      *text = FormatText(kUncut, "Extra button: %s(%s) - %s\r\n", T(item.name), RootShortName(item.rootKey),
                         T(item.data));
      return true;
    // The description is read from the file in filePath, whereas the upload form takes its file
    // facts and MD5 from the path in data.
    case 16:
      *text = FormatText(kUncut, "Winsock LSP: [%s] [%s]%s\r\n", FileDescription(T(item.filePath)).c_str(),
                         T(item.clsid), T(item.data));
      return true;
    case 17: *text = FormatText(kUncut, "Options Group: %s\r\n", T(item.description)); return true;
    case 18: *text = FormatText(kUncut, "Plugin for %s: %s\r\n", T(item.description), T(item.data)); return true;
    // An empty keyPath stands for the default prefix, which the upload form writes as "http".
    case 19:
      *text = IsEmpty(item.keyPath)
                  ? FormatText(kUncut, "Default Prefix: %s\r\n", T(item.description))
                  : FormatText(kUncut, "%s Prefix: %s\r\n", T(item.keyPath), T(item.description));
      return true;
    case 20: *text = FormatText(kUncut, "IERESET.INF: %s\r\n", T(item.value)); return true;
    case 21: *text = FormatText(kUncut, "Trusted Zone: %s\r\n", T(item.description)); return true;
    case 22: *text = FormatText(kUncut, "DPF: %s (%s) - %s\r\n", T(item.clsid), T(item.text2), T(item.value)); return true;
    // Without data the last part is dropped together with its dash, so the line does not end in a
    // bare " - ".
    case 24:
      *text = IsEmpty(item.data)
                  ? FormatText(kUncut, "Protocol: %s - %s\r\n", T(item.description), T(item.clsid))
                  : FormatText(kUncut, "Protocol: %s - %s - %s\r\n", T(item.description), T(item.clsid),
                               T(item.data));
      return true;
    case 25: *text = FormatText(kUncut, "User stylesheet: %s\r\n", T(item.value)); return true;
    case 26: *text = FormatText(kUncut, "AppInit DLLs: %s\r\n", T(item.data)); return true;
    case 27: *text = FormatText(kUncut, "ABOUT: %s - %s\r\n", T(item.keyPath), T(item.description)); return true;
    case 31: *text = FormatText(kUncut, "Protocol Icons: %s - %s\r\n", T(item.keyPath), T(item.data)); return true;
    case 34: *text = FormatText(kUncut, "IELINK: %s - %s\r\n", T(item.data), T(item.description)); return true;
    case 35: *text = FormatText(kUncut, "Filename Extention: %s - %s\r\n", T(item.keyPath), T(item.data)); return true;
    // An empty value name means the key's default value: key K with value V gives "K,(Default)=V".
    // The upload form names the last part of the key in that case.
    case 50:
    case 51:
      *text = FormatText(kUncut, "%s,%s=%s\r\n", T(item.data), IsEmpty(item.keyPath) ? "(Default)" : T(item.keyPath),
                         T(item.value));
      return true;
    case 57: *text = FormatText(kUncut, "Host: %s\r\n", T(item.description)); return true;
    default: return false;
  }
}

// The group's text of the upload form; false for groups without one.
bool MachineText(const HIJACK_INFO& item, std::string* text) {
  // Groups 11 to 13 have a human text but no case here, so they never reach the upload form.
  // Fields end with a bar, and an empty field keeps its bar so that later ones stay in place.
  switch (item.group) {
    case 14: *text = FormatText(kUncut, "MenuItem:%s|%s|\r\n", T(item.name), T(item.data)); return true;
    case 15:
      *text = FormatText(kUncut, "TOOLBUTTON:%s|%s|%s|%s|\r\n", T(item.name), T(item.data), T(item.clsid),
                         FileFacts(item).c_str());
      return true;
    case 16: {
      std::string md5;
      // An MD5 is 32 hex digits; the 33rd byte is for the terminating null.
      FileMd5Hex(T(item.data), &md5, 33, kMd5LimitDefault);
      *text = FormatText(kUncut, "LSP:%s|%s|%s|%s|\r\n", T(item.name), T(item.data), FileFacts(item).c_str(),
                         md5.c_str());
      return true;
    }
    case 17: *text = FormatText(kUncut, "OPTIONSGROUP:%s|\r\n", T(item.description)); return true;
    case 18:
      *text = FormatText(kUncut, "PUGINFOR:%s|%s|%s|\r\n", T(item.description), T(item.data), FileFacts(item).c_str());
      return true;
    case 19:
      *text = FormatText(kUncut, "PREFIX:%s|%s|\r\n", IsEmpty(item.keyPath) ? "http" : T(item.keyPath),
                         T(item.description));
      return true;
    case 20: *text = FormatText(kUncut, "IERESET:%s|\r\n", T(item.value)); return true;
    case 21: *text = FormatText(kUncut, "TRUSTEDZONE:%s|\r\n", T(item.description)); return true;
    case 22:
      *text = FormatText(kUncut, "DPF:%s|%s|%s|%s|\r\n", T(item.clsid), T(item.value), T(item.data),
                         FileFacts(item).c_str());
      return true;
    case 24:
      *text = FormatText(kUncut, "PROTOCOL:%s|%s|%s|%s|\r\n", T(item.clsid), T(item.description), T(item.data),
                         FileFacts(item).c_str());
      return true;
    case 25: *text = FormatText(kUncut, "STYLESHEET:%s|\r\n", T(item.value)); return true;
    case 26: *text = FormatText(kUncut, "APPINITDLL:%s|%s|\r\n", T(item.data), FileFacts(item).c_str()); return true;
    case 27: *text = FormatText(kUncut, "ABOUT:%s|%s|\r\n", T(item.keyPath), T(item.description)); return true;
    case 31:
      *text = FormatText(kUncut, "PTLOICON:%s|%s|%s|\r\n", T(item.keyPath), T(item.data), FileFacts(item).c_str());
      return true;
    case 34: *text = FormatText(kUncut, "IELINK:%s|%s|\r\n", T(item.data), T(item.description)); return true;
    case 35:
      *text = FormatText(kUncut, "FILEEXT:%s|%s|%s|\r\n", T(item.keyPath), T(item.data), FileFacts(item).c_str());
      return true;
    case 50:
    case 51: *text = FormatText(kUncut, "IEMAIN:%s|%s|\r\n", MainPlace(item).c_str(), T(item.value)); return true;
    case 57: *text = FormatText(kUncut, "HOST:%s|\r\n", T(item.description)); return true;
    default: return false;
  }
}

}  // namespace

// Returns 1 when a line was written. On 0, for a null argument, an empty buffer or a group without
// a text, the buffer is left untouched, so the caller must not print it.
int CFixModule::WriteReportLine(const HIJACK_INFO* item, char* buffer, size_t size) {
  if (!item || !buffer || size == 0 || item->group < 10) return 0;
  std::string text;
  if (!HumanText(*item, &text)) return 0;
  // The text is built uncut and cut only here. A buffer that is too small loses the end of the
  // line first, including its "\r\n", and the result is still 1.
  std::snprintf(buffer, size, "%s - %s - %s", T(item->groupCode), GetLevelName(item->level), text.c_str());
  // Relies on the test for size 0 above; without it the index would wrap around.
  buffer[size - 1] = '\0';
  return 1;
}

// Appends to *out, so one string can gather the lines of many items. On 0 it is unchanged.
int CFixModule::WriteMachineLine(const HIJACK_INFO* item, std::string* out) {
  if (!item || !out || item->group < 10) return 0;
  // Below level 3 only groups 14 and 15 are sent: a level-1 item of group 21 is left out, one of
  // group 14 is written. The test comes before MachineText, which saves reading versions and
  // checksums of files whose line would be dropped.
  if (item->level < 3 && item->group != 14 && item->group != 15) return 0;
  std::string text;
  if (!MachineText(*item, &text)) return 0;
  *out += FormatText(kUncut, "%s - %s", T(item->groupCode), text.c_str());
  return 1;
}

}  // namespace talvor
