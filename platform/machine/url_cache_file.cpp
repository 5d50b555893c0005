/*
 * Reads the records of an index.dat cache file through libmsiecf, in a forked child, so that a
 * crash or hang in the library does not take the caller down. ParseIndexDat checks the header,
 * loads the library and forks; the child runs ParseIndexDatHere and sends its encoded answer down
 * a pipe. The parent collects that answer until the pipe closes or the time runs out, reaps the
 * child and decodes what came. The library calls go through one table of pointers, which
 * LoadMsiecf has to fill before anything else uses it.
 */
#include "platform/machine/url_cache_file.h"

#include <fcntl.h>
#include <libmsiecf.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/machine/loaded_library.h"

namespace talvor::machine {
namespace {

// libmsiecf reads from a file: the bytes go into an anonymous memory file
// (or a temporary file removed at once), never next to the machine's files.
class ScratchFile {
 public:
  // Either all the bytes are written or m_fd ends as -1. A constructor returns nothing, so callers
  // must ask Ok() before they use Path().
  explicit ScratchFile(const std::string& bytes) {
#ifdef MFD_CLOEXEC
    m_fd = memfd_create("index.dat", MFD_CLOEXEC);
#endif
    // Reached when memfd_create failed or was not available at build time. Once unlinked, the
    // temporary file lives only through its descriptor and disappears when that is closed.
    if (m_fd < 0) {
      const char* tmp = std::getenv("TMPDIR");
      std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/talvor-index-XXXXXX";
      m_fd = mkstemp(pattern.data());
      if (m_fd >= 0) unlink(pattern.c_str());
    }
    if (m_fd < 0) return;
    size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = write(m_fd, bytes.data() + written, bytes.size() - written);
      // A write may take fewer bytes than offered, so the loop carries on from `written`; zero or
      // an error gives the file up.
      if (n <= 0) {
        close(m_fd);
        m_fd = -1;
        return;
      }
      written += static_cast<size_t>(n);
    }
  }
  ~ScratchFile() {
    if (m_fd >= 0) close(m_fd);
  }
  bool Ok() const { return m_fd >= 0; }
  // Names the open descriptor, since the file has no lasting name of its own. Opening this path
  // starts at offset zero, although the writes left m_fd at the end. It works only in this process
  // and while the object lives.
  std::string Path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

