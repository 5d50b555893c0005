// Fuzzes the .reg reader: any bytes either fail with an error or parse into a
// file whose written form reads back to the same written form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// The reader's own sources are compiled into this target, so that they carry
// the fuzzer's coverage instrumentation (the engine library does not).
#include "platform/machine/codepage_iconv.cpp"
#include "platform/machine/reg_file.cpp"
#include "platform/machine/unicode_text.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor::machine;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  RegFile file;
  std::string error;
  if (!ParseRegFile(bytes, "fuzz.reg", &file, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  std::string written = SerializeRegFile(file);
  RegFile again;
  if (!ParseRegFile(written, "fuzz.reg", &again, &error)) std::abort();
  if (SerializeRegFile(again) != written) std::abort();
  // Every value, freshly written in the file's own format, reads back the same.
  for (const auto& block : file.blocks) {
    for (const auto& item : block.items) {
      if (!item.isValue || item.value.deleted) continue;
      RegFile one = NewRegFile(file.format, file.encoding);
      RegFileBlock b;
      b.root = block.root;
      b.path = "K";
      b.header = FormatRegKeyHeader(one, b.root, b.path, false);
      RegFileItem copy = item;
      copy.text = FormatRegValue(one, item.value);
      b.items.push_back(copy);
      one.blocks.push_back(b);
      RegFile back;
      if (!ParseRegFile(SerializeRegFile(one), "one.reg", &back, &error)) std::abort();
      if (back.blocks.size() != 1 || back.blocks[0].items.size() != 1) std::abort();
      const RegFileValue& v = back.blocks[0].items[0].value;
      if (v.type != item.value.type) std::abort();
      // ANSI files hold any bytes, which need not be GBK text; others must
      // give back exactly what was read.
      // Text data that is not GBK cannot be stored as UTF-16 (nor can Windows
      // store it through the ANSI calls); everything else comes back exactly.
      bool text = v.type == 1 || v.type == 2 || v.type == 7;
      bool storable = !text || file.format == RegFormat::kRegedit4 ||
                      talvor::platform::Utf16ToGbk(talvor::platform::GbkToUtf16(item.value.data)) == item.value.data;
      if (file.encoding != RegEncoding::kAnsi && (v.name != item.value.name || (storable && v.data != item.value.data)))
        std::abort();
    }
  }
  return 0;
}
