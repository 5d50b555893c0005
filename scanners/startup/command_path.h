// The startup scanners' clean-up of a command line down to the file it starts.
#pragma once

#include <string>

namespace talvor {

// The file named by a startup command line (a Run value, a Winlogon value ...):
// a quoted path; else the text cut before the last '/' switch; else, for a
// "program file,entry" form, the file before the comma (from its drive letter,
// or after the last blank); else the text as it is. A result without a drive
// ("x.dll") is looked up on the default search path and replaced by the full
// path found. Works on at most 259 characters of the text.
std::string CleanCommandPath(const std::string& commandLine);

}  // namespace talvor
