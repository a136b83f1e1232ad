/*
 * Shows the CD drives as a tree with one group per drive and the drive as the group's only child.
 * The facts about a drive sit in m_entries and the child holds its index there, so entries are
 * only appended until ResetTree drops tree and table together. Nodes for drives with an image must
 * go in through AddMountedDriveNode before FillDriveTree, which leaves out letters already shown.
 * Later, ShowMountedImage and EjectSelectedDrive change a drive's node in place where they can.
 */
#include "isotool/ui/left_view.h"

#include <QApplication>
#include <QStyle>
#include <bit>

#include "isotool/core/drive_names.h"
#include "isotool/ui/platter_doc.h"

namespace kestrel::platter {
namespace {

// Per node: the drive letter, and the entry of the drive table it shows (-1 for a group).
constexpr int kLetterRole = Qt::UserRole;
constexpr int kEntryRole = Qt::UserRole + 1;
// The icon's number is kept beside the icon because a QIcon cannot be turned back into it; Outline
// reads it.
constexpr int kIconRole = Qt::UserRole + 2;

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string LetterText(char letter) { return std::string(1, letter) + ":"; }
std::string EmptyDriveText(char letter) { return LetterText(letter) + "(" + CLeftView::kEmptyText + ")"; }

void SetIcon(QTreeWidgetItem* item, CLeftView::Icon icon) {
  QStyle* style = QApplication::style();
  item->setIcon(0, style->standardIcon(icon == CLeftView::kImageIcon ? QStyle::SP_DriveDVDIcon : QStyle::SP_DriveCDIcon));
  item->setData(0, kIconRole, int(icon));
}

}  // namespace

CLeftView::CLeftView(CPlatterDoc* doc, QWidget* parent) : QTreeWidget(parent), m_pDoc(doc) {
  setHeaderHidden(true);
  setRootIsDecorated(true);
  setIconSize(QSize(16, 16));
  if (m_pDoc) m_pDoc->m_pLeftView = this;
}

CLeftView::~CLeftView() {
  if (m_pDoc && m_pDoc->m_pLeftView == this) m_pDoc->m_pLeftView = nullptr;
}

void CLeftView::ResetTree() {
  clear();
  m_entries.clear();
}

// Counts the drives in the mask and adds 4: three drives give 7, which AddEmptyVirtualDrive would
// read as 'H', with 'A' as 0.
int CLeftView::FirstVirtualLetterIndex(const drives::DriveTable& table) {
  return std::popcount(table.LogicalDrives()) + 4;
}

int CLeftView::AddEntry(DriveEntry e) {
  m_entries.push_back(std::move(e));
  return int(m_entries.size()) - 1;
}

// Appends a new group at the end of the tree, even if one with the same text exists, and returns
// the drive's node, not the group.
QTreeWidgetItem* CLeftView::AddGroup(const char* group, const std::string& child, char letter, int entry, Icon icon) {
  auto* g = new QTreeWidgetItem(this);
  g->setText(0, QString::fromUtf8(group));
  g->setData(0, kEntryRole, -1);
  SetIcon(g, kDriveIcon);
  auto* c = new QTreeWidgetItem(g);
  c->setText(0, Q(child));
  c->setData(0, kLetterRole, int(letter));
  c->setData(0, kEntryRole, entry);
  SetIcon(c, icon);
  g->setExpanded(true);
  return c;
}

void CLeftView::AddMountedDriveNode(uint32_t driveNumber, char letter, const std::string& label) {
  int e = AddEntry({true, true, driveNumber, letter, label});
  AddGroup(kVirtualGroup, LetterText(letter) + "(" + label + ")", letter, e, kImageIcon);
}

void CLeftView::FillDriveTree(const drives::DriveTable& table, int emptyLetterIndex) {
  // Picked before the empty virtual drive goes in, since its letter would then count as shown and
  // hide a real drive with the same letter.
  std::vector<drives::Drive> real;
  for (const drives::Drive& d : table.Drives())
    // A letter shown already is a virtual drive that holds an image.
    if (d.type == drives::kDriveCdRom && !IsDriveInTree(d.letter)) real.push_back(d);
  AddEmptyVirtualDrive(emptyLetterIndex);
  for (const drives::Drive& d : real) {
    std::string root = LetterText(d.letter) + "\\";
    // Stored as neither used nor virtual, so SelectedMountedDrive turns a real drive down.
    int e = AddEntry({false, false, 0, d.letter, GetDriveDisplayName(table, root)});
    AddGroup(kRealGroup, m_entries[size_t(e)].label, d.letter, e, kDriveIcon);
  }
}

void CLeftView::ShowMountedImage(const std::string& label, char letter, uint32_t driveNumber) {
  // A new entry even when a node is reused: the node is pointed to it below, and its old entry
  // stays in the table unreferenced.
  int e = AddEntry({true, true, driveNumber, letter, label});
  std::string text = label + " (" + LetterText(letter) + ")";
  for (int g = 0; g < topLevelItemCount(); ++g) {
    QTreeWidgetItem* child = topLevelItem(g)->child(0);
    if (child && child->data(0, kLetterRole).toInt() == letter) {
      int old = child->data(0, kEntryRole).toInt();
      if (old >= 0 && !m_entries[size_t(old)].isVirtual) continue;  // a real drive keeps its node
      child->setText(0, Q(text));
      child->setData(0, kEntryRole, e);
      SetIcon(child, kImageIcon);
      return;
    }
  }
  QTreeWidgetItem* c = AddGroup(kVirtualGroup, text, letter, e, kImageIcon);
  // Virtual drives stay before the real ones.
  QTreeWidgetItem* g = takeTopLevelItem(indexOfTopLevelItem(c->parent()));
  // AddGroup put the new group last. With two virtual groups and one real, this stops at 2, in
  // front of the real one.
  int at = 0;
  while (at < topLevelItemCount() && topLevelItem(at)->text(0) == QString::fromUtf8(kVirtualGroup)) ++at;
  insertTopLevelItem(at, g);
  // Taking an item out of the tree loses its expanded state.
  g->setExpanded(true);
}

void CLeftView::AddEmptyVirtualDrive(int letterIndex) {
  if (letterIndex < 0 || letterIndex > 25) return;  // no letter left: no empty drive to offer
  char letter = char('A' + letterIndex);
  if (IsDriveInTree(letter)) return;
  int e = AddEntry({false, true, 0, letter, kEmptyText});
  AddGroup(kVirtualGroup, EmptyDriveText(letter), letter, e, kDriveIcon);
  // The real drives' groups move behind it, in table order.
  for (size_t i = 0; i < m_entries.size(); ++i) {
    // AddGroup appended the empty drive behind the real ones, so each real group is deleted and
    // made again at the end under its old index i. m_entries does not change meanwhile, which
    // keeps this reference valid.
    const DriveEntry& r = m_entries[i];
    if (r.isVirtual) continue;
    for (int g = 0; g < topLevelItemCount(); ++g) {
      QTreeWidgetItem* child = topLevelItem(g)->child(0);
      if (child && child->data(0, kEntryRole).toInt() == int(i)) {
        delete takeTopLevelItem(g);
        break;
      }
    }
    AddGroup(kRealGroup, r.label, r.letter, int(i), kDriveIcon);
  }
}

// A group stands for its drive, so a selected group gives its child; a drive's node has no
// children and is returned itself. Null means nothing is current or selected.
QTreeWidgetItem* CLeftView::DriveNodeOfSelection() const {
  QTreeWidgetItem* node = currentItem();
  if (!node) {
    auto sel = selectedItems();
    if (sel.isEmpty()) return nullptr;
    node = sel.front();
  }
  if (node->childCount() > 0) node = node->child(0);
  return node;
}

bool CLeftView::SelectedMountedDrive(uint32_t& driveNumber, char& letter) const {
  driveNumber = 0;
  letter = 0;
  QTreeWidgetItem* node = DriveNodeOfSelection();
  if (!node) return false;
  int e = node->data(0, kEntryRole).toInt();
  if (e < 0 || size_t(e) >= m_entries.size()) return false;
  const DriveEntry& d = m_entries[size_t(e)];
  if (!d.isVirtual || !d.used) return false;
  driveNumber = d.driveNumber;
  letter = d.letter;
  return true;
}

// Returns true whether or not there was a drive to eject; with none, driveNumber is 0. The node
// keeps its letter and entry, so ShowMountedImage can reuse it.
bool CLeftView::EjectSelectedDrive(uint32_t& driveNumber) {
  char letter;
  if (!SelectedMountedDrive(driveNumber, letter)) return true;
  QTreeWidgetItem* node = DriveNodeOfSelection();
  m_entries[size_t(node->data(0, kEntryRole).toInt())].used = false;
  node->setText(0, Q(EmptyDriveText(letter)));
  SetIcon(node, kDriveIcon);
  return true;
}

std::vector<std::string> CLeftView::CollectRealDriveLetters() const {
  std::vector<std::string> out;
  for (const DriveEntry& e : m_entries)
    if (!e.isVirtual) out.push_back(LetterText(e.letter));
  return out;
}

bool CLeftView::IsDriveInTree(char letter) const {
  for (int g = 0; g < topLevelItemCount(); ++g) {
    QTreeWidgetItem* child = topLevelItem(g)->child(0);
    if (child && child->data(0, kLetterRole).toInt() == letter) return true;
  }
  return false;
}

// One string per drive: group text, "/", drive text, "#" and the icon number from SetIcon.
std::vector<std::string> CLeftView::Outline() const {
  std::vector<std::string> out;
  for (int g = 0; g < topLevelItemCount(); ++g) {
    QTreeWidgetItem* group = topLevelItem(g);
    for (int c = 0; c < group->childCount(); ++c)
      out.push_back(group->text(0).toStdString() + "/" + group->child(c)->text(0).toStdString() + "#" +
                    std::to_string(group->child(c)->data(0, kIconRole).toInt()));
  }
  return out;
}

}  // namespace kestrel::platter
