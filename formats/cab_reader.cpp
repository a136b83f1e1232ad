#include "formats/cab_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <strings.h>

#include "platform/codepage.h"

void CCabReadTracker::Clear() { entries_.clear(); }

int CCabReadTracker::FindIndex(intptr_t hf) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].first == hf) return int(i);
  return -1;
}

void CCabReadTracker::Set(intptr_t hf, int64_t position) {
  int i = FindIndex(hf);
  if (i >= 0) {
    entries_[size_t(i)].second = position;
    return;
  }
  if (int(entries_.size()) >= kCapacity) throw std::overflow_error("Overflow in CMap::Set()");
  entries_.emplace_back(hf, position);
}

void CCabReadTracker::Update(intptr_t hf, int64_t position) {
  if (hf == 0 || hf == -1) return;
  Set(hf, position);
}

int64_t CCabReadTracker::Get(int index) const {
  if (index < 0 || index >= int(entries_.size())) throw std::out_of_range("Invalid position in CMap::Get()");
  return entries_[size_t(index)].second;
}

int64_t CCabReadTracker::GetPosition(intptr_t hf) const {
  int i = FindIndex(hf);
  return i < 0 ? -1 : Get(i);
}

void CCabReadTracker::RemoveAt(intptr_t hf) {
  int i = FindIndex(hf);
  if (i >= 0) entries_.erase(entries_.begin() + i);
}

void CCabReadTracker::SetTrackedPath(const std::string& path) { trackedPath_ = path; }
bool CCabReadTracker::IsTrackedPath(const std::string& path) const {
  return !trackedPath_.empty() && strcasecmp(path.c_str(), trackedPath_.c_str()) == 0;
}

CCabReadTracker& GetCabReadTracker() {
  static CCabReadTracker tracker;
  return tracker;
}

CCabReadTracker& GetCabListTracker() {
  static CCabReadTracker tracker;
  return tracker;
}

namespace kestrel::cab {
namespace {
std::mutex g_trackerMutex;  // the listing and extraction threads never share an instance, but be safe
}

void* FdiAllocCallback(uint32_t cb) { return ::operator new(cb ? cb : 1, std::nothrow); }
void FdiFreeCallback(void* pv) { ::operator delete(pv); }

template <CCabReadTracker& (*Tracker)()>
intptr_t FdiOpenCallback(const char* path, int oflag, int pmode) {
  // Cabinets are read only; outputs are written by the extraction through safe output files.
  int fd = ::open(path, (oflag & ~(O_CREAT | O_TRUNC | O_WRONLY | O_RDWR | O_APPEND)) | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::lock_guard<std::mutex> lock(g_trackerMutex);
  if (Tracker().IsTrackedPath(path)) {
    try {
      Tracker().Update(fd, 0);
    } catch (const std::exception&) {
      // The table is bookkeeping only: a full table never stops reading.
    }
  }
  return fd;
}

template <CCabReadTracker& (*Tracker)()>
uint32_t FdiReadCallback(intptr_t hf, void* pv, uint32_t cb) {
  ssize_t n = ::read(int(hf), pv, cb);
  if (n < 0) return uint32_t(-1);
  std::lock_guard<std::mutex> lock(g_trackerMutex);
  int64_t pos = Tracker().GetPosition(hf);
  if (pos >= 0) Tracker().Update(hf, pos + n);
  return uint32_t(n);
}

uint32_t FdiWriteCallback(intptr_t hf, const void* pv, uint32_t cb) {
  const char* p = static_cast<const char*>(pv);
  uint32_t done = 0;
  while (done < cb) {
    ssize_t n = ::write(int(hf), p + done, cb - done);
    if (n <= 0) return uint32_t(-1);
    done += uint32_t(n);
  }
  return done;
}

template <CCabReadTracker& (*Tracker)()>
int FdiCloseCallback(intptr_t hf) {
  int rc = ::close(int(hf));
  std::lock_guard<std::mutex> lock(g_trackerMutex);
  Tracker().RemoveAt(hf);
  return rc;
}

template <CCabReadTracker& (*Tracker)()>
int64_t FdiSeekCallback(intptr_t hf, int64_t dist, int seektype) {
  off_t r = ::lseek(int(hf), off_t(dist), seektype);
  if (r >= 0) {
    std::lock_guard<std::mutex> lock(g_trackerMutex);
    if (Tracker().IsTracked(hf)) Tracker().Update(hf, r);
  }
  return int64_t(r);
}

template intptr_t FdiOpenCallback<GetCabReadTracker>(const char*, int, int);
template intptr_t FdiOpenCallback<GetCabListTracker>(const char*, int, int);
template uint32_t FdiReadCallback<GetCabReadTracker>(intptr_t, void*, uint32_t);
template uint32_t FdiReadCallback<GetCabListTracker>(intptr_t, void*, uint32_t);
template int FdiCloseCallback<GetCabReadTracker>(intptr_t);
template int FdiCloseCallback<GetCabListTracker>(intptr_t);
template int64_t FdiSeekCallback<GetCabReadTracker>(intptr_t, int64_t, int);
template int64_t FdiSeekCallback<GetCabListTracker>(intptr_t, int64_t, int);

const char* ErrorText(int code) {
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
    case 1000: return "Could not load Cabinet.dll";
    default: return "Unknown error";
  }
}

std::string EntryName(const char* stored, uint16_t attribs) {
  std::string raw = stored ? stored : "";
  return (attribs & 0x80) ? cp::ToUtf8(raw, cp::kUtf8) : cp::AnsiToUtf8(raw);
}

}  // namespace kestrel::cab

