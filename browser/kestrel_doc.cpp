/*
 * Opens an archive and lists it on a worker thread, then derives the folder tree and the visible
 * rows from the entry table. OpenArchive closes the previous archive, settles the type and starts
 * the thread; the thread fills the table, builds tree and rows, and reports to the views. Until
 * m_bListingDone turns true the table belongs to that thread. Navigation afterwards rereads the
 * same entries, comparing normalized paths while the stored names stay untouched. Calls to the
 * views are skipped when none are set.
 */
#include "browser/kestrel_doc.h"

#include <algorithm>
#include <unordered_set>

#include "browser/doc_views.h"
#include "formats/format_table.h"
#include "common/strings.h"
#include "common/date_text.h"
#include "platform/codepage.h"
#include "platform/message.h"
#include "formats/tar_family.h"

using namespace kestrel;

namespace {


}  // namespace

CKestrelDoc::CKestrelDoc() = default;

// Destroying a std::thread that is still joinable ends the program, so the join has to come first.
CKestrelDoc::~CKestrelDoc() { JoinListing(); }

void CKestrelDoc::JoinListing() {
  // After a join the thread is no longer joinable, so repeated calls do nothing.
  if (m_listing.joinable()) m_listing.join();
}

void CKestrelDoc::WaitForListing() { JoinListing(); }

namespace {
// NormalizedPath into storage the caller keeps: the list builders run it over every entry. Paths
// of the tree and the list part folders with '/': a '\' is one only in formats that say so.
void NormalizeInto(const std::string& stored, std::string& p, fs::NameSeparators separators) {
  auto isSeparator = [separators](char c) { return fs::IsNameSeparator(c, separators); };
  size_t begin = 0, end = stored.size();
  while (begin < end && isSeparator(stored[begin])) ++begin;
  while (end > begin && isSeparator(stored[end - 1])) --end;
  // assign reuses the capacity of `p`, which spares an allocation per entry. With both separators
  // "\docs\a.txt" becomes "docs/a.txt"; with '/' alone it stays as it is. A name made only of
  // separators becomes empty.
  p.assign(stored, begin, end - begin);
  if (separators == fs::NameSeparators::SlashAndBackslash) std::replace(p.begin(), p.end(), '\\', '/');
}
}  // namespace

std::string CKestrelDoc::NormalizedPath(const std::string& stored) const {
  std::string p;
  NormalizeInto(stored, p, NameSeparatorsOf(m_nArchiveType));
  return p;
}

// Resets the data only: the views are not told, and the code page and the thread are left alone.
// The listing thread calls this too after a failure, so joining here would make that thread wait
// for itself.
void CKestrelDoc::CloseArchive() {
  m_entries.clear();
  m_listItems.clear();
  m_folderNodes.clear();
  m_folderIndex.clear();
  m_saSelection.clear();
  m_strCurrentFolder.clear();
  m_strArchivePath.clear();
  m_strArchiveName.clear();
  m_nArchiveType = kTypeNone;
  m_nProgressTotal = m_nProgressDone = 0;
  m_bSfxCapable = false;
  m_bLastListingOk = false;
}

int CKestrelDoc::TypeOfArchive(const std::string& name, const std::string& path) {
  return DecideArchiveType(name, path, TypeRules::Document);
}

int CKestrelDoc::OpenArchive(const std::string& name, const std::string& path) {
  // One listing at a time: the thread owns the table until it has finished.
  if (!m_bListingDone) return 0;
  // The finished thread still has to be joined, because assigning to a joinable std::thread ends
  // the program.
  JoinListing();

  // Whatever happens next, the previous archive is closed and nothing acts on a rejected file.
  CloseArchive();
  if (m_pViews) {
    m_pViews->ShowTree("", {});
    m_pViews->RefreshList();
  }
  // The code page is chosen per archive.
  m_nCodePage = cp::AnsiCodePage();

  m_nArchiveType = TypeOfArchive(name, path);
  if (m_nArchiveType == kTypeNone) {
    ShowMessage(kUnsupportedFormatText, kErrorCaption, MB_ICONHAND);
    return 0;
  }
  m_strArchivePath = path;
  m_strArchiveName = name;
  // -1 matches no real percentage, so the first one of the new listing is reported.
  m_nLastPercent = -1;
  m_bStopListing = false;
  // Must be cleared before the thread starts. Cleared afterwards, it could overwrite the true set
  // by a very short listing, and every later open would be refused.
  m_bListingDone = false;
  m_listing = std::thread([this] { ListArchiveThread(); });
  return 1;
}

