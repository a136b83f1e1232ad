// Cabinet reading over our FDI layer: the descriptor callbacks with their read-position
// tracker, the error texts, and CFdiLister, which lists a cabinet without decompressing it.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/wintime.h"
#include "platform/cabinet_fdi.h"

// A small table of the read positions of the cabinet's open descriptors (at most 100).
class CCabReadTracker {
 public:
  static constexpr int kCapacity = 100;
  void Clear();
  void Reset() { Clear(); }
  int FindIndex(intptr_t hf) const;
  void Set(intptr_t hf, int64_t position);      // throws std::overflow_error past the capacity
  void Update(intptr_t hf, int64_t position);   // Set, ignoring descriptors 0 and -1
  int64_t Get(int index) const;                 // throws std::out_of_range
  int64_t GetPosition(intptr_t hf) const;       // -1 when not tracked
  void RemoveAt(intptr_t hf);
  void Forget(intptr_t hf) { RemoveAt(hf); }
  bool IsTracked(intptr_t hf) const { return FindIndex(hf) >= 0; }
  int Count() const { return int(entries_.size()); }
  void SetTrackedPath(const std::string& path);
  bool IsTrackedPath(const std::string& path) const;

 private:
  std::vector<std::pair<intptr_t, int64_t>> entries_;
  std::string trackedPath_;
};

// The extraction side's and the listing side's trackers are separate instances.
CCabReadTracker& GetCabReadTracker();
CCabReadTracker& GetCabListTracker();

// FDI callbacks on plain descriptors; the template argument picks the tracker.
namespace kestrel::cab {
void* FdiAllocCallback(uint32_t cb);
void FdiFreeCallback(void* pv);
template <CCabReadTracker& (*Tracker)()>
intptr_t FdiOpenCallback(const char* path, int oflag, int pmode);
template <CCabReadTracker& (*Tracker)()>
uint32_t FdiReadCallback(intptr_t hf, void* pv, uint32_t cb);
uint32_t FdiWriteCallback(intptr_t hf, const void* pv, uint32_t cb);
template <CCabReadTracker& (*Tracker)()>
int FdiCloseCallback(intptr_t hf);
template <CCabReadTracker& (*Tracker)()>
int64_t FdiSeekCallback(intptr_t hf, int64_t dist, int seektype);

// Creates a context with the callbacks bound to the given tracker.
template <CCabReadTracker& (*Tracker)()>
HFDI CreateContext(ERF* erf) {
  return FDICreate(FdiAllocCallback, FdiFreeCallback, FdiOpenCallback<Tracker>, FdiReadCallback<Tracker>,
                   FdiWriteCallback, FdiCloseCallback<Tracker>, FdiSeekCallback<Tracker>, 1, erf);
}

// The text of an FDI error code (0 to 11, and 1000 when the library cannot be had).
const char* ErrorText(int code);
// A cabinet entry name as stored (ANSI, or UTF-8 when the attribute says so) in UTF-8.
std::string EntryName(const char* stored, uint16_t attribs);
}  // namespace kestrel::cab

struct CabListEntry {
  std::string name;   // "\" + the stored name
  uint32_t size = 0;
  SYSTEMTIME modified;  // the stored local DOS time
};

class CFdiLister {
 public:
  CFdiLister() = default;
  ~CFdiLister();
  CFdiLister(const CFdiLister&) = delete;
  CFdiLister& operator=(const CFdiLister&) = delete;

  int CreateFDIContext();
  int DestroyFDIContext();
  int IsCabinet(const std::string& path);
  int ListFiles(const std::string& path, const std::string& targetPrefix, int userValue);
  // Error code and type of the last failure; 0 when none.
  int GetErrorText(const char** text, int* type) const;

  const std::vector<CabListEntry>& Entries() const { return m_entries; }
  int FileCount() const { return m_nFileCount; }

  // The notification callback's side.
  int RecordEntry(const CabListEntry& entry);
  int m_nOverrideError = 0;
  std::string m_strPrefix;
  std::string m_strCurrentCabinet;

 private:
  HFDI mh_FDIContext = nullptr;
  ERF m_erf;
  std::vector<CabListEntry> m_entries;
  int m_nFileCount = 0;
  int m_nUserValue = 0;
};