 private:
  int m_fd = -1;
};

// libmsiecf is loaded when the first cache file is read rather than linked:
// most runs read none, and the library with the one it links would cost
// every start. Loaded in the process that forks the reader, never in the
// forked child.
#define TALVOR_MSIECF_CALLS(X)                                                                   \
  X(error_free) X(error_sprint) X(file_close) X(file_free) X(file_get_cache_directory_name)      \
  X(file_get_item_by_index) X(file_get_number_of_items) X(file_initialize) X(file_open)          \
  X(get_access_flags_read) X(item_free) X(item_get_type) X(url_get_cache_directory_index)        \
  X(url_get_filename) X(url_get_filename_size) X(url_get_location) X(url_get_location_size)      \
  X(url_get_primary_time) X(url_get_secondary_time) X(url_get_type)

// One pointer for each name in the list, typed from the library's own header. decltype does not
// evaluate its operand, so no link to the library results. A call added to the list gets both its
// field here and its lookup in LoadMsiecf.
struct MsiecfCalls {
#define TALVOR_MSIECF_POINTER(name) decltype(&libmsiecf_##name) name = nullptr;
  TALVOR_MSIECF_CALLS(TALVOR_MSIECF_POINTER)
#undef TALVOR_MSIECF_POINTER
};

// Written only inside LoadMsiecf's call_once. A forked child inherits the filled table.
MsiecfCalls g_msiecf;

// True once the calls are resolved; `error` says why not.
bool LoadMsiecf(std::string* error) {
  // The outcome is kept for the life of the process: a failed load is not tried again, and later
  // callers get the same failure text.
  static std::once_flag once;
  static bool loaded = false;
  static std::string failure;
  std::call_once(once, [] {
    void* library = LoadLibraryFile(TALVOR_MSIECF_LIBRARY, &failure);
    if (!library) return;
    bool all = true;
// `all` stands behind the call, so a missing entry does not stop the remaining names from being
// looked up.
#define TALVOR_MSIECF_RESOLVE(name) all = ResolveEntry(library, "libmsiecf_" #name, &g_msiecf.name) && all;
    TALVOR_MSIECF_CALLS(TALVOR_MSIECF_RESOLVE)
#undef TALVOR_MSIECF_RESOLVE
    if (!all) {
      failure = "cannot use " TALVOR_MSIECF_LIBRARY ": a libmsiecf call is missing";
      return;
    }
    loaded = true;
  });
  if (!loaded && error) *error = failure;
  return loaded;
}

// Call only after LoadMsiecf returned true; until then the pointers may be null.
const MsiecfCalls& Msi() { return g_msiecf; }

// Appends the library's message to `fallback` and frees the error, so the caller has nothing to
// release. With no error set, the result is `fallback` alone.
std::string ErrorText(libmsiecf_error_t** error, const char* fallback) {
  std::string text = fallback;
  if (*error) {
    char buffer[512] = {0};
    if (Msi().error_sprint(*error, buffer, sizeof buffer) > 0) text += std::string(": ") + buffer;
    Msi().error_free(error);
  }
  return text;
}

// A text of the record through one of libmsiecf's size and copy pairs; empty
// when the record has none.
template <typename SizeFn, typename CopyFn>
std::string RecordText(libmsiecf_item_t* item, SizeFn sizeOf, CopyFn copy) {
  // The size is asked first and the buffer made to fit. The text is then cut at its first zero
  // byte, so a terminator counted in the size does not stay in the result.
  size_t size = 0;
  if (sizeOf(item, &size, nullptr) != 1 || size == 0) return std::string();
  std::string text(size, '\0');
  if (copy(item, reinterpret_cast<char*>(text.data()), size, nullptr) != 1) return std::string();
  const size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);
  return text;
}

// Types not listed become kOther, which Decode also uses as the highest kind it accepts.
IndexDatKind KindOf(int urlType) {
  switch (urlType) {
    case LIBMSIECF_URL_ITEM_TYPE_CACHE: return IndexDatKind::kCachedFile;
    case LIBMSIECF_URL_ITEM_TYPE_COOKIE: return IndexDatKind::kCookie;
    case LIBMSIECF_URL_ITEM_TYPE_HISTORY: return IndexDatKind::kHistory;
    case LIBMSIECF_URL_ITEM_TYPE_HISTORY_DAILY: return IndexDatKind::kDailyHistory;
    case LIBMSIECF_URL_ITEM_TYPE_HISTORY_WEEKLY: return IndexDatKind::kWeeklyHistory;
    default: return IndexDatKind::kOther;
  }
}

// Lets ParseIndexDatHere return early from any step: a file that was initialized but did not open
// is only freed, an open one is closed first. `open` must be set only after file_open succeeded.
struct OpenedFile {
  libmsiecf_file_t* file = nullptr;
  bool open = false;
  ~OpenedFile() {
    if (open) Msi().file_close(file, nullptr);
    if (file) Msi().file_free(&file, nullptr);
  }
};

// Wine's WinINet writes the same layout as Internet Explorer 5 under a
// signature of its own; libmsiecf knows only Internet Explorer's, which the
// copy read here gets instead.
const char kWineSignature[] = "WINE URLCache Ver 0.2012001";
const char kExplorerSignature[] = "Client UrlCache MMF Ver 5.2";
static_assert(sizeof kWineSignature == sizeof kExplorerSignature, "the signatures fill the same field");

