/*
 * Turns path and command-line text from the machine into a form that can be opened and compared,
 * and supplies the byte-string helpers for that. Folder ids are resolved through the platform's
 * system and registry calls, kept in process-wide caches that a platform change empties, and fed
 * into placeholder expansion. Splitting a command line expands it first and then searches for the
 * program; comparison and the numbered transforms build on that split. Text is handled as GBK
 * bytes, so lower-casing and backslash searches step over double-byte characters.
 */
#include "system/paths.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/codepage.h"
#include "platform/platform.h"
#include "system/special_folders.h"

namespace talvor {
namespace {

using platform::Get;

const char kCurrentVersionKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";

// Ids 256..263 are computed once per machine.
struct FolderCache {
  bool known[8] = {};
  std::string value[8];
};
FolderCache& Cache() {
  static FolderCache cache;
  return cache;
}

// The three texts are filled together and share one flag. While it is false they may still hold
// the previous machine's folders.
struct SystemFolders {
  bool prepared = false;
  std::string windows, system, programFiles;
};
SystemFolders& LowerFolders() {
  static SystemFolders folders;
  return folders;
}

// After the platform changes, every fact of the old machine is stale.
void OnPlatformInstalled() {
  ResetFolderCache();
  LowerFolders().prepared = false;
}
// The comma expression makes the registration run as part of initialising this constant.
const bool g_listenerAdded = (platform::AddInstallListener(&OnPlatformInstalled), true);

// Removes the whole run of backslashes, so "C:\a\\" becomes "C:\a". A GBK trail byte equal to a
// backslash stops the loop and is kept.
std::string StripTrailingBackslash(std::string text) {
  while (EndsWithBackslash(text)) text.pop_back();
  return text;
}

// A text value of HKLM\...\CurrentVersion, read directly (no placeholders).
bool ReadCurrentVersionText(const std::string& name, std::string* out) {
  auto& reg = Get().Registry();
  platform::KeyHandle key = 0;
  if (reg.OpenKey(platform::kHkeyLocalMachine, kCurrentVersionKey, platform::kKeyRead, &key) !=
      platform::kErrorSuccess)
    return false;
  uint32_t type = 0;
  std::string data;
  const long rc = reg.QueryValue(key, name, &type, &data);
  reg.CloseKey(key);
  if (rc != platform::kErrorSuccess) return false;
  if (type != platform::kRegSz && type != platform::kRegExpandSz) return false;
  // Registry text can carry its terminator in the data. It is cut off before expansion so that it
  // does not end up inside a path.
  const size_t nul = data.find('\0');
  if (nul != std::string::npos) data.resize(nul);
  if (type == platform::kRegExpandSz) data = Get().System().ExpandEnvironmentStrings(data);
  *out = data;
  return true;
}

// An id or fact that cannot be resolved gives an empty string, which ExpandPlaceholders takes as a
// reason to leave the placeholder alone. Caching and truncation are left to GetFolder.
std::string ComputeFolder(uint32_t id) {
  auto& sys = Get().System();
  switch (id) {
    case kFolderSystemDrive: {
      const std::string windows = sys.GetWindowsDirectory();
      // "C:\Windows" gives "C:" without a backslash, so "%SystemDrive%\x" expands to "C:\x" with a
      // single one.
      const size_t colon = windows.find(':');
      return colon == std::string::npos ? std::string() : windows.substr(0, colon + 1);
    }
    case kFolderWindows:
      return sys.GetWindowsDirectory();
    case kFolderSystem:
      return sys.GetSystemDirectory();
    case kFolderProgramFiles: {
      std::string value;
      return ReadCurrentVersionText("ProgramFilesDir", &value) ? value : std::string();
    }
    case kFolderCommonFiles: {
      std::string value;
      return ReadCurrentVersionText("CommonFilesDir", &value) ? value : std::string();
    }
    case kFolderUserProfile:
      return sys.ExpandEnvironmentStrings("%UserProfile%");
    case kFolderAllUserProfile:
      return sys.ExpandEnvironmentStrings("%AllUserProfile%");
    case kFolderTemp: {
      std::string temp = sys.GetTempPath();
      // The backslash is dropped so that "%Temp%\x" does not expand to a path with two in a row.
      if (EndsWithBackslash(temp)) temp.pop_back();
      return temp;
    }
    case kFolderCurrent:
      return sys.GetCurrentDirectory();
    case kFolderHostProgram: {
      const std::string path = sys.GetHostExecutablePath();
      const size_t slash = FindLastChar(path, '\\');
      return slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    case kFolderEngine:
      return StripTrailingBackslash(sys.GetEngineFolder());
    default:
      if (id < 256) return SpecialFolderPath(id);
      return std::string();
  }
}

// One placeholder of the expansion table.
struct Placeholder {
  const char* text;
  uint32_t folder;
};
// Rows are applied from top to bottom, so a placeholder inside text inserted by one row can still
// be expanded by a row below it.
const Placeholder kPlaceholders[] = {
    {"%SystemDrive%", kFolderSystemDrive},    {"%WinDir%", kFolderWindows},
    {"%SystemRoot%", kFolderWindows},         {"%WinSystem%", kFolderSystem},
    {"%ProgramFiles%", kFolderProgramFiles},  {"%CommonProgramFiles%", kFolderCommonFiles},
    {"%UserProfile%", kFolderUserProfile},    {"%AllUserProfile%", kFolderAllUserProfile},
    {"%Temp%", kFolderTemp},                  {"%Tmp%", kFolderTemp},
};

// Replaces every exact-case occurrence; the search goes on behind each insert.
int ReplaceAllExact(std::string& text, const std::string& needle, const std::string& replacement) {
  int count = 0;
  size_t pos = 0;
  while ((pos = text.find(needle, pos)) != std::string::npos) {
    text.replace(pos, needle.size(), replacement);
    pos += replacement.size();
    ++count;
  }
  return count;
}

// Such a byte starts a two-byte character whose second byte may equal a backslash or an ASCII
// letter. Code looking for those has to skip the pair as a unit.
bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// The slash and comma count as delimiters so that a switch written straight after the program, as
// in "a.exe/s", still ends the program name.
bool IsCommandDelimiter(char c) { return c == '\0' || c == ' ' || c == '\t' || c == '/' || c == ','; }

// SearchPath with ".exe"; found when the result is not a folder (a result
// whose attributes cannot be read counts as found).
bool SearchProgram(const std::string& candidate, std::string* found) {
  if (candidate.empty()) return false;
  std::string result;
  if (!Get().Files().SearchPath(candidate, ".exe", &result)) return false;
  platform::FileInfo info;
  if (Get().Files().GetInfo(result, &info) == platform::kErrorSuccess &&
      (info.attributes & platform::kFileAttributeDirectory))
    return false;
  *found = result;
  return true;
}

}  // namespace

// The size counts a terminator, as for a C buffer: 260 leaves at most 259 bytes, and both 0 and 1
// leave none. The cut counts bytes, not characters.
void TruncateToBuffer(std::string& text, size_t bufferSize) {
  const size_t max = bufferSize ? bufferSize - 1 : 0;
  if (text.size() > max) text.resize(max);
}

// ---------------------------------------------------------------------------
// Folders

std::string GetFolder(uint32_t id) {
  std::string value;
  // These ids map to slots 0 to 7, so they must stay contiguous and in step with the size of
  // FolderCache. Ids outside the range, the current folder among them, are computed on each call
  // because no slot exists for them.
  if (id >= kFolderSystemDrive && id <= kFolderTemp) {
    FolderCache& cache = Cache();
    const size_t slot = id - kFolderSystemDrive;
    if (!cache.known[slot]) {
      cache.value[slot] = ComputeFolder(id);
      TruncateToBuffer(cache.value[slot]);
      // An empty answer is remembered too, so a failed lookup is not repeated until the cache is
      // reset.
      cache.known[slot] = true;
    }
    return cache.value[slot];
  }
  value = ComputeFolder(id);
  TruncateToBuffer(value);
  return value;
}

void ResetFolderCache() { Cache() = FolderCache(); }

// Refills the shared texts in place. The accessors below return references to these strings, so a
// later call changes what their callers see through a reference they kept.
void PrepareSystemFolders() {
  SystemFolders& folders = LowerFolders();
  auto& sys = Get().System();
  folders.windows = ToLower(sys.GetWindowsDirectory());
  folders.system = ToLower(sys.GetSystemDirectory());
  std::string programFiles;
  folders.programFiles = ProgramFilesFolder(&programFiles) ? ToLower(programFiles) : std::string();
  TruncateToBuffer(folders.windows);
  TruncateToBuffer(folders.system);
  TruncateToBuffer(folders.programFiles);
  folders.prepared = true;
}

// Loads the folders on first use and again after a platform change has cleared the flag. Copy the
// result if it must outlive such a change.
const std::string& LowerWindowsFolder() {
  if (!LowerFolders().prepared) PrepareSystemFolders();
  return LowerFolders().windows;
}
const std::string& LowerSystemFolder() {
  if (!LowerFolders().prepared) PrepareSystemFolders();
  return LowerFolders().system;
}
const std::string& LowerProgramFilesFolder() {
  if (!LowerFolders().prepared) PrepareSystemFolders();
  return LowerFolders().programFiles;
}

bool ProgramFilesFolder(std::string* folder) {
  std::string value;
  // The environment is asked only when the registry gives no text value. An empty registry value
  // counts as an answer and does not fall back. The folder id used for "%ProgramFiles%" has no
  // such fallback.
  if (!ReadCurrentVersionText("ProgramFilesDir", &value) &&
      !Get().System().GetEnvironmentVariable("ProgramFiles", &value))
    return false;
  if (EndsWithBackslash(value)) value.pop_back();
  TruncateToBuffer(value);
  *folder = value;
  return true;
}

bool ProgramFilesFolderWithSlash(std::string* folder) {
  std::string value;
  if (!ProgramFilesFolder(&value)) return false;
  // One byte is reserved for the backslash added next. With a buffer size of 260 the folder keeps
  // at most 258 bytes and the result at most 259.
  TruncateToBuffer(value, kPathBufferSize - 1);
  *folder = value + "\\";
  return true;
}

std::string ModuleFolder(const std::string& moduleFileName) {
  const size_t slash = FindLastChar(moduleFileName, '\\');
  // The backslash is kept so that a file name can be appended directly: "C:\a\b.dll" gives
  // "C:\a\". A name without a folder gives an empty string.
  std::string folder = slash == std::string::npos ? std::string() : moduleFileName.substr(0, slash + 1);
  TruncateToBuffer(folder);
  return folder;
}

std::string EngineFilePath(const std::string& name) {
  // No separator is inserted, so the engine folder has to bring its own trailing backslash.
  // GetFolder strips it from the same folder, so the two are not interchangeable here.
  std::string path = Get().System().GetEngineFolder() + name;
  TruncateToBuffer(path);
  return path;
}

// ---------------------------------------------------------------------------
// Placeholders

void ExpandPlaceholders(std::string& text) {
  if (text.find('%') == std::string::npos) return;
  for (const Placeholder& ph : kPlaceholders) {
    // Checked before GetFolder so that a folder which may need a registry read is resolved only
    // when its placeholder occurs.
    if (FindNoCase(text, ph.text) == std::string::npos) continue;
    const std::string folder = GetFolder(ph.folder);
    // An unknown folder leaves its placeholder as written rather than
    // turning the path into one relative to the drive root.
    if (folder.empty()) continue;
    ReplaceAllNoCase(text, ph.text, folder);
    TruncateToBuffer(text);
  }
}

std::string ExpandedCopy(const std::string& text) {
  std::string copy = text;
  TruncateToBuffer(copy);
  ExpandPlaceholders(copy);
  return copy;
}

void ExpandLibraryPath(std::string& text) {
  // At most one of the three kinds is replaced, because the first that occurs ends the chain: in
  // "%System%\a;%Window%\b" the second stays as written. Unlike ExpandPlaceholders, the match is
  // case-sensitive and the inserted folder is lower-case.
  if (ReplaceAllExact(text, "%System%", LowerSystemFolder()) == 0 &&
      ReplaceAllExact(text, "%Window%", LowerWindowsFolder()) == 0)
    ReplaceAllExact(text, "%Program Files%", LowerProgramFilesFolder());
  TruncateToBuffer(text);
}

// ---------------------------------------------------------------------------
// Command lines

int SplitCommandLine(const std::string& commandLine, std::string* file, std::string* arguments) {
  size_t start = 0;
  // The NT prefix is looked for anywhere and everything up to its end is dropped, whereas the two
  // schemes count only at the start.
  const size_t nt = commandLine.find("\\??\\");
  if (nt != std::string::npos)
    start = nt + 4;
  else if (StartsWithNoCase(commandLine, "file://"))
    start = 7;
  else if (StartsWithNoCase(commandLine, "res://"))
    start = 6;

  std::string work = commandLine.substr(start);
  TruncateToBuffer(work);
  // Expansion comes before the split because a folder may contain spaces; the search below has to
  // see the path as it really is.
  ExpandPlaceholders(work);

  std::string candidate, rest, found;
  bool isFound = false;
  bool hasRest = false;
  if (!work.empty() && work[0] == '"') {
    const size_t close = work.find('"', 1);
    // Without a closing quote the whole remainder is taken as the program and there are no
    // arguments.
    if (close == std::string::npos) {
      candidate = work.substr(1);
    } else {
      candidate = work.substr(1, close - 1);
      rest = work.substr(close + 1);
      hasRest = true;
    }
    isFound = SearchProgram(candidate, &found);
  } else {
    size_t end = 0;
    // An unquoted path may contain delimiters, so the candidate grows until a program is found.
    // For "C:\Program Files\a.exe /s" it is first "C:\Program", then "C:\Program Files\a.exe",
    // leaving "/s". If nothing is found, the candidate ends as the whole text and the arguments
    // are empty.
    for (;;) {
      while (end < work.size() && !IsCommandDelimiter(work[end])) ++end;
      candidate = work.substr(0, end);
      isFound = SearchProgram(candidate, &found);
      if (isFound || end >= work.size()) break;
      ++end;  // put the delimiter back and extend to the next one
    }
    if (end < work.size()) {
      // The delimiter that ended the program is dropped whatever it is: "a.exe /s" leaves "/s",
      // but "a.exe/s" leaves "s".
      rest = work.substr(end + 1);
      hasRest = true;
    }
  }

  if (arguments) {
    arguments->clear();
    if (hasRest) {
      *arguments = rest;
      // Runs of blanks are collapsed so that SameCommandLine does not see a difference in spacing
      // alone.
      Squeeze(*arguments);
      TruncateToBuffer(*arguments);
    }
  }
  // The file is filled in even when the search failed, so callers must use the return value to
  // tell the cases apart. The long form lets short and long spellings of one path compare equal.
  if (file) *file = LongPath(isFound ? found : candidate);
  return isFound ? 1 : 0;
}

int SameCommandLine(const std::string& found, const std::string& pattern) {
  std::string fileA, argsA;
  const int foundA = SplitCommandLine(found, &fileA, &argsA);
  const size_t star = pattern.find('*');
  // Only the text behind the star counts, and it may occur anywhere in the program path; arguments
  // are ignored. For "*\a.exe" that text is "\a.exe". A lone star matches everything, since an
  // empty needle counts as found.
  if (star != std::string::npos) return ContainsNoCase(fileA, pattern.substr(star + 1)) ? 1 : 0;

  std::string fileB, argsB;
  const int foundB = SplitCommandLine(pattern, &fileB, &argsB);
  // The parts are compared only when both programs were found. Otherwise the split is unreliable
  // and the whole expanded texts decide, spacing included.
  if (foundA && foundB) return EqualsNoCase(fileA, fileB) && EqualsNoCase(argsA, argsB) ? 1 : 0;
  return EqualsNoCase(ExpandedCopy(found), ExpandedCopy(pattern)) ? 1 : 0;
}

// Changes the text in place. The argument is used by transform 1 alone, and an unknown number
// leaves the text as it is.
void ApplyTransform(int number, std::string& text, const char* argument) {
  switch (number) {
    case 1:
      // The argument's length is what matters, not its content: "abcdef" with "xyz" becomes "abc".
      if (argument && text.size() > std::strlen(argument)) text.resize(std::strlen(argument));
      break;
    case 2:
      ExpandPlaceholders(text);
      break;
    case 3:
    case 4: {
      std::string file, args;
      SplitCommandLine(text, &file, &args);
      // SplitCommandLine has already produced the long form, so only transform 4 converts back.
      // Both rebuild the line without quotes and with one space before the arguments.
      if (number == 4) file = ShortPath(file);
      text = file;
      if (!args.empty()) text += " " + args;
      TruncateToBuffer(text);
      break;
    }
    case 5: {
      const size_t slash = FindLastChar(text, '\\');
      const size_t colon = text.rfind(':');
      size_t cut = std::string::npos;
      if (slash != std::string::npos) cut = slash;
      // The later of the last backslash and last colon wins, so "C:\a\b.exe" and "C:b.exe" both
      // give "b.exe".
      if (colon != std::string::npos && (cut == std::string::npos || colon > cut)) cut = colon;
      if (cut != std::string::npos) text.erase(0, cut + 1);
      break;
    }
    case 6: {
      const size_t slash = FindLastChar(text, '\\');
      const size_t dot = text.rfind('.');
      // A dot in a folder name is not an extension: "C:\a.b\c" gives an empty text, while
      // "c.tar.gz" gives "gz".
      if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        text.erase(0, dot + 1);
      else
        text.clear();
      break;
    }
    case 7:
      if (!StartsWithNoCase(text, "http://") && !StartsWithNoCase(text, "https://") &&
          !StartsWithNoCase(text, "ftp://") && !StartsWithNoCase(text, "mailto:") &&
          !StartsWithNoCase(text, "www."))
        text.clear();
      break;
    default:
      break;
  }
}

// Reduces an image path to the bare program file. Options are cut first, then quotes, then
// anything behind ".exe"; the prefix tests come last because they need the path to start at the
// first character.
void NormaliseImagePath(const std::string& windowsFolder, std::string& path) {
  if (path.empty()) return;
  const size_t slash = path.find('/');
  if (slash != std::string::npos) path.resize(slash);
  const size_t option = path.find(" -");
  if (option != std::string::npos) path.resize(option);
  if (!path.empty() && path[0] == '"') {
    path.erase(0, 1);
    const size_t last = path.rfind('"');
    // Cutting the options may already have removed the closing quote, in which case the text is
    // left at its present length.
    if (last != std::string::npos) path.resize(last);
  }
  const size_t exe = FindNoCase(path, ".exe");
  if (exe != std::string::npos) path.resize(exe + 4);

  if (path.compare(0, 4, "\\??\\") == 0) {
    path.erase(0, 4);
  } else if (StartsWithNoCase(path, "\\systemroot")) {
    // 11 is the length of "\systemroot". The rest keeps its own backslash: with "C:\Windows",
    // "\SystemRoot\a.exe" becomes "C:\Windows\a.exe".
    path = windowsFolder + path.substr(11);
  } else if (StartsWithNoCase(path, "system32\\")) {
    // This form has no leading backslash, so one is added between the folder and the path.
    path = windowsFolder + "\\" + path;
  } else if (!path.empty() && path[0] == '"') {
    // The path began with two quotes: drop the inner pair. Only a closing
    // quote is dropped at the end (the ".exe" cut may already have removed it).
    path.erase(0, 1);
    if (!path.empty() && path.back() == '"') path.pop_back();
  }
  TruncateToBuffer(path);
}

// ---------------------------------------------------------------------------
// Files

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  platform::FileInfo info;
  if (Get().Files().GetInfo(path, &info) != platform::kErrorSuccess) return false;
  return (info.attributes & platform::kFileAttributeDirectory) == 0;
}

// Falls back to the path as given when it is empty, the call fails or the answer is empty, so a
// missing file still yields usable text. LongPath does the same.
std::string ShortPath(const std::string& path) {
  std::string out;
  if (path.empty() || Get().Files().GetShortPathName(path, &out) != platform::kErrorSuccess ||
      out.empty())
    out = path;
  TruncateToBuffer(out);
  return out;
}

std::string LongPath(const std::string& path) {
  std::string out;
  if (path.empty() || Get().Files().GetLongPathName(path, &out) != platform::kErrorSuccess ||
      out.empty())
    out = path;
  TruncateToBuffer(out);
  return out;
}

int IsNetworkPath(const std::string& path) {
  // A path with two leading backslashes is a network path by its form, so no drive is queried.
  // Otherwise the text up to the first colon names the drive to ask about, as in "Z:\".
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') return 1;
  const size_t colon = path.find(':');
  if (colon == std::string::npos) return 0;
  const std::string root = path.substr(0, colon + 1) + "\\";
  return Get().Files().GetDriveType(root) == platform::kDriveRemote ? 1 : 0;
}

// ---------------------------------------------------------------------------
// String utilities

char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToLower(std::string text) {
  // GBK trail bytes may fall in 'A'..'Z'; only single-byte letters are lowered.
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A lead byte at the very end has no partner and falls through to the single-byte case, which
    // leaves it unchanged.
    if (IsGbkLead(c) && i + 1 < text.size()) {
      ++i;
      continue;
    }
    text[i] = ToLowerAscii(text[i]);
  }
  return text;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ToLower(a) == ToLower(b);
}

