/* hivex_walk HIVE: the plain libhivex walk as a program of its own. */
#include <stdio.h>

#include "bench/hivex_walk.h"

int main(int argc, char** argv) {
  struct HivexWalkCounts counts;
  if (argc != 2 || !HivexWalk(argv[1], &counts)) {
    fprintf(stderr, "usage: hivex_walk HIVE (a hive file that opens)\n");
    return 1;
  }
  printf("%llu keys, %llu values, %llu bytes\n", (unsigned long long)counts.keys,
         (unsigned long long)counts.values, (unsigned long long)counts.bytes);
  return 0;
}
