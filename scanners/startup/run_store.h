// The file side of the Run module's disabled store, and the batch that makes
// a move of a registry entry into or out of the store one change.
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry.h"

namespace talvor {

// The steps of one move (the set in one key, the delete in the other) as a
// single change of the registry: where the registry can, nothing of it is
// written unless Commit() is reached and succeeds; leaving the scope without
// it drops every step.
class RegistryBatch {
 public:
  RegistryBatch();
  ~RegistryBatch();
  RegistryBatch(const RegistryBatch&) = delete;
  RegistryBatch& operator=(const RegistryBatch&) = delete;
  // True when every step was written.
  bool Commit();

 private:
  platform::IRegistry& m_registry;
  bool m_done = false;
};

// "<appData>\\Ardent\\KovoDisabled", the store of a Startup folder whose
// application-data folder is `appData`.
std::string FileStorePath(const std::string& appData);
// Makes the store of `appData` and any missing folder above it (existing
// folders are fine) and returns it in *store. False when a folder cannot be made.
bool MakeFileStore(const std::string& appData, std::string* store);
// True when `folder` exists and lists anything besides its own entries.
bool HoldsEntries(const std::string& folder);
// The application-data folder of a store file "<appData>\\Ardent\\KovoDisabled\\N".
std::string AppDataOfStoreFile(const std::string& storeFile);

// Moves the files of an older store folder (`older`, "<Startup>\\KovoDisabled")
// into `store`: "desktop.ini" is deleted, any other file is copied (never over
// an existing one) and deleted from the older store once copied; a file that
// cannot be copied stays. Both folders are removed when left empty. False when
// a path is shorter than 4 characters or the store cannot be made.
bool MoveOlderStore(const std::string& older, const std::string& store);

// Deletes a file of the store (now, or at the next boot when it is locked or
// access is denied) and tidies its folder: the folder's read-only and hidden
// marks are cleared for the delete, and the folder is removed when it is left
// empty; when other files remain it gets its marks back plus read-only and
// hidden. True when the file is gone or its deletion is scheduled.
bool RemoveFromStore(const std::string& storeFile);

}  // namespace talvor
