// Fills in the source, build and shared folders when ctest did not pass them.
#include <cstdlib>
#include <string>

namespace {
const bool kEnvReady = [] {
#ifdef KESTREL_TEST_SOURCE_DIR
  ::setenv("KESTREL_SOURCE_DIR", KESTREL_TEST_SOURCE_DIR, 0);
  ::setenv("KESTREL_SHARED_DIR", (std::string(KESTREL_TEST_SOURCE_DIR) + "/../shared").c_str(), 0);
#endif
#ifdef KESTREL_TEST_BUILD_DIR
  ::setenv("KESTREL_BUILD_DIR", KESTREL_TEST_BUILD_DIR, 0);
#endif
  return true;
}();
}  // namespace
