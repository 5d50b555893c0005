// The records of a browser cache or history file (index.dat), read through
// libmsiecf.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvor::machine {

enum class IndexDatKind { kCachedFile, kCookie, kHistory, kDailyHistory, kWeeklyHistory, kOther };

struct IndexDatRecord {
  IndexDatKind kind = IndexDatKind::kOther;
  std::string location;   // as stored: "http://...", "Visited: user@http://..." ...
  std::string localFile;  // "<cache folder>\<file name>" of a cached file; empty otherwise
  uint64_t primaryTime = 0;    // FILETIME: last access (cache), last visit (history)
  uint64_t secondaryTime = 0;  // FILETIME: last modification (cache), last update (history)
};

// The URL records of the file's bytes, in file order. False with *error when
// the bytes are no such file (or the file cannot be read to its end); records
// read before a damaged one are kept.
//
// libmsiecf can spin for minutes on damaged records, so the file is read in
// a child process that is stopped after `timeoutSeconds` (an error then).
bool ParseIndexDat(const std::string& bytes, std::vector<IndexDatRecord>* records, std::string* error,
                   unsigned timeoutSeconds = 10);
// The same read in this process, without a bound (the fuzz target's entry).
bool ParseIndexDatHere(const std::string& bytes, std::vector<IndexDatRecord>* records, std::string* error);

}  // namespace talvor::machine
