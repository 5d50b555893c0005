// Line files: CTextFile (whole file as a line list, narrow or UTF-16) and the
// simple line reader CLineFile.
#pragma once

#include <cstddef>
#include <list>
#include <string>

namespace talvor {

// A stored line holds at most this many bytes; longer lines continue as new lines.
constexpr size_t kTextFileLineMax = 519;

class CTextFile {
 public:
  CTextFile() = default;
  // Reads the file. A UTF-16 LE byte-order mark selects wide mode (text
  // converted to ANSI); otherwise the bytes are taken unchanged. False when
  // the file cannot be read.
  bool Open(const std::string& path);
  // Copies the current line (cut to bufferSize - 1), remembers it as the last
  // line returned and advances. 0 at the end.
  int NextLine(std::string* line, size_t bufferSize = kTextFileLineMax + 1);
  // Replaces the text of the last line returned (nothing before the first NextLine).
  void ReplaceLine(const std::string& text);
  // Writes the lines back (to `path` when given, which becomes the stored
  // path), each ended by CR LF, in the mode the file was read in, through a
  // temporary file beside it and a rename; keeps the file's attributes. 1 on
  // success, 0 when the file cannot be written (it is then unchanged).
  int Save(const std::string* path = nullptr);
  int Save(const std::string& path) { return Save(&path); }

  bool IsWide() const { return m_wide; }
  const std::string& Path() const { return m_path; }
  const std::list<std::string>& Lines() const { return m_lines; }

 private:
  std::string m_path;
  bool m_wide = false;
  std::list<std::string> m_lines;
  std::list<std::string>::iterator m_next = m_lines.end();
  std::list<std::string>::iterator m_last = m_lines.end();
};

// Open modes of CLineFile, as the C runtime's "r", "w+" and "r+".
constexpr int kLineFileRead = 1;
constexpr int kLineFileCreate = 2;
constexpr int kLineFileUpdate = 3;

// The simple line reader and writer of the hosts and ini scanners.
class CLineFile {
 public:
  static constexpr size_t kLineMax = 4096;  // bytes per ReadLine, NUL included

  // 1 when opened. Create truncates or creates the file; Read and Update need
  // an existing file.
  int Open(const std::string& path, int mode);
  // The next line with its "\n" kept (as fgets), at most kLineMax - 1 bytes.
  // 0 at the end or when not open.
  int ReadLine(std::string* line);
  // Appends text to the file (modes Create and Update). 1 on success.
  int Write(const std::string& text);
  void Close();
  bool IsOpen() const { return m_mode != 0; }

 private:
  std::string m_path;
  int m_mode = 0;
  std::string m_content;
  size_t m_pos = 0;
};

}  // namespace talvor
