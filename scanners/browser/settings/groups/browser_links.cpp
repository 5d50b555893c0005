// Browser links (O28): shortcuts in the Quick Launch folder, the Start menus
// and the desktops that hand arguments to a browser or bear the system
// browser's name but start something else, Internet shortcuts there whose
// address lies outside the browser maker's and the suite maker's domains, and
// the Start menu's open commands of the system browser and the maker's own
// browser.
#include <memory>
#include <string>

#include "engine/hijack_record.h"
#include "platform/platform.h"
#include "scanners/browser/settings/findings.h"
#include "scanners/browser/settings/fix_module.h"
#include "scanners/browser/settings/hosts_lines.h"
#include "scanners/shortcuts/shell_links.h"
#include "scanners/shortcuts/shortcut_findings.h"
#include "system/paths.h"
#include "system/registry.h"

namespace talvor {
namespace {

using platform::kHkeyLocalMachine;

constexpr int32_t kLevel = 3;
constexpr uint32_t kArgumentsType = 219;
constexpr uint32_t kTargetType = 127;
constexpr uint32_t kSystemCommandType = 220;
constexpr uint32_t kMakerCommandType = 208;
constexpr size_t kAddressSize = 512;

const char kArgumentsName[] = "快捷方式链接参数";
const char kChanged[] = "已修改";
const char kSystemCommandKey[] = "SOFTWARE\\Clients\\StartMenuInternet\\IEXPLORE.EXE\\shell\\open\\command";
const char kMakerCommandKey[] = "SOFTWARE\\Clients\\StartMenuInternet\\LUMIO.exe\\shell\\open\\command";
const char kMakerAppPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Lumio 3.exe";
// The uninstall entry the maker's browser installer writes.
const char kMakerUninstall[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{5E3A1C7B-0D42-4B8E-9F61-2A7C4D8E0B13}";
// The system browser maker's web domain; the suite maker's follow.
const char kBrowserMakerDomain[] = "microsoft.com";

struct LinkFolder {
  uint32_t folderId;
  uint32_t depth;
  bool quickLaunch;
};

const LinkFolder kLinkFolders[] = {
    {26, 0, true}, {22, 1, false}, {11, 1, false}, {0, 0, false}, {25, 0, false},
};

// A shortcut's name that claims to be the system browser (the misspelling
// is one hijackers use).
bool NamedAfterSystemBrowser(const std::string& name) {
  return ContainsNoCase(name, "Internet Explorer") || ContainsNoCase(name, "iexplore") ||
         ContainsNoCase(name, "Internet Explroer");
}

// The host of an address ("http://user@host:port/path" gives "host"),
// lower case.
std::string HostOf(const std::string& address) {
  size_t start = address.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = address.find_first_of("/?#\\", start);
  std::string host = address.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const size_t at = host.rfind('@');
  if (at != std::string::npos) host.erase(0, at + 1);
  const size_t colon = host.find(':');
  if (colon != std::string::npos) host.resize(colon);
  while (!host.empty() && host.back() == '.') host.pop_back();
  return ToLower(host);
}

// The address's host is one of the allowed domains or lies below one. A
// domain named only in the path or the query, or a look-alike host such as
// "microsoft.com.example.net", does not count.
bool AllowedAddress(const std::string& address) {
  const std::string host = HostOf(address);
  if (host.empty()) return false;
  auto under = [&](const std::string& domain) {
    return host == domain ||
           (host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
            host[host.size() - domain.size() - 1] == '.');
  };
  if (under(kBrowserMakerDomain)) return true;
  for (const char* domain : kSuiteDomains)
    if (under(domain)) return true;
  return false;
}

void Keep(CFixModule& module, std::unique_ptr<CHijackItem> finding) {
  finding->Finalize();
  FillLinkDetails(module, *finding);
  module.AddFinding(std::move(finding));
}

// The arguments finding of one shortcut; its record names the browser and
// the arguments.
void KeepArguments(CFixModule& module, uint32_t type, const FoundLink& found, const std::string& browser,
                   const std::string& arguments, const std::string& backup) {
  auto finding = std::make_unique<CShortcutArgsFinding>(type, kLevel, found.shortPath, std::string(), 0);
  finding->Finalize();
  FillLinkDetails(module, *finding);
  HIJACK_INFO* record = finding->m_info;
  SetText(record->name, kArgumentsName);
  SetTextF(record->description, "%s  %s", browser.c_str(), arguments.c_str());
  SetText(record->backupPath, backup);
  module.AddFinding(std::move(finding));
}

void CheckShortcut(CFixModule& module, const FoundLink& found) {
  CShellLinkFile link(found.shortPath);
  if (!link.Loaded()) return;
  const std::string target = link.Target();
  // Stored arguments of blanks or control characters count as arguments.
  const std::string stored = link.Arguments();
  if (!stored.empty()) {
    const std::string arguments = NormaliseLinkArguments(stored);
    // Switches of the browser itself are its user's business.
    if (!arguments.empty() && (arguments[0] == '-' || arguments[0] == '/')) return;
    if (ContainsNoCase(target, "iexplore.exe")) {
      KeepArguments(module, kArgumentsType, found, target, arguments, module.SystemBrowserPath());
    } else {
      for (const BrowserEntry& entry : module.Browsers())
        if (EqualsNoCase(entry.path, target)) {
          KeepArguments(module, entry.type, found, entry.path, arguments, entry.path);
          break;
        }
    }
  }
  const std::string& browser = module.SystemBrowserPath();
  if (NamedAfterSystemBrowser(found.name) && !browser.empty() && !EqualsNoCase(browser, target))
    Keep(module, std::make_unique<CShortcutTargetFinding>(kTargetType, kLevel, found.shortPath, browser));
}

void CheckInternetShortcut(CFixModule& module, const FoundLink& found) {
  std::string address = InternetShortcutAddress(found.fullPath, kAddressSize);
  address = ToLower(address);
  if (AllowedAddress(address)) return;
  auto finding = std::make_unique<CShortcutArgsFinding>(kArgumentsType, kLevel, found.shortPath, std::string(), 1);
  finding->Finalize();
  FillLinkDetails(module, *finding);
  HIJACK_INFO* record = finding->m_info;
  SetText(record->name, kArgumentsName);
  SetText(record->description, address);
  SetText(record->backupPath, kChanged);
  module.AddFinding(std::move(finding));
}

void ScanLinkFolder(CFixModule& module, const LinkFolder& where) {
  const std::string folder = LinkScanFolder(where.folderId, where.quickLaunch);
  if (folder.empty()) return;
  WalkLinks(folder, "*.lnk", where.depth, [&](const FoundLink& found) { CheckShortcut(module, found); });
  WalkLinks(folder, "*.URL", where.depth, [&](const FoundLink& found) { CheckInternetShortcut(module, found); });
}

void KeepCommand(CFixModule& module, uint32_t type, const char* key, const std::string& expected) {
  Keep(module, CRegValueFinding::StringDefault(type, kLevel, kHkeyLocalMachine, key, "", expected));
}

std::string WithoutQuotes(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '"') out += c;
  return out;
}

// The maker's browser: beside the folder its App Paths entry names, else
// beside its uninstaller. Empty when it is not installed.
std::string MakerBrowserPath() {
  uint32_t type = platform::kRegSz;
  std::string folder;
  if (ReadValueSized(kHkeyLocalMachine, kMakerAppPath, "path", &type, &folder, kPathBufferSize) &&
      !folder.empty()) {
    std::string path = folder;
    if (!EndsWithBackslash(path)) path += '\\';
    path += "Lumio.exe";
    if (path.size() < kPathBufferSize && FileExists(path)) return path;
  }
  type = platform::kRegSz;
  std::string uninstaller;
  if (!ReadValueSized(kHkeyLocalMachine, kMakerUninstall, "UninstallString", &type, &uninstaller, kPathBufferSize))
    return std::string();
  // "..\Lumio.exe" joined to the uninstaller's path: the file beside it.
  uninstaller = WithoutQuotes(uninstaller);
  const size_t slash = uninstaller.rfind('\\');
  if (slash == std::string::npos) return std::string();
  const std::string path = uninstaller.substr(0, slash + 1) + "Lumio.exe";
  if (path.size() >= kPathBufferSize || !FileExists(path)) return std::string();
  return path;
}

void ScanBrowserLinks(CFixModule& module) {
  for (const LinkFolder& where : kLinkFolders) ScanLinkFolder(module, where);

  const std::string& browser = module.SystemBrowserPath();
  const std::string command = ReadText(kHkeyLocalMachine, kSystemCommandKey, "");
  if (!browser.empty() && SameCommandLine(browser, command) == 0)
    KeepCommand(module, kSystemCommandType, kSystemCommandKey, browser);

  const std::string maker = MakerBrowserPath();
  if (maker.empty()) return;
  const std::string makerCommand = ReadText(kHkeyLocalMachine, kMakerCommandKey, "");
  if (!makerCommand.empty() && WithoutQuotes(makerCommand) == WithoutQuotes(maker)) return;
  KeepCommand(module, kMakerCommandType, kMakerCommandKey, maker);
}

}  // namespace

TALVOR_FIX_GROUP(browser_links) { group.Add(FixScan::kBrowserLinks, &ScanBrowserLinks); }

}  // namespace talvor