// sizeof counts the terminating zero, so 28 bytes are compared and a longer signature with the
// same beginning does not match. The replacement has the same length, which keeps every offset in
// the file valid. Bytes shorter than the signature come back unchanged.
std::string AsExplorerFile(const std::string& bytes) {
  if (bytes.compare(0, sizeof kWineSignature, kWineSignature, sizeof kWineSignature) != 0) return bytes;
  std::string copy = bytes;
  copy.replace(0, sizeof kExplorerSignature, kExplorerSignature, sizeof kExplorerSignature);
  return copy;
}

// Little-endian; the caller must make sure that four bytes exist at `at`.
uint32_t HeaderWord(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// The header's counts must fit the file before libmsiecf sizes its tables by
// them: a file that declares millions of cache folders or more blocks than
// it holds would have it allocate gigabytes. Empty when the header is sound.
std::string HeaderFault(const std::string& bytes) {
  // End of the last word read below, the one at 0x48.
  constexpr size_t kHeaderWords = 0x4C;
  constexpr uint32_t kDataStart = 0x4000, kBlockSize = 0x80, kMostCacheFolders = 32;
  if (bytes.size() < kHeaderWords) return "the file is shorter than a cache file's header";
  const uint32_t declaredSize = HeaderWord(bytes, 0x1C);
  // The lower bound also keeps the subtraction in the block check from wrapping. A declared size
  // of 0x8000 leaves 0x4000 bytes of data, room for 128 blocks of 0x80.
  if (declaredSize > bytes.size() || declaredSize < kDataStart) return "the header declares another file size";
  if (HeaderWord(bytes, 0x20) >= declaredSize) return "the header's hash table lies outside the file";
  if (HeaderWord(bytes, 0x24) > (declaredSize - kDataStart) / kBlockSize) return "the header declares more blocks than the file holds";
  if (HeaderWord(bytes, 0x48) > kMostCacheFolders) return "the header declares too many cache folders";
  return std::string();
}

}  // namespace

// Reads in the calling process and without a time limit. When an item fails, the records read
// before it stay in `*records`, and the child passes them on.
bool ParseIndexDatHere(const std::string& bytes, std::vector<IndexDatRecord>* records, std::string* error) {
  records->clear();
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const std::string fault = HeaderFault(bytes);
  if (!fault.empty()) return fail(fault);
  std::string unloaded;
  if (!LoadMsiecf(&unloaded)) return fail(unloaded);
  // Declared before `opened`, so it is destroyed after it and the descriptor outlives the
  // library's use of the file.
  ScratchFile scratch(AsExplorerFile(bytes));
  if (!scratch.Ok()) return fail("no room to read the cache file");
  libmsiecf_error_t* libError = nullptr;
  OpenedFile opened;
  if (Msi().file_initialize(&opened.file, &libError) != 1) return fail(ErrorText(&libError, "libmsiecf"));
  if (Msi().file_open(opened.file, scratch.Path().c_str(), Msi().get_access_flags_read(), &libError) != 1)
    return fail(ErrorText(&libError, "not a cache file"));
  opened.open = true;
  int count = 0;
  if (Msi().file_get_number_of_items(opened.file, &count, &libError) != 1)
    return fail(ErrorText(&libError, "unreadable item table"));
  for (int i = 0; i < count; ++i) {
    libmsiecf_item_t* item = nullptr;
    if (Msi().file_get_item_by_index(opened.file, i, &item, &libError) != 1)
      return fail(ErrorText(&libError, "unreadable item"));
    uint8_t itemType = 0;
    if (Msi().item_get_type(item, &itemType, nullptr) == 1 && itemType == LIBMSIECF_ITEM_TYPE_URL) {
      IndexDatRecord record;
      uint8_t urlType = 0;
      if (Msi().url_get_type(item, &urlType, nullptr) == 1) record.kind = KindOf(urlType);
      record.location = RecordText(item, Msi().url_get_location_size, Msi().url_get_location);
      const std::string fileName = RecordText(item, Msi().url_get_filename_size, Msi().url_get_filename);
      uint8_t directory = 0xFF;
      // With a folder the result looks like ABCD1234\a[1].gif. Without a usable folder index or
      // folder name the bare file name is kept, and a record without a file name gets an empty
      // localFile.
      if (!fileName.empty() && Msi().url_get_cache_directory_index(item, &directory, nullptr) == 1) {
        char folder[16] = {0};
        if (Msi().file_get_cache_directory_name(opened.file, directory, folder, sizeof folder, nullptr) == 1)
          record.localFile = std::string(folder) + "\\" + fileName;
        else
          record.localFile = fileName;
      } else {
        record.localFile = fileName;
      }
      // The results are not checked: a time that cannot be read does not cost the record.
      Msi().url_get_primary_time(item, &record.primaryTime, nullptr);
      Msi().url_get_secondary_time(item, &record.secondaryTime, nullptr);
      records->push_back(std::move(record));
    }
    Msi().item_free(&item, nullptr);
  }
  return true;
}

