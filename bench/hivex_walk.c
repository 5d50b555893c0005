/* The plain walk of a hive through libhivex that the offline registry's walk
 * is measured against: every key's name and every value's name, type and data,
 * depth first from the root. HivexWalk counts what it met; as a program
 * (hivex_walk HIVE) it prints the counts. */
#include "bench/hivex_walk.h"

#include <hivex.h>
#include <stdio.h>
#include <stdlib.h>

static void WalkNode(hive_h* h, hive_node_h node, struct HivexWalkCounts* counts) {
  hive_value_h* values = hivex_node_values(h, node);
  for (size_t i = 0; values && values[i]; ++i) {
    char* name = hivex_value_key(h, values[i]);
    hive_type type;
    size_t size = 0;
    char* data = hivex_value_value(h, values[i], &type, &size);
    if (name && data) {
      ++counts->values;
      counts->bytes += size;
    }
    free(name);
    free(data);
  }
  free(values);
  hive_node_h* children = hivex_node_children(h, node);
  for (size_t i = 0; children && children[i]; ++i) {
    char* name = hivex_node_name(h, children[i]);
    if (name) {
      ++counts->keys;
      free(name);
      WalkNode(h, children[i], counts);
    }
  }
  free(children);
}

int HivexWalk(const char* path, struct HivexWalkCounts* counts) {
  hive_h* h = hivex_open(path, 0);
  if (!h) return 0;
  counts->keys = counts->values = counts->bytes = 0;
  WalkNode(h, hivex_root(h), counts);
  hivex_close(h);
  return 1;
}
