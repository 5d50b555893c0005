/*
 * Builds the readable diagnostic report in a buffer the caller owns. WriteDiagnosticReport sends
 * each part through one ReportBuffer: the header pieces, three passes over the engine's items by
 * falling level, the other autoruns, the module listing and the version block. The first part that
 * does not fit ends the report with 0, and what was written before it stays, terminated. In each
 * pass ItemLine asks the owning module for the text, OneReportLine makes it one clean line, and
 * ColourWrap may add forum colour tags. The suite's file names and the memory scaling also serve
 * the machine report.
 */
#include "report/diagnostic_report.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/engine.h"
#include "engine/statics.h"
#include "engine/vocabulary.h"
#include "platform/platform.h"
#include "system/display_text.h"
#include "system/file_facts.h"
#include "system/paths.h"
#include "system/registry.h"

namespace talvor {
namespace {

// Items come out in this order of groups, not in the order the engine found them. WritePass looks
// up nothing else, so a group missing here gets no line in this report, whatever its level.
const uint32_t kReportOrder[] = {1,  50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 2,  11, 12, 13, 14,
                                 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 28, 31, 35, 29,
                                 30, 27, 32, 33, 34, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46};

const char kSeparatorA[] = "\r\n=======================================\r\n\r\n";
const char kSeparatorB[] = "\r\n=======================================\r\n";

// Room for the whole module listing, its NUL included, before it is copied to the caller's buffer.
constexpr size_t kModuleScratchSize = 30000;


// The caller's buffer and how much of it is used.
class ReportBuffer {
 public:
  // Needs a non-null buffer of at least one byte, because it writes the terminator at once and
  // AppendBlock computes m_size - 1. WriteDiagnosticReport checks both first.
  ReportBuffer(char* buffer, uint32_t size) : m_buffer(buffer), m_size(size) { m_buffer[0] = '\0'; }
  // Appends when used + n + 1 < size; false (and nothing added) otherwise.
  bool Append(const std::string& text) {
    if (m_used + text.size() + 1 >= m_size) return false;
    Put(text);
    return true;
  }
  // The looser test of the autorun and module blocks: used + n <= size - 1.
  bool AppendBlock(const std::string& text) {
    // With an empty buffer of size 10 this takes 9 characters, while Append stops at 8. Both leave
    // room for the NUL that Put writes.
    if (m_used + text.size() > m_size - 1) return false;
    Put(text);
    return true;
  }

