// The scratch folder of the double-click open: one per running window, locked while it lives,
// so that a start can tell the folders of killed runs from those of running ones and clean up.
#pragma once
#include <string>

#include "common/folders.h"

class COpenScratchFolder {
 public:
  COpenScratchFolder();   // ProfileTempFolder()/open-XXXXXX, locked
  ~COpenScratchFolder();  // unlocked and removed with what it holds
  COpenScratchFolder(const COpenScratchFolder&) = delete;
  COpenScratchFolder& operator=(const COpenScratchFolder&) = delete;
  bool ok() const { return m_folder.ok() && m_nLock >= 0; }
  const std::string& path() const { return m_folder.path(); }

  // Removes every open-* folder of the scratch folder that no running program holds; returns
  // how many went.
  static int RemoveStale();

 private:
  kestrel::ScratchFolder m_folder;
  int m_nLock = -1;
};
