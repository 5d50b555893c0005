// The readable source forms of the library files and their conversion to and
// from .dat images. Sources are UTF-8; the images hold GBK. See data/README.md.
#pragma once

#include <cstdint>
#include <string>

#include "library/lib_container.h"

namespace talvor::tool {

enum class LibFormat { kUnknown, kTable, kRules };

// What a library file is: its record format, body coding and, for the known
// text tables, the number of fields a record needs and which one is a level.
struct LibKind {
  LibFormat format = LibFormat::kUnknown;
  Coding coding = Coding::kDes;
  bool codingKnown = false;
  int minFields = 0;    // 0: no check
  int levelField = -1;  // -1: none
};

// The kind of one of the seven library files by its file name (any folder,
// any case); format kUnknown for other names.
LibKind KindForFileName(const std::string& path);

// Compiles a source into a whole .dat image. Directives in the source
// ("#!format", "#!coding") override `kind`. On failure `error` holds one
// message that begins with "line N: ".
bool BuildImage(const std::string& source, LibKind kind, const uint8_t key[8], std::string* image,
                std::string* error, std::string* warnings = nullptr);

// Turns a .dat image back into a source from which BuildImage gives the same
// bytes. On failure `error` names the offset concerned.
bool DumpImage(const std::string& image, LibKind kind, const uint8_t key[8], std::string* source,
               std::string* error);

// Checks an image as the engine would read it; `summary` tells what it holds.
bool VerifyImage(const std::string& image, LibKind kind, const uint8_t key[8],
                 std::string* summary, std::string* error);

}  // namespace talvor::tool
