// The files of the web page, built into the program.
#pragma once

#include <string>
#include <vector>

namespace talvor_web {

struct WebAsset {
  const char* name;     // the file name under web/assets, e.g. "app.js"
  std::string content;  // its bytes
};
const std::vector<WebAsset>& WebAssets();

}  // namespace talvor_web
