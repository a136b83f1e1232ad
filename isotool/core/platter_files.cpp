/*
 * Builds state file paths, staying empty without a folder so that none lands in the root.
 */
#include "isotool/core/platter_files.h"

#include "common/folders.h"

namespace kestrel::platter {

std::string StateFile(const std::string& name) {
  std::string dir = StateFolder("Platter");
  return dir.empty() ? std::string() : dir + "/" + name;
}

}  // namespace kestrel::platter
