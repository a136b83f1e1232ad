// Read positions of the open descriptors of the cabinet being read, and the FDI file
// callbacks that keep them. Each cabinet wrapper owns one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fdi.h"

namespace kestrel {

class CCabReadTracker {
 public:
  static constexpr int kMaxEntries = 100;

  void Clear() { m_entries.clear(); }
  void Reset() { Clear(); }
  int FindIndex(intptr_t fd) const;
  // False when the table is full (the descriptor is then not tracked).
  bool Set(intptr_t fd, int64_t position);
  // As Set, but descriptors 0 and -1 are ignored.
  bool Update(intptr_t fd, int64_t position);
  // The position at an index; -1 outside the table.
  int64_t Get(int index) const;
  int64_t GetPosition(intptr_t fd) const;
  void RemoveAt(intptr_t fd);
  void Forget(intptr_t fd) { RemoveAt(fd); }
  bool IsTracked(intptr_t fd) const { return FindIndex(fd) >= 0; }
  int Count() const { return int(m_entries.size()); }

  void SetTrackedPath(const std::string& path) { m_trackedPath = path; }
  const std::string& TrackedPath() const { return m_trackedPath; }

 private:
  struct Entry {
    intptr_t fd;
    int64_t position;
  };
  std::vector<Entry> m_entries;
  std::string m_trackedPath;
};

// POSIX file callbacks that keep the tracker's positions for the tracked cabinet.
fdi::FdiCallbacks TrackedCallbacks(CCabReadTracker& tracker);

}  // namespace kestrel
