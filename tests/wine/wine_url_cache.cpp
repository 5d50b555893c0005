// Commits entries to the URL cache of the running system, as the browser
// does for what it fetched: talvor_wine_url_cache.exe URL [URL ...]. Each
// entry gets a small local file of its own; prints one line per entry.
#include <windows.h>
#include <wininet.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    const char* url = argv[i];
    const char* dot = std::strrchr(url, '.');
    const char* extension = dot && !std::strchr(dot, '/') ? dot + 1 : "htm";
    char file[MAX_PATH] = {};
    if (!CreateUrlCacheEntryA(url, 0, extension, file, 0)) {
      std::printf("create failed %lu: %s\n", GetLastError(), url);
      ++failures;
      continue;
    }
    HANDLE handle = CreateFileA(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (handle != INVALID_HANDLE_VALUE) {
      WriteFile(handle, "data", 4, &written, nullptr);
      CloseHandle(handle);
    }
    FILETIME none = {0, 0};
    if (!CommitUrlCacheEntryA(url, file, none, none, NORMAL_CACHE_ENTRY, nullptr, 0, nullptr, nullptr)) {
      std::printf("commit failed %lu: %s\n", GetLastError(), url);
      ++failures;
      continue;
    }
    std::printf("%s|%s\n", url, file);
  }
  return failures ? 1 : 0;
}