// Compares bytes without stepping over GBK pairs. With an ASCII prefix that is enough, since a
// lead byte cannot equal an ASCII character and ends the match.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (ToLowerAscii(text[i]) != ToLowerAscii(prefix[i])) return false;
  return true;
}

size_t FindNoCase(const std::string& text, const std::string& needle, size_t from) {
  if (from > text.size()) return std::string::npos;
  if (needle.empty()) return from;
  // Lower-casing keeps the length, so the position found is valid in the original text as well.
  return ToLower(text).find(ToLower(needle), from);
}

bool ContainsNoCase(const std::string& text, const std::string& needle) {
  return FindNoCase(text, needle) != std::string::npos;
}

int ReplaceAllNoCase(std::string& text, const std::string& needle, const std::string& replacement) {
  // An empty needle is found at every position, so without this exit the loop would not end.
  if (needle.empty()) return 0;
  int count = 0;
  size_t pos = 0;
  while ((pos = FindNoCase(text, needle, pos)) != std::string::npos) {
    text.replace(pos, needle.size(), replacement);
    // Continuing behind the insert keeps a replacement that contains the needle from being
    // replaced again without end.
    pos += replacement.size();
    ++count;
  }
  return count;
}

void Trim(std::string& text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t end = text.size();
  while (end > 0 && blank(text[end - 1])) --end;
  size_t begin = 0;
  while (begin < end && blank(text[begin])) ++begin;
  text = text.substr(begin, end - begin);
}

