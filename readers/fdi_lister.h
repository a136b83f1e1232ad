// Lists a cabinet (and the cabinets it continues into) through our FDI layer: every file is
// recorded and skipped, so no data is decoded.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/wintime.h"
#include "platform/fdi.h"
#include "readers/cab_read_tracker.h"

namespace kestrel {

struct CabListEntry {
  std::string name;  // prefix + stored name (UTF-8, separators as stored)
  uint32_t size = 0;
  SYSTEMTIME modified;  // local, as stored
  uint16_t attribs = 0;
};

// The texts of the FDI error codes and of the wrapper's own 1000.
const char* FdiErrorText(int code);
constexpr int kErrCabinetLibraryMissing = 1000;

class CFdiLister {
 public:
  CFdiLister() = default;
  ~CFdiLister() { DestroyFDIContext(); }
  CFdiLister(const CFdiLister&) = delete;
  CFdiLister& operator=(const CFdiLister&) = delete;

  int CreateFDIContext();
  int DestroyFDIContext();
  int IsCabinet(const std::string& path);
  int ListFiles(const std::string& path, const std::string& prefix, int userValue);
  // The code to report and its text (the override code first); 0 when no error is flagged.
  int GetErrorText(const char** text, int* type) const;
  const std::vector<CabListEntry>& Entries() const { return m_entries; }
  int FileCount() const { return m_nFileCount; }

 private:
  intptr_t Notify(fdi::FDINOTIFICATIONTYPE type, fdi::FDINOTIFICATION& n);

  std::vector<CabListEntry> m_entries;
  int m_nFileCount = 0;
  fdi::HFDI mh_FDIContext = nullptr;
  fdi::ERF m_erf;
  int m_nOverrideError = 0;
  int m_nUserValue = 0;
  std::string m_strPrefix;
  std::string m_strCurrentCabinet;
  const fdi::CabinetLibrary* m_pLibrary = nullptr;
  CCabReadTracker m_tracker;
};

}  // namespace kestrel
