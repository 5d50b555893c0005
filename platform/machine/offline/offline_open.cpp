/*
 * Turns a folder that holds a Windows installation into a registry that can be queried. Opening
 * discovers the hive files, completes hive changes a killed run left half-done, settles on one
 * user profile, loads the machine's and that user's hives, and builds an OfflineRegistry on the
 * same HiveSet. Discovery has to come first because recovery works on the hive paths it finds; a
 * recovery that did something makes discovery run again. The remaining entry points answer smaller
 * questions by looking for the SYSTEM hive or by running discovery with a HiveSet of their own,
 * without recovery.
 */
#include "platform/machine/offline/offline_open.h"

#include <set>

#include "platform/machine/file_commit.h"
#include "platform/machine/machine_lock.h"
#include "platform/machine/machine_options.h"
#include "platform/machine/offline/diagnostics.h"
#include "platform/machine/offline/hive_recovery.h"
#include "platform/machine/offline/host_paths.h"
#include "talvor/talvor.h"

namespace talvor::machine {
namespace offline {
namespace {

// Gives text such as "Ann (S-1-5-21-7), Bob" for error messages. The SID is shown because
// ChooseProfile accepts it too, and it can tell apart two profiles of one name.
std::string ProfileNames(const std::vector<OfflineProfile>& profiles) {
  std::string names;
  for (const auto& profile : profiles) {
    if (!names.empty()) names += ", ";
    names += profile.name;
    if (!profile.sid.empty()) names += " (" + profile.sid + ")";
  }
  return names;
}

// "/a/SYSTEM" gives "/a" and "SYSTEM" gives ".". For "/SYSTEM" the slash is at 0, so one character
// is kept and the result is "/" instead of an empty string.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Completes a change of several hives that a killed run left half-done and
// removes the temporary files runs left beside the hives. Done under the
// installation's write lock (a live writer holds it while its temporaries
// exist), and only when there is something to do, so that a clean
// installation is not written to by an open.
bool RecoverInterruptedWrites(const Installation& installation) {
  // A set, so that a hive listed twice counts once and the target test below is a plain look-up by
  // full path.
  std::set<std::string> hives;
  for (const std::string* hive : {&installation.software, &installation.system,
                                  &installation.sam, &installation.security,
                                  &installation.defaultHive})
    if (!hive->empty()) hives.insert(*hive);
  for (const auto& profile : installation.profiles)
    for (const std::string* hive : {&profile.userHive, &profile.classesHive})
      if (!hive->empty()) hives.insert(*hive);
  std::set<std::string> folders, bases;
  for (const std::string& hive : hives) {
    folders.insert(FolderOf(hive));
    bases.insert(NameOf(hive));
    // The logs of a recovered hive are backed up beside it too.
    for (const std::string& log : FindHiveLogs(hive)) bases.insert(NameOf(log));
  }
  auto isTemporary = [&](const std::string& name) {
    for (const std::string& base : bases)
      if (IsTemporaryOf(name, base)) return true;
    return false;
  };
  auto allowed = [&](const std::string& target) { return hives.count(target) > 0; };
  if (!HasInterruptedWrites(installation.configDir, {folders.begin(), folders.end()}, isTemporary))
    return false;
  // Asked after the search for interrupted writes, so the warning appears just when there is
  // something to recover, and before the lock is taken.
  if (MachineOpenFlags() & TALVOR_MACHINE_READ_ONLY) {
    AddWarning("an interrupted change of the registry of " + installation.root +
               " is left as it is: the installation was opened read-only");
    return false;
  }
  WriteGuard guard;
  std::string busy;
  // Failing to get the lock does not fail the open: false tells the caller that nothing was
  // recovered, and it goes on with the hives it has.
  if (!guard.Take(installation.configDir, &busy)) return false;
  auto notes = talvor::machine::RecoverInterruptedWrites(
      installation.configDir, {folders.begin(), folders.end()}, allowed, isTemporary);
  for (const std::string& note : notes) AddWarning(note);
  return !notes.empty();
}

}  // namespace

// A result of -1 has two meanings that callers tell apart by whether `error` was filled in, so
// they must pass an empty string. On success `error` is left alone.
int ChooseProfile(const std::vector<OfflineProfile>& profiles, const std::string& userName,
                  std::string* error) {
  if (userName.empty()) {
    if (profiles.size() == 1) return 0;
    if (profiles.empty()) return -1;
    *error = "the installation has several user profiles: " + ProfileNames(profiles) +
             "; choose one with --user NAME";
    return -1;
  }
  // The search does not stop at the first match, because a second one makes the name ambiguous:
  // two profiles named "Ann" end in an error, not in the first of them.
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
  // Comes before discovery, so that warnings raised by any step below are kept for this open.
  ResetDiagnostics();
  auto opened = std::make_unique<OpenedInstallation>();
  opened->hives = std::make_shared<HiveSet>();
  if (!DiscoverInstallation(dir, *opened->hives, &opened->installation, error)) return nullptr;
  if (RecoverInterruptedWrites(opened->installation)) {
    // Hives read before the recovery are read again.
    opened->hives = std::make_shared<HiveSet>();
    if (!DiscoverInstallation(dir, *opened->hives, &opened->installation, error)) return nullptr;
  }
  const auto& profiles = opened->installation.profiles;
  std::string choiceError;
  opened->currentUser = ChooseProfile(profiles, userName, &choiceError);
  // Having no profiles and no requested name is accepted: -1 comes back with an empty message, and
  // the registry is built without a current user.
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
  // The index currentUser was chosen among installation.profiles, but the registry applies it to
  // the list from UserHivesOf, so both lists must keep the same order.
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

// The config folder comes first, then the chosen profile's folder. An unclear or unknown user is
// no error here: the message is dropped and the config folder stands alone.
std::vector<std::string> OfflineLockFolders(const std::string& dir, const std::string& userName) {
  offline::HiveSet hives;
  offline::Installation installation;
  std::string error;
  if (!offline::DiscoverInstallation(dir, hives, &installation, &error)) return {};
  std::vector<std::string> folders{installation.configDir};
  int chosen = offline::ChooseProfile(installation.profiles, userName, &error);
  if (chosen >= 0) folders.push_back(installation.profiles[chosen].hostDir);
  return folders;
}

// An empty result is not a failure by itself, since an installation without profiles gives the
// same; a failed discovery is where `error` comes in.
std::vector<OfflineProfile> ListOfflineProfiles(const std::string& dir, std::string* error) {
  offline::HiveSet hives;
  offline::Installation installation;
  if (!offline::DiscoverInstallation(dir, hives, &installation, error)) return {};
  return installation.profiles;
}

}  // namespace talvor::machine
