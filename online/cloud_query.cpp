/*
 * Turns cloud verdicts into levels and texts, and manages the query session and batch counting
 * that scanners share. Open loads the library and creates the query, QueueEntry adds files and
 * reports when a batch should be posted, and Close drops the session. Results are tied back to
 * files by digest alone: CloudResultMatches decides, then the description is copied and
 * VerdictToLevel computes the new level.
 */
#include "online/cloud_query.h"

#include <algorithm>

#include "engine/hijack_record.h"
#include "platform/codepage.h"

namespace talvor {
namespace {

// Stops at the end of the array, so a field the library filled without a terminator is still read
// within bounds.
template <size_t N>
std::u16string FieldText(const char16_t (&field)[N]) {
  size_t length = 0;
  while (length < N && field[length] != 0) ++length;
  return std::u16string(field, length);
}

// Keeps one place for the terminator, so a longer text is cut: a path field of 260 holds 259
// characters.
template <size_t N>
void PutField(char16_t (&field)[N], const std::u16string& text) {
  const size_t length = std::min(text.size(), N - 1);
  std::copy_n(text.data(), length, field);
  field[length] = 0;
}

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c; }

// Case-insensitive search; only ASCII letters fold, so Chinese text compares
// exactly.
bool ContainsFolded(const std::u16string& haystack, const std::u16string& needle) {
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                        [](char16_t a, char16_t b) { return FoldAscii(a) == FoldAscii(b); });
  return it != haystack.end();
}

bool EqualsFolded(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// A trusted verdict leaves level 0 alone and otherwise gives 0 if the description or marker
// contains kSystemMarker, else 1. The old level matters only there: a malicious verdict gives 6
// and any other code 3, even if the level was 6 before.
int32_t VerdictToLevel(int32_t level, const SMART_QUERY_RESULT& result) {
  switch (result.verdict) {
    case kVerdictTrusted: {
      if (level == 0) return 0;
      const std::u16string marker(kSystemMarker);
      if (ContainsFolded(FieldText(result.description), marker) ||
          ContainsFolded(FieldText(result.marker), marker))
        return 0;
      return 1;
    }
    case kVerdictMalicious:
      return 6;
    default:
      return 3;
  }
}

std::string CloudResultMd5(const SMART_QUERY_RESULT& result) {
  return platform::Utf16ToGbk(FieldText(result.md5));
}

std::string CloudResultDescription(const SMART_QUERY_RESULT& result) {
  return platform::Utf16ToGbk(FieldText(result.description));
}

bool CloudResultMatches(const char* md5Text, const SMART_QUERY_RESULT& result) {
  // Empty digests are refused on both sides; otherwise a file without a digest would match a
  // result without one.
  if (!md5Text || !*md5Text) return false;
  const std::string digest = CloudResultMd5(result);
  return !digest.empty() && EqualsFolded(digest, md5Text);
}

// Changes the item only if the digests match. An empty cloud description keeps the existing text,
// but the level is still updated.
int ApplyCloudResult(HIJACK_INFO* item, const char* md5Text, const SMART_QUERY_RESULT& result) {
  if (!item || !CloudResultMatches(md5Text, result)) return 0;
  const std::string description = CloudResultDescription(result);
  if (!description.empty()) SetText(item->description, description);
  item->level = VerdictToLevel(item->level, result);
  return 1;
}

const char* DetailMd5Text(const HIJACK_INFO* item, int line) {
  if (!item || line < 0 || line >= kDetailLineCount) return "";
  const char* text = Text(item->details[line]);
  // A line shorter than the label has no digest; one that is exactly the label yields the empty
  // string at its terminator.
  return std::strlen(text) < kMd5LabelLength ? "" : text + kMd5LabelLength;
}

CCloudQueryBase::CCloudQueryBase() = default;

CCloudQueryBase::~CCloudQueryBase() { Close(); }

// m_open becomes 1 only once a query handle exists. If creation fails, the library is unloaded
// again, so a later Open starts afresh.
uint32_t CCloudQueryBase::Open() {
  if (m_open) return 1;
  if (!m_cloud.Load()) return 0;
  if (m_cloud.Create()) {
    m_cloud.SetNetTimeout(kCloudNetTimeoutMs);
    m_open = 1;
  } else {
    m_cloud.Release();
  }
  return m_open;
}

// Entries queued but not yet posted are lost here, so flush first.
void CCloudQueryBase::Close() {
  m_cloud.Release();
  m_open = 0;
  m_pending = 0;
}

void CCloudQueryBase::ResetBatch() {
  m_cursor = 0;
  m_pending = 0;
  m_batchSize = kCloudBatchSize;
}

// Says what the caller must do next; it neither posts nor resets m_pending. With 3 entries waiting
// in a larger batch, another path gives kDone, while a null path gives kPostDue. A null path with
// nothing waiting gives kDone.
CCloudQueryBase::Queued CCloudQueryBase::QueueEntry(const char* path, const char* md5Text,
                                                    uint32_t size) {
  if (!m_open) return Queued::kRefused;
  // Only a flush (no path at all) posts a part batch. A file whose path text
  // is empty has nothing to send, but it is still a file of the scan and must
  // not post the entries queued so far.
  const bool hasPath = path != nullptr;
  if (hasPath && *path && md5Text && *md5Text && size != 0) {
    SMART_QUERY_ENTRY entry;
    std::memset(&entry, 0, sizeof entry);
    PutField(entry.md5, platform::GbkToUtf16(md5Text));
    PutField(entry.path, platform::GbkToUtf16(path));
    entry.size = size;
    // A refused entry is not counted, so m_pending matches what the library accepted.
    if (!m_cloud.AddEntry(entry)) return Queued::kRefused;
    ++m_pending;
  }
  if (m_pending < m_batchSize && (hasPath || m_pending == 0)) return Queued::kDone;
  return Queued::kPostDue;
}

}  // namespace talvor
