// EngGetItemFacts: evidence about an item's registry key and file.
#include <cstring>
#include <string>

#include "talvor/talvor.h"

extern "C" TALVOR_API int TALVOR_CDECL EngGetItemFacts(const HIJACK_INFO* item, char* buffer,
                                                       uint32_t size) {
  if (!item) return 0;
  std::string text;
  uint32_t needed = static_cast<uint32_t>(text.size() + 1);
  if (buffer && size >= needed) std::memcpy(buffer, text.c_str(), needed);
  return static_cast<int>(needed);
}
