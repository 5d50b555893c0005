// Resolution of a shortcut (.lnk) that a startup entry names to the program it starts.
#pragma once

#include <string>

namespace talvor {

// When `path` is an existing file with the extension ".lnk" (any case) and the
// shell link loads and resolves, looks its raw target up on the default search
// path (default extension ".exe") and writes the full path found to *target;
// *target keeps what it held when the look-up finds nothing. True once the
// link resolved, whether or not the target was found.
bool ResolveShortcut(const std::string& path, std::string* target);

}  // namespace talvor
