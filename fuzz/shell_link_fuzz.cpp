// Feeds arbitrary bytes to the shortcut reader, and writes back what it read:
// neither may crash or read outside the bytes, and a written link must read
// again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/machine/shell_link_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  talvor::platform::ShellLink link;
  if (!talvor::machine::ParseShellLink(bytes, &link)) return 0;
  const std::string written = talvor::machine::SerializeShellLink(link);
  talvor::platform::ShellLink again;
  if (!written.empty() && !talvor::machine::ParseShellLink(written, &again)) std::abort();
  return 0;
}
