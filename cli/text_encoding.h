// The engine's texts are GBK; the terminal gets UTF-8 unless asked for GBK.
#pragma once

#include <string>
#include <vector>

#include "host_text.h"

namespace talvor_cli {

using talvor_host::DisplayText;
using talvor_host::GbkToUtf8;
using talvor_host::Utf8ToGbk;

// The program's arguments in UTF-8 (on Windows rebuilt from the UTF-16
// command line, since argv holds them in the ANSI code page), and a console
// set to show UTF-8 output.
std::vector<std::string> Utf8Arguments(int argc, char** argv);
void PrepareConsoleForUtf8();

}  // namespace talvor_cli
