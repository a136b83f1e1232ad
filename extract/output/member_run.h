// One extraction run over an archive whose reader the caller chose: open (the password asked
// once when the names are encrypted), the free-space check, the walk over the members with the
// overwrite and password questions, writing through EntryFile, stop and pause, and what failed,
// said once at the end. Knows no dialog and no format table: the browser's engine, the
// self-extractor and the other extractors differ only in their policy and their host.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_control.h"
#include "extract/output/extract_host.h"
#include "extract/output/entry_file.h"
#include "formats/archive_reader.h"
#include "io/status.h"

// One member as the entry steps need it.
struct ExtractEntry {
  std::string name;          // stored path, separators as stored
  uint64_t size = 0;
  int64_t mtime = 0;         // last-write time, Unix seconds (UTC)
  bool isFolder = false;
  int mode = -1;             // permission bits the archive records, -1 when none
  bool readOnly = false;
};

namespace kestrel::output {

// A message the run shows.
struct RunText {
  std::string text, caption;
  unsigned flags = 0;
};

// What the run says when an archive or its members fail. An empty `linksWritten` text names no
// links.
struct RunTexts {
  RunText damaged, unsupported, wrongPassword, diskFull, writeFailed, undecryptable, linksWritten;
  RunText skippedList;  // heads the names left out, when the policy lists them
  // A damaged archive and a damaged member's reason carry the reader's detail: "text (detail)".
  bool withDetail = false;
};
// The browser's texts. Kept apart from the run so that the stub, which words its own, carries none.
RunTexts BrowserRunTexts();

// Where callers differ.
struct MemberRunPolicy {
  bool askOverwrite = true;        // false: existing files are replaced without asking
  // A wrong password for a member ends the archive (the other members need the same one).
  bool wrongPasswordEnds = false;
  // Folder headers the reader does not extract are made all the same (their folders, empty or not).
  bool makeEveryFolder = false;
  // An archive that fails to open writes nothing, even what was listed before the failure.
  bool openFailureRefuses = false;
  // The members left out are named in one message at the end, in place of a message per kind.
  bool listSkipped = false;
  // The reader's progress counts the member's own bytes (it knows no packed sizes): the bar follows
  // them while a member is written.
  bool progressIsOutput = false;
  // An archive that failed and wrote no file takes away the folders it made, the target too.
  bool removeFoldersWhenNothingWritten = false;
  // Selected members only; empty: every member (and a sequential reader may stream).
  std::function<bool(const std::string& name)> wanted;
  // The path a member is written to below the target; nothing when its name is refused.
  std::function<std::optional<std::string>(const std::string& targetFolder, std::string_view name)> targetPath;
  // The entry's date as the overwrite question shows it.
  std::function<std::string(int64_t unixSeconds)> dateText;
  RunTexts texts;  // every caller sets them (BrowserRunTexts, or its own)
  // Pause ends the run between members (the one being written is completed) instead of waiting;
  // the result names the member the next run starts at.
  bool pauseEndsRun = false;
  // Members before this index were written by an earlier run: passed over, counted as done.
  size_t firstMember = 0;
  // Makes a FIFO member (MakeFifo); none: FIFO members are named as not made.
  bool (*makeFifo)(TargetFolder& target, const std::string& path, int mode, int64_t unixSeconds,
                   std::string* error) = nullptr;
};

struct MemberRunResult {
  io::Status status;      // Ok only when every wanted member was written or passed over by choice
  bool started = false;   // the members were reached (the archive opened and had room)
  size_t members = 0;     // members in the list
  int written = 0, failed = 0;
  bool paused = false;    // ended by a pause (pauseEndsRun)
  size_t nextMember = 0;  // the first member not yet written when the run ended
};

class MemberProgress;

class MemberRun {
 public:
  MemberRun(IExtractHost& host, RunControl& run);
  MemberRun(const MemberRun&) = delete;
  MemberRun& operator=(const MemberRun&) = delete;

  MemberRunPolicy policy;
  // Free bytes of a folder (injectable for tests); nothing when unknown.
  std::function<std::optional<uint64_t>(const std::string&)> freeSpace;

  // The whole run over `reader` into `targetFolder`; `input` is null when the archive could not be
  // opened. `options` names the archive; its progress is the run's.
  MemberRunResult Run(formats::ArchiveReader& reader, const io::RandomAccessInput* input,
                      formats::OpenOptions options, const std::string& targetFolder);
  // The same over a sequential reader (`reader.Streams(options)`) when every member is wanted: one
  // pass from the archive's start, members written as the decoder reaches them.
  MemberRunResult Stream(formats::ArchiveReader& reader, const io::RandomAccessInput& input,
                         formats::OpenOptions options, const std::string& targetFolder);

