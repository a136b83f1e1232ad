// Platter's document: the image library (records kept in pltcd.lst) and what the commands ask
// of the views' selections. The program has exactly one.
#pragma once
#include <string>
#include <vector>

#include "isotool/core/image_library.h"

namespace kestrel::platter {

class CFileView;
class CLeftView;
class CPlatterView;

class CPlatterDoc {
 public:
  CPlatterDoc();
  ~CPlatterDoc();
  CPlatterDoc(const CPlatterDoc&) = delete;
  CPlatterDoc& operator=(const CPlatterDoc&) = delete;

  // --- the library ---
  // Adds one image: an unreadable file is reported, a file that is no image or is listed
  // already (same path) is left out silently. The caller saves the library.
  void AddImage(const std::string& path);
  // Removes the selected rows' images from the library (the files stay); refused with a message
  // when one of them is mounted. The caller saves the library.
  void DeleteSelectedImages();
  // pltcd.lst in Platter's state folder, or `file` when given (tests).
  void LoadLibrary(const std::string& file = {});
  void SaveLibrary(const std::string& file = {}) const;
  static std::string LibraryFile();

  // The image of the first selected row; empty without a selection.
  std::string GetBurnSource();
  // Path column of the first selected row; empty when none is selected.
  std::string GetSelectedPath();
  // Label column of every selected row into m_arrSelectedLabels; true when a row is selected.
  bool CollectSelectedLabels();
  // Index of the used record with exactly this path, or -1.
  int FindRecord(const std::string& path) const;

  // Slots in the order of adding; a cleared slot stays unused until the next load.
  std::vector<ImageRecord> m_records;
  std::string m_strSelectedPath;
  std::string m_strChosenEntryPath;
  std::string m_strOpenLabel;
  std::vector<std::string> m_arrRealDriveLetters;
  std::vector<std::string> m_arrSelectedLabels;
  int m_nChosenEntryIndex = -1;
  int m_nNextLetterIndex = 0;  // 0 = 'A'
  int m_nNextDriveNumber = 1;

  CFileView* m_pFileView = nullptr;
  CPlatterView* m_pPlatterView = nullptr;
  CLeftView* m_pLeftView = nullptr;

 private:
  void AddRowFor(const ImageRecord& record);
};

}  // namespace kestrel::platter
