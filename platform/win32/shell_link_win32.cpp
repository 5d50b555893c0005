// Shortcut files through the shell-link object (IShellLinkA, IPersistFile).
#include <string>

#include "platform/win32/backend.h"
#include "platform/win32/com_scope.h"
#include "platform/win32/win32_text.h"

namespace talvor::platform::win32 {
namespace {

// A shell-link object with its file interface, released when it goes.
class LinkObject {
 public:
  LinkObject() {
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IShellLinkA, reinterpret_cast<void**>(&m_link))) &&
        m_link) {
      m_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&m_file));
    }
  }
  ~LinkObject() {
    if (m_file) m_file->Release();
    if (m_link) m_link->Release();
  }
  LinkObject(const LinkObject&) = delete;
  LinkObject& operator=(const LinkObject&) = delete;

  bool Ready() const { return m_link && m_file; }
  IShellLinkA* Link() const { return m_link; }
  IPersistFile* File() const { return m_file; }

 private:
  IShellLinkA* m_link = nullptr;
  IPersistFile* m_file = nullptr;
};

void ReadFields(IShellLinkA* link, ShellLink* out) {
  char buffer[INFOTIPSIZE + 1];
  ShellLink result;
  buffer[0] = '\0';
  if (SUCCEEDED(link->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH))) result.targetPath = buffer;
  buffer[0] = '\0';
  if (SUCCEEDED(link->GetArguments(buffer, INFOTIPSIZE))) result.arguments = buffer;
  buffer[0] = '\0';
  if (SUCCEEDED(link->GetWorkingDirectory(buffer, MAX_PATH))) result.workingDirectory = buffer;
  buffer[0] = '\0';
  int icon = 0;
  if (SUCCEEDED(link->GetIconLocation(buffer, MAX_PATH, &icon))) {
    result.iconPath = buffer;
    result.iconIndex = icon;
  }
  buffer[0] = '\0';
  if (SUCCEEDED(link->GetDescription(buffer, INFOTIPSIZE))) result.description = buffer;
  WORD hotkey = 0;
  if (SUCCEEDED(link->GetHotkey(&hotkey))) result.hotkey = hotkey;
  int show = SW_SHOWNORMAL;
  if (SUCCEEDED(link->GetShowCmd(&show))) result.showCommand = show;
  *out = std::move(result);
}

bool LoadInto(const LinkObject& object, const std::string& path) {
  std::wstring widePath = AnsiToWide(path);
  return !widePath.empty() && SUCCEEDED(object.File()->Load(widePath.c_str(), STGM_READ));
}

// Sets the fields of `link` that differ from `loaded`, what the object holds
// now; false when a new target is refused.
bool SetChangedFields(IShellLinkA* shellLink, const ShellLink& loaded, const ShellLink& link) {
  if (link.targetPath != loaded.targetPath && FAILED(shellLink->SetPath(link.targetPath.c_str())))
    return false;
  if (link.arguments != loaded.arguments) shellLink->SetArguments(link.arguments.c_str());
  if (link.workingDirectory != loaded.workingDirectory)
    shellLink->SetWorkingDirectory(link.workingDirectory.c_str());
  if (link.iconPath != loaded.iconPath || link.iconIndex != loaded.iconIndex)
    shellLink->SetIconLocation(link.iconPath.c_str(), link.iconIndex);
  if (link.description != loaded.description) shellLink->SetDescription(link.description.c_str());
  if (link.hotkey != loaded.hotkey) shellLink->SetHotkey(link.hotkey);
  if (link.showCommand != loaded.showCommand) shellLink->SetShowCmd(link.showCommand);
  return true;
}

bool SetNewFields(IShellLinkA* shellLink, const ShellLink& link) {
  if (!link.targetPath.empty() && FAILED(shellLink->SetPath(link.targetPath.c_str()))) return false;
  shellLink->SetArguments(link.arguments.c_str());
  shellLink->SetWorkingDirectory(link.workingDirectory.c_str());
  if (!link.iconPath.empty()) shellLink->SetIconLocation(link.iconPath.c_str(), link.iconIndex);
  shellLink->SetDescription(link.description.c_str());
  shellLink->SetHotkey(link.hotkey);
  shellLink->SetShowCmd(link.showCommand);
  return true;
}

bool FileExistsAt(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool Win32ShellLinks::Load(const std::string& path, ShellLink* link) {
  ComScope com;
  LinkObject object;
  if (!object.Ready() || !LoadInto(object, path)) return false;
  ReadFields(object.Link(), link);
  return true;
}

bool Win32ShellLinks::Resolve(const std::string& path, ShellLink* link) {
  ComScope com;
  LinkObject object;
  if (!object.Ready() || !LoadInto(object, path)) return false;
  // No window and no search dialog: the engine runs inside the host's scan.
  if (FAILED(object.Link()->Resolve(nullptr, SLR_NO_UI))) return false;
  ReadFields(object.Link(), link);
  return true;
}

bool Win32ShellLinks::Save(const std::string& path, const ShellLink& link) {
  ComScope com;
  std::wstring widePath = AnsiToWide(path);
  if (widePath.empty()) return false;
  // A shortcut that exists is loaded first and only what changed is set, so
  // that the shell keeps what the fields do not carry: the target's ID list,
  // the link flags (run as administrator ...), the extra data blocks. A file
  // that does not load as a shortcut is replaced by a new one.
  if (FileExistsAt(widePath)) {
    LinkObject existing;
    if (!existing.Ready()) return false;
    if (SUCCEEDED(existing.File()->Load(widePath.c_str(), STGM_READ))) {
      ShellLink loaded;
      ReadFields(existing.Link(), &loaded);
      return SetChangedFields(existing.Link(), loaded, link) &&
             SUCCEEDED(existing.File()->Save(widePath.c_str(), TRUE));
    }
  }
  LinkObject object;
  return object.Ready() && SetNewFields(object.Link(), link) &&
         SUCCEEDED(object.File()->Save(widePath.c_str(), TRUE));
}

// Associations changed (0x08000000) with the flag word 0x2000, the
// flush-no-wait value of the Windows 9x to XP shell headers (newer headers
// define SHCNF_FLUSHNOWAIT as 0x3000).
constexpr UINT kFlushNoWait = 0x2000;

void Win32ShellLinks::NotifyChanged() { ::SHChangeNotify(SHCNE_ASSOCCHANGED, kFlushNoWait, nullptr, nullptr); }

}  // namespace talvor::platform::win32
