// The startup scanners' clean-up of a command line down to the file it starts.
#pragma once

#include <string>

namespace talvor {

// The file named by a startup command line (a Run value, a Winlogon value ...),
// after the machine's environment variables and the engine's folder
// placeholders are expanded: a quoted path; else the text cut before the last
// '/' switch; else, for a "program file,entry" form, the file before the comma
// (from its drive letter, or after the last blank); else the text as it is. A
// result without a drive ("x.dll") is looked up on the default search path and
// replaced by the full path found. An unquoted result that names no existing
// file loses its arguments: the first part before a blank that names an
// existing file, else the first that ends in a program's extension (".exe",
// ".dll" ...). Works on at most 259 characters of the text.
std::string CleanCommandPath(const std::string& commandLine);

}  // namespace talvor
