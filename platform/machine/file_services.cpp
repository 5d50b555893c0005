#include "platform/machine/file_services.h"

#include "platform/machine/machine_platform.h"
#include "platform/machine/pe_version.h"
#include "platform/machine/shell_link_file.h"

#if __has_include("platform/machine/helpers/stand_in_helpers.h")
#include "platform/machine/helpers/stand_in_helpers.h"
#define TALVOR_HAVE_STAND_IN_HELPERS 1
#endif

namespace talvor::machine {

bool FileVersions::Read(const std::string& path, platform::VersionResource* out) {
  // Read in pieces: an image of any size costs only the parts the version
  // resource needs.
  std::unique_ptr<platform::IFileReader> file;
  if (m_files->OpenForReading(path, &file) != platform::kErrorSuccess) return false;
  return ReadPeVersionResource(*file, out);
}

bool FileVersions::ReadOpened(const std::string&, platform::IFileReader& file, platform::VersionResource* out) {
  return ReadPeVersionResource(file, out);
}

bool FileShellLinks::ReadBytes(const std::string& path, std::string* bytes) {
  // Shortcuts are small; a larger file is not read at all.
  std::unique_ptr<platform::IFileReader> file;
  return m_files->OpenForReading(path, &file) == platform::kErrorSuccess &&
         file->Size() <= kMaxShortcutBytes &&
         file->ReadAt(0, static_cast<size_t>(file->Size()), bytes) == platform::kErrorSuccess;
}

bool FileShellLinks::Load(const std::string& path, platform::ShellLink* link) {
  std::string bytes;
  return ReadBytes(path, &bytes) && ParseShellLink(bytes, link);
}

bool FileShellLinks::Save(const std::string& path, const platform::ShellLink& link) {
  // A shortcut that exists is changed in place, so that what the fields do
  // not carry (the target's ID list, further flags, extra data blocks) stays;
  // anything else is written as a new shortcut.
  std::string existing;
  platform::ShellLink loaded;
  const bool update = ReadBytes(path, &existing) && ParseShellLink(existing, &loaded);
  std::string bytes = update ? UpdateShellLink(existing, path, link) : SerializeShellLink(link);
  return !bytes.empty() &&
         m_files->WriteFile(path, bytes, platform::WriteMode::kCreateAlways) == platform::kErrorSuccess;
}

platform::LibraryHandle BuiltinHelperLibraries::Load(const std::string& path) {
  // Helper libraries are the engine's own files, loaded from its folder.
  platform::EngineFolderAccess engineFolder;
  platform::FileInfo info;
  if (m_files->GetInfo(path, &info) != platform::kErrorSuccess ||
      (info.attributes & platform::kFileAttributeDirectory))
    return 0;
  size_t cut = path.find_last_of("\\/");
  BuiltinGetProc proc = FindBuiltinHelper(cut == std::string::npos ? path : path.substr(cut + 1));
  if (!proc) return 0;
  platform::LibraryHandle handle = m_next++;
  m_loaded[handle] = proc;
  return handle;
}

void* BuiltinHelperLibraries::GetProc(platform::LibraryHandle library, const std::string& name) {
  auto it = m_loaded.find(library);
  return it == m_loaded.end() ? nullptr : it->second(name.c_str());
}

bool CallbackHostWindow::IsWindow(void* hwnd) { return hwnd != nullptr && CurrentHostProc() != nullptr; }

intptr_t CallbackHostWindow::SendMessage(void* hwnd, unsigned int message, uintptr_t wparam,
                                         intptr_t lparam) {
  HostProc proc = CurrentHostProc();
  return proc && hwnd ? proc(hwnd, message, wparam, lparam) : 0;
}

void FileBackedPlatform::UseFiles(std::unique_ptr<MachineFiles> files) {
  m_files = std::move(files);
  m_versions = std::make_unique<FileVersions>(m_files.get());
  m_links = std::make_unique<FileShellLinks>(m_files.get());
  m_helpers = std::make_unique<BuiltinHelperLibraries>(m_files.get());
#ifdef TALVOR_HAVE_STAND_IN_HELPERS
  RegisterStandInHelpers();
#endif
}

}  // namespace talvor::machine