void CKestrelDoc::ListArchiveThread() {
  // The stop flag is read after the listing returns, so a stop that arrives while the tree or rows
  // are being built still counts as a failure.
  bool ok = ListArchiveEntries() != 0 && !m_bStopListing;
  if (!ok) {
    // A failed listing leaves no half-open archive behind.
    CloseArchive();
  }
  m_bLastListingOk = ok;
  if (m_pViews) {
    m_pViews->SetListingProgress(-1);
    m_pViews->ListingFinished(ok);
  }
  // Set last, since from here on another OpenArchive may join this thread and clear the table.
  m_bListingDone = true;
}

int CKestrelDoc::ListArchiveEntries() {
  // With no reader source, or one that returns null for this type, the work falls to RunLister.
  std::unique_ptr<formats::ArchiveReader> reader = m_readerSource ? m_readerSource(m_nArchiveType) : nullptr;
  if (!(reader ? ListWithReader(std::move(reader)) : RunLister())) return 0;
  // A stopped listing shows nothing of what it had read.
  if (m_bStopListing) return 0;
  BuildFolderTree();
  ShowRootList();
  return 1;
}

void CKestrelDoc::AddProgress(int64_t n) {
  // Without a known total there is nothing to take a percentage of, so the amount is not recorded
  // either.
  if (m_nProgressTotal <= 0) return;
  SetProgress(m_nProgressDone + n);
}

void CKestrelDoc::SetProgress(int64_t n) {
  if (m_nProgressTotal <= 0) return;
  m_nProgressDone = n;
  int64_t total = m_nProgressTotal, done = m_nProgressDone;
  // Large totals are scaled down before the multiplication: 1300000 of 2500000 becomes 13 of 25,
  // which gives 52 percent.
  if (total > 1000000) {
    total /= 100000;
    done /= 100000;
  }
  if (total <= 0) return;
  int64_t percent = done * 100 / total;
  // Only 1 to 99 are sent, and a value equal to the last one is dropped, so the views are not
  // called for every block read.
  if (percent > 0 && percent < 100 && percent != m_nLastPercent) {
    m_nLastPercent = int(percent);
    if (m_pViews) m_pViews->SetListingProgress(int(percent));
  }
}

// Derives the nodes from the paths of non-folder entries. "a/b/c.txt" adds "a" with depth 0 and
// parent -1, then "a/b" with depth 1 and the index of "a" as parent.
void CKestrelDoc::BuildFolderTree() {
  m_folderNodes.clear();
  m_folderIndex.clear();
  // Entries of one folder mostly come together: a folder part seen just before, as stored, is
  // already in, and is not normalized again.
  std::string previous, p;
  const fs::NameSeparators separators = NameSeparatorsOf(m_nArchiveType);
  auto isSeparator = [separators](char c) { return fs::IsNameSeparator(c, separators); };
  for (const ArchiveEntry& e : m_entries) {
    // A folder entry adds no node by itself, so a folder with nothing in it has a row but no node;
    // EnterFolder relies on the -1 this gives.
    if (e.m_nAttributes == kAttrFolder) continue;
    std::string_view stored = e.m_szName;
    size_t last = stored.size();
    while (last > 0 && isSeparator(stored[last - 1])) --last;
    while (last > 0 && !isSeparator(stored[last - 1])) --last;
    // Zero means no separator was found, a file at the top. Otherwise the decrement drops the
    // separator: for "a/b/c.txt" `last` goes from 4 to 3, leaving "a/b".
    if (last-- == 0) continue;
    if (stored.substr(0, last) == previous) continue;
    previous.assign(stored, 0, last);
    NormalizeInto(e.m_szName, p, separators);
    last = p.rfind('/');
    // A stored name such as "/a.txt" has a separator only until it is normalized.
    if (last == std::string::npos) continue;
    const std::string folder = p.substr(0, last);
    if (folder.empty()) continue;
    size_t pos = 0;
    // Prefixes run from shortest to longest, so a parent is already in the index when its child
    // looks it up.
    for (;;) {
      size_t next = folder.find('/', pos);
      std::string prefix = next == std::string::npos ? folder : folder.substr(0, next);
      if (FindTreeNode(prefix) < 0) {
        FolderNode node;
        size_t cut = prefix.rfind('/');
        node.m_szName = cut == std::string::npos ? prefix : prefix.substr(cut + 1);
        node.m_szParent = cut == std::string::npos ? "" : prefix.substr(0, cut);
        node.m_nDepth = int(std::count(prefix.begin(), prefix.end(), '/'));
        node.m_nParentIndex = node.m_szParent.empty() ? -1 : FindTreeNode(node.m_szParent);
        // The size before push_back is the index the new node gets; swapping these two lines would
        // shift every lookup by one.
        m_folderIndex.emplace(prefix, int(m_folderNodes.size()));
        m_folderNodes.push_back(std::move(node));
      }
      if (next == std::string::npos) break;
      pos = next + 1;
    }
  }
}