 private:
  // Does no check of its own, so the caller must have tested the length. The NUL is rewritten
  // after each piece, which keeps the buffer a valid string wherever the report stops.
  void Put(const std::string& text) {
    std::memcpy(m_buffer + m_used, text.data(), text.size());
    m_used += text.size();
    m_buffer[m_used] = '\0';
  }
  char* m_buffer;
  size_t m_size;
  size_t m_used = 0;
};

// An item is one line of the report: whatever a writer left inside the line
// that is a control character (a line break in a value name it copied) is
// shown escaped, and the line ends in exactly one CR LF, also when the
// writer had to cut it before its end.
std::string OneReportLine(std::string line) {
  // The writer's own line end must go first, or DisplayText would escape it along with the stray
  // control characters.
  if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) line.resize(line.size() - 2);
  return DisplayText(line) + "\r\n";
}

// The owning module's line for an item; empty when it writes none.
std::string ItemLine(CEngine& engine, const HIJACK_INFO* item) {
  char line[kReportLineSize];
  std::memset(line, 0, sizeof(line));
  int written = 0;
  switch (item->group) {
    case 1: written = engine.m_task.WriteReportLine(item, line, sizeof(line)); break;
    case 2: written = engine.m_run.WriteReportLine(item, line, sizeof(line)); break;
    case 29: written = engine.m_srv.WriteReportLine(item, line, sizeof(line)); break;
    case 36: written = engine.m_sprun.WriteReportLine(item, line, sizeof(line)); break;
    // Three separate groups share the CLSID module, and any group without a case falls to m_fix,
    // so a new module needs its own case here.
    case 53:
    case 58:
    case 59: written = engine.m_clsid.WriteReportLine(item, line, sizeof(line)); break;
    default: written = engine.m_fix.WriteReportLine(item, line, sizeof(line)); break;
  }
  if (!written) return std::string();
  // Guarantees an end within the array before it is read as a C string, even if a writer filled
  // every byte.
  line[sizeof(line) - 1] = '\0';
  return OneReportLine(line);
}

// One pass over the report order for the items whose level passes `inPass`.
template <typename LevelTest>
bool WritePass(CEngine& engine, ReportBuffer& out, LevelTest inPass, bool colour) {
  for (uint32_t group : kReportOrder) {
    // The item list is walked once for each group, so items of one group keep the engine's order
    // among themselves. Null entries are skipped.
    for (const HIJACK_INFO* item : engine.m_hijacks) {
      if (!item || item->group != group || !inPass(item->level)) continue;
      std::string line = ItemLine(engine, item);
      if (line.empty()) continue;
      // Colour needs both the pass's consent and the engine's colour mode, and group 36 stays
      // plain even then.
      if (colour && engine.m_colorMode && group != 36) line = ColourWrap(line, item->level);
      if (!out.Append(line)) return false;
    }
  }
  return true;
}

std::string RegistryText(const char* key, const char* name) {
  return ReadText(platform::kHkeyLocalMachine, key, name);
}

}  // namespace

const std::vector<const char*>& SuiteFileNames() {
  static const std::vector<const char*> names = {"Ardent.exe",     "ArdentTray.exe", "ArdentUpdate.exe",
                                                 "Talvor.dll",     "Kovoverify.dll", "Karst.dll",
                                                 "ArdentSkin.dll", "ArdentNet.dll"};
  return names;
}

// Dropping the CR LF pairs keeps the closing tag on the same line as the text; one new pair is
// added after it. A lone CR or LF is copied through. Any level below 4 gets sienna, which is
// enough because the coloured passes send only level 3 and above.
std::string ColourWrap(const std::string& line, int32_t level) {
  std::string plain;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n') {
      ++i;
      continue;
    }
    plain += line[i];
  }
  std::string wrapped = (level >= 4 ? "[color=red]" : "[color=sienna]") + plain + "[/color]\r\n";
  if (wrapped.size() > kReportLineSize - 1) wrapped.resize(kReportLineSize - 1);
  return wrapped;
}

void ScaleMemory(double bytes, double* value, const char** unit) {
  static const char* const kUnits[] = {"Byte", "KB", "MB", "GB"};
  int step = 0;
  // The step limit keeps the index inside kUnits, so very large amounts stay in GB. For example,
  // 536870912 is divided twice, giving 512 and "MB", while 1023 is not divided and stays in
  // "Byte".
  while (bytes >= 1024 && step < 3) {
    bytes /= 1024;
    ++step;
  }
  *value = bytes;
  *unit = kUnits[step];
}