void Squeeze(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const char v = (c < 0x20 || c == 0x7F) ? ' ' : ch;
    if (v == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(v);
  }
  // Runs were already collapsed to one space, so removing a single one at each end is enough.
  if (!out.empty() && out.front() == ' ') out.erase(0, 1);
  if (!out.empty() && out.back() == ' ') out.pop_back();
  text.swap(out);
}

// Returns where the next call should start, or npos once the text is used up. With "," as
// delimiter, "a,,b" gives "a" and position 3, then "b" and 4, then npos. A delimiter at the
// starting position gives an empty token.
size_t NextToken(const std::string& text, size_t pos, const char* delimiters, std::string* token) {
  if (token) token->clear();
  if (pos >= text.size()) return std::string::npos;
  // strchr also finds the string's terminator, so a NUL in the text has to be ruled out
  // separately.
  auto isDelimiter = [delimiters](char c) { return std::strchr(delimiters, c) != nullptr && c != '\0'; };
  size_t end = pos;
  while (end < text.size() && !isDelimiter(text[end])) ++end;
  if (token) *token = text.substr(pos, end - pos);
  while (end < text.size() && isDelimiter(text[end])) ++end;
  return end;
}

// Characters that are not hex digits are skipped: "0x1F" gives 31, and "12-34" gives 0x1234.
// Beyond eight digits the earlier ones are shifted out.
uint32_t HexValue(const std::string& text) {
  uint32_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      continue;
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return value;
}

