// The engine's texts are GBK; the terminal gets UTF-8 unless asked for GBK.
#pragma once

#include <string>

namespace talvor_cli {

std::string GbkToUtf8(const std::string& gbk);
std::string Utf8ToGbk(const std::string& utf8);

}  // namespace talvor_cli
