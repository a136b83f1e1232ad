/*
 * Maps Windows platform and version numbers to the suite's single code; the system's own code
 * comes from sending fixed numbers through the same mapping.
 */
#include "common/os_version.h"

#include <cstdlib>

namespace kestrel {

int OsVersionCodeFor(int platformId, int major, int minor) {
  if (platformId == 1 && major == 4) {
    if (minor == 0) return 1;
    if (minor == 10) return 2;
    if (minor == 90) return 3;
    return 0;
  }
  if (platformId == 2) {
    if (major == 5 && minor == 0) return 4;
    if (major == 5 && minor == 1) return 5;
    if (major == 6) return 6;
  }
  return 0;
}

int GetOsVersionCode() {
  // An empty variable counts as unset, and text that does not start with a number gives 0.
  if (const char* v = std::getenv("KESTREL_OS_VERSION_CODE"); v && *v) return std::atoi(v);
  return SystemOsVersionCode();
}

int SystemOsVersionCode() { return OsVersionCodeFor(2, 6, 0); }

}  // namespace kestrel
