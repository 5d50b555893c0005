// The diagnostic report for help forums: the three passes by level, the other
// autoruns, the modules and drivers, and optionally a header and version block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvor {

class CEngine;

constexpr uint32_t kReportHeader = 1;
constexpr uint32_t kReportVersions = 2;
constexpr uint32_t kReportSeparators = 4;
constexpr size_t kReportLineSize = 520;

// Writes the report into the caller's buffer; 1 when the whole report fitted,
// 0 otherwise (the part that fitted stays in the buffer, terminated).
int WriteDiagnosticReport(CEngine& engine, uint32_t mask, char* buffer, uint32_t size);

// The system header: greeting, time, platform, browser version, memory; the
// pieces in the order the report appends them, and their concatenation.
std::vector<std::string> SystemHeaderPieces();
std::string ComposeSystemHeader();
// The version block: separator B, then "name=version" of the suite's files
// present in the engine's folder.
std::string ComposeVersionBlock();
// The suite's own files of the version block, in list order.
const std::vector<const char*>& SuiteFileNames();
// "[color=red]...[/color]\r\n" (level 4 and above) or "[color=sienna]..."
// (level 3) around a line whose CR LF pairs are removed, cut to the line buffer.
std::string ColourWrap(const std::string& line, int32_t level);
// A byte count in 1024-based steps: the scaled value and its unit.
void ScaleMemory(double bytes, double* value, const char** unit);

}  // namespace talvor
