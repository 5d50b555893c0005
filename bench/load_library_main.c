/* load_library LIBRARY: loads one shared library and exits (0 when it
 * loaded), so that the cost of mapping it and what it links can be timed
 * as a whole process. Plain C, linked with nothing else. */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: load_library LIBRARY\n");
    return 2;
  }
  if (!dlopen(argv[1], RTLD_NOW | RTLD_LOCAL)) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  return 0;
}
