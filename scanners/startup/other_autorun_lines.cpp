// The human and machine lines of the other autorun locations, and the two
// blocks made of them.
#include <cstdio>
#include <limits>
#include <string>

#include "engine/hijack_record.h"
#include "engine/vocabulary.h"
#include "scanners/startup/other_autoruns.h"
#include "system/display_text.h"
#include "system/file_facts.h"
#include "system/paths.h"

namespace talvor {

namespace {

// Turns the scanner's records into text, one line per record, in a human and a machine style. The
// two report methods make sure the scan has run, clear the caller's text and pass each record to
// the matching line writer. A line writer finds the labels for the record's kind in kKinds, reads
// the file's facts from disk at that moment and joins them with the record's own texts. The human
// line is built in a fixed buffer, the machine line in a growing string.
constexpr size_t kFactBuffer = 260;
constexpr size_t kHumanLineBuffer = 520;
constexpr size_t kMachineLineUncut = std::numeric_limits<size_t>::max();

// Which record text a line shows before the file, by kind.
enum class Extra { kNone, kKeyPath, kClassId, kDescription, kName };

// One row of kKinds. The extra text may differ between the styles: kind 1 shows its key path to
// people and its name in the machine line. With kNone the field and its separator are both left
// out.
struct KindLines {
  const char* label;          // in the human line
  Extra humanExtra;
  const char* machinePrefix;  // the machine line up to its first field
  Extra machineExtra;
};

// Kinds 1 to 12.
const KindLines kKinds[kAutorunKindCount] = {
    {"Other Autoruns", Extra::kKeyPath, "O71 - Other Autoruns:", Extra::kName},
    {"Folder Menu", Extra::kClassId, "O72 - Folder Menu:", Extra::kClassId},
    {"Notify", Extra::kDescription, "O73 - Notify:", Extra::kDescription},
    {"SODL", Extra::kClassId, "O74 - SODL:", Extra::kClassId},
    {"SEApproved", Extra::kClassId, "O75 - SEApproved:", Extra::kClassId},
    {"Directory Menu", Extra::kClassId, "O76 - Directory Menu:", Extra::kClassId},
    {"BootExecute", Extra::kNone, "O77 - BootExecute:", Extra::kNone},
    {"Image Execution", Extra::kDescription, "O78 - Image Execution:", Extra::kDescription},
    {"Cmd Processor", Extra::kNone, "O79 - Cmd Processor:", Extra::kNone},
    {"Boot Verification Program", Extra::kNone, "O80 - BV Program:", Extra::kNone},
    {"LSA", Extra::kDescription, "O81 - LSA:", Extra::kDescription},
    {"Rdpwd", Extra::kNone, "O82 - Rdpwd:", Extra::kNone},
};

// The gate for both line writers: a null record, one of another group or a kind outside the table
// gives null, and the writers then return 0. Kinds count from 1 and rows from 0, so kind 7 reads
// kKinds[6], the BootExecute row.
const KindLines* LinesOf(const HIJACK_INFO* record) {
  if (!record || record->group != kAutorunGroup || record->kind < 1 || record->kind > kAutorunKindCount)
    return nullptr;
  return &kKinds[record->kind - 1];
}

const char* ExtraText(const HIJACK_INFO& record, Extra extra) {
  switch (extra) {
    case Extra::kKeyPath: return Text(record.keyPath);
    case Extra::kClassId: return Text(record.clsid);
    case Extra::kDescription: return Text(record.description);
    case Extra::kName: return Text(record.name);
    case Extra::kNone: break;
  }
  return "";
}

// The facts of the file a record names.
struct Facts {
  std::string company, description, version, md5;
  uint32_t size = 0;
};

// Facts start empty with size 0, so a fact that is not filled in still prints as an empty field or
// a 0.
Facts ReadFacts(const std::string& path, bool withDescription) {
  Facts facts;
  FileVersionStrings(path, withDescription ? &facts.description : nullptr, kFactBuffer, &facts.company,
                     kFactBuffer);
  FileVersion(path, &facts.version, kFactBuffer);
  facts.size = FileSize(path);
  // An MD5 in hex takes 32 characters, and the 33rd is for the closing NUL.
  FileMd5Hex(path, &facts.md5, 33, kMd5LimitDefault);
  return facts;
}

}  // namespace

// The texts pass through DisplayText here, while the machine line takes them raw. A line longer
// than the buffer is cut to size - 1 characters.
int COtherAutorunScanner::WriteReportLine(const HIJACK_INFO* record, char* buffer, size_t size) {
  const KindLines* lines = LinesOf(record);
  if (!lines || !buffer || size == 0) return 0;
  const Facts facts = ReadFacts(Text(record->data), true);
  // "G - L - label: [X - ]file - company - description - version - size - md5"
  std::string head = FormatText(15, "%s", Text(record->groupCode));
  head += std::string(" - ") + GetLevelName(record->level) + " - " + lines->label + ": ";
  if (lines->humanExtra != Extra::kNone) head += DisplayText(ExtraText(*record, lines->humanExtra)) + " - ";
  std::snprintf(buffer, size, "%s%s - %s - %s - %s - %u - %s\r\n", head.c_str(),
                DisplayText(Text(record->data)).c_str(), DisplayText(facts.company).c_str(),
                DisplayText(facts.description).c_str(), facts.version.c_str(), facts.size, facts.md5.c_str());
  // snprintf closes whatever it writes itself; this keeps the last byte NUL in every case.
  buffer[size - 1] = '\0';
  return 1;
}

// Appends to *out and never clears it, so the report can collect its lines in one string.
int COtherAutorunScanner::WriteMachineLine(const HIJACK_INFO* record, std::string* out) {
  const KindLines* lines = LinesOf(record);
  // Kind 10 skips the description but keeps its field, so its line ends in "md5||" and the number
  // of fields does not change.
  if (!lines || !out) return 0;
  // The boot verification program's line carries no version description.
  const Facts facts = ReadFacts(Text(record->data), record->kind != 10);
  std::string line = lines->machinePrefix;
  if (lines->machineExtra != Extra::kNone) line += std::string(ExtraText(*record, lines->machineExtra)) + "|";
  line += FormatText(kMachineLineUncut, "%s|%s|%s|%u|%s|%s|\r\n", Text(record->data), facts.company.c_str(),
                     facts.version.c_str(), facts.size, facts.md5.c_str(), facts.description.c_str());
  *out += line;
  return 1;
}

int COtherAutorunScanner::WriteAutorunReport(std::string* text) {
  if (!text) return 0;
  // Scanning comes before the clearing, so if the scan throws, the caller's text is still as it
  // was.
  ScanOnce();
  text->clear();
  int written = 0;
  for (const HIJACK_INFO* record : m_records) {
    char line[kHumanLineBuffer] = {};
    // A record that gives no line is passed over. The result is 1 as soon as one line was written,
    // and 0 with an empty text when there was none.
    if (!WriteReportLine(record, line, sizeof line)) continue;
    *text += line;
    written = 1;
  }
  return written;
}

int COtherAutorunScanner::WriteAutorunMachineReport(std::string* text) {
  if (!text) return 0;
  ScanOnce();
  text->clear();
  int written = 0;
  // The |= keeps an earlier 1 when a later record yields nothing.
  for (const HIJACK_INFO* record : m_records) written |= WriteMachineLine(record, text);
  return written;
}

}  // namespace talvor
