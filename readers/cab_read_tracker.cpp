/*
 * Keeps a small table of read positions by descriptor and wraps the POSIX FDI callbacks so that
 * they keep it current. Opening the tracked path adds an entry at 0, reads advance it, seeks
 * replace it and close drops it; other descriptors just pass through. The callbacks hold the
 * tracker by reference, so it must outlive them.
 */
#include "readers/cab_read_tracker.h"

#include <strings.h>

namespace kestrel {

int CCabReadTracker::FindIndex(intptr_t fd) const {
  for (size_t i = 0; i < m_entries.size(); ++i)
    if (m_entries[i].fd == fd) return int(i);
  return -1;
}

bool CCabReadTracker::Set(intptr_t fd, int64_t position) {
  int i = FindIndex(fd);
  if (i >= 0) {
    m_entries[size_t(i)].position = position;
    return true;
  }
  // Checked after the lookup, so a full table still takes new positions for descriptors it already
  // holds.
  if (Count() >= kMaxEntries) return false;
  m_entries.push_back({fd, position});
  return true;
}

bool CCabReadTracker::Update(intptr_t fd, int64_t position) {
  if (fd == 0 || fd == -1) return true;
  return Set(fd, position);
}

int64_t CCabReadTracker::Get(int index) const {
  if (index < 0 || index >= Count()) return -1;
  return m_entries[size_t(index)].position;
}

int64_t CCabReadTracker::GetPosition(intptr_t fd) const { return Get(FindIndex(fd)); }

void CCabReadTracker::RemoveAt(intptr_t fd) {
  int i = FindIndex(fd);
  if (i >= 0) m_entries.erase(m_entries.begin() + i);
}

fdi::FdiCallbacks TrackedCallbacks(CCabReadTracker& tracker) {
  fdi::FdiCallbacks base = fdi::PosixCallbacks();
  fdi::FdiCallbacks cb = base;
  cb.open = [&tracker, base](const std::string& path, int oflag, int pmode) {
    intptr_t fd = base.open(path, oflag, pmode);
    if (fd != -1 && strcasecmp(path.c_str(), tracker.TrackedPath().c_str()) == 0) tracker.Update(fd, 0);
    return fd;
  };
  cb.read = [&tracker, base](intptr_t fd, void* buf, int64_t n) {
    int64_t got = base.read(fd, buf, n);
    int64_t pos = tracker.GetPosition(fd);
    // Advances by what arrived, not by what was asked: at 100, a request for 50 that gets 20
    // stores 120.
    if (got > 0 && pos >= 0) tracker.Set(fd, pos + got);
    return got;
  };
  cb.seek = [&tracker, base](intptr_t fd, int64_t offset, int origin) {
    int64_t pos = base.seek(fd, offset, origin);
    if (pos >= 0 && tracker.IsTracked(fd)) tracker.Set(fd, pos);
    return pos;
  };
  cb.close = [&tracker, base](intptr_t fd) {
    int r = base.close(fd);
    // The system reuses descriptor numbers, so a stale entry would be charged to the next file
    // given this number.
    tracker.RemoveAt(fd);
    return r;
  };
  return cb;
}

}  // namespace kestrel