int CKestrelDoc::FindTreeNode(const std::string& fullPath) const {
  auto it = m_folderIndex.find(fullPath);
  return it == m_folderIndex.end() ? -1 : it->second;
}

bool CKestrelDoc::ShowsSingleFile() const {
  // A single bz2 file by its own name, by the same rule its lister uses.
  return formats::ListsAsSingleFile(m_nArchiveType, m_strArchiveName.empty() ? m_strArchivePath : m_strArchiveName);
}

void CKestrelDoc::ShowRootList() {
  if (m_pViews) m_pViews->ShowTree(BaseName(m_strArchiveName.empty() ? m_strArchivePath : m_strArchiveName), m_folderNodes);
  if (!ShowsSingleFile())
    BuildRootList();
  else
    ShowSingleFile();
}

ArchiveListItem CKestrelDoc::MakeFileRow(const ArchiveEntry& e, const std::string& rowName) const {
  ArchiveListItem row;
  row.m_strName = rowName;
  row.m_nPackedSize = e.m_nPackedSize;
  row.m_nSize = e.m_nSize;
  if (e.m_nSize > 0) {
    uint64_t p = e.m_nPackedSize, s = e.m_nSize;
    // Dividing both by 1000 keeps the product below small and barely changes the quotient.
    if (s > 10000000) {
      p /= 1000;
      s /= 1000;
    }
    int64_t q = s >= 1 ? int64_t(p * 100 / s) : 0;
    // The ratio is the share saved: 250 packed bytes of 1000 give 100 - 25 = 75. A member that
    // grew, or one with a packed size of 0, shows 0.
    int64_t ratio = 100 - q;
    row.m_nRatio = (ratio < 0 || e.m_nPackedSize == 0) ? 0 : int(ratio);
  }
  row.m_strDate = FormatDateText(e.m_stModified, HourZero::AsTwelve);
  return row;
}

namespace {

// Folder rows once per name; `seen` keeps the look-up linear over large archives.
void AddFolderRow(std::vector<ArchiveListItem>& rows, std::unordered_set<std::string>& seen, const std::string& name) {
  if (!seen.insert(name).second) return;
  ArchiveListItem row;
  row.m_strName = name;
  row.m_strType = "Folder";
  rows.push_back(std::move(row));
}

}  // namespace

// Two passes put the folder rows ahead of the files. A folder gets a row even if it appears only
// inside the paths of other entries.
void CKestrelDoc::BuildRootList() {
  m_strCurrentFolder.clear();
  m_listItems.clear();
  std::unordered_set<std::string> seen;
  std::string p, top;
  const fs::NameSeparators separators = NameSeparatorsOf(m_nArchiveType);
  for (const ArchiveEntry& e : m_entries) {
    NormalizeInto(e.m_szName, p, separators);
    size_t sep = p.find('/');
    if (sep != std::string::npos) {
      // Entries of one folder mostly come together.
      if (top.size() == sep && p.compare(0, sep, top) == 0) continue;
      top.assign(p, 0, sep);
      AddFolderRow(m_listItems, seen, top);
    } else if (e.m_nAttributes == kAttrFolder && !p.empty()) {
      // A folder entry at the top level has no separator in its path, so its whole name is the
      // row.
      AddFolderRow(m_listItems, seen, p);
    }
  }
  for (const ArchiveEntry& e : m_entries) {
    NormalizeInto(e.m_szName, p, separators);
    if (e.m_nAttributes == kAttrFile && !p.empty() && p.find('/') == std::string::npos)
      m_listItems.push_back(MakeFileRow(e, p));
  }
  if (m_pViews) m_pViews->RefreshList();
}

