// The records of the two name tables, LibRun.dat ({name},{description},
// {level}) and LibSrv.dat ({name},{path},{description},{level}). Either may
// carry one more field, the file the entry is expected to run: a path with
// the command-line placeholders ("%WinSystem%\\ctfmon.exe", or "*\\name.exe"
// for any folder). A record with it rates only entries whose file matches.
#pragma once

#include <string>
#include <string_view>

#include "library/text_records.h"

namespace talvor {

struct RunLibraryRecord {
  std::string_view name;
  std::string_view description;
  std::string_view level;
  std::string_view expectedFile;  // empty: any file
};

struct ServiceLibraryRecord {
  std::string_view name;
  std::string_view path;
  std::string_view description;
  std::string_view level;
  std::string_view expectedFile;  // empty: any file
};

// The fields of a record (absent fields are empty); false when it has no name.
bool ReadRunLibraryRecord(const TextRecordView& fields, RunLibraryRecord* record);
bool ReadServiceLibraryRecord(const TextRecordView& fields, ServiceLibraryRecord* record);

// True when the record's expected file is empty or names `filePath`: its
// placeholders expanded, compared as command lines are (without regard to
// case; "*text" matches any file whose path contains text).
bool ExpectedFileMatches(std::string_view expectedFile, const std::string& filePath);

}  // namespace talvor
