/* A plain depth-first walk of a hive file through libhivex (hivex_walk.c). */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct HivexWalkCounts {
  uint64_t keys;    /* below the root */
  uint64_t values;
  uint64_t bytes;   /* of value data */
};

/* Walks the hive at `path`; 0 when it does not open. */
int HivexWalk(const char* path, struct HivexWalkCounts* counts);

#ifdef __cplusplus
}
#endif
