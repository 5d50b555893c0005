#include "system/text_file.h"

#include "platform/codepage.h"
#include "platform/platform.h"
#include "system/file_replace.h"
#include "system/paths.h"

namespace talvor {

using namespace platform;

bool CTextFile::Open(const std::string& path) {
  m_path = path;
  m_lines.clear();
  m_next = m_lines.end();
  m_last = m_lines.end();
  m_wide = false;

  std::string bytes;
  if (path.empty() || Get().Files().ReadFile(path, &bytes) != kErrorSuccess) return false;

  std::string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    m_wide = true;
    std::u16string wide;
    wide.reserve((bytes.size() - 2) / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    text = Utf16ToGbk(wide);
  } else {
    text.swap(bytes);
  }

  // CR ends a line; LF after CR is dropped. A lone LF also ends a line, so a
  // file with bare LF endings keeps its lines when it is saved back.
  std::string line;
  bool afterCr = false;
  bool afterSplit = false;  // the line was just ended at the length limit
  bool trailNext = false;   // the next byte is the second of a double-byte character
  for (char c : text) {
    if (c == '\r' || (c == '\n' && !afterCr)) {
      if (!(afterSplit && line.empty())) m_lines.push_back(line);
      line.clear();
      afterCr = (c == '\r');
      afterSplit = false;
      trailNext = false;
      continue;
    }
    if (c == '\n') {  // second half of CR LF
      afterCr = false;
      continue;
    }
    afterCr = false;
    afterSplit = false;
    // A line at the limit ends before a double-byte character that would not
    // fit whole, so the split never cuts a character in two.
    const bool lead = !trailNext && static_cast<unsigned char>(c) >= 0x81 &&
                      static_cast<unsigned char>(c) <= 0xFE;
    if (lead && line.size() == kTextFileLineMax - 1) {
      m_lines.push_back(line);
      line.clear();
    }
    trailNext = lead;
    line.push_back(c);
    if (line.size() == kTextFileLineMax) {
      m_lines.push_back(line);
      line.clear();
      afterSplit = true;
    }
  }
  if (!line.empty()) m_lines.push_back(line);
  m_next = m_lines.begin();
  return true;
}

int CTextFile::NextLine(std::string* line, size_t bufferSize) {
  if (m_next == m_lines.end()) return 0;
  if (line) {
    *line = *m_next;
    TruncateToBuffer(*line, bufferSize);
  }
  m_last = m_next;
  ++m_next;
  return 1;
}

void CTextFile::ReplaceLine(const std::string& text) {
  if (m_last != m_lines.end()) *m_last = text;
}

int CTextFile::Save(const std::string* path) {
  if (path) m_path = *path;
  if (m_path.empty()) return 0;
  std::string bytes;
  if (m_wide) {
    bytes = "\xFF\xFE";
    for (const std::string& line : m_lines) {
      std::u16string wide = GbkToUtf16(line);
      wide += u"\r\n";
      for (char16_t ch : wide) {
        bytes.push_back(static_cast<char>(ch & 0xFF));
        bytes.push_back(static_cast<char>(ch >> 8));
      }
    }
  } else {
    for (const std::string& line : m_lines) {
      bytes += line;
      bytes += "\r\n";
    }
  }
  // Through a file beside it, so that a failed write leaves the old content.
  const size_t slash = FindLastChar(m_path, '\\');
  const std::string name = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
  return ReplaceFileStaged(m_path, bytes, name + ".Kovo.tmp") ? 1 : 0;
}

// ---------------------------------------------------------------------------

int CLineFile::Open(const std::string& path, int mode) {
  Close();
  if (path.empty()) return 0;
  auto& files = Get().Files();
  switch (mode) {
    case kLineFileRead:
    case kLineFileUpdate:
      if (files.ReadFile(path, &m_content) != kErrorSuccess) return 0;
      break;
    case kLineFileCreate:
      if (files.WriteFile(path, std::string(), WriteMode::kCreateAlways) != kErrorSuccess) return 0;
      break;
    default:
      return 0;
  }
  m_path = path;
  m_mode = mode;
  m_pos = 0;
  return 1;
}

int CLineFile::ReadLine(std::string* line) {
  if (line) line->clear();
  if (!m_mode || m_pos >= m_content.size()) return 0;
  // Text mode: CR LF reads as "\n".
  std::string out;
  while (m_pos < m_content.size() && out.size() < kLineMax - 1) {
    const char c = m_content[m_pos++];
    if (c == '\r' && m_pos < m_content.size() && m_content[m_pos] == '\n') continue;
    out.push_back(c);
    if (c == '\n') break;
  }
  if (line) *line = out;
  return 1;
}

int CLineFile::Write(const std::string& text) {
  if (m_mode != kLineFileCreate && m_mode != kLineFileUpdate) return 0;
  // Text mode: "\n" is stored as CR LF.
  std::string bytes;
  bytes.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) bytes.push_back('\r');
    bytes.push_back(text[i]);
  }
  return Get().Files().WriteFile(m_path, bytes, WriteMode::kAppend) == kErrorSuccess ? 1 : 0;
}

void CLineFile::Close() {
  m_mode = 0;
  m_path.clear();
  m_content.clear();
  m_pos = 0;
}

}  // namespace talvor
