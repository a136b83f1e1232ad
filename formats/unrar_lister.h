// Lists a RAR archive through our RAR library layer: one record per file header.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/unrar.h"

namespace kestrel {

struct RarEntry {
  std::string name;          // UTF-8, separators as the library gives them
  uint64_t packedSize = 0;
  uint64_t unpackedSize = 0;
  uint32_t fileTime = 0;     // DOS date (high 16 bits) and time (low 16 bits), local
  uint32_t fileAttr = 0;
  int64_t modTime = 0;       // Unix seconds
  bool isDirectory = false;
  bool isLink = false;
  bool isEncrypted = false;
};

class CUnrarLister {
 public:
  CUnrarLister();
  ~CUnrarLister();
  CUnrarLister(const CUnrarLister&) = delete;
  CUnrarLister& operator=(const CUnrarLister&) = delete;

  // Opens the archive in list mode and reads every header. False when the library is missing
  // or the archive cannot be opened; a header that fails part-way keeps what was read.
  bool OpenArchive(const std::string& path) { return ListArchive(path); }
  bool ListArchive(const std::string& path);
  // True when the walk ended at a damaged header rather than at the end of the archive.
  bool EndedEarly() const { return m_bEndedEarly; }
  int GetEntryCount() const { return int(m_entries.size()); }
  RarEntry GetEntry(int index) const { return m_entries.at(size_t(index)); }
  const std::vector<RarEntry>& Entries() const { return m_entries; }
  void CloseArchive();

 private:
  const unrar::UnrarLibrary* m_pLibrary;
  unrar::RarHandle m_hArchive = nullptr;
  std::vector<RarEntry> m_entries;
  bool m_bEndedEarly = false;
};

}  // namespace kestrel
