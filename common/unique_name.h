// A path that names no existing file, made by counting up "(n)" in the last path component.
#pragma once
#include <functional>
#include <string>

namespace kestrel {

// Returns `path` when nothing exists there; otherwise "stem(n).ext" for n = 2, 3, ... (a trailing
// "(k)" of the stem is replaced, so "setup(1).exe" gives "setup(2).exe"); a name without a dot
// gets "(n)" appended. Folders along the path are never touched. `exists` is for tests.
std::string MakeUniqueName(const std::string& path,
                           const std::function<bool(const std::string&)>& exists = {});

}  // namespace kestrel
