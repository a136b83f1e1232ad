/*
 * Lists cabinets by running an FDI copy whose notifications note each file and decline it. A
 * context must exist first; ListFiles then checks the cabinet, splits its path and calls Copy once
 * per cabinet, while Notify fills the entries and stores the name of the next cabinet. Failures
 * leave a code that GetErrorText reads.
 */
#include "readers/fdi_lister.h"

#include <fcntl.h>
#include <strings.h>

#include "platform/codepage.h"

namespace kestrel {

const char* FdiErrorText(int code) {
  switch (code) {
    case 0: return "No error";
    case 1: return "Cabinet file (or part of splitted CAB) not found";
    case 2: return "Not a cabinet";
    case 3: return "Unknown cabinet version";
    case 4: return "Corrupt cabinet";
    case 5: return "Memory allocation failed";
    case 6: return "Unknown compression type";
    case 7: return "Failure decompressing data";
    case 8: return "Failure writing to target file";
    case 9: return "Cabinets in set have different RESERVE sizes";
    case 10: return "Cabinet returned on fdintNEXT_CABINET is incorrect";
    case 11: return "User aborted";
    case kErrCabinetLibraryMissing: return "Could not load Cabinet.dll";
    default: return "Unknown error";
  }
}

int CFdiLister::CreateFDIContext() {
  m_nOverrideError = 0;
  // The result is 1 just when this call makes the context; one that already exists is kept and
  // gives 0.
  if (mh_FDIContext) return 0;
  if (!m_pLibrary) m_pLibrary = fdi::LoadCabinetLibrary();
  if (!m_pLibrary) {
    m_erf.fError = true;
    m_erf.erfOper = kErrCabinetLibraryMissing;
    return 0;
  }
  mh_FDIContext = m_pLibrary->Create(TrackedCallbacks(m_tracker), 1, &m_erf);
  return mh_FDIContext ? 1 : 0;
}

int CFdiLister::DestroyFDIContext() {
  if (!mh_FDIContext) return 1;
  // A failed destroy keeps the handle, so the call can be repeated.
  if (!m_pLibrary->Destroy(mh_FDIContext)) return 0;
  mh_FDIContext = nullptr;
  return 1;
}

int CFdiLister::IsCabinet(const std::string& path) {
  m_nOverrideError = 0;
  if (!mh_FDIContext) return 0;
  m_tracker.Clear();
  m_tracker.SetTrackedPath(path);
  // These callbacks feed the same tracker as those given to the context, so what the library reads
  // through this descriptor is counted too.
  fdi::FdiCallbacks cb = TrackedCallbacks(m_tracker);
  intptr_t fd = cb.open(path, O_RDONLY, 0);
  if (fd == -1) return 0;
  fdi::FDICABINETINFO info;
  bool ok = m_pLibrary->IsCabinet(mh_FDIContext, fd, &info);
  if (ok) m_nFileCount = info.cFiles;
  cb.close(fd);
  return ok ? 1 : 0;
}

intptr_t CFdiLister::Notify(fdi::FDINOTIFICATIONTYPE type, fdi::FDINOTIFICATION& n) {
  switch (type) {
    case fdi::fdintCOPY_FILE: {
      CabListEntry e;
      // Names with the UTF-8 bit are UTF-8; others are in the legacy code page.
      e.name = m_strPrefix + ((n.attribs & 0x80) ? n.psz1 : cp::LegacyToUtf8(n.psz1, cp::AnsiCodePage()));
      e.size = uint32_t(n.cb);
      e.modified = wintime::DosDateTimeToSystemTime(n.date, n.time);
      e.attribs = n.attribs;
      m_entries.push_back(std::move(e));
      return 0;  // skip: nothing is decoded
    }
    case fdi::fdintNEXT_CABINET:
      if (n.fdie != 0) {
        m_nOverrideError = n.fdie;
        // In FDI, -1 aborts the copy; the code stored above then takes precedence over the one in
        // m_erf.
        return -1;
      }
      m_strCurrentCabinet = n.psz1;
      return 0;
    default:
      return 0;
  }
}

int CFdiLister::ListFiles(const std::string& path, const std::string& prefix, int userValue) {
  if (!IsCabinet(path) || m_nFileCount < 1) return 0;
  m_entries.clear();
  // Sized for the first cabinet alone; files of later cabinets can still make the vector grow.
  m_entries.reserve(size_t(m_nFileCount));
  m_nOverrideError = 0;
  if (!mh_FDIContext || path.empty()) return 0;
  m_tracker.Clear();
  m_tracker.SetTrackedPath(path);
  m_strPrefix = prefix;
  // An empty prefix becomes "\", "a" becomes "a\", and "a\" stays as it is.
  if (m_strPrefix.empty() || m_strPrefix.back() != '\\') m_strPrefix += '\\';
  // "/x/a.cab" gives the name "a.cab" and the folder "/x/", which keeps its slash so that the two
  // join back into a path.
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  m_nUserValue = userValue;
  m_strCurrentCabinet = name;
  // Spanned sets: each call names the next cabinet; go on until one names none.
  for (int guard = 0; guard < 65536; ++guard) {
    auto notify = [this](fdi::FDINOTIFICATIONTYPE t, fdi::FDINOTIFICATION& n) { return Notify(t, n); };
    if (!m_pLibrary->Copy(mh_FDIContext, name, folder, 0, notify, nullptr, this)) return 0;
    // Both names are equal before each Copy, so a difference means Notify stored a successor. If
    // a.cab names b.cab, the second pass reads b.cab, and with no further name the result is 1.
    if (strcasecmp(m_strCurrentCabinet.c_str(), name.c_str()) == 0) return 1;
    name = m_strCurrentCabinet;
  }
  return 0;
}

int CFdiLister::GetErrorText(const char** text, int* type) const {
  int code = m_nOverrideError ? m_nOverrideError : m_erf.erfOper;
  // The text is filled in even when no error is flagged, whereas the type is then left untouched.
  if (text) *text = FdiErrorText(code);
  if (!m_erf.fError && !m_nOverrideError) return 0;
  if (type) *type = m_erf.erfType;
  return code;
}

}  // namespace kestrel
