// Shortcuts through the Windows shell's own link object, for the Wine tests:
// made as an installer makes them, and read back as the shell reads them.
//   talvor_wine_links make PATH TARGET ARGUMENTS [WORKDIR ICON ICONINDEX SHOW
//                          [DESCRIPTION HOTKEY [FLAGS [RELATIVE]]]]
//                          FLAGS "runas" asks for the run-as-administrator
//                          flag, "-" for none; RELATIVE is the relative path
//   talvor_wine_links show PATH    prints target, arguments, workdir, icon,
//                                  iconindex, show, description, hotkey and
//                                  runas (the link's run-as-administrator
//                                  flag, 0 or 1), one per line
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring Wide(const char* text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring out(n > 0 ? n : 1, L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, &out[0], n);
  return out;
}

struct Link {
  IShellLinkA* link = nullptr;
  IPersistFile* file = nullptr;
  Link() {
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                   reinterpret_cast<void**>(&link))))
      link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  }
  ~Link() {
    if (file) file->Release();
    if (link) link->Release();
  }
};

int Make(int argc, char** argv) {
  if (argc < 5) return 2;
  Link object;
  if (!object.file) return 1;
  if (FAILED(object.link->SetPath(argv[3])) || FAILED(object.link->SetArguments(argv[4]))) return 1;
  if (argc > 5 && *argv[5]) object.link->SetWorkingDirectory(argv[5]);
  if (argc > 7 && *argv[6]) object.link->SetIconLocation(argv[6], std::atoi(argv[7]));
  if (argc > 8) object.link->SetShowCmd(std::atoi(argv[8]));
  if (argc > 9) object.link->SetDescription(argv[9]);
  if (argc > 10) object.link->SetHotkey(static_cast<WORD>(std::strtoul(argv[10], nullptr, 0)));
  if (argc > 11 && std::string(argv[11]) == "runas") {
    IShellLinkDataList* data = nullptr;
    if (FAILED(object.link->QueryInterface(IID_IShellLinkDataList, reinterpret_cast<void**>(&data)))) return 1;
    DWORD flags = 0;
    data->GetFlags(&flags);
    const HRESULT set = data->SetFlags(flags | SLDF_RUNAS_USER);
    data->Release();
    if (FAILED(set)) return 1;
  }
  if (argc > 12 && FAILED(object.link->SetRelativePath(argv[12], 0))) return 1;
  return SUCCEEDED(object.file->Save(Wide(argv[2]).c_str(), TRUE)) ? 0 : 1;
}

int Show(const char* path) {
  Link object;
  if (!object.file || FAILED(object.file->Load(Wide(path).c_str(), STGM_READ))) return 1;
  char text[INFOTIPSIZE + 1] = {};
  object.link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
  std::printf("target=%s\n", text);
  text[0] = '\0';
  object.link->GetArguments(text, INFOTIPSIZE);
  std::printf("arguments=%s\n", text);
  text[0] = '\0';
  object.link->GetWorkingDirectory(text, MAX_PATH);
  std::printf("workdir=%s\n", text);
  int index = 0;
  text[0] = '\0';
  object.link->GetIconLocation(text, MAX_PATH, &index);
  std::printf("icon=%s\niconindex=%d\n", text, index);
  int show = 0;
  object.link->GetShowCmd(&show);
  std::printf("show=%d\n", show);
  text[0] = '\0';
  object.link->GetDescription(text, INFOTIPSIZE);
  std::printf("description=%s\n", text);
  WORD hotkey = 0;
  object.link->GetHotkey(&hotkey);
  std::printf("hotkey=0x%04x\n", hotkey);
  DWORD flags = 0;
  IShellLinkDataList* data = nullptr;
  if (SUCCEEDED(object.link->QueryInterface(IID_IShellLinkDataList, reinterpret_cast<void**>(&data)))) {
    data->GetFlags(&flags);
    data->Release();
  }
  std::printf("runas=%d\n", (flags & SLDF_RUNAS_USER) ? 1 : 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  CoInitialize(nullptr);
  const std::string command = argv[1];
  int rc = 2;
  if (command == "make") rc = Make(argc, argv);
  else if (command == "show") rc = Show(argv[2]);
  CoUninitialize();
  return rc;
}
