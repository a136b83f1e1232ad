// The main program's document: the open archive, its entry table filled by a lister on a
// listing thread, the folder nodes and the rows of the folder shown.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/archive_entry.h"
#include "common/archive_type.h"
#include "formats/archive_reader.h"

class IDocViews;

// One folder the tree shows, in discovery order.
struct FolderNode {
  std::string m_szName;    // the folder's own name
  std::string m_szParent;  // path of its parent folder, "" at the top
  int m_nDepth = 0;        // separators in its full path
  int m_nParentIndex = -1; // index of the parent node, -1 under the root item
  std::string FullPath() const { return m_szParent.empty() ? m_szName : m_szParent + "/" + m_szName; }
};

class CKestrelDoc {
 public:
  CKestrelDoc();
  ~CKestrelDoc();  // waits for the listing thread
  CKestrelDoc(const CKestrelDoc&) = delete;
  CKestrelDoc& operator=(const CKestrelDoc&) = delete;

  void SetViews(IDocViews* views) { m_pViews = views; }

  // Types the archive by name and content, drops the previous archive and starts the listing
  // thread. 1 when the thread was started, 0 when the archive is not opened (or a listing runs).
  int OpenArchive(const std::string& name, const std::string& path);
  // Closes the open archive: no entries, no rows, no path.
  void CloseArchive();
  // The type an archive opens as: name rules, the ".tar." sniff, then the content; 0 when refused.
  static int TypeOfArchive(const std::string& name, const std::string& path);
  // Waits for a running listing thread.
  void WaitForListing();
  bool IsListingDone() const { return m_bListingDone.load(); }
  // Asks a running listing to end soon; it then shows nothing and leaves no archive open.
  void StopListing() { m_bStopListing = true; }
  // A reader to list a type with instead of the format table's (tests); nullptr: the table's.
  using ReaderSource = std::function<std::unique_ptr<kestrel::formats::ArchiveReader>(int type)>;
  void SetReaderSource(ReaderSource source) { m_readerSource = std::move(source); }
  // Result of the last listing (true when the lister succeeded).
  bool LastListingOk() const { return m_bLastListingOk; }
  // Runs the lister and fills tree and rows on the calling thread (the listing thread's body).
  int ListArchiveEntries();

  // Listing progress.
  void AddProgress(int64_t n);
  void SetProgress(int64_t n);

  // Folder navigation and rows.
  void BuildFolderTree();
  void ShowRootList();
  // A compressed single file (gz, .Z, a bz2 holding no tar): one row and no entry table.
  bool ShowsSingleFile() const;
  void BuildRootList();
  void ShowFolder(const std::string& treePath);
  void BuildFolderList(const std::string& treePath);
  void EnterFolder(const std::string& rowName);
  void GoUp();
  int FindTreeNode(const std::string& fullPath) const;
  int CollectSelection();
  ArchiveListItem MakeFileRow(const ArchiveEntry& entry, const std::string& rowName) const;
  std::string NormalizedPath(const std::string& stored) const;

  // Listers, one per archive type, called through RunLister: fill m_entries through the format
  // table's reader for the type; on failure they show the message themselves and return 0.
  int ListZip();
  int ListRar();
  int ListCab();
  int ListTar();
  int ListLzh();
  int ListTgz();
  int ListBz2();
  int List7z();
  int ListAlz();
  int ListTarZ();
  int ListZoo();
  int ListArj();
  int ListRpm();
  int ListIsoImage();
  int RunLister();       // the lister of m_nArchiveType
  int ListTypeReader();  // the one lister over the format table's reader for m_nArchiveType
  // The one lister over a format's reader: fills m_entries from the listed members. An archive
  // with nothing to list gets the unsupported-format message and 0; a failure after some
  // members were read lists them with the failure's message. Encrypted names of a reader that
  // takes a password for them: the password is asked through the views, once.
  int ListWithReader(std::unique_ptr<kestrel::formats::ArchiveReader> reader);
  // Rows of the single-member formats.
  void ShowSingleGzFile();
  void ShowSingleZFile();
  void ShowSingleBz2File();
  void ShowSingleFile();  // the one row of a compressed single file of the archive's type

  // The make-self-extractor command: proposes folder and name, lets `askTarget` edit them (false:
  // cancelled, nothing is written), builds the program and shows what failed. Returns the path
  // written, or "" when nothing was.
  using ExeTargetAsker = std::function<bool(std::string& folder, std::string& name)>;
  std::string OnMakeSelfExtractor(const ExeTargetAsker& askTarget);
  // The command is offered only for archives the listing marked as self-extractor payloads.
  bool OnUpdateMakeSelfExtractor() const { return m_bSfxCapable; }

  const std::string& GetArchivePath() const { return m_strArchivePath; }
  const std::vector<ArchiveListItem>& GetListItems() const { return m_listItems; }
  const std::vector<FolderNode>& GetFolderNodes() const { return m_folderNodes; }

  // Read by the views and commands only while no listing runs.
  int m_nArchiveType = kTypeNone;
  int m_nCodePage = 949;
  std::vector<std::string> m_saSelection;
  std::string m_strCurrentFolder;
  std::string m_strArchivePath;
  std::string m_strArchiveName;
  std::vector<ArchiveEntry> m_entries;
  int64_t m_nProgressTotal = 0;
  int64_t m_nProgressDone = 0;
  bool m_bSfxCapable = false;

 private:
  void ListArchiveThread();
  void JoinListing();

  IDocViews* m_pViews = nullptr;
  std::atomic<bool> m_bListingDone{true};
  std::atomic<bool> m_bStopListing{false};
  ReaderSource m_readerSource;
  bool m_bLastListingOk = false;
  std::thread m_listing;
  std::vector<ArchiveListItem> m_listItems;
  std::vector<FolderNode> m_folderNodes;
  std::unordered_map<std::string, int> m_folderIndex;  // full path -> node, for large archives
  int m_nLastPercent = -1;
};
