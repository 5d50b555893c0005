// Any bytes as a library file: the container check and the decoding either
// refuse the image or hand back one of exactly the same size.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "library/lib_container.h"
#include "library/text_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor;
  for (Coding coding : {Coding::kDes, Coding::kInverted}) {
    std::string image(reinterpret_cast<const char*>(data), size);
    ContainerError e = OpenContainer(&image, coding, true, LibraryDesKey());
    if (image.size() != size) std::abort();
    if (e == ContainerError::kNone)
      ParseTextRecords(image.data() + kLibHeaderSize, image.size() - kLibHeaderSize);
  }
  // A sealed image always opens again to the same body.
  if (size >= 16) {
    std::string body(reinterpret_cast<const char*>(data) + 16, size - 16);
    for (Coding coding : {Coding::kDes, Coding::kInverted}) {
      std::string image = SealContainer(data, body, coding, LibraryDesKey());
      if (OpenContainer(&image, coding, false, LibraryDesKey()) != ContainerError::kNone) std::abort();
      if (image.compare(kLibHeaderSize, std::string::npos, body) != 0) std::abort();
    }
  }
  return 0;
}
