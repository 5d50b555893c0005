/*
 * Keeps one map from lower-cased file names to entry-point lookups, filled by registration and
 * read by finding.
 */
#include "platform/machine/builtin_helpers.h"

#include <map>

#include "platform/machine/unicode_text.h"

namespace talvor::machine {
namespace {
// Built on the first call, so even a registration made during static initialization finds a
// constructed map.
std::map<std::string, BuiltinGetProc>& Table() {
  static std::map<std::string, BuiltinGetProc> table;
  return table;
}
}  // namespace

void RegisterBuiltinHelper(const std::string& fileNameLowerCase, BuiltinGetProc getProc) {
  Table()[LowerAscii(fileNameLowerCase)] = getProc;
}

BuiltinGetProc FindBuiltinHelper(const std::string& fileName) {
  auto it = Table().find(LowerAscii(fileName));
  return it == Table().end() ? nullptr : it->second;
}

}  // namespace talvor::machine
