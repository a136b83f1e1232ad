// One record per archive member in the document's entry table, and one row of the list view.
#pragma once
#include <cstdint>
#include <string>

#include "common/wintime.h"

enum : uint32_t { kAttrFolder = 16, kAttrFile = 32 };

struct ArchiveEntry {
  std::string m_szName;          // path inside the archive, UTF-8, separators as stored
  uint64_t m_nPackedSize = 0;
  uint64_t m_nSize = 0;
  uint32_t m_nAttributes = kAttrFile;  // kAttrFolder or kAttrFile
  SYSTEMTIME m_stModified;       // local modification time
};

struct ArchiveListItem {
  std::string m_strName;
  uint64_t m_nPackedSize = 0;
  uint64_t m_nSize = 0;
  int m_nRatio = 0;
  std::string m_strType;         // "Folder", "Parent Folder" or empty
  std::string m_strDate;
  std::string m_strDescription;
};
