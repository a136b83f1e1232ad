// The drive tree (left pane): the virtual drives Platter manages, each in a "Virtual Drive"
// group, then the real CD/DVD drives, each in a "CD / DVD Driver" group. Its selection names
// the drive an eject takes out.
#pragma once
#include <QTreeWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/drive_table.h"

namespace kestrel::platter {

class CPlatterDoc;

struct DriveEntry {
  bool used = false;       // a virtual drive holding an image
  bool isVirtual = false;  // false: a real CD/DVD drive
  uint32_t driveNumber = 0;
  char letter = 0;         // 'A'..'Z'
  std::string label;       // display name, "비어있음", or the image's label
};

class CLeftView : public QTreeWidget {
  Q_OBJECT
 public:
  static constexpr const char* kVirtualGroup = "Virtual Drive";
  static constexpr const char* kRealGroup = "CD / DVD Driver";
  static constexpr const char* kEmptyText = "비어있음";
  enum Icon { kDriveIcon = 0, kImageIcon = 1 };

  CLeftView(CPlatterDoc* doc, QWidget* parent = nullptr);
  ~CLeftView() override;

  // Every node and entry goes: the tree is built again from the library.
  void ResetTree();
  // Start-up: one group for an image the library holds as mounted.
  void AddMountedDriveNode(uint32_t driveNumber, char letter, const std::string& label);
  // Start-up, after the mounted images: the real CD/DVD drives of `table` and the empty
  // virtual drive on `emptyLetterIndex` (none past Z).
  void FillDriveTree(const drives::DriveTable& table, int emptyLetterIndex);
  // After a mount: the drive shown on `letter` now holds the image (a new group when none is shown).
  void ShowMountedImage(const std::string& label, char letter, uint32_t driveNumber);
  // After a mount: the next empty virtual drive, placed before the real drives' groups.
  void AddEmptyVirtualDrive(int letterIndex);
  // The virtual drive with an image that the selection names (a group stands for its drive):
  // false when the selection names none. Changes nothing.
  bool SelectedMountedDrive(uint32_t& driveNumber, char& letter) const;
  // Turns the selected drive with an image back into an empty drive; `driveNumber` is 0 when
  // the selection names no such drive. Always true.
  bool EjectSelectedDrive(uint32_t& driveNumber);
  // "X:" of every real CD/DVD drive, in table order.
  std::vector<std::string> CollectRealDriveLetters() const;

  bool IsDriveInTree(char letter) const;
  const std::vector<DriveEntry>& Entries() const { return m_entries; }
  // The tree as lines "group/child#icon", for tests and logs.
  std::vector<std::string> Outline() const;

  // Number of letters a table reports plus 4: where virtual drives start.
  static int FirstVirtualLetterIndex(const drives::DriveTable& table);

 private:
  QTreeWidgetItem* AddGroup(const char* group, const std::string& child, char letter, int entry, Icon icon);
  QTreeWidgetItem* DriveNodeOfSelection() const;
  int AddEntry(DriveEntry e);

  CPlatterDoc* m_pDoc;
  std::vector<DriveEntry> m_entries;
};

}  // namespace kestrel::platter
