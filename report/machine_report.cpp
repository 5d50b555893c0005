/*
 * Gathers the machine-readable form of the diagnosis and sends it to a report server.
 * ComposeMachineText joins the prefixed lines for the system, the engine's items, the modules, the
 * autoruns, the installed software and the user details. FormFor settles the address first, then
 * encodes that text into a form whose key depends on the address and the number. PostMachineReport
 * sends the form and judges the answer, while WritePostForm only hands it to the caller, so both
 * go through the same composition.
 */
#include "report/machine_report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "engine/settings.h"
#include "engine/statics.h"
#include "library/base64.h"
#include "library/md5.h"
#include "platform/http.h"
#include "platform/http_request_checks.h"
#include "platform/platform.h"
#include "report/diagnostic_report.h"
#include "report/url_history.h"
#include "system/file_facts.h"
#include "system/paths.h"
#include "system/registry.h"
#include "system/text_file.h"

#ifndef TALVOR_REPORT_URL_DEFAULT
#define TALVOR_REPORT_URL_DEFAULT "https://report.ardent-security.cn/report.php"
#endif

namespace talvor {
namespace {

// The largest size_t, passed to FormatText as its limit where a line should not be cut to a fixed
// buffer.
constexpr size_t kLineUncut = static_cast<size_t>(-1);
constexpr size_t kDetailBuffer = 520;
constexpr size_t kKeySourceLimit = 200;
const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::string MachineText(const char* key, const char* name) {
  return ReadText(platform::kHkeyLocalMachine, key, name);
}

// Reads the same registry values, memory figures and suite files as the readable report, but marks
// each kind with a prefix from C0 to C3. The form version line closes the header.
std::string Header() {
  std::string text;
  const char* versionKey = OsIsNt() ? "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"
                                    : "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
  text += "C0 - OS:" + MachineText(versionKey, "ProductName") + " " + MachineText(versionKey, "CSDVersion") + "\r\n";
  const char* ieKey = "SOFTWARE\\Microsoft\\Internet Explorer";
  text += "C1 - IE:" + MachineText(ieKey, "Version") + " Build:" + MachineText(ieKey, "Build") + " \r\n";
  platform::MemoryStatus memory = platform::Get().System().GetMemoryStatus();
  double total, available;
  const char *totalUnit, *availableUnit;
  ScaleMemory(static_cast<double>(memory.totalPhysical), &total, &totalUnit);
  ScaleMemory(static_cast<double>(memory.availablePhysical), &available, &availableUnit);
  text += FormatText(kLineUncut, "C2 - MEM: ALL:%.2f%s - FREE:%.2f%s\r\n", total, totalUnit, available,
                     availableUnit);
  platform::EngineFolderAccess engineFolder;
  for (const char* name : SuiteFileNames()) {
    const std::string path = EngineFilePath(name);
    if (!FileExists(path)) continue;
    std::string version;
    FileVersion(path, &version);
    text += FormatText(kLineUncut, "C3 - FILEVER:%s=%s\r\n", name, version.c_str());
  }
  text += "FormVersion: 1.2\r\n";
  return text;
}

// Uses the same split of groups over modules as ItemLine in the readable report, so a change to
// one switch belongs in the other. The writers are handed the growing text itself and must add to
// it, not replace it.
int ItemMachineLine(CEngine& engine, const HIJACK_INFO* item, std::string* text) {
  switch (item->group) {
    case 1: return engine.m_task.WriteMachineLine(item, text);
    case 2: return engine.m_run.WriteMachineLine(item, text);
    case 29: return engine.m_srv.WriteMachineLine(item, text);
    case 36: return engine.m_sprun.WriteMachineLine(item, text);
    case 53:
    case 58:
    case 59: return engine.m_clsid.WriteMachineLine(item, text);
    default: return engine.m_fix.WriteMachineLine(item, text);
  }
}

std::string InstalledSoftware() {
  std::string text;
  // Only the machine-wide uninstall key is read, so software registered for a single user does not
  // appear.
  CRegKeyEnum subkeys(platform::kHkeyLocalMachine, kUninstallKey);
  for (uint32_t index = 0; subkeys.Next(index); ++index) {
    const std::string key = std::string(kUninstallKey) + "\\" + subkeys.Name();
    const std::string name = MachineText(key.c_str(), "DisplayName");
    // Entries without a display name are passed over, while the index still advances. The others
    // keep all three fields, so an empty version gives "name||publisher|".
    if (name.empty()) continue;
    text += "U1 - SOFTE:" + name + "|" + MachineText(key.c_str(), "DisplayVersion") + "|" +
            MachineText(key.c_str(), "Publisher") + "|\r\n";
  }
  return text;
}

// The values of one section of an ini file as the profile functions read
// them: section and key names without case, the first of each, the value
// trimmed and freed of one pair of enclosing quotes.
class ProfileSection {
 public:
  ProfileSection(const std::string& path, const std::string& section) {
    CTextFile file;
    // A file that cannot be opened leaves the section empty, and each later lookup then returns an
    // empty string.
    if (!file.Open(path)) return;
    bool inside = false;
    for (std::string line : file.Lines()) {
      Trim(line);
      if (line.empty() || line[0] == ';') continue;
      if (line[0] == '[') {
        const size_t close = line.find(']');
        // A heading without its closing bracket counts to the end of the line, so "[EXINFO" names
        // the same section as "[EXINFO]".
        std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        Trim(name);
        // Any heading after the wanted section ends the reading, whatever its name.
        if (inside) return;  // only the first section of that name counts
        inside = EqualsNoCase(name, section);
        continue;
      }
      if (!inside) continue;
      // Only the first "=" separates key and value; further ones belong to the value.
      const size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      std::string key = line.substr(0, equals), value = line.substr(equals + 1);
      Trim(key);
      Trim(value);
      // Quotes come off after trimming, so blanks inside them survive. The length test keeps a
      // lone quote character from being taken as a pair.
      if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
      m_values.emplace_back(key, value);
    }
  }
  // Returns at most bufferSize - 1 characters, 519 for a size of 520, and bufferSize must not be
  // 0. Duplicate keys are all stored, and the search from the front makes the first one win. A
  // missing key and an empty value look alike to the caller.
  std::string Value(const std::string& key, size_t bufferSize) const {
    for (const auto& [name, value] : m_values) {
      if (EqualsNoCase(name, key)) return value.substr(0, bufferSize - 1);
    }
    return std::string();
  }

