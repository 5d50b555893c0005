#include "platform/machine/url_cache_file.h"

#include <fcntl.h>
#include <libmsiecf.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace talvor::machine {
namespace {

// libmsiecf reads from a file: the bytes go into an anonymous memory file
// (or a temporary file removed at once), never next to the machine's files.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& bytes) {
#ifdef MFD_CLOEXEC
    m_fd = memfd_create("index.dat", MFD_CLOEXEC);
#endif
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
  std::string Path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

 private:
  int m_fd = -1;
};

std::string ErrorText(libmsiecf_error_t** error, const char* fallback) {
  std::string text = fallback;
  if (*error) {
    char buffer[512] = {0};
    if (libmsiecf_error_sprint(*error, buffer, sizeof buffer) > 0) text += std::string(": ") + buffer;
    libmsiecf_error_free(error);
  }
  return text;
}

// A text of the record through one of libmsiecf's size and copy pairs; empty
// when the record has none.
template <typename SizeFn, typename CopyFn>
std::string RecordText(libmsiecf_item_t* item, SizeFn sizeOf, CopyFn copy) {
  size_t size = 0;
  if (sizeOf(item, &size, nullptr) != 1 || size == 0) return std::string();
  std::string text(size, '\0');
  if (copy(item, reinterpret_cast<char*>(text.data()), size, nullptr) != 1) return std::string();
  const size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);
  return text;
}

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

struct OpenedFile {
  libmsiecf_file_t* file = nullptr;
  bool open = false;
  ~OpenedFile() {
    if (open) libmsiecf_file_close(file, nullptr);
    if (file) libmsiecf_file_free(&file, nullptr);
  }
};

// Wine's WinINet writes the same layout as Internet Explorer 5 under a
// signature of its own; libmsiecf knows only Internet Explorer's, which the
// copy read here gets instead.
const char kWineSignature[] = "WINE URLCache Ver 0.2012001";
const char kExplorerSignature[] = "Client UrlCache MMF Ver 5.2";
static_assert(sizeof kWineSignature == sizeof kExplorerSignature, "the signatures fill the same field");

std::string AsExplorerFile(const std::string& bytes) {
  if (bytes.compare(0, sizeof kWineSignature, kWineSignature, sizeof kWineSignature) != 0) return bytes;
  std::string copy = bytes;
  copy.replace(0, sizeof kExplorerSignature, kExplorerSignature, sizeof kExplorerSignature);
  return copy;
}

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
  constexpr size_t kHeaderWords = 0x4C;
  constexpr uint32_t kDataStart = 0x4000, kBlockSize = 0x80, kMostCacheFolders = 32;
  if (bytes.size() < kHeaderWords) return "the file is shorter than a cache file's header";
  const uint32_t declaredSize = HeaderWord(bytes, 0x1C);
  if (declaredSize > bytes.size() || declaredSize < kDataStart) return "the header declares another file size";
  if (HeaderWord(bytes, 0x20) >= declaredSize) return "the header's hash table lies outside the file";
  if (HeaderWord(bytes, 0x24) > (declaredSize - kDataStart) / kBlockSize) return "the header declares more blocks than the file holds";
  if (HeaderWord(bytes, 0x48) > kMostCacheFolders) return "the header declares too many cache folders";
  return std::string();
}

}  // namespace

bool ParseIndexDat(const std::string& bytes, std::vector<IndexDatRecord>* records, std::string* error) {
  records->clear();
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const std::string fault = HeaderFault(bytes);
  if (!fault.empty()) return fail(fault);
  ScratchFile scratch(AsExplorerFile(bytes));
  if (!scratch.Ok()) return fail("no room to read the cache file");
  libmsiecf_error_t* libError = nullptr;
  OpenedFile opened;
  if (libmsiecf_file_initialize(&opened.file, &libError) != 1) return fail(ErrorText(&libError, "libmsiecf"));
  if (libmsiecf_file_open(opened.file, scratch.Path().c_str(), libmsiecf_get_access_flags_read(), &libError) != 1)
    return fail(ErrorText(&libError, "not a cache file"));
  opened.open = true;
  int count = 0;
  if (libmsiecf_file_get_number_of_items(opened.file, &count, &libError) != 1)
    return fail(ErrorText(&libError, "unreadable item table"));
  for (int i = 0; i < count; ++i) {
    libmsiecf_item_t* item = nullptr;
    if (libmsiecf_file_get_item_by_index(opened.file, i, &item, &libError) != 1)
      return fail(ErrorText(&libError, "unreadable item"));
    uint8_t itemType = 0;
    if (libmsiecf_item_get_type(item, &itemType, nullptr) == 1 && itemType == LIBMSIECF_ITEM_TYPE_URL) {
      IndexDatRecord record;
      uint8_t urlType = 0;
      if (libmsiecf_url_get_type(item, &urlType, nullptr) == 1) record.kind = KindOf(urlType);
      record.location = RecordText(item, libmsiecf_url_get_location_size, libmsiecf_url_get_location);
      const std::string fileName = RecordText(item, libmsiecf_url_get_filename_size, libmsiecf_url_get_filename);
      uint8_t directory = 0xFF;
      if (!fileName.empty() && libmsiecf_url_get_cache_directory_index(item, &directory, nullptr) == 1) {
        char folder[16] = {0};
        if (libmsiecf_file_get_cache_directory_name(opened.file, directory, folder, sizeof folder, nullptr) == 1)
          record.localFile = std::string(folder) + "\\" + fileName;
        else
          record.localFile = fileName;
      } else {
        record.localFile = fileName;
      }
      libmsiecf_url_get_primary_time(item, &record.primaryTime, nullptr);
      libmsiecf_url_get_secondary_time(item, &record.secondaryTime, nullptr);
      records->push_back(std::move(record));
    }
    libmsiecf_item_free(&item, nullptr);
  }
  return true;
}

}  // namespace talvor::machine
