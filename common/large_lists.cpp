#include "common/large_lists.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace kestrel {

void PreferLargePages(const void* data, size_t bytes) {
  constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
  const uintptr_t begin = (uintptr_t(data) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (uintptr_t(data) + bytes) & ~(kLargePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void PrepareForLargeLists() { mallopt(M_ARENA_MAX, 1); }

}  // namespace kestrel
