// talvor-lib: builds, dumps and verifies the engine's library files.
//   talvor-lib build SOURCE OUT.dat    compile a source (data/*.txt) into a library file
//   talvor-lib dump IN.dat [-o OUT]    write a library file back as source
//   talvor-lib verify IN.dat           check a library file as the engine reads it
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "library/des.h"
#include "tools/lib_source.h"

#ifndef TALVOR_DES_KEY_HEX
#error "TALVOR_DES_KEY_HEX must be defined by the build"
#endif

namespace {

using talvor::tool::LibFormat;
using talvor::tool::LibKind;

// Binary mode keeps the bytes as they are, which a .dat image needs. An empty file is a success
// with an empty string: the copy then sets the fail bit on `s`, not on `in`, and only `in` is
// checked.
bool ReadWhole(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *bytes = s.str();
  return !in.bad();
}

// Writes through a temporary file and a rename, so that a failed write never
// leaves a partial output behind.
bool WriteAtomically(const std::string& path, const std::string& bytes, std::string* error) {
  // The temporary file lies in the target's own folder because a rename cannot be relied on across
  // file systems.
  const std::string temp = path + ".tmp";
  {
    // The inner block ends the stream's life, and so closes the file, before the rename. The
    // explicit flush brings out errors of buffered writes, such as a full disk, which the
    // destructor would swallow.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(bytes.data(), std::streamsize(bytes.size())) || !out.flush()) {
      std::remove(temp.c_str());
      *error = "cannot write " + temp;
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    *error = "cannot replace " + path;
    return false;
  }
  return true;
}

// Starts from what the file name tells and lets the options override it one by one. An empty
// option changes nothing: LibRun.dat with only --coding inverted keeps the format, minFields and
// levelField of its name and gets Coding::kInverted.
LibKind ResolveKind(const std::string& path, const std::string& format, const std::string& coding) {
  LibKind kind = talvor::tool::KindForFileName(path);
  if (format == "table") kind.format = LibFormat::kTable;
  if (format == "rules") kind.format = LibFormat::kRules;
  if (coding == "des") { kind.coding = talvor::Coding::kDes; kind.codingKnown = true; }
  if (coding == "inverted") { kind.coding = talvor::Coding::kInverted; kind.codingKnown = true; }
  return kind;
}

int Fail(const std::string& where, const std::string& message) {
  std::cerr << "talvor-lib: " << where << ": " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Builds, dumps and verifies the Talvor library files (LibDefa.dat, LibRun.dat ...)"};
  app.require_subcommand(1);
  // Lets the shared options also stand after the subcommand, as in "dump IN.dat --format rules".
  app.fallthrough();
  std::string keyHex = TALVOR_DES_KEY_HEX, format, coding;
  app.add_option("--key", keyHex, "DES key as 16 hex digits (default: the build's TALVOR_DES_KEY)");
  app.add_option("--format", format, "record format when the file name does not tell")
      ->check(CLI::IsMember({"table", "rules"}));
  app.add_option("--coding", coding, "body coding when the file name does not tell")
      ->check(CLI::IsMember({"des", "inverted"}));

  std::string source, in, out;
  auto* build = app.add_subcommand("build", "compile a source into a library file");
  build->add_option("SOURCE", source, "source file (UTF-8)")->required();
  build->add_option("OUT", out, "library file to write")->required();
  auto* dump = app.add_subcommand("dump", "write a library file back as source");
  dump->add_option("IN", in, "library file")->required();
  dump->add_option("-o,--output", out, "source file to write (default: standard output)");
  auto* verify = app.add_subcommand("verify", "check a library file as the engine reads it");
  verify->add_option("IN", in, "library file")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help as a parse error with exit code 0, which stays 0. Real usage errors
    // become 2, apart from the 1 that Fail gives for work that failed.
    return app.exit(e) == 0 ? 0 : 2;
  }

  uint8_t key[8];
  // The key is parsed before a file is read or written, so a bad --key leaves the output
  // untouched.
  if (!talvor::ParseDesKeyHex(keyHex.c_str(), key)) return Fail("--key", "not 16 hex digits");

  if (*build) {
    std::string text, image, error, warnings;
    if (!ReadWhole(source, &text)) return Fail(source, "cannot read the file");
    // The kind comes from the output's name, since the source is a text file whose name need not
    // match a library file.
    LibKind kind = ResolveKind(out, format, coding);
    bool ok = talvor::tool::BuildImage(text, kind, key, &image, &error, &warnings);
    // Warnings are printed before `ok` is looked at, so a failed build shows them too.
    if (!warnings.empty()) {
      std::istringstream w(warnings);
      for (std::string line; std::getline(w, line);) std::cerr << "talvor-lib: " << source << ": warning: " << line << "\n";
    }
    if (!ok) return Fail(source, error);
    if (!WriteAtomically(out, image, &error)) return Fail(out, error);
    return 0;
  }

  std::string image, error;
  if (!ReadWhole(in, &image)) return Fail(in, "cannot read the file");
  LibKind kind = ResolveKind(in, format, coding);
  if (*dump) {
    std::string text;
    if (!talvor::tool::DumpImage(image, kind, key, &text, &error)) return Fail(in, error);
    if (out.empty()) {
      std::cout << text;
      return std::cout.flush() ? 0 : 1;
    }
    if (!WriteAtomically(out, text, &error)) return Fail(out, error);
    return 0;
  }
  // Exactly one subcommand is required, so what is neither build nor dump is verify.
  std::string summary;
  if (!talvor::tool::VerifyImage(image, kind, key, &summary, &error)) return Fail(in, error);
  std::cout << in << ": " << summary << "\n";
  return 0;
}
