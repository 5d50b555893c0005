// Cloud rating of scanned files: the machinery every scanning module shares
// to ask the cloud query library about its files by MD5.
//
// A module's lookup object derives from CCloudQuery (or CCloudQueryOf<Record>
// for a listing with its own record type) and supplies MatchResult, the test
// that ties one result to one of its items. Calling order in a module whose
// query mode is QUERY_CLOUD or QUERY_BOTH:
//
//   Open();  ResetBatch();                 // cursor 0, pending 0, batch 100
//   for each item with a file:  Add(items, path, md5Text, size);
//   Flush(items);  Close();
//
// Whether Open succeeded need not be tested: Add answers 0 and Close does
// nothing on a closed query. Add posts every m_batchSize accepted entries; the
// results of a post arrive during that Add and are handed to MatchResult of
// the item they belong to, searching the item list (null slots allowed) from
// the cursor with wrap-around so that several items with the same digest each
// receive one result in turn.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "online/cloud_interface.h"
#include "engine/settings.h"
#include "engine/vocabulary.h"
#include "online/cloud_lib.h"
#include "talvor/talvor.h"

namespace talvor {

constexpr uint32_t kCloudBatchSize = 100;

// Verdict codes of SMART_QUERY_RESULT that the engine tells apart.
constexpr uint32_t kVerdictUnknown = 0;
constexpr uint32_t kVerdictTrusted = 1;
constexpr uint32_t kVerdictMalicious = 7;

// The text that marks a file of the operating system in a result.
inline constexpr char16_t kSystemMarker[] = u"Windows操作系统";

// The level an item gets from a verdict: 0 -> 3; 1 -> 0 when the item was at
// 0 or the result's description or marker text holds kSystemMarker (any
// case), else 1; 2 to 6 -> 3; 7 -> 6; 8 and above -> 3.
int32_t VerdictToLevel(int32_t level, const SMART_QUERY_RESULT& result);

// The result's texts in the engine's code page (each read no further than
// its field, whether terminated or not).
std::string CloudResultMd5(const SMART_QUERY_RESULT& result);
std::string CloudResultDescription(const SMART_QUERY_RESULT& result);

// True when the result's digest equals `md5Text`, ignoring case. An empty
// digest on either side never matches.
bool CloudResultMatches(const char* md5Text, const SMART_QUERY_RESULT& result);

// The usual MatchResult on an item record: when the digests match, a
// non-empty result description becomes the item's description and the level
// becomes VerdictToLevel(level, result); 1 then, else 0.
int ApplyCloudResult(HIJACK_INFO* item, const char* md5Text, const SMART_QUERY_RESULT& result);

// The digest text of a "MD5值:%s" detail line: the text after its
// kMd5LabelLength-byte label (empty when the line is shorter).
const char* DetailMd5Text(const HIJACK_INFO* item, int line);

// The part of the query that does not depend on the item type.
class CCloudQueryBase {
 public:
  CCloudQueryBase();
  CCloudQueryBase(const CCloudQueryBase&) = delete;
  CCloudQueryBase& operator=(const CCloudQueryBase&) = delete;
  // Closes an open query and releases the library.
  virtual ~CCloudQueryBase();

  // Opens the library and a query; returns the open flag (1 at once when
  // already open).
  uint32_t Open();
  // Closes the query and releases the library.
  void Close();
  // Cursor 0, pending 0, batch kCloudBatchSize: what a module sets after Open.
  void ResetBatch();

  uint32_t IsOpen() const { return m_open; }
  uint32_t Pending() const { return m_pending; }
  int32_t Cursor() const { return m_cursor; }

 protected:
  enum class Queued { kRefused, kDone, kPostDue };
  // Steps before a post: offers the file when it has a path, a digest and a
  // size, and says whether a post is due now.
  Queued QueueEntry(const char* path, const char* md5Text, uint32_t size);

  CCloudLib m_cloud;
  uint32_t m_open = 0;
  uint32_t m_batchSize = kCloudBatchSize;
  uint32_t m_pending = 0;
  int32_t m_cursor = 0;
};

template <class Item>
class CCloudQueryOf : public CCloudQueryBase {
 public:
  // Nonzero when the result belongs to `item` (which it then updates).
  virtual int MatchResult(Item* item, const SMART_QUERY_RESULT& result) = 0;

  // Queues one file and posts when the batch is full. 0 when no query is open
  // or the library refused the entry, else 1. A file without path, digest or
  // size is not sent.
  int Add(const std::vector<Item*>& items, const char* path, const char* md5Text, uint32_t size) {
    const Queued queued = QueueEntry(path, md5Text, size);
    if (queued == Queued::kRefused) return 0;
    if (queued == Queued::kDone) return 1;
    if (m_cloud.Post(this)) {
      SMART_QUERY_RESULT result;
      std::memset(&result, 0, sizeof result);
      while (m_cloud.EnumNext(&result)) Dispatch(items, result);
    }
    m_pending = 0;  // a failed post drops its batch
    return 1;
  }

  // Posts what is pending.
  int Flush(const std::vector<Item*>& items) { return Add(items, nullptr, nullptr, 0); }

  // The rating steps of a module's scan over its records, in order: the
  // library when the query mode asks for it; the file facts (`readFileFacts`
  // queues each file with Add while a query is open, which it is when the mode
  // asks for the cloud); the post of what is pending, and the query closed.
  template <class ApplyLibrary, class ReadFileFacts>
  void RateRecords(uint32_t mode, const std::vector<Item*>& records, ApplyLibrary applyLibrary,
                   ReadFileFacts readFileFacts) {
    if (UsesLocalLibrary(mode)) applyLibrary();
    if (UsesCloud(mode)) {
      Open();
      ResetBatch();
    }
    readFileFacts();
    if (IsOpen()) {
      Flush(records);
      Close();
    }
  }

 private:
  // Hands the result to the first item at or after the cursor (wrapping
  // around, null slots skipped) that claims it; the cursor moves behind it.
  void Dispatch(const std::vector<Item*>& items, const SMART_QUERY_RESULT& result) {
    const size_t count = items.size();
    if (count == 0) return;
    if (m_cursor < 0 || static_cast<size_t>(m_cursor) >= count) m_cursor = 0;
    const size_t start = static_cast<size_t>(m_cursor);
    for (size_t visited = 0; visited < count; ++visited) {
      const size_t index = (start + visited) % count;
      Item* item = items[index];
      if (!item) continue;
      if (MatchResult(item, result)) {
        m_cursor = static_cast<int32_t>(index + 1);
        return;
      }
    }
  }
};

// The lookup base of the modules whose items are HIJACK_INFO records.
using CCloudQuery = CCloudQueryOf<HIJACK_INFO>;

}  // namespace talvor
