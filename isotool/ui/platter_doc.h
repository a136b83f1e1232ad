// Platter's document: the image library (records kept in pltcd.lst) and what the commands ask
// of the views' selections. The program has exactly one.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "isotool/core/drive_requests.h"
#include "isotool/core/image_contents.h"
#include "isotool/core/image_library.h"
#include "platform/drive_table.h"

namespace kestrel {
class ScratchFolder;
}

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

  // --- virtual drives (mount and eject requests, the drive tree) ---
  // The selected image path, taken from the image list again.
  void RefreshSelectedPath();
  // The drive a mount of `path` takes: refused when it is mounted already or no letter is left.
  ChooseResult PrepareMount(const std::string& path) const;
  // Mode 0: the image at `path` is mounted on `choice`; mode 1: a drive was ejected. Updates
  // the views and saves the library.
  void UpdateMountState(int mode, const std::string& path = {}, DriveChoice choice = {});
  // The mounted drive selected in the drive tree: its letter and number (0 when none), the
  // tree node emptied and the image marked not mounted.
  void FindDriveForEject(char& letter, uint32_t& driveNumber);
  // Start-up: the mounted images, the system's CD/DVD drives and the empty virtual drive.
  void ShowMountedDrives(const drives::DriveTable& table);
  // m_arrRealDriveLetters from the drive tree.
  void CollectRealDriveLetters();
  // The next free letter and number (lowest ones no mounted image holds).
  void UpdateNextDrive();
  std::vector<DriveSlot> DriveSlots() const;
  int m_nFirstLetterIndex = 7;  // where virtual letters start: the system's letters + 4
  // --- the contents of the image clicked in the image list ---
  // Reads the selected image into the contents pane, unless that very image is shown already.
  void OpenSelectedImage();
  void ReadImageTree();
  // The root row and levels 0 and 1; the pane asks for the others as the user keeps clicking.
  void FillContentsView();
  void AddContentsLevel2();
  void AddContentsLevels3To4();
  void AddDeepContentsLevels();
  // The item one level up with this parent path: its row, or none.
  void* FindParentItem(int depth, const std::string& parentPath) const;
  // The entry chosen in the contents pane, as m_nChosenEntryIndex; false for none, a folder or the root.
  bool GetChosenEntry();
  int FindEntryIndex(const std::string& path) const { return m_contents.FindEntryIndex(path); }
  void CloseContents();
  // Double-click in the contents: the chosen file goes to a private scratch folder and is opened.
  void OpenChosenEntry();
  // The image the contents pane shows; empty when none.
  std::string ShownImagePath() const;
  const ImageContents& Contents() const { return m_contents; }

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

  bool m_bReading = false;
  int m_nContentsDepthBound = 0;

 private:
  void AddRowFor(const ImageRecord& record);
  void AddContentsLevel(int depth);

  ImageContents m_contents;
  std::unique_ptr<ScratchFolder> m_pOpenScratch;
};

}  // namespace kestrel::platter
