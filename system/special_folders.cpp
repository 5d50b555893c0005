/*
 * Turns a CSIDL folder id into a path. SpecialFolderPath asks the platform first and, when that
 * gives no path, falls back to StandardSpecialFolder, which looks the id up in kLayouts, finds the
 * base folder and appends the subfolder used by the running Windows generation. Base folders come
 * from environment variables where those are set, otherwise from GetFolder and fixed names. No
 * result is cached, so version and environment are read again on each lookup.
 */
#include "system/special_folders.h"

#include "platform/platform.h"
#include "system/paths.h"

namespace talvor {
namespace {

using namespace platform;

// The folder part of an id; the bits above it are flags such as CSIDL_FLAG_CREATE.
constexpr uint32_t kCsidlFolderMask = 0x00FF;

// Where a folder lies relative to its base.
enum class Base { kProfile, kAllUsers, kPublic, kWindows, kSystem, kProgramFiles, kCommonFiles };

// One row per id. The subfolder texts carry no leading backslash, and an empty text means the base
// folder itself.
struct Layout {
  uint32_t csidl;
  Base base;
  const char* xp;     // NT 5 and Windows 9x
  const char* seven;  // NT 6
};

// Searched from the top by the masked id, so an id here must fit in the low byte. The two columns
// can differ in depth: kCsidlCommonAppData is "Application Data" below All Users on XP, but empty
// for NT 6, where the all-users base is already ProgramData.
const Layout kLayouts[] = {
    {kCsidlDesktop, Base::kProfile, "Desktop", "Desktop"},
    {kCsidlPrograms, Base::kProfile, "Start Menu\\Programs",
     "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
    {0x0005 /* personal */, Base::kProfile, "My Documents", "Documents"},
    {0x0006 /* favorites */, Base::kProfile, "Favorites", "Favorites"},
    {kCsidlStartup, Base::kProfile, "Start Menu\\Programs\\Startup",
     "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {0x0008 /* recent */, Base::kProfile, "Recent", "AppData\\Roaming\\Microsoft\\Windows\\Recent"},
    {0x0009 /* send to */, Base::kProfile, "SendTo", "AppData\\Roaming\\Microsoft\\Windows\\SendTo"},
    {kCsidlStartMenu, Base::kProfile, "Start Menu",
     "AppData\\Roaming\\Microsoft\\Windows\\Start Menu"},
    {kCsidlDesktopDirectory, Base::kProfile, "Desktop", "Desktop"},
    {0x0014 /* fonts */, Base::kWindows, "Fonts", "Fonts"},
    {0x0015 /* templates */, Base::kProfile, "Templates",
     "AppData\\Roaming\\Microsoft\\Windows\\Templates"},
    {kCsidlCommonStartMenu, Base::kAllUsers, "Start Menu", "Microsoft\\Windows\\Start Menu"},
    {kCsidlCommonPrograms, Base::kAllUsers, "Start Menu\\Programs",
     "Microsoft\\Windows\\Start Menu\\Programs"},
    {kCsidlCommonStartup, Base::kAllUsers, "Start Menu\\Programs\\Startup",
     "Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {kCsidlCommonDesktopDirectory, Base::kPublic, "Desktop", "Desktop"},
    {kCsidlAppData, Base::kProfile, "Application Data", "AppData\\Roaming"},
    {kCsidlLocalAppData, Base::kProfile, "Local Settings\\Application Data", "AppData\\Local"},
    {0x001F /* common favorites */, Base::kPublic, "Favorites", "Favorites"},
    {kCsidlInternetCache, Base::kProfile, "Local Settings\\Temporary Internet Files",
     "AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files"},
    {kCsidlCookies, Base::kProfile, "Cookies", "AppData\\Roaming\\Microsoft\\Windows\\Cookies"},
    {kCsidlHistory, Base::kProfile, "Local Settings\\History",
     "AppData\\Local\\Microsoft\\Windows\\History"},
    {kCsidlCommonAppData, Base::kAllUsers, "Application Data", ""},
    {kCsidlWindows, Base::kWindows, "", ""},
    {kCsidlSystem, Base::kSystem, "", ""},
    {kCsidlProgramFiles, Base::kProgramFiles, "", ""},
    {kCsidlProfile, Base::kProfile, "", ""},
    {kCsidlProgramFilesCommon, Base::kCommonFiles, "", ""},
};

// Later major versions count too: 10.0 uses the `seven` column just as 6.1 does.
bool IsSeven() {
  const OsVersion v = Get().System().GetVersion();
  return v.platformId == kPlatformNt && v.major >= 6;
}

bool Is9x() { return Get().System().GetVersion().platformId != kPlatformNt; }

// An unset variable and an empty one both come back empty, which sends the callers to their built
// path. Trailing backslashes are cut because a separator is added when a subfolder is joined.
std::string Env(const char* name) {
  std::string value;
  if (!Get().System().GetEnvironmentVariable(name, &value)) return std::string();
  while (EndsWithBackslash(value)) value.pop_back();
  return value;
}

// Windows 9x uses the Windows folder as the profile. On NT, USERPROFILE wins over a path built
// from the user name, since a profile need not lie in the default place.
std::string ProfileFolder() {
  if (Is9x()) return GetFolder(kFolderWindows);
  std::string profile = Env("USERPROFILE");
  if (!profile.empty()) return profile;
  const std::string user = Get().System().GetUserName();
  // Without a name the built path would be the parent of all profiles, so the lookup fails
  // instead.
  if (user.empty()) return std::string();
  return GetFolder(kFolderSystemDrive) + (IsSeven() ? "\\Users\\" : "\\Documents and Settings\\") + user;
}

std::string AllUsersFolder() {
  if (Is9x()) return GetFolder(kFolderWindows) + "\\All Users";
  std::string all = Env(IsSeven() ? "ProgramData" : "ALLUSERSPROFILE");
  if (!all.empty()) return all;
  return GetFolder(kFolderSystemDrive) + (IsSeven() ? "\\ProgramData" : "\\Documents and Settings\\All Users");
}

std::string PublicFolder() {
  // Before NT 6 there is no Public folder; the shared desktop and favorites lie under All Users.
  if (!IsSeven()) return AllUsersFolder();
  std::string pub = Env("PUBLIC");
  if (!pub.empty()) return pub;
  return GetFolder(kFolderSystemDrive) + "\\Users\\Public";
}

std::string BaseFolder(Base base) {
  switch (base) {
    case Base::kProfile: return ProfileFolder();
    case Base::kAllUsers: return AllUsersFolder();
    case Base::kPublic: return PublicFolder();
    case Base::kWindows: return GetFolder(kFolderWindows);
    case Base::kSystem: return GetFolder(kFolderSystem);
    case Base::kProgramFiles: return GetFolder(kFolderProgramFiles);
    case Base::kCommonFiles: return GetFolder(kFolderCommonFiles);
  }
  return std::string();
}

}  // namespace

std::string StandardSpecialFolder(uint32_t csidl) {
  // Masked here as well, because this function can be called directly: 0x801A is looked up as
  // 0x1A.
  csidl &= kCsidlFolderMask;
  for (const Layout& layout : kLayouts) {
    if (layout.csidl != csidl) continue;
    const std::string base = BaseFolder(layout.base);
    // Joining to an empty base would give "\Desktop", a path on the root of the current drive.
    if (base.empty()) return std::string();
    const char* sub = IsSeven() ? layout.seven : layout.xp;
    std::string path = *sub ? base + "\\" + sub : base;
    TruncateToBuffer(path);
    return path;
  }
  return std::string();
}

std::string SpecialFolderPath(uint32_t csidl) {
  // A lookup only names the folder: the flags of the id (CSIDL_FLAG_CREATE
  // and the others) are dropped, so that nothing is made on the machine.
  csidl &= kCsidlFolderMask;
  std::string path;
  // A success with an empty path counts as no answer. The length test keeps the backslash of a
  // drive root: "C:\" stays whole, as "C:" alone means the current folder on that drive.
  if (Get().System().GetSpecialFolder(csidl, false, &path) && !path.empty()) {
    while (path.size() > 3 && EndsWithBackslash(path)) path.pop_back();
    TruncateToBuffer(path);
    return path;
  }
  return StandardSpecialFolder(csidl);
}

}  // namespace talvor
