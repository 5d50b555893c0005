// One registry hive file: read whole into memory once (a dirty hive with its
// transaction logs replayed first) and read from there through the hive
// image, or through hivex where the image declines; the checks that guard
// writes, the backups made before the first write and the atomic commit (the
// changed hive is written to a temporary file beside it, then renamed).
// Every change goes through hivex, opened on the bytes that were read.
#pragma once

#include <hivex.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/file_commit.h"
#include "platform/machine/offline/hive_image.h"
#include "platform/machine/offline/hive_log.h"

namespace talvor::machine::offline {

// Suffix of the copy of a hive made before its first change by Talvor. Made
// once (written to a temporary name, flushed, then linked into place) and
// never overwritten while it reads back as a complete hive, so it always
// holds the hive as it was before Talvor first touched it.
constexpr const char* kHiveBackupSuffix = ".talvor-backup";

// The largest value data hivex writes into a hive; hives of format 1.4 and
// later keep data above 16344 bytes in big-data records, which hivex does not
// write, so there the limit is that size.
constexpr size_t kHivexMaxValueSize = 992000;
constexpr size_t kBigDataThreshold = 16344;

class HiveFile {
 public:
  // Opens `path` (a host path) with the whole hive read into memory. Null with
  // `error` naming the file when it is missing, truncated or not a hive.
  static std::unique_ptr<HiveFile> Open(const std::string& path, std::string* error);
  ~HiveFile();
  HiveFile(const HiveFile&) = delete;
  HiveFile& operator=(const HiveFile&) = delete;

  // hivex's handle for changes: open after PrepareWrite succeeded (and
  // while the image declined); null otherwise.
  hive_h* Handle() const { return m_hive; }
  hive_node_h Root() const { return m_root; }
  // False when the hive could not be read again (after a failed Reload).
  bool Readable() const { return m_root != 0; }

  // Reads of keys and values, by hivex's handles: from the image while it
  // can answer, else (and once the hive was opened for a change) through
  // hivex. False on failure with errno set as hivex sets it. A name or data
  // returned stays valid until the next read of the same kind, and only while
  // the hive still reads from the image (ReadsFromImage): a read the image
  // declines gives the hive to hivex and drops every name and datum the
  // image handed out.
  bool Children(hive_node_h node, std::vector<hive_node_h>* out);
  bool Values(hive_node_h node, std::vector<hive_value_h>* out);
  bool KeyName(hive_node_h node, HiveName* name);
  bool ValueName(hive_value_h value, HiveName* name);
  bool ValueData(hive_value_h value, uint32_t* type, const char** data, size_t* size);
  // The key's last-write time; negative on failure.
  int64_t KeyTimestamp(hive_node_h node);
  // The first subkey or value whose UTF-8 name equals `utf8` up to the case
  // of ASCII letters (0 when there is none), as hivex finds it.
  hive_node_h ChildNamed(hive_node_h node, const char* utf8);
  hive_value_h ValueNamed(hive_node_h node, const char* utf8);
  // A REG_SZ or REG_EXPAND_SZ value as UTF-8 text, up to its first NUL.
  bool ValueText(hive_value_h value, std::string* utf8);
  // A REG_DWORD (or big-endian one) of four bytes; -1 otherwise, as hivex.
  int32_t ValueDword(hive_value_h value);
  // True while reads are answered from the image.
  bool ReadsFromImage() const { return m_image.Loaded(); }
  const std::string& Path() const { return m_path; }
  // Bumped by every change, so that cached key listings know they are stale.
  uint64_t Generation() const { return m_generation; }

  // Why the hive may be read but never written (empty when it may be): the
  // transaction logs beside it hold changes that are not in the hive file
  // (Windows would replay them at the next boot), or the file is truncated.
  const std::string& WriteRefusal() const { return m_writeRefusal; }
  // What a user should know about how the hive was read (recovered from its
  // logs, logs damaged, a dirty hive written as --force-dirty asks); one
  // message each.
  const std::vector<std::string>& Notes() const { return m_notes; }
  // True when the hive is read from its file with the logs replayed over it:
  // a write then puts the recovered hive plus the change in place.
  bool Recovered() const { return m_recovered; }

  // Called before a change: refuses a hive with pending logs or a hive file
  // that may not be replaced (read-only, immutable), and makes the backup
  // copies before the first change (of a recovered hive also of its logs).
  // False with `error` set.
  bool PrepareWrite(std::string* error);
  // Writes the changed hive to a new temporary file beside it, flushed; the
  // caller renames it into place (CommitStaged) and then calls Committed().
  // A recovered or dirty hive is written clean, numbered above every log
  // beside it, so that Windows replays none of them over it.
  bool Stage(StagedFile* out, std::string* error);
  void Committed();
  // Notes a change made in memory (before the commit).
  void Touch() { ++m_generation; }
  // Drops changes made in memory by reading the file again.
  bool Reload(std::string* error);
  // True when the file on disk is no longer the one loaded or last written
  // (another process replaced or changed it).
  bool ChangedOnDisk() const { return StampOf(m_path) != m_stamp; }
  // The largest value data this hive takes.
  size_t MaxValueSize() const;

 private:
  HiveFile() = default;
  void CheckLogs(uint32_t secondary);
  void CheckDirty(uint32_t primary, uint32_t secondary);
  // Reads the hive with its logs (replayed when there is something to
  // replay) and builds the image over it; where the image cannot read it,
  // opens hivex on the recovered image or on the file. False with `error`
  // when neither reads it.
  bool OpenReader(std::string* error);
  // Opens hivex on the bytes the image reads (the image is then dropped).
  bool OpenHivexOnImage(std::string* error);
  // Called where the image declined: hivex answers for the hive from now on.
  bool Decline();
  void DropImage();

  // The hive's bytes in memory: a private anonymous mapping (or the
  // recovered image), never the file mapped, so that a file truncated by
  // another process cannot fault a read.
  struct Bytes {
    char* data = nullptr;
    size_t size = 0;
    size_t mapped = 0;    // length of the mapping; 0 for `owned`
    std::string owned;
    ~Bytes() { Clear(); }
    void Clear();
    bool ReadFile(const std::string& path);
    void Take(std::string bytes);
  };
  bool SealStaged(const std::string& path, std::string* why);

  std::string m_path;
  hive_h* m_hive = nullptr;
  hive_node_h m_root = 0;
  Bytes m_bytes;
  HiveImage m_image;
  bool m_hivexFailed = false;  // hivex could not open the bytes the image reads
  std::string m_nameScratch, m_dataScratch;
  int m_flags = HIVEX_OPEN_WRITE;
  uint64_t m_generation = 0;
  std::string m_writeRefusal;
  bool m_backupChecked = false;
  FileStamp m_stamp;
  uint32_t m_minorVersion = 0;
  std::vector<std::string> m_notes;
  bool m_recovered = false;
  bool m_dirtyWrite = false;     // a dirty hive written as it was read (--force-dirty)
  bool m_wholeBackup = false;    // the backup check does not need the base block's checksum
  ReplayResult m_replay;
};

// Reads the primary and secondary sequence numbers of a regf base block.
// False when `header` is not one.
bool ReadSequenceNumbers(const std::string& header, uint32_t* primary, uint32_t* secondary);

// True when `path` is a regular file (not a link) that reads back as a whole
// hive: a regf base block with a valid checksum and every hive bin it counts.
bool IsCompleteHiveFile(const std::string& path);

}  // namespace talvor::machine::offline
