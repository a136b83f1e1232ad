#include "common/large_lists.h"

#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace kestrel {
namespace {

constexpr uintptr_t kLargePage = uintptr_t(2) << 20;

// Where the heap began when the program made ready for large lists; 0 before.
std::atomic<uintptr_t> heapFloor{0};

void Advise(uintptr_t begin, uintptr_t end) {
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

void PreferLargePages(const void* data, size_t bytes) {
  const uintptr_t at = uintptr_t(data), floor = heapFloor.load(std::memory_order_relaxed);
  const uintptr_t top = floor ? uintptr_t(sbrk(0)) : 0;
  // A list inside the heap: the whole heap is advised again, with the room the heap has just
  // grown by, so the list's first and last pages and the small blocks taken after it (names) do
  // not fault one small page at a time either.
  if (floor && at >= floor && at + bytes <= top)
    Advise((floor + kLargePage - 1) & ~(kLargePage - 1), top & ~(kLargePage - 1));
  else
    Advise((at + kLargePage - 1) & ~(kLargePage - 1), (at + bytes) & ~(kLargePage - 1));
}

void PrepareForLargeLists() {
  mallopt(M_ARENA_MAX, 1);
  // Lists up to 32 MiB are taken from the heap rather than mapped apart, so they share its large
  // pages and their first and last pages do not fault one by one. The heap keeps what it has.
  mallopt(M_TRIM_THRESHOLD, 160 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // Its first growth is taken now, large (it costs address space only until used) and in large
  // pages: a listing's names are a hundred thousand small blocks, and small pages taken at the
  // top of a growth before the next one stay small. The block that makes it grow is more than
  // start-up left and is kept, so what comes after it starts above the first large-page boundary
  // instead of in the small pages below it. Later growths are 32 MiB.
  static void* belowFirstLargePage = nullptr;
  if (belowFirstLargePage) return;
  mallopt(M_TOP_PAD, 128 << 20);
  const auto* before = static_cast<const char*>(sbrk(0));
  belowFirstLargePage = malloc(kLargePage + (256u << 10));
  const auto* after = static_cast<const char*>(sbrk(0));
  if (belowFirstLargePage && after > before && size_t(after - before) <= (160u << 20)) {
    heapFloor = uintptr_t(before);
    PreferLargePages(before, 0);
  }
  mallopt(M_TOP_PAD, 32 << 20);
}

}  // namespace kestrel