namespace {

// The child's answer on its pipe: a count of records, each record's fields,
// then the result and the error text.
void PutWord(std::string* out, uint64_t value, int bytes) {
  // Lowest byte first: 300 in four bytes is 2C 01 00 00.
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}
void PutText(std::string* out, const std::string& text) {
  PutWord(out, text.size(), 4);
  *out += text;
}

// Reads what PutWord and PutText wrote. m_at does not pass the end of the data, so the subtraction
// that gives the remaining bytes cannot wrap. It holds a reference, so the string must outlive the
// reader.
class Reader {
 public:
  explicit Reader(const std::string& data) : m_data(data) {}
  bool Word(uint64_t* value, int bytes) {
    if (m_data.size() - m_at < static_cast<size_t>(bytes)) return false;
    *value = 0;
    for (int i = 0; i < bytes; ++i) *value |= static_cast<uint64_t>(static_cast<unsigned char>(m_data[m_at + i])) << (8 * i);
    m_at += static_cast<size_t>(bytes);
    return true;
  }
  bool Text(std::string* text) {
    uint64_t size = 0;
    if (!Word(&size, 4) || m_data.size() - m_at < size) return false;
    *text = m_data.substr(m_at, size);
    m_at += size;
    return true;
  }

 private:
  const std::string& m_data;
  size_t m_at = 0;
};

// Decode repeats this order and these widths, so change both together. A record takes 25 bytes
// plus its two texts.
std::string Encode(bool ok, const std::vector<IndexDatRecord>& records, const std::string& error) {
  std::string out;
  PutWord(&out, records.size(), 4);
  for (const IndexDatRecord& record : records) {
    PutWord(&out, static_cast<uint64_t>(record.kind), 1);
    PutWord(&out, record.primaryTime, 8);
    PutWord(&out, record.secondaryTime, 8);
    PutText(&out, record.location);
    PutText(&out, record.localFile);
  }
  PutWord(&out, ok ? 1 : 0, 1);
  PutText(&out, error);
  return out;
}

// 1: read, 0: the child could not read the file (records before the damage
// kept), -1: the answer itself is damaged.
int Decode(const std::string& data, std::vector<IndexDatRecord>* records, std::string* error) {
  // The count reserves nothing in advance; each record must really be there. An empty answer, from
  // a child that died before writing, fails at the first word. Records decoded before a -1 stay in
  // `*records`, and ParseIndexDat clears them.
  Reader in(data);
  uint64_t count = 0, ok = 0;
  if (!in.Word(&count, 4)) return -1;
  for (uint64_t i = 0; i < count; ++i) {
    IndexDatRecord record;
    uint64_t kind = 0;
    // A kind numbered above kOther would make the whole answer count as damaged.
    if (!in.Word(&kind, 1) || kind > static_cast<uint64_t>(IndexDatKind::kOther) ||
        !in.Word(&record.primaryTime, 8) || !in.Word(&record.secondaryTime, 8) || !in.Text(&record.location) ||
        !in.Text(&record.localFile))
      return -1;
    record.kind = static_cast<IndexDatKind>(kind);
    records->push_back(std::move(record));
  }
  std::string why;
  if (!in.Word(&ok, 1) || !in.Text(&why)) return -1;
  if (error) *error = why;
  return ok == 1 ? 1 : 0;
}

// Monotonic, so setting the system clock does not move a deadline.
int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

bool ParseIndexDat(const std::string& bytes, std::vector<IndexDatRecord>* records, std::string* error,
                   unsigned timeoutSeconds) {
  records->clear();
  auto fail = [&](const std::string& why) {
    records->clear();
    if (error) *error = why;
    return false;
  };
  // Checked before the fork, so a file with a bad header costs no process.
  const std::string fault = HeaderFault(bytes);
  if (!fault.empty()) return fail(fault);
  // Loaded here, before the fork: the child must not run the loader.
  std::string unloaded;
  if (!LoadMsiecf(&unloaded)) return fail(unloaded);
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return fail("no pipe to read the cache file");
  const pid_t child = fork();
  if (child < 0) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return fail("no process to read the cache file");
  }
  if (child == 0) {
    close(pipeEnds[0]);
    std::vector<IndexDatRecord> found;
    std::string why;
    const bool ok = ParseIndexDatHere(bytes, &found, &why);
    const std::string answer = Encode(ok, found, why);
    size_t written = 0;
    while (written < answer.size()) {
      const ssize_t n = write(pipeEnds[1], answer.data() + written, answer.size() - written);
      // The answer then arrives cut short, which Decode notices on the other side.
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    // Not exit: the child must not run the parent's exit handlers and static destructors or flush
    // its copies of the parent's buffered output.
    _exit(0);
  }
  // The parent's copy of the write end has to go, or read would not see the end of the pipe after
  // the child exits and each call would last until the deadline.
  close(pipeEnds[1]);
  std::string answer;
  const int64_t deadline = NowMs() + static_cast<int64_t>(timeoutSeconds) * 1000;
  bool finished = false, late = false;
  char piece[65536];
  // The pipe is drained while the child still runs. Waiting for the child first would block both
  // sides once an answer overfills the pipe.
  while (!finished) {
    // Worked out anew each round, so neither signals nor an answer that trickles in extend the
    // limit: 4 seconds into a limit of 10, poll waits at most 6000 ms.
    const int64_t left = deadline - NowMs();
    if (left <= 0) {
      late = true;
      break;
    }
    pollfd waiting{pipeEnds[0], POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      // Zero means that the time ran out; a negative value is a poll error and gets the general
      // failure text.
      late = ready == 0;
      break;
    }
    const ssize_t n = read(pipeEnds[0], piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes mean that the child closed its end, normally by exiting. A read error ends the
    // loop as well, and Decode then judges what has arrived.
    if (n <= 0) finished = true;
    else answer.append(piece, static_cast<size_t>(n));
  }
  close(pipeEnds[0]);
  // Must come before waitpid, which would otherwise wait for as long as the child keeps running.
  if (!finished) kill(child, SIGKILL);
  // Reaps the child so that no zombie stays behind, and tries again when a signal interrupts the
  // wait.
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (late) return fail("the cache file took longer than " + std::to_string(timeoutSeconds) + " seconds to read");
  if (!finished) return fail("reading the cache file failed");
  std::string why;
  const int read = Decode(answer, records, &why);
  if (read < 0) return fail("reading the cache file failed");
  // Unlike the failures above, this one does not go through `fail`, so the records read before the
  // damage stay with the caller although the result is false.
  if (read == 0 && error) *error = why.empty() ? "the cache file could not be read" : why;
  return read == 1;
}

}  // namespace talvor::machine
