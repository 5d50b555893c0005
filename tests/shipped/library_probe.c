/* library_probe LIBRARY MACHINE: loads the engine library as a host does
 * (dlopen, then only its C interface), scans the machine's Run entries and
 * prints, one per line:
 *   item NAME level N      each item found and its level
 *   fact NAME=VALUE        the signature facts (signed, signer) of each item
 *   warning TEXT           the machine's warnings after the scan
 *   mapped KIND 0|1        whether libcrypto, libcpp-httplib and the signature
 *                          module are in this process's map of loaded files
 * Exits 0 when the library loaded and the scan ran. Plain C and linked with
 * nothing but libdl, so that whatever is mapped came from the library. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "talvor/talvor.h"

static int Mapped(const char* part) {
  FILE* maps = fopen("/proc/self/maps", "r");
  char line[4096];
  int found = 0;
  if (!maps) return -1;
  while (!found && fgets(line, sizeof line, maps)) found = strstr(line, part) != NULL;
  fclose(maps);
  return found;
}

typedef int (*SetMachineProc)(const char*);
typedef int (*ItemFactsProc)(const HIJACK_INFO*, char*, uint32_t);
typedef int (*TextProc)(char*, uint32_t);

#define RESOLVE(type, name)                                     \
  type name = (type)dlsym(library, #name);                      \
  if (!name) {                                                  \
    fprintf(stderr, "%s is missing from the library\n", #name); \
    return 1;                                                   \
  }

int main(int argc, char** argv) {
  void* library;
  uint32_t position = 0;
  HIJACK_INFO* item = NULL;
  static char text[1 << 16];
  int opens = argc == 4 ? atoi(argv[3]) : 1;
  int open;
  if ((argc != 3 && argc != 4) || opens < 1) {
    fprintf(stderr, "usage: library_probe LIBRARY MACHINE [OPENS]\n");
    return 2;
  }
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  {
    RESOLVE(SetMachineProc, EngSetMachine)
    RESOLVE(PFN_EngLoad, EngLoad)
    RESOLVE(PFN_EngGetNext, EngGetNext)
    RESOLVE(ItemFactsProc, EngGetItemFacts)
    RESOLVE(TextProc, EngGetMachineWarnings)
    /* The machine is opened and scanned OPENS times; the items are printed
       for the first open, the warnings of every open ("again" after the first). */
    for (open = 0; open < opens; ++open) {
      if (!EngSetMachine(argv[2])) {
        fprintf(stderr, "the machine did not open\n");
        return 1;
      }
      EngLoad(NULL, TALVOR_MODULE_RUN);
      position = 0;
      while (EngGetNext(&position, &item)) {
        char* line;
        if (open > 0) continue;
        printf("item %s level %d\n", item->name.str, (int)item->level);
        if (EngGetItemFacts(item, text, sizeof text) > (int)sizeof text) continue;
        for (line = strtok(text, "\r\n"); line; line = strtok(NULL, "\r\n"))
          if (strncmp(line, "signed=", 7) == 0 || strncmp(line, "signer=", 7) == 0) printf("fact %s\n", line);
      }
      if (EngGetMachineWarnings(text, sizeof text) <= (int)sizeof text) {
        char* line;
        for (line = strtok(text, "\r\n"); line; line = strtok(NULL, "\r\n"))
          printf("%s %s\n", open ? "again" : "warning", line);
      }
    }
  }
  printf("mapped libcrypto %d\n", Mapped("/libcrypto.so"));
  printf("mapped libcpp-httplib %d\n", Mapped("/libcpp-httplib.so"));
  printf("mapped talvor-signatures %d\n", Mapped("/talvor-signatures.so"));
  return 0;
}
