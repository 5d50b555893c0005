// The single-entry queries of the host (EngGetRunLevel, EngGetRunLevelEx,
// EngGetServerLevel): how safe one startup entry or one service is, found
// outside any scan by the sources a scan uses, in this order: the trust
// library, the online file-result lookup (only in a cloud query mode), the
// module's name library (LibRun.dat / LibSrv.dat, whose cache the module
// keeps and the query refreshes) and, for AppInit_DLLs, the default rules.
//
// Each writes *level whenever its arguments are present (3 before any source
// answers) and returns 1 when a source answered, else 0; with a missing
// argument it returns 0 and writes nothing.
#pragma once

#include <cstdint>

namespace talvor {

class CRunModule;
class CSrvModule;

// `name` is a Run value name or Startup-folder file name; `file`, which may be
// null, the file that entry starts.
int RunLevelQuery(CRunModule& run, const char* name, uint32_t* level, const char* file);
// `name` is a service name, `imagePath` its image path as configured.
int ServerLevelQuery(CSrvModule& srv, const char* name, const char* imagePath, uint32_t* level);

}  // namespace talvor
