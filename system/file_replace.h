// Rewriting a whole file so that a failure at any point leaves either its old
// or its new content, never none or half of one.
#pragma once

#include <functional>
#include <string>

namespace talvor {

// Writes `bytes` as `target` through the file `tempName` beside it: the
// bytes are written there, read back equal, and only then moved over the
// target. The target's attributes are kept. When the move is refused and
// `whenRefused` is given, it runs once (it may free a file held by force)
// and the move is tried again when it returns true. False, with the target
// untouched and the file beside it removed, when any step fails. Nothing is
// logged: the caller logs the change it made.
bool ReplaceFileStaged(const std::string& target, const std::string& bytes, const std::string& tempName,
                       const std::function<bool()>& whenRefused = {});

}  // namespace talvor