namespace {

intptr_t ListNotify(FDINOTIFICATIONTYPE type, FDINOTIFICATION* n) {
  auto* lister = static_cast<CFdiLister*>(n->pv);
  switch (type) {
    case fdintCOPY_FILE: {
      CabListEntry e;
      e.name = lister->m_strPrefix + kestrel::cab::EntryName(n->psz1, n->attribs);
      e.size = uint32_t(n->cb);
      e.modified = kestrel::wintime::DosDateTimeToSystemTime(n->date, n->time);
      return lister->RecordEntry(e);
    }
    case fdintNEXT_CABINET:
      if (n->fdie != 0) {
        lister->m_nOverrideError = n->fdie;
        return -1;
      }
      lister->m_strCurrentCabinet = n->psz1 ? n->psz1 : "";
      return 0;
    default:
      return 0;
  }
}

}  // namespace

CFdiLister::~CFdiLister() { DestroyFDIContext(); }

int CFdiLister::CreateFDIContext() {
  m_nOverrideError = 0;
  if (mh_FDIContext) return 0;
  mh_FDIContext = kestrel::cab::CreateContext<GetCabListTracker>(&m_erf);
  return mh_FDIContext ? 1 : 0;
}

int CFdiLister::DestroyFDIContext() {
  if (!mh_FDIContext) return 1;
  if (!FDIDestroy(mh_FDIContext)) return 0;
  mh_FDIContext = nullptr;
  return 1;
}

int CFdiLister::IsCabinet(const std::string& path) {
  m_nOverrideError = 0;
  if (!mh_FDIContext) return 0;
  GetCabListTracker().Clear();
  GetCabListTracker().SetTrackedPath(path);
  intptr_t hf = kestrel::cab::FdiOpenCallback<GetCabListTracker>(path.c_str(), O_RDONLY, 0);
  if (hf < 0) return 0;
  FDICABINETINFO info;
  bool ok = FDIIsCabinet(mh_FDIContext, hf, &info);
  if (ok) m_nFileCount = info.cFiles;
  kestrel::cab::FdiCloseCallback<GetCabListTracker>(hf);
  return ok ? 1 : 0;
}

int CFdiLister::RecordEntry(const CabListEntry& entry) {
  m_entries.push_back(entry);
  return 0;  // skip: nothing is decompressed
}

int CFdiLister::ListFiles(const std::string& path, const std::string& targetPrefix, int userValue) {
  if (!IsCabinet(path) || m_nFileCount < 1) return 0;
  m_entries.clear();
  m_nOverrideError = 0;
  if (!mh_FDIContext || path.empty()) return 0;
  GetCabListTracker().Clear();
  GetCabListTracker().SetTrackedPath(path);
  m_strPrefix = targetPrefix;
  if (m_strPrefix.empty() || m_strPrefix.back() != '\\') m_strPrefix += '\\';
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  m_nUserValue = userValue;
  m_strCurrentCabinet = name;
  for (int guard = 0; guard < 1000; ++guard) {
    if (!FDICopy(mh_FDIContext, name.c_str(), folder.c_str(), 0, ListNotify, nullptr, this)) return 0;
    if (strcasecmp(m_strCurrentCabinet.c_str(), name.c_str()) == 0) return 1;
    name = m_strCurrentCabinet;
  }
  return 0;  // a set that names itself in a loop
}

int CFdiLister::GetErrorText(const char** text, int* type) const {
  int code = m_nOverrideError ? m_nOverrideError : m_erf.erfOper;
  if (text) *text = kestrel::cab::ErrorText(code);
  if (!m_erf.fError && !m_nOverrideError) return 0;
  if (type) *type = m_erf.erfType;
  return code;
}