  // The entry steps, for a caller with its own member loop. Begin starts an archive.
  void Begin(const std::string& targetFolder);
  // Before writing one entry: stop and pause, the name, the selection, the overwrite question, the
  // folders. The path to write, or nothing when the entry is passed over (its size then counts as
  // done); a folder entry is made here and returns nothing. `*stop`: the run must end.
  std::optional<std::string> Prepare(const ExtractEntry& entry, bool* stop);
  // Writes a file entry through a part file renamed in place when complete; `produce` writes the
  // data and returns false on a data failure. False when the entry failed (nothing left behind).
  bool Write(const std::string& targetPath, const ExtractEntry& entry,
             const std::function<bool(io::ByteSink&)>& produce);
  // A member passed over: its size counts as done.
  void PassOver(uint64_t size);
  // An entry left out, and why; counted and told to the host.
  void Fail(const std::string& entryName, const std::string& reason);
  // A link member written as a file holding its target; named once at the archive's end.
  void NoteLink(const std::string& entryName) { links_.push_back(entryName); }
  void ReportLinks(const std::string& archiveName);
  // Gives the folders made from folder entries the modes and times they record, deepest first, once
  // the files inside are written: Run and Stream end with it, a caller of the entry steps calls it.
  void FinishFolders();
  // Says `text` through the host.
  int Say(const RunText& text, const std::string& detail = {});

  bool OverwritesAll() const { return overwriteAll_; }
  // Inside a member or the open: only a stop counts where a pause ends the run between members.
  bool GoOnInside();
  const std::string& LastPath() const { return lastPath_; }
  int Written() const { return written_; }
  int Failed() const { return failed_; }
  TargetFolder& Target();

 private:
  // What went wrong with the members of one archive: each kind is said once, at its end.
  struct Failures {
    bool damaged = false, unsupported = false, wrongPassword = false, writeFailed = false;
    io::Status opened;  // a failed open whose listed members were still extracted
    void Note(const io::Status& status, bool running);
  };
  enum class MemberEnd { kDone, kFailed, kStopRun };
  MemberEnd ExtractMember(const formats::Member& m, Failures& failures,
                          const std::function<io::Status(io::ByteSink&)>& produce, MemberProgress* progress);
  void Start(formats::OpenOptions& options, const io::RandomAccessInput* input, const std::string& targetFolder);
  // The status of a run that reached its members: the first kind of failure, Ok when none.
  static io::Status EndStatus(bool running, bool wrongPassword, bool damaged, bool unsupported, bool writeFailed,
                              int failed, const io::Status& opened);
  MemberRunResult Refuse(const io::Status& status, const RunText& text, const std::string& detail = {});
  std::string AskPassword(const std::string& name);
  void ReportFailures(const Failures& failures);
  std::string DataFailureReason(const io::Status& status) const;
  bool Wanted(const std::string& name) const { return !policy.wanted || policy.wanted(name); }
  bool GoOn();
  void AddDone(uint64_t bytes);

  IExtractHost& host_;
  RunControl& run_;
  std::string targetFolder_;
  TargetFolder target_;
  bool overwriteAll_ = false;
  bool diskFull_ = false;
  bool byInput_ = false;                  // the bar counts archive bytes decoded, not member sizes
  bool told_ = false;                     // a message already said why the archive ended
  bool paused_ = false;                   // a pause ended the run (pauseEndsRun)
  std::vector<std::string> madeFolders_;  // folders Prepare made for the entry being written
  std::vector<std::string> links_;
  std::vector<std::string> skipped_;      // "name (reason)", for the list at the end
  std::string SkippedNames() const;
  std::vector<std::string> archiveMade_;  // folders made for this archive, outermost first
  struct FolderStamp {
    std::string path;
    int mode = -1;
    int64_t mtime = 0;
  };
  std::vector<FolderStamp> folderStamps_;  // folder entries made, for FinishFolders
  void RemoveFoldersIfNothingWritten(const io::Status& status);
  std::string lastPath_;
  int written_ = 0, failed_ = 0;
  io::Status produced_;                   // the data's status of the member being written
  bool passwordAsked_ = false;
  std::string password_;
};

}  // namespace kestrel::output
