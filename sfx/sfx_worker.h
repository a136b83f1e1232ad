// The stub's extraction run: finds the payload behind the program file and writes its entries
// below the target folder, asking its host (the dialog, or a test) when a person must decide.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/run_control.h"
#include "common/sfx_layout.h"
#include "extract/output/entry_file.h"
#include "io/stream.h"
#include "sfx/sfx_payload.h"

namespace kestrel::sfx {

// Shared by the dialog and the run. `running` is the stop flag: the dialog clears it to stop,
// the run reads it between entries and while writing one.
struct SfxWorkerState {
  SfxWorkerState() { run.Start(); }
  RunControl run;  // the stub has no pause: only the stop flag is used
  std::atomic<int>& running = run.running;
  std::atomic<int> done{1};
  std::atomic<int64_t> position{0};
  std::atomic<int64_t> count{0};
};

struct SfxOverwriteAnswer {
  bool overwrite = false;
  bool applyToAll = false;
  bool cancelled = false;
};

// Called on the run's thread; a window implementation waits for the GUI thread itself.
class ISfxHost {
 public:
  virtual ~ISfxHost() = default;
  virtual SfxOverwriteAnswer AskOverwrite(const std::string& targetPath, uint64_t entrySize,
                                          const std::string& timeText, bool applyToAll) = 0;
  // Empty when cancelled.
  virtual std::string AskPassword(const std::string& fileName) = 0;
  virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
  virtual void SetProgress(int64_t /*position*/, int64_t /*count*/) {}
  // An entry that was not written, and why.
  virtual void ReportSkipped(const std::string& /*entryName*/, const std::string& /*reason*/) {}
};

inline constexpr const char* kCorruptText = "Archive file was corrupted";
inline constexpr const char* kOpenErrorCaption = "open error";
inline constexpr const char* kInvalidPasswordText = "Invalid password";
inline constexpr const char* kPasswordErrorCaption = "Password error";
inline constexpr const char* kExtractErrorCaption = "extract error";

// The payload as an archive of its own: offsets count from its first byte.
class PayloadInput : public io::RandomAccessInput {
 public:
  PayloadInput(const io::RandomAccessInput& file, uint64_t offset)
      : file_(file), offset_(offset < file.Size() ? offset : file.Size()) {}
  uint64_t Size() const override { return file_.Size() - offset_; }
  int64_t ReadAt(uint64_t offset, void* buffer, size_t size) const override;

 private:
  const io::RandomAccessInput& file_;
  uint64_t offset_;
};

class CSfxExtractor {
 public:
  CSfxExtractor(ISfxHost& host, SfxWorkerState& state);

  std::string m_strOwnPath;       // the program file the payload follows
  std::string m_strTargetFolder;  // absolute
  uint64_t m_nPayloadOffset = SfxPayloadOffset;
  int m_nPayloadKind = kPayloadNone;
  bool m_bOverwriteAll = false;
  // Free bytes of the target (injectable for tests); nothing when unknown.
  std::function<std::optional<uint64_t>(const std::string&)> m_freeSpaceProbe;

  // The whole run: detection, the payload's extractor, the end state. True when every entry
  // was written (nothing skipped, stopped or failed).
  bool Run();
  bool ExtractZipPayload();
  bool ExtractLzhPayload();
  bool ExtractSevenZipPayload();

  int EntriesWritten() const { return m_nWritten; }
  int EntriesSkipped() const { return m_nSkipped; }
  // Folder decodes of the last 7z payload (a solid folder counts once when read in order).
  uint64_t FolderDecodes() const { return m_nFolderDecodes; }

 private:
  enum class Outcome { Written, Skipped, Stop };
  // The output rules every payload kind follows: target path, own-name rule, overwrite question,
  // folders, a temporary file renamed when complete, the entry's time.
  Outcome WriteEntry(const std::string& entryName, uint64_t size, int64_t mtime, int mode,
                     const std::function<bool(io::ByteSink&)>& produce);
  void MakeFolderEntry(const std::string& entryName, int64_t mtime);
  void Skip(const std::string& entryName, const std::string& reason);
  // A message that ends the run or says what failed; the closing summary is then not needed.
  void Tell(const std::string& text, const std::string& caption);
  // Every payload kind, through the readers the main program uses.
  bool ExtractWithReader(int payloadKind);
  bool Stopped() const { return m_state.running.load() == 0; }

  ISfxHost& m_host;
  SfxWorkerState& m_state;
  int m_nWritten = 0;
  int m_nSkipped = 0;
  bool m_bStopped = false;
  bool m_bTold = false;
  std::vector<std::string> m_skipped;  // "name (reason)", for the closing summary
  uint64_t m_nFolderDecodes = 0;
  output::TargetFolder m_target;  // folders below it are opened without following links
  bool m_bDiskFull = false;       // an entry's write found the disk full
};

}  // namespace kestrel::sfx
