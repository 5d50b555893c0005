// Folders, placeholders, command lines and string utilities.
//
// Paths are 8-bit ANSI (GBK) text. Results keep the fixed-buffer rule of the
// engine: a path or value holds at most 259 bytes (260 with its NUL); every
// operation here that produces a path truncates to that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace talvor {

// Size of a path or value work buffer, terminating NUL included.
constexpr size_t kPathBufferSize = 260;

// Folder identifiers of the engine's own (below 256 are shell CSIDL values).
constexpr uint32_t kFolderSystemDrive = 256;   // "C:"
constexpr uint32_t kFolderWindows = 257;
constexpr uint32_t kFolderSystem = 258;
constexpr uint32_t kFolderProgramFiles = 259;  // registry value ProgramFilesDir
constexpr uint32_t kFolderCommonFiles = 260;   // registry value CommonFilesDir
constexpr uint32_t kFolderUserProfile = 261;   // %UserProfile%
constexpr uint32_t kFolderAllUserProfile = 262;  // %AllUserProfile%
constexpr uint32_t kFolderTemp = 263;          // temp path without trailing backslash
constexpr uint32_t kFolderCurrent = 264;
constexpr uint32_t kFolderHostProgram = 265;   // folder of the host executable
constexpr uint32_t kFolderEngine = 266;        // folder of this library, no trailing backslash

// Cuts `text` so that it fits a buffer of `bufferSize` bytes with its NUL
// (at most bufferSize - 1 bytes; nothing when bufferSize is 0).
void TruncateToBuffer(std::string& text, size_t bufferSize = kPathBufferSize);

// ---------------------------------------------------------------------------
// Folders

// The folder of an identifier (table above; below 256 a shell special folder,
// with the standard XP / Windows 7 layout when the machine does not know it).
// Empty when it cannot be resolved. Ids 256..263 are computed once per machine.
std::string GetFolder(uint32_t id);
// Forgets the cached values of ids 256..263 (after the machine changed).
void ResetFolderCache();

// The lower-cased Windows, system and program-files folders. Prepared at
// library attach and again after the machine changes.
void PrepareSystemFolders();
const std::string& LowerWindowsFolder();
const std::string& LowerSystemFolder();
const std::string& LowerProgramFilesFolder();

// The program-files folder: ProgramFilesDir under HKLM
// "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", else the environment
// variable ProgramFiles. False when both fail.
bool ProgramFilesFolder(std::string* folder);           // without trailing backslash
bool ProgramFilesFolderWithSlash(std::string* folder);  // with exactly one trailing backslash

// A module's folder: its file name cut after the last backslash (kept).
std::string ModuleFolder(const std::string& moduleFileName);
// A file beside this library: engine folder + name, truncated to 259 bytes.
std::string EngineFilePath(const std::string& name);

// ---------------------------------------------------------------------------
// Placeholders

// Replaces "%SystemDrive%" ... "%Tmp%" (any case) by their folders, in place.
void ExpandPlaceholders(std::string& text);
// Copying form: the expansion of `text`.
std::string ExpandedCopy(const std::string& text);
// Library-record form: "%System%" (exact case) by the lower-cased system
// folder; only if none, "%Window%"; only if none, "%Program Files%".
void ExpandLibraryPath(std::string& text);

// ---------------------------------------------------------------------------
// Command lines

// Finds the program file of a command line. `file` always receives a file
// text (long form); `arguments`, when non-null, the cleaned-up rest.
// Returns 1 when the file was found on disk, else 0.
int SplitCommandLine(const std::string& commandLine, std::string* file, std::string* arguments);
// 1 when `found` (a value of the system) names the same program with the same
// arguments as `pattern` (a library pattern; "*text" matches any program
// whose path contains text).
int SameCommandLine(const std::string& found, const std::string& pattern);
// The default rules' text transforms 1..7 (others: no change), in place.
// `argument` is the rule's value or null.
void ApplyTransform(int number, std::string& text, const char* argument);
// Service and driver image paths to a file path, in place.
void NormaliseImagePath(const std::string& windowsFolder, std::string& path);

// ---------------------------------------------------------------------------
// Files

// The attributes can be read and the path is not a directory.
bool FileExists(const std::string& path);
// GetShortPathName / GetLongPathName, or a copy of the source when that fails.
std::string ShortPath(const std::string& path);
std::string LongPath(const std::string& path);
// 1 for "\\\\..." and for a drive of remote type; 0 otherwise (and without colon).
int IsNetworkPath(const std::string& path);

// ---------------------------------------------------------------------------
// String utilities (8-bit text; "no case" means ASCII letters compare alike)

char ToLowerAscii(char c);
std::string ToLower(std::string text);
bool EqualsNoCase(const std::string& a, const std::string& b);
bool StartsWithNoCase(const std::string& text, const std::string& prefix);
// First position >= from where `needle` matches, or std::string::npos.
size_t FindNoCase(const std::string& text, const std::string& needle, size_t from = 0);
bool ContainsNoCase(const std::string& text, const std::string& needle);
// Replaces every occurrence; the search goes on behind each inserted text.
// Returns the number of replacements.
int ReplaceAllNoCase(std::string& text, const std::string& needle, const std::string& replacement);
// Last position of the single-byte character `c` in GBK text, passing over
// the second bytes of double-byte characters, which may equal it (the name
// 誠信.exe is D5 5C D0 C5 ...); npos when there is none.
size_t FindLastChar(const std::string& text, char c);
// The text ends with a backslash that is a character of its own.
bool EndsWithBackslash(const std::string& text);
// Removes blanks, tabs, CR and LF at both ends.
void Trim(std::string& text);
// Control characters to blanks, runs of blanks to one, one leading and one
// trailing blank removed.
void Squeeze(std::string& text);
// Token reader: copies characters of `text` from `pos` up to the first
// delimiter into `token`, skips the delimiters behind it and returns the
// position of the next token; npos when nothing is left at `pos`.
size_t NextToken(const std::string& text, size_t pos, const char* delimiters, std::string* token);
// The value of the hex digits of a text, other characters ignored.
uint32_t HexValue(const std::string& text);
// "a.b.c.d" to four bytes (atoi each part); false for more than four parts.
bool ParseDottedAddress(const std::string& text, uint8_t out[4]);
// Appends printf-formatted text, keeping the whole within `bufferSize` bytes.
void AppendFormat(std::string& buffer, size_t bufferSize, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// printf-formatted text cut to `bufferSize` - 1 bytes.
std::string FormatText(size_t bufferSize, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// UTF-16 to ANSI text fitting a buffer of `bufferSize` bytes (never splits a
// double-byte character); empty when bufferSize is 0.
std::string WideToAnsi(const std::u16string& text, size_t bufferSize);

}  // namespace talvor
