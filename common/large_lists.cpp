#include "common/large_lists.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace kestrel {

void PreferLargePages(const void* data, size_t bytes) {
  constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
  const uintptr_t begin = (uintptr_t(data) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (uintptr_t(data) + bytes) & ~(kLargePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void PrepareForLargeLists() {
  mallopt(M_ARENA_MAX, 1);
  // The heap grows by 32 MiB at a time and keeps what it has, and its first growth asks for large
  // pages: a listing's names are a hundred thousand small blocks.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_TOP_PAD, 32 << 20);
  void* first = malloc(1);
  const auto* at = static_cast<const char*>(first);
  const auto* end = static_cast<const char*>(sbrk(0));
  if (first && end > at && size_t(end - at) <= (64u << 20)) PreferLargePages(first, size_t(end - at));
  free(first);
}

}  // namespace kestrel