// Missing parts stay zero, so "10.1" gives 10, 1, 0, 0, while a fifth part fails. A part that is
// not a number counts as 0.
bool ParseDottedAddress(const std::string& text, uint8_t out[4]) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  size_t part = 0, pos = 0;
  for (;;) {
    const size_t dot = text.find('.', pos);
    if (part >= 4) return false;
    const std::string piece = text.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
    bytes[part++] = static_cast<uint8_t>(std::atoi(piece.c_str()));
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
  // Copied only at the end, so a failed parse leaves the caller's bytes untouched.
  std::memcpy(out, bytes, 4);
  return true;
}

namespace {
std::string FormatV(const char* format, va_list args) {
  // The measuring pass uses up the list it is given, so it runs on a copy and the original remains
  // for the writing pass.
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A formatting error and an empty result both end here as an empty string.
  if (needed <= 0) return std::string();
  std::vector<char> buffer(static_cast<size_t>(needed) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  return std::string(buffer.data(), static_cast<size_t>(needed));
}
}  // namespace

void AppendFormat(std::string& buffer, size_t bufferSize, const char* format, ...) {
  va_list args;
  va_start(args, format);
  buffer += FormatV(format, args);
  va_end(args);
  // The limit covers the whole buffer, earlier text included, not just the part added.
  TruncateToBuffer(buffer, bufferSize);
}

std::string FormatText(size_t bufferSize, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  TruncateToBuffer(text, bufferSize);
  return text;
}

// Scans from the front because only from there can a trail byte be told from a single-byte
// character. A plain backward search could stop inside a double-byte character.
size_t FindLastChar(const std::string& text, char c) {
  size_t found = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsGbkLead(static_cast<unsigned char>(text[i])) && i + 1 < text.size())
      ++i;
    else if (text[i] == c)
      found = i;
  }
  return found;
}

bool EndsWithBackslash(const std::string& text) {
  return !text.empty() && FindLastChar(text, '\\') == text.size() - 1;
}

std::string WideToAnsi(const std::u16string& text, size_t bufferSize) {
  if (bufferSize == 0) return std::string();
  const std::string ansi = platform::Utf16ToGbk(text);
  const size_t max = bufferSize - 1;
  if (ansi.size() <= max) return ansi;
  size_t cut = 0;
  // Advances by whole characters so that a pair is not split. With a buffer size of 4 and two
  // double-byte characters, 3 bytes are available; the first takes 2, the second would reach 4, so
  // the cut is at 2.
  while (cut < ansi.size()) {
    const size_t step = IsGbkLead(static_cast<unsigned char>(ansi[cut])) ? 2 : 1;
    if (cut + step > max) break;
    cut += step;
  }
  return ansi.substr(0, cut);
}

}  // namespace talvor
