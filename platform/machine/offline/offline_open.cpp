#include "platform/machine/offline/offline_open.h"

#include "platform/machine/offline/diagnostics.h"
#include "platform/machine/offline/host_paths.h"

namespace talvor::machine {
namespace offline {
namespace {

std::string ProfileNames(const std::vector<OfflineProfile>& profiles) {
  std::string names;
  for (const auto& profile : profiles) {
    if (!names.empty()) names += ", ";
    names += profile.name;
    if (!profile.sid.empty()) names += " (" + profile.sid + ")";
  }
  return names;
}

}  // namespace

int ChooseProfile(const std::vector<OfflineProfile>& profiles, const std::string& userName,
                  std::string* error) {
  if (userName.empty()) {
    if (profiles.size() == 1) return 0;
    if (profiles.empty()) return -1;
    *error = "the installation has several user profiles: " + ProfileNames(profiles) +
             "; choose one with --user NAME";
    return -1;
  }
  int found = -1;
  for (size_t i = 0; i < profiles.size(); ++i) {
    if (!EqualsNoCase(profiles[i].name, userName) && !EqualsNoCase(profiles[i].sid, userName))
      continue;
    if (found >= 0) {
      *error = "more than one user profile is named " + userName + ": " + ProfileNames(profiles) +
               "; choose one by its SID";
      return -1;
    }
    found = static_cast<int>(i);
  }
  if (found < 0) {
    *error = "no user profile named " + userName + "; the installation has " +
             (profiles.empty() ? std::string("none") : ProfileNames(profiles));
  }
  return found;
}

std::unique_ptr<OpenedInstallation> OpenInstallationRegistry(const std::string& dir,
                                                             const std::string& userName,
                                                             std::string* error) {
  ResetDiagnostics();
  auto opened = std::make_unique<OpenedInstallation>();
  opened->hives = std::make_shared<HiveSet>();
  if (!DiscoverInstallation(dir, *opened->hives, &opened->installation, error)) return nullptr;
  const auto& profiles = opened->installation.profiles;
  std::string choiceError;
  opened->currentUser = ChooseProfile(profiles, userName, &choiceError);
  if (opened->currentUser < 0 && !choiceError.empty()) {
    *error = choiceError;
    return nullptr;
  }
  if (profiles.empty())
    AddWarning("no user profile with an NTUSER.DAT was found on " + dir +
               ": HKEY_CURRENT_USER is empty");
  // The machine hives and the chosen user's are read now, so that every
  // problem with them is known before the scan.
  for (const std::string* hive : {&opened->installation.software, &opened->installation.system,
                                  &opened->installation.sam, &opened->installation.security,
                                  &opened->installation.defaultHive})
    opened->hives->Get(*hive);
  if (opened->currentUser >= 0) {
    const OfflineProfile& user = profiles[opened->currentUser];
    opened->hives->Get(user.userHive);
    opened->hives->Get(user.classesHive);
  }
  opened->registry = std::make_unique<OfflineRegistry>(
      opened->installation, UserHivesOf(opened->installation), opened->currentUser, opened->hives);
  return opened;
}

}  // namespace offline

bool IsOfflineInstallation(const std::string& dir) {
  std::string root = offline::CanonicalFolder(dir);
  if (root.empty()) return false;
  for (const char* windows : {"Windows", "WINNT"}) {
    std::string system = offline::ResolveBelow(root, std::string(windows) + "/System32/config/SYSTEM");
    if (!system.empty() && offline::IsRegularFile(system)) return true;
  }
  return false;
}

std::vector<OfflineProfile> ListOfflineProfiles(const std::string& dir, std::string* error) {
  offline::HiveSet hives;
  offline::Installation installation;
  if (!offline::DiscoverInstallation(dir, hives, &installation, error)) return {};
  return installation.profiles;
}

}  // namespace talvor::machine
