// Windows shortcut files (.lnk, the shell link binary format) read and written
// as bytes, for the machine backend's shell-link object.
#pragma once

#include <string>

#include "platform/shell_link.h"

namespace talvor::machine {

// Reads a shortcut file. The target is the link's raw path: the local base
// path and common path suffix of its link information (or the network share
// name and suffix), else the environment-variable target, else the path the
// target ID list spells out. Text comes out in GBK. Returns false, leaving
// `*out` untouched, when the bytes are not a shortcut or a part the header
// announces is missing or cut short.
bool ParseShellLink(const std::string& bytes, platform::ShellLink* out);

// Writes a shortcut: header, link information with the target as local base
// path (ANSI and Unicode), the description, working folder, arguments and
// icon location as Unicode strings, and an environment-variable block when the
// target holds a "%" variable. `link` is GBK text. Returns an empty string when
// a text is too long for the format (more than 65535 UTF-16 units).
std::string SerializeShellLink(const platform::ShellLink& link);

// Changes an existing shortcut `bytes`, saved at the Windows path `linkPath`,
// to hold the fields of `link`, touching only what differs from what
// ParseShellLink reads of it: the header and every part the change does not
// concern stay byte for byte. A changed text is replaced in the string data
// (in the file's own encoding) and an emptied one removed, with the link
// flags following. A changed target drops the ID list, the link information
// and the extra blocks that name the old target, zeroes the target's facts in
// the header, and is written as SerializeShellLink writes it; a relative path
// the file held is made relative to the new target. Returns an empty string
// when `bytes` is not a shortcut that reads or a text is too long.
std::string UpdateShellLink(const std::string& bytes, const std::string& linkPath,
                            const platform::ShellLink& link);

}  // namespace talvor::machine