// `treePath` starts with the text of the root item, which is cut off: "x.zip/docs/img" makes
// "docs/img" the current folder.
void CKestrelDoc::ShowFolder(const std::string& treePath) {
  size_t first = treePath.find('/');
  m_strCurrentFolder = (first != std::string::npos && first > 0) ? treePath.substr(first + 1) : "";
  BuildFolderList(treePath);
}

void CKestrelDoc::BuildFolderList(const std::string& treePath) {
  std::string withSep = treePath + "/";
  // The trailing separator belongs to the prefix: "docs/" takes "docs/a.txt" but not
  // "docs2/a.txt". For the root item alone the prefix is empty and every entry with a name
  // matches.
  std::string prefix = withSep.substr(withSep.find('/') + 1);
  m_listItems.clear();
  ArchiveListItem parent;
  parent.m_strType = "Parent Folder";
  m_listItems.push_back(parent);
  std::unordered_set<std::string> seen;
  for (const ArchiveEntry& e : m_entries) {
    std::string p = NormalizedPath(e.m_szName);
    if (p.compare(0, prefix.size(), prefix) != 0 || p.size() <= prefix.size()) continue;
    std::string r = p.substr(prefix.size());
    size_t sep = r.find('/');
    if (sep != std::string::npos)
      AddFolderRow(m_listItems, seen, r.substr(0, sep));
    else if (e.m_nAttributes == kAttrFolder)
      AddFolderRow(m_listItems, seen, r);
  }
  for (const ArchiveEntry& e : m_entries) {
    std::string p = NormalizedPath(e.m_szName);
    if (p.compare(0, prefix.size(), prefix) != 0 || p.size() <= prefix.size()) continue;
    std::string r = p.substr(prefix.size());
    if (e.m_nAttributes == kAttrFile && r.find('/') == std::string::npos) m_listItems.push_back(MakeFileRow(e, r));
  }
  if (m_pViews) m_pViews->RefreshList();
}

// Changes neither the current folder nor the rows; it only asks the views to select the node.
void CKestrelDoc::EnterFolder(const std::string& rowName) {
  std::string path = m_strCurrentFolder.empty() ? rowName : m_strCurrentFolder + "/" + rowName;
  int node = FindTreeNode(path);
  if (node < 0) return;  // a folder the tree does not have
  if (m_pViews) m_pViews->SelectTreeNode(node);
}

void CKestrelDoc::GoUp() {
  size_t last = m_strCurrentFolder.rfind('/');
  // No separator means a top-level folder or the root itself; both lead to the root item, passed
  // as -1.
  if (last == std::string::npos) {
    if (m_pViews) m_pViews->SelectTreeNode(-1);
    return;
  }
  m_strCurrentFolder = m_strCurrentFolder.substr(0, last);
  int node = FindTreeNode(m_strCurrentFolder);
  if (m_pViews) m_pViews->SelectTreeNode(node);
}

// Fills m_saSelection with names as stored in the archive, not normalized ones. It returns 1 once
// a row is selected, even if no entry matched.
int CKestrelDoc::CollectSelection() {
  m_saSelection.clear();
  if (!m_pViews) return 0;
  std::vector<std::string> names = m_pViews->SelectedRowNames();
  if (names.empty()) return 0;
  std::string base = m_strCurrentFolder.empty() ? "" : m_strCurrentFolder + "/";
  // Whole paths only: a row selects its own entry, or everything below a folder row.
  for (const std::string& name : names) {
    if (name == ".." || name.empty()) continue;
    std::string want = base + name;
    for (const ArchiveEntry& e : m_entries) {
      std::string p = NormalizedPath(e.m_szName);
      // The added '/' keeps a selected "docs" from taking "docs2.txt" along with "docs/a.txt".
      if (p == want || p.compare(0, want.size() + 1, want + "/") == 0) m_saSelection.push_back(e.m_szName);
    }
  }
  return 1;
}
