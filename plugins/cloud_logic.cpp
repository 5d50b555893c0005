/*
 * Answers questions about files, named by MD5 digest, from a verdict database held in memory,
 * through C-style functions that work on opaque handles. Creating a query reads and parses the
 * database into a session; digests are then added, posted as a batch and the hits enumerated until
 * the handle is closed. A set of live sessions decides which handles are accepted. Errors tied to
 * a live session are kept in it, while failed creation, bad handles and unsupported calls go to
 * one shared value. The upload and post families only report that they are not supported, and a
 * name table at the end hands out the entry points.
 */
#include "plugins/cloud_logic.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "plugins/helper_text.h"

namespace talvor::plugins {

// Each line holds a digest, a decimal code and optionally a description and a marker, separated by
// tabs. A malformed line is counted and skipped, so the rest still loads; when a digest occurs
// twice, the later line wins.
VerdictDatabase VerdictDatabase::Parse(const std::string& bytes) {
  VerdictDatabase database;
  for (const DataLine& line : DataLines(bytes)) {
    std::vector<std::string> fields;
    size_t start = 0;
    // Empty fields are kept: "a\t5\t" yields "a", "5" and "", which counts as three fields.
    while (true) {
      const size_t tab = line.text.find('\t', start);
      fields.push_back(line.text.substr(start, tab == std::string::npos ? tab : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // The conditional yields a temporary copy in either case, and the reference keeps it alive to
    // the end of the iteration.
    const std::string& code = fields.size() > 1 ? fields[1] : std::string();
    char* end = nullptr;
    const unsigned long value = code.empty() ? 0 : std::strtoul(code.c_str(), &end, 10);
    // The order matters: end is still null for an empty code, so that test must come before *end
    // is read. Requiring a leading digit rejects the blanks and signs strtoul would accept, such
    // as "-1", and the *end test rejects trailing text, as in "12x".
    if (fields.size() < 2 || fields.size() > 4 || !IsMd5Hex(fields[0]) || code.empty() ||
        code[0] < '0' || code[0] > '9' || *end != '\0' || value > 0xFFFFFFFFul) {
      ++database.skippedLines;
      continue;
    }
    Verdict verdict;
    verdict.code = static_cast<uint32_t>(value);
    if (fields.size() > 2) verdict.description = Utf8ToUtf16(fields[2]);
    if (fields.size() > 3) verdict.marker = Utf8ToUtf16(fields[3]);
    database.verdicts[ToLowerAscii(fields[0])] = std::move(verdict);
  }
  return database;
}

namespace {

// The verdict pointer refers into the session's own database, so the map must not change while
// answers exist.
struct Answer {
  std::string md5;
  const Verdict* verdict;
};

struct QuerySession {
  VerdictDatabase database;
  uint32_t timeoutMs = 0;
  std::vector<std::string> pending;
  std::vector<Answer> answers;
  size_t next = 0;
  // Size of the last posted batch, kept because posting empties the pending list.
  uint32_t lastPosted = 0;
  // Stays set through later successful calls until the next post clears it.
  uint32_t error = kCloudErrorNone;
};

// Owns the sessions: creation inserts, closing erases and deletes.
std::set<QuerySession*>& Sessions() {
  static std::set<QuerySession*> sessions;
  return sessions;
}
uint32_t g_lastError = kCloudErrorNone;

// The live session behind a handle, or null (the error is then recorded).
QuerySession* Find(SmartHandle handle) {
  auto* session = static_cast<QuerySession*>(handle);
  // The handle is only compared with the set before this test passes, so a stale or foreign
  // pointer is not dereferenced.
  if (!session || Sessions().count(session) == 0) {
    g_lastError = kCloudErrorBadHandle;
    return nullptr;
  }
  return session;
}

// Records the error in the session, not in the shared value, and returns the 0 that callers pass
// on as failure.
int Fail(QuerySession* session, uint32_t error) {
  session->error = error;
  return 0;
}

int Unsupported() {
  g_lastError = kCloudErrorNotSupported;
  return 0;
}

}  // namespace

uint32_t LastCloudError() {
  return g_lastError;
}

SmartHandle TALVOR_CDECL SmartQueryCreate(const SMART_QUERY_PARAM* param) {
  IHelperFiles* files = HelperFiles();
  std::string bytes;
  // A null param short-circuits the read, so the checks below can tell a bad parameter from a
  // missing database.
  const bool read = files && param && files->ReadEngineFile(kVerdictDatabaseName, &bytes);
  if (!param) {
    g_lastError = kCloudErrorBadParameter;
    return nullptr;
  }
  if (!read) {
    g_lastError = kCloudErrorNoDatabase;
    return nullptr;
  }
  auto session = std::make_unique<QuerySession>();
  session->database = VerdictDatabase::Parse(bytes);
  g_lastError = kCloudErrorNone;
  return *Sessions().insert(session.release()).first;
}

int TALVOR_CDECL SmartQuerySetNetTimeout(SmartHandle query, uint32_t milliseconds) {
  QuerySession* session = Find(query);
  if (!session) return 0;
  session->timeoutMs = milliseconds;
  return 1;
}

int TALVOR_CDECL SmartQueryAddEntry(SmartHandle query, const SMART_QUERY_ENTRY* entry) {
  QuerySession* session = Find(query);
  if (!session) return 0;
  if (!entry) return Fail(session, kCloudErrorBadParameter);
  const std::u16string md5 = FieldText(entry->md5, 34);
  std::string digest(md5.begin(), md5.end());
  // Narrowing to char drops the high byte, so U+0141 would become 0x41, the hex digit "A".
  // Checking the wide text first keeps such characters from passing as a digest.
  for (char16_t c : md5)
    if (c > 0x7F) return Fail(session, kCloudErrorBadEntry);
  if (!IsMd5Hex(digest)) return Fail(session, kCloudErrorBadEntry);
  if (session->pending.size() >= kMaxPendingEntries)
    return Fail(session, kCloudErrorTooManyEntries);
  // Lower case matches the database keys. Duplicates are kept, so a digest added twice is counted
  // and answered twice.
  session->pending.push_back(ToLowerAscii(digest));
  return 1;
}

// The lookup finishes before the call returns and replaces the previous batch's answers. Digests
// without a verdict get no answer: three posted with two known gives 3 and 2 from
// SmartQueryRetInfo. An empty batch succeeds with no answers.
int TALVOR_CDECL SmartQueryPost(SmartHandle query, uint32_t reserved1, uint32_t reserved2,
                                void* context) {
  QuerySession* session = Find(query);
  if (!session) return 0;
  session->answers.clear();
  session->next = 0;
  for (const std::string& digest : session->pending) {
    auto found = session->database.verdicts.find(digest);
    if (found != session->database.verdicts.end()) session->answers.push_back({digest, &found->second});
  }
  session->lastPosted = static_cast<uint32_t>(session->pending.size());
  session->pending.clear();
  session->error = kCloudErrorNone;
  return 1;
}

int TALVOR_CDECL SmartQueryRetInfo(SmartHandle query, uint32_t* posted, uint32_t* answered) {
  QuerySession* session = Find(query);
  if (!session) return 0;
  if (posted) *posted = session->lastPosted;
  if (answered) *answered = static_cast<uint32_t>(session->answers.size());
  return 1;
}

int TALVOR_CDECL SmartQueryGetCount(SmartHandle query) {
  QuerySession* session = Find(query);
  return session ? static_cast<int>(session->answers.size()) : 0;
}

int TALVOR_CDECL SmartQueryEnumReset(SmartHandle query) {
  QuerySession* session = Find(query);
  if (!session) return 0;
  session->next = 0;
  return 1;
}

int TALVOR_CDECL SmartQueryEnumNext(SmartHandle query, SMART_QUERY_RESULT* result) {
  QuerySession* session = Find(query);
  if (!session) return 0;
  if (!result) return Fail(session, kCloudErrorBadParameter);
  // Reaching the end returns 0 without recording an error, unlike a null result.
  if (session->next >= session->answers.size()) return 0;
  const Answer& answer = session->answers[session->next++];
  // Every text field is written in full, so nothing of an earlier result in
  // the same record survives.
  PutField(result->md5, 34, std::u16string(answer.md5.begin(), answer.md5.end()));
  PutField(result->marker, 52, answer.verdict->marker);
  PutField(result->description, 260, answer.verdict->description);
  result->verdict = answer.verdict->code;
  return 1;
}

// Drops the pending digests and the answers but leaves the session open for another batch; the
// last posted count and the error stay as they were.
int TALVOR_CDECL SmartQueryCancel(SmartHandle query) {
  QuerySession* session = Find(query);
  if (!session) return 0;
  session->pending.clear();
  session->answers.clear();
  session->next = 0;
  return 1;
}

int TALVOR_CDECL SmartQueryClose(SmartHandle query) {
  QuerySession* session = Find(query);
  if (!session) return 0;
  // Leaves the set before deletion, so later calls with this handle fail the lookup.
  Sessions().erase(session);
  delete session;
  return 1;
}

// Looks in the set directly because Find would overwrite the shared error with the bad-handle
// code. After a failed creation, a null handle therefore still returns the reason for that
// failure.
uint32_t TALVOR_CDECL SmartQueryGetError(SmartHandle query) {
  auto* session = static_cast<QuerySession*>(query);
  if (session && Sessions().count(session)) return session->error;
  return g_lastError;
}

SmartHandle TALVOR_CDECL SmartUploadCreate(const SMART_QUERY_PARAM*) {
  Unsupported();
  return nullptr;
}
int TALVOR_CDECL SmartUpload(SmartHandle, const SMART_QUERY_ENTRY*) { return Unsupported(); }
int TALVOR_CDECL SmartUploadWithExtInfo(SmartHandle, const SMART_QUERY_ENTRY*, const char16_t*) {
  return Unsupported();
}
int TALVOR_CDECL SmartUploadSetNetTimeout(SmartHandle, uint32_t) { return Unsupported(); }
uint32_t TALVOR_CDECL SmartUploadGetError(SmartHandle) { return kCloudErrorNotSupported; }
int TALVOR_CDECL SmartUploadCancel(SmartHandle) { return Unsupported(); }
int TALVOR_CDECL SmartUploadClose(SmartHandle) { return Unsupported(); }
SmartHandle TALVOR_CDECL SmartPostCreate(const SMART_QUERY_PARAM*) {
  Unsupported();
  return nullptr;
}
int TALVOR_CDECL SmartPostAddParam(SmartHandle, const char16_t*, const char16_t*) {
  return Unsupported();
}
int TALVOR_CDECL SmartPost(SmartHandle) { return Unsupported(); }
int TALVOR_CDECL SmartPostGetRet(SmartHandle, char16_t* buffer, uint32_t characters) {
  // Leaves an empty string for callers that read the buffer despite the failure; a zero length
  // writes nothing.
  if (buffer && characters) buffer[0] = 0;
  return Unsupported();
}
int TALVOR_CDECL SmartPostCancel(SmartHandle) { return Unsupported(); }
int TALVOR_CDECL SmartPostClose(SmartHandle) { return Unsupported(); }
uint32_t TALVOR_CDECL SmartPostGetError(SmartHandle) { return kCloudErrorNotSupported; }
int TALVOR_CDECL SetVerifyFilePath(const char16_t*) { return Unsupported(); }

void* CloudHelperProc(const char* name) {
  struct Export {
    const char* name;
    void* proc;
  };
// Takes both the name and the address from one token, so they cannot drift apart. The cast
// discards the signature, so a caller must cast back to the exact type, calling convention
// included.
#define TALVOR_EXPORT(fn) {#fn, reinterpret_cast<void*>(&fn)}
  static const Export kExports[] = {
      TALVOR_EXPORT(SmartQueryCreate),       TALVOR_EXPORT(SmartQueryAddEntry),
      TALVOR_EXPORT(SmartQueryPost),         TALVOR_EXPORT(SmartQueryRetInfo),
      TALVOR_EXPORT(SmartQueryGetCount),     TALVOR_EXPORT(SmartQueryEnumReset),
      TALVOR_EXPORT(SmartQueryEnumNext),     TALVOR_EXPORT(SmartQueryClose),
      TALVOR_EXPORT(SmartQueryCancel),       TALVOR_EXPORT(SmartUpload),
      TALVOR_EXPORT(SmartUploadCreate),      TALVOR_EXPORT(SmartUploadClose),
      TALVOR_EXPORT(SmartUploadCancel),      TALVOR_EXPORT(SmartPostCreate),
      TALVOR_EXPORT(SmartPostAddParam),      TALVOR_EXPORT(SmartPost),
      TALVOR_EXPORT(SmartPostGetRet),        TALVOR_EXPORT(SmartPostCancel),
      TALVOR_EXPORT(SmartPostClose),         TALVOR_EXPORT(SmartQuerySetNetTimeout),
      TALVOR_EXPORT(SmartQueryGetError),     TALVOR_EXPORT(SmartUploadWithExtInfo),
      TALVOR_EXPORT(SmartUploadSetNetTimeout), TALVOR_EXPORT(SmartUploadGetError),
      TALVOR_EXPORT(SmartPostGetError),      TALVOR_EXPORT(SetVerifyFilePath),
  };
#undef TALVOR_EXPORT
  if (!name) return nullptr;
  // Names match exactly, case included; an unknown name gives null.
  for (const Export& e : kExports)
    if (std::strcmp(e.name, name) == 0) return e.proc;
  return nullptr;
}

}  // namespace talvor::plugins