 private:
  std::vector<std::pair<std::string, std::string>> m_values;
};

std::string UserDetails() {
  platform::EngineFolderAccess engineFolder;
  ProfileSection details(EngineFilePath(kUserDetailsFile), kUserDetailsSection);
  std::string text;
  for (const char* key : {"status", "QQ", "MSN", "MAIL", "TEL"}) {
    const std::string value = details.Value(key, kDetailBuffer);
    if (value.empty()) continue;
    text += std::string("U2 - ") + (std::strcmp(key, "status") == 0 ? "STATUS" : key) + ":" + value + "\r\n";
  }
  // The browser history is added only if the user's URL value starts with "1"; a missing or empty
  // value means no.
  if (details.Value("URL", kDetailBuffer).compare(0, 1, "1") == 0) {
    std::vector<char> block(kUploadHistoryBlockSize);
    CUrlHistory history;
    // The block comes back complete or not at all, so a history too large for it is left out of
    // the text without stopping the upload.
    if (history.WriteMachineBlock(block.data(), kUploadHistoryBlockSize)) text += block.data();
  }
  return text;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string ComposeMachineText(CEngine& engine) {
  std::string text = Header();
  // Items go out in the engine's own order, without the level tests or the group order of the
  // readable report.
  for (const HIJACK_INFO* item : engine.m_hijacks) {
    if (item) ItemMachineLine(engine, item, &text);
  }
  {
    CModList listing;  // a fresh listing for this upload
    std::string block;
    listing.WriteModuleMachineReport(&block);
    text += block;
  }
  std::string autoruns;
  OtherAutoruns().WriteAutorunMachineReport(&autoruns);
  text += autoruns;
  text += InstalledSoftware();
  text += UserDetails();
  return text;
}

std::string ReportServerUrl() { return ServiceAddressSetting("TALVOR_REPORT_URL", TALVOR_REPORT_URL_DEFAULT); }

// Sets *url only on success, and *error only on failure and when it is given.
bool UploadAddress(const std::string& given, std::string* url, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // A scheme is what comes before the first ":" when a "/" follows it.
  const size_t colon = given.find(':');
  std::string address;
  if (colon != std::string::npos && colon + 1 < given.size() && given[colon + 1] == '/') {
    const std::string scheme = ToLower(given.substr(0, colon));
    for (char c : scheme)
      if (!IsAsciiLetter(c)) return fail("not a web address: " + given);
    if (scheme != "http" && scheme != "https") return fail("the report server must be an http:// or https:// address");
    address = scheme + given.substr(colon);
  } else {
    address = "https://" + given;
  }
  // Bytes are compared unsigned, because as signed values those above 0x7F would be negative and
  // refused as control characters.
  for (unsigned char c : address)
    if (c <= ' ' || c == 0x7F) return fail("the report server's address holds a space or control character");
  // Split as the HTTP client splits it, so that an address the upload
  // cannot connect to is refused before anything is composed.
  platform::http_checks::HttpAddress parts;
  if (!platform::http_checks::SplitHttpAddress(address, &parts))
    return fail("the report server's address names no host, or a port outside 1 to 65535: " + given);
  *url = address;
  return true;
}

// Month and day are padded to two digits, so 3 and 7 become "0307". The tick count follows without
// padding, so the length of the number varies.
std::string UploadNumber() {
  auto& system = platform::Get().System();
  const platform::SystemTime now = system.GetSystemTime();
  return FormatText(kLineUncut, "%u%02u%02u", static_cast<unsigned>(now.year), static_cast<unsigned>(now.month),
                    static_cast<unsigned>(now.day)) +
         FormatText(kLineUncut, "%u", static_cast<unsigned>(system.GetTickCount()));
}

std::string UploadKey(const std::string& url, const std::string& number) {
  // The cut falls at the end, so a long address pushes out the number's last digits first.
  const std::string source = ("0" + url + number).substr(0, kKeySourceLimit);
  uint8_t digest[16];
  Md5(source.data(), source.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string key;
  for (uint8_t byte : digest) {
    // The high half of each byte comes first: 0x5A becomes "5a". Sixteen bytes give 32 characters.
    key += kHex[byte >> 4];
    key += kHex[byte & 15];
  }
  return key;
}

// The key is computed from the same number that goes out in its own field, so both must come from
// one UploadNumber call.
std::string ComposeUploadForm(const std::string& machineText, const std::string& url, const std::string& number) {
  return "report=" + Base64Encode(machineText) + "&key=" + UploadKey(url, number) + "&number=" + number + "&u=0";
}

namespace {

bool FormFor(CEngine& engine, const char* given, std::string* url, std::string* form, std::string* why) {
  const std::string address = given && *given ? std::string(given) : ReportServerUrl();
  // The address is checked before the costly reading of the machine. From here on *url, with its
  // scheme filled in, is used for both the key and the request.
  if (!UploadAddress(address, url, why)) return false;
  platform::ScanSpan scan;  // the text reads the machine as a scan does
  *form = ComposeUploadForm(ComposeMachineText(engine), *url, UploadNumber());
  return true;
}

}  // namespace

// Fills `why` only on failure, and it may be null.
int PostMachineReport(CEngine& engine, const char* given, std::string* why, unsigned timeoutSeconds) {
  std::string url, form;
  if (!FormFor(engine, given, &url, &form, why)) return 0;
  platform::HttpRequest request;
  request.url = url;
  request.method = "POST";
  request.headers = "Accept: */*\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  request.body = std::move(form);
  request.timeoutSeconds = timeoutSeconds;
  const platform::HttpAnswer answer = platform::HttpExchange(request);
  if (!answer.answered) {
    if (why) *why = answer.error;
    return 0;
  }
  // Only a 2xx answer means the server took the report: an error status
  // did not, and a redirect is not followed (the details would go to an
  // address nobody chose).
  if (answer.status < 200 || answer.status > 299) {
    if (why) *why = "the report server answered with status " + std::to_string(answer.status);
    return 0;
  }
  return 1;
}

uint32_t WritePostForm(CEngine& engine, const char* given, char* buffer, uint32_t size) {
  std::string url, form;
  if (!FormFor(engine, given, &url, &form, nullptr)) return 0;
  if (form.size() + 1 > 0xFFFFFFFFu) return 0;
  const uint32_t needed = static_cast<uint32_t>(form.size() + 1);
  // A null or too small buffer is left untouched, and the needed size is still returned. Each call
  // composes the form afresh, with a new number and new memory figures, so the size can differ
  // between two calls and the result must be compared with the buffer size every time.
  if (buffer && size >= needed) std::memcpy(buffer, form.c_str(), needed);
  return needed;
}

}  // namespace talvor
