/*
 * Replaces a file through a staged copy in the target's own folder. The bytes are written to the
 * staging file, read back and compared, and the move over the target comes last, so the old
 * content stays in place until a complete copy exists. Attributes are lifted for the move and put
 * back afterwards.
 */
#include "system/file_replace.h"

#include "platform/platform.h"
#include "system/paths.h"

namespace talvor {

using platform::kErrorSuccess;

bool ReplaceFileStaged(const std::string& target, const std::string& bytes, const std::string& tempName,
                       const std::function<bool()>& whenRefused) {
  auto& files = platform::Get().Files();
  const size_t slash = FindLastChar(target, '\\');
  if (slash == std::string::npos || tempName.empty()) return false;
  const std::string temp = target.substr(0, slash) + "\\" + tempName;
  std::string back;
  if (files.WriteFile(temp, bytes, platform::WriteMode::kCreateAlways) != kErrorSuccess ||
      files.ReadFile(temp, &back) != kErrorSuccess || back != bytes) {
    files.DeleteFile(temp);
    return false;
  }
  platform::FileInfo info;
  const bool existed = files.GetInfo(target, &info) == kErrorSuccess;
  if (existed) files.SetAttributes(target, platform::kFileAttributeNormal);
  long rc = files.MoveFile(temp, target, true);
  if (rc != kErrorSuccess && existed && whenRefused && whenRefused()) rc = files.MoveFile(temp, target, true);
  if (rc != kErrorSuccess) {
    platform::FileInfo still;
    // The staged copy is deleted only while the target still exists; if the target has gone, that
    // copy holds the content.
    if (files.GetInfo(target, &still) == kErrorSuccess) {
      if (existed) files.SetAttributes(target, info.attributes);
      files.DeleteFile(temp);
    }
    return false;
  }
  if (existed && info.attributes != platform::kFileAttributeNormal) files.SetAttributes(target, info.attributes);
  return true;
}

}  // namespace talvor
