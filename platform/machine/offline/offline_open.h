// The registry and facts of an offline installation, before they become a
// platform: what OpenOfflineInstallation composes, and what tests look at.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/machine/offline/installation.h"
#include "platform/machine/offline/offline_registry.h"
#include "platform/machine/offline/offline_system_info.h"

namespace talvor::machine::offline {

struct OpenedInstallation {
  Installation installation;
  int currentUser = -1;  // index into installation.profiles
  std::shared_ptr<HiveSet> hives;
  std::unique_ptr<OfflineRegistry> registry;
};

// Finds the installation and chooses the user (see OpenOfflineInstallation).
// Null with `error` set on failure.
std::unique_ptr<OpenedInstallation> OpenInstallationRegistry(const std::string& dir,
                                                             const std::string& userName,
                                                             std::string* error);

// Picks the profile `userName` names (folder name or SID, any case); an empty
// name picks the only profile. -1 with `error` listing the profiles when there
// is no such profile or the choice is not clear; -1 without error when there
// are no profiles and no name was given.
int ChooseProfile(const std::vector<OfflineProfile>& profiles, const std::string& userName,
                  std::string* error);

}  // namespace talvor::machine::offline
