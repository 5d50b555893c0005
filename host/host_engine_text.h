// Texts that the engine writes into a caller's buffer only when they fit,
// answering the size they need (EngGetItemFacts, EngGetMachineWarnings,
// EngListProfiles ...), read whole and in UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_text.h"

namespace talvor_host {

// `call(buffer, size)` as those calls are made; "" when the engine writes
// nothing (an answer of 0 or less) or the text keeps growing.
template <typename Call>
std::string EngineText(Call call) {
  // One buffer per thread, kept for the next text: a host asks for a text
  // for each of thousands of items.
  thread_local std::vector<char> buffer(4096);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int needed = call(buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (needed <= 0) return std::string();
    if (static_cast<size_t>(needed) <= buffer.size()) return GbkToUtf8(buffer.data());
    buffer.resize(static_cast<size_t>(needed));
  }
  return std::string();
}

// The non-empty lines of such a text.
std::vector<std::string> Lines(const std::string& text);

}  // namespace talvor_host