std::vector<std::string> SystemHeaderPieces() {
  std::vector<std::string> pieces;
  pieces.push_back(LoadResourceString(kResReportGreeting));
  auto& system = platform::Get().System();
  platform::SystemTime now = system.GetLocalTime();
  pieces.push_back(FormatText(kReportLineSize, "诊断时间: %04d-%02d-%02d  %02d:%02d:%02d\r\n",
                              now.year, now.month, now.day, now.hour, now.minute, now.second));
  const char* versionKey = OsIsNt() ? "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"
                                    : "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
  // This piece has no line break; the next one, with the service pack text, finishes the line. The
  // browser version and build pieces are paired the same way, so their order matters.
  pieces.push_back(
      FormatText(kReportLineSize, "诊断平台: %s ", RegistryText(versionKey, "ProductName").c_str()));
  pieces.push_back(
      FormatText(kReportLineSize, " %s\r\n", RegistryText(versionKey, "CSDVersion").c_str()));
  const char* ieKey = "SOFTWARE\\Microsoft\\Internet Explorer";
  pieces.push_back(FormatText(kReportLineSize, "IE版本: Internet Explorer V%s ",
                              RegistryText(ieKey, "Version").c_str()));
  pieces.push_back(
      FormatText(kReportLineSize, "Build:%s \r\n", RegistryText(ieKey, "Build").c_str()));
  platform::MemoryStatus memory = system.GetMemoryStatus();
  double total, available;
  const char *totalUnit, *availableUnit;
  ScaleMemory(static_cast<double>(memory.totalPhysical), &total, &totalUnit);
  ScaleMemory(static_cast<double>(memory.availablePhysical), &available, &availableUnit);
  pieces.push_back(FormatText(kReportLineSize,
                              "计算机物理内存:%.2f%s - 当前可用内存:%.2f%s\r\n\r\n", total,
                              totalUnit, available, availableUnit));
  return pieces;
}

std::string ComposeSystemHeader() {
  std::string header;
  for (const std::string& piece : SystemHeaderPieces()) header += piece;
  return header;
}

std::string ComposeVersionBlock() {
  std::string block = kSeparatorB;
  // The suite's files are the engine's own, in its folder.
  platform::EngineFolderAccess engineFolder;
  for (const char* name : SuiteFileNames()) {
    std::string path = EngineFilePath(name);
    // A suite file that is absent gets no line. For one that is present the result of FileVersion
    // is not tested, so the line is written even if the version text stays empty.
    if (!FileExists(path)) continue;
    std::string version;
    FileVersion(path, &version);
    block += FormatText(kReportLineSize, "%s=%s\r\n", name, version.c_str());
  }
  return block;
}

int WriteDiagnosticReport(CEngine& engine, uint32_t mask, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  ReportBuffer out(buffer, size);
  // The header goes in piece by piece, so a short buffer keeps the pieces
  // that fitted.
  if (mask & kReportHeader)
    for (const std::string& piece : SystemHeaderPieces())
      if (!out.Append(piece)) return 0;
  // The three level tests do not overlap, so no item is written twice, and an item with a negative
  // level is left out.
  if (!WritePass(engine, out, [](int32_t level) { return level >= 4; }, true)) return 0;
  if (!WritePass(engine, out, [](int32_t level) { return level == 3; }, true)) return 0;
  if ((mask & kReportSeparators) && !out.Append(kSeparatorA)) return 0;
  if (!WritePass(engine, out, [](int32_t level) { return level >= 0 && level <= 2; }, false))
    return 0;
  if ((mask & kReportSeparators) && !out.Append(kSeparatorA)) return 0;

  std::string autoruns;
  OtherAutoruns().WriteAutorunReport(&autoruns);
  if (!out.AppendBlock(autoruns)) return 0;
  if ((mask & kReportSeparators) && !out.Append(kSeparatorB)) return 0;

  std::unique_ptr<char[]> scratch(new (std::nothrow) char[kModuleScratchSize]);
  if (!scratch) return 0;
  std::memset(scratch.get(), 0, kModuleScratchSize);
  {
    CModList listing;  // a fresh listing for this report
    // The listing is built in scratch memory, so it enters the report whole or not at all.
    listing.WriteModuleReport(mask, scratch.get(), kModuleScratchSize, engine.m_colorMode);
  }
  scratch[kModuleScratchSize - 1] = '\0';
  if (!out.AppendBlock(scratch.get())) return 0;

  // The version block is one piece too: if it does not fit, none of it is written and the result
  // is 0.
  if ((mask & kReportVersions) && !out.Append(ComposeVersionBlock())) return 0;
  return 1;
}

}  // namespace talvor
