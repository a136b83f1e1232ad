// Room for lists of a hundred thousand members and more.
#pragma once
#include <cstddef>
#include <vector>

namespace kestrel {

// Asks the system to back the whole 2 MiB pages inside [data, data + bytes) with large pages, or,
// for a block in the heap of a program made ready for large lists, the whole heap. A large
// listing fills tens of MiB at once, and taking it 4 KiB at a time costs more than the listing's
// own work (a page fault each). Only a hint: nothing changes where it is not taken.
void PreferLargePages(const void* data, size_t bytes);

// Called first thing in main by the programs that list archives. One allocator arena for every
// thread: a listing thread's own arena grows a page at a time, a system call each, which for a
// hundred thousand names costs more than reading them. The heap grows in large steps, keeps what
// it has and takes its first step in large pages.
void PrepareForLargeLists();

// reserve(), with the room given as large pages.
template <class T>
void ReserveLarge(std::vector<T>& list, size_t n) {
  if (n <= list.capacity()) return;
  list.reserve(n);
  PreferLargePages(list.data(), list.capacity() * sizeof(T));
}

}  // namespace kestrel
