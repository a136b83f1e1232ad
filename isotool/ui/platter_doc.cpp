/*
 * Keeps the image records in step with the list view and feeds the contents pane from the image
 * that is selected. Selections are read from the views as paths and turned into record indexes by
 * FindRecord. Opening an image clears the old contents, reads the new tree and adds levels 0 and
 * 1; deeper levels are added by later calls, which must go from shallow to deep because a row
 * hangs below its parent's row. The view pointers may be null, and the methods check for that
 * before they start work on a view.
 */
#include "isotool/ui/platter_doc.h"

#include <QTreeWidgetItem>
#include <algorithm>

#include "common/folders.h"
#include "common/strings.h"
#include "formats/iso_reader.h"
#include "io/stream.h"
#include "isotool/core/platter_files.h"
#include "isotool/ui/file_view.h"
#include "isotool/ui/image_extract_dialog.h"
#include "isotool/ui/platter_view.h"
#include "platform/fs.h"
#include "platform/message.h"

namespace kestrel::platter {

namespace {

constexpr const char* kPathTooLongText = "경로가 너무 길어 목록에 넣을 수 없습니다.";
constexpr const char* kInUseText = " 이(가) 사용중이므로 삭제되지 않습니다.";
constexpr const char* kInUseCaption = "삭제 불가";

}  // namespace

CPlatterDoc::CPlatterDoc() = default;
CPlatterDoc::~CPlatterDoc() = default;

std::string CPlatterDoc::LibraryFile() { return StateFile("pltcd.lst"); }

// An empty path is refused up front, so a slot without a path can't be found by it.
int CPlatterDoc::FindRecord(const std::string& path) const {
  if (path.empty()) return -1;
  for (size_t i = 0; i < m_records.size(); ++i)
    if (m_records[i].path == path) return int(i);
  return -1;
}

void CPlatterDoc::AddRowFor(const ImageRecord& r) {
  if (!m_pPlatterView) return;
  // The record keeps the low 32 bits the file layout has room for; the row shows the real size.
  uint64_t size = fs::FileSize(r.path).value_or(r.size);
  m_pPlatterView->AddRow(r.label, r.path, r.mounted != 0, size, r.lastWrite);
}

void CPlatterDoc::AddImage(const std::string& path) {
  io::InputFile file;
  if (!file.Open(path)) {
    ShowMessage(kUnsupportedFormatText, kErrorCaption, MB_ICONHAND);
    return;
  }
  CIsoReader reader;
  if (!reader.Open(file).ok()) return;
  if (FindRecord(path) >= 0) return;
  ImageRecord r;
  // The label is taken while the file is still open, since the reader works on that file.
  r.label = reader.VolumeLabel();
  file.Close();
  // The library file has fixed fields: a longer path is refused, never cut.
  if (!FitsRecordField(path) || !FitsRecordField(r.label)) {
    ShowMessage(std::string(kPathTooLongText) + "\n" + path, kErrorCaption, MB_ICONHAND);
    return;
  }
  r.path = path;
  auto size = fs::FileSize(path);
  auto mtime = fs::ModTime(path);
  if (size && mtime) {
    // Lengths of 4 GiB and more wrap: a file of 5,368,709,120 bytes is stored as 1,073,741,824.
    // AddRowFor therefore asks the file system again.
    r.size = uint32_t(*size);
    r.lastWrite = wintime::UnixToFileTime(*mtime);
    m_records.push_back(r);
    AddRowFor(m_records.back());
  } else {
    m_records.push_back(r);
  }
}

bool CPlatterDoc::CollectSelectedLabels() {
  m_arrSelectedLabels.clear();
  return m_pPlatterView && m_pPlatterView->CollectSelectedLabels(m_arrSelectedLabels);
}

std::string CPlatterDoc::GetSelectedPath() { return m_pPlatterView ? m_pPlatterView->GetSelectedPath() : std::string(); }

std::string CPlatterDoc::GetBurnSource() {
  if (!m_pPlatterView) return {};
  // Selected rows without a record are passed over, so the result can come from a later row than
  // the first.
  for (const std::string& path : m_pPlatterView->SelectedPaths())
    if (FindRecord(path) >= 0) return path;
  return {};
}

void CPlatterDoc::DeleteSelectedImages() {
  if (!m_pPlatterView) return;
  // Works in passes so that a refusal changes nothing: with three images chosen and one mounted,
  // all three stay. The indexes remain valid through the last pass because Clear empties a slot
  // without moving the others. The rows go last, as the paths are read from them.
  std::vector<int> chosen;
  for (const std::string& path : m_pPlatterView->SelectedPaths()) {
    int i = FindRecord(path);
    if (i >= 0) chosen.push_back(i);
  }
  for (int i : chosen)
    if (m_records[size_t(i)].mounted) {
      ShowMessage(m_records[size_t(i)].label + kInUseText, kInUseCaption, MB_ICONEXCLAMATION);
      return;
    }
  for (int i : chosen) m_records[size_t(i)].Clear();
  m_pPlatterView->RemoveSelectedRows();
}

void CPlatterDoc::LoadLibrary(const std::string& file) {
  std::string where = file.empty() ? LibraryFile() : file;
  auto bytes = where.empty() ? std::nullopt : fs::ReadFile(where);
  m_records = bytes ? DecodeLibrary(*bytes) : std::vector<ImageRecord>{};
  // Done before the rows are added, because they show the mounted state of the repaired records.
  bool changed = RepairDriveStates(m_records);
  for (ImageRecord& r : m_records) {
    if (r.Used() && fs::Exists(r.path) && !fs::IsFolder(r.path)) {
      AddRowFor(r);
      // Ends one past the highest letter in use: indexes 7 and 9 give 10. The value is never
      // lowered here.
      if (r.letterIndex > 0) m_nNextLetterIndex = std::max(m_nNextLetterIndex, int(r.letterIndex) + 1);
    } else {
      r.Clear();
      changed = true;
    }
  }
  // Written back to the same place it was loaded from, and only when a record was repaired or
  // cleared.
  if (changed) SaveLibrary(file);
}

void CPlatterDoc::SaveLibrary(const std::string& file) const {
  std::string where = file.empty() ? LibraryFile() : file;
  if (where.empty()) return;
  // Mode 0600 lets only the owner read or write the list.
  fs::WriteFileAtomic(where, EncodeLibrary(m_records), 0600);
}

// --- contents ---

std::string CPlatterDoc::ShownImagePath() const { return m_pFileView ? m_pFileView->m_strImagePath : std::string(); }

void CPlatterDoc::OpenSelectedImage() {
  if (m_bReading || !m_pFileView) return;
  // Set while an image is being read, so a nested call returns at once. Every way out from here on
  // has to reset it, or no image could be opened again.
  m_bReading = true;
  m_strSelectedPath = GetSelectedPath();
  // The same image: its rows stay as they are. Another image with the same name is another image.
  if (m_strSelectedPath.empty() || m_strSelectedPath == m_pFileView->m_strImagePath) {
    m_bReading = false;
    return;
  }
  // The items hold pointers to rows of the pane, so both are emptied together.
  m_contents.Clear();
  m_pFileView->ClearContents();
  CollectSelectedLabels();
  m_strOpenLabel = m_arrSelectedLabels.empty() ? std::string() : m_arrSelectedLabels.front();
  m_pFileView->m_strImageName = BaseName(m_strSelectedPath);
  m_pFileView->m_strImagePath = m_strSelectedPath;
  ReadImageTree();
  FillContentsView();
  m_bReading = false;
}

void CPlatterDoc::ReadImageTree() {
  // A file that opens but is no image gives no message; the pane then has just what could be read.
  switch (m_contents.Read(m_strSelectedPath)) {
    case ImageContents::ReadResult::CannotOpen:
    case ImageContents::ReadResult::Empty:
      ShowMessage(kUnsupportedFormatText, kErrorCaption, MB_ICONHAND);
      break;
    case ImageContents::ReadResult::NotAnImage:
    case ImageContents::ReadResult::Ok:
      break;
  }
}

// Builds a probe with only the two fields the search is given. The result is also null when the
// parent was found but has no row yet.
void* CPlatterDoc::FindParentItem(int depth, const std::string& parentPath) const {
  if (depth <= 0) return nullptr;
  ContentItem probe;
  probe.depth = depth;
  probe.parentPath = parentPath;
  int parent = m_contents.ParentOf(probe);
  return parent < 0 ? nullptr : m_contents.Items()[size_t(parent)].treeItem;
}

// Each new row is remembered in its item, where the next level finds it as a parent. An item whose
// parent has no row is left out, so skipping a level would lose the levels below it.
void CPlatterDoc::AddContentsLevel(int depth) {
  auto& items = m_contents.Items();
  for (size_t i : m_contents.Level(depth)) {
    ContentItem& item = items[i];
    if (depth == 0) {
      item.treeItem = m_pFileView->AddTopEntry(item.path, item.name, item.attributes, item.size, item.time);
    } else if (void* parent = FindParentItem(depth, item.parentPath)) {
      item.treeItem = m_pFileView->AddChildEntry(static_cast<QTreeWidgetItem*>(parent), item.path, item.name,
                                                 item.attributes, item.size, item.time);
    }
  }
}

void CPlatterDoc::FillContentsView() {
  if (!m_pFileView) return;
  m_pFileView->m_bBusy = true;
  m_pFileView->SetRootItem(m_strOpenLabel, m_strSelectedPath);
  AddContentsLevel(0);
  AddContentsLevel(1);
  m_pFileView->m_bBusy = false;
}

void CPlatterDoc::AddContentsLevel2() {
  if (!m_pFileView) return;
  m_pFileView->m_bBusy = true;
  // One past the deepest level: a deepest level of 6 gives 7.
  m_nContentsDepthBound = m_contents.MaxDepth() + 1;
  AddContentsLevel(2);
  m_pFileView->m_bBusy = false;
}

void CPlatterDoc::AddContentsLevels3To4() {
  if (!m_pFileView) return;
  m_pFileView->m_bBusy = true;
  AddContentsLevel(3);
  AddContentsLevel(4);
  m_pFileView->m_bBusy = false;
}

void CPlatterDoc::AddDeepContentsLevels() {
  if (!m_pFileView) return;
  m_pFileView->m_bBusy = true;
  // Starts where AddContentsLevels3To4 stops; with a deepest level of 4 or less nothing is added.
  for (int depth = 5; depth <= m_contents.MaxDepth(); ++depth) AddContentsLevel(depth);
  m_pFileView->m_bBusy = false;
}

bool CPlatterDoc::GetChosenEntry() {
  if (!m_pFileView || !m_pFileView->GetSelectedEntryPath()) return false;
  m_nChosenEntryIndex = FindEntryIndex(m_strChosenEntryPath);
  return m_nChosenEntryIndex >= 0;
}

void CPlatterDoc::CloseContents() {
  m_contents.Clear();
  if (m_pFileView) m_pFileView->ClearContents();
}

void CPlatterDoc::OpenChosenEntry() {
  if (!GetChosenEntry()) return;
  // One folder serves all later opens and is replaced only if it is not usable. The document owns
  // it, so it outlasts this call.
  if (!m_pOpenScratch || !m_pOpenScratch->ok()) m_pOpenScratch = std::make_unique<ScratchFolder>("platter-open");
  if (!m_pOpenScratch->ok()) return;
  OpenImageEntry(ShownImagePath(), size_t(m_nChosenEntryIndex), m_pOpenScratch->path());
}

}  // namespace kestrel::platter
