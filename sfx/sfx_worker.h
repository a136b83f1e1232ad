// The stub's extraction run: finds the payload behind the program file and writes its entries
// below the target folder through the shared member run, asking its host (the dialog, or a test)
// when a person must decide.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/run_control.h"
#include "common/sfx_layout.h"
#include "extract/output/extract_host.h"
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
  CSfxExtractor(IExtractHost& host, SfxWorkerState& state);

  std::string m_strOwnPath;       // the program file the payload follows
  std::string m_strTargetFolder;  // absolute
  uint64_t m_nPayloadOffset = SfxPayloadOffset;
  int m_nPayloadKind = kPayloadNone;
  bool m_bOverwriteAll = false;
  // Free bytes of the target (injectable for tests); nothing when unknown.
  std::function<std::optional<uint64_t>(const std::string&)> m_freeSpaceProbe;

  // The whole run: detection, the payload's extraction, the end state. True when every entry
  // was written (nothing skipped, stopped or failed).
  bool Run();

  int EntriesWritten() const { return m_nWritten; }
  int EntriesSkipped() const { return m_nSkipped; }
  // Folder decodes of the last 7z payload (a solid folder counts once when read in order).
  uint64_t FolderDecodes() const { return m_nFolderDecodes; }

 private:
  // A message that ends the run before the payload is read.
  void Tell(const std::string& text, const std::string& caption);
  // Every payload kind, through the readers the main program uses.
  bool ExtractWithReader(int payloadKind);

  IExtractHost& m_host;
  SfxWorkerState& m_state;
  int m_nWritten = 0;
  int m_nSkipped = 0;
  uint64_t m_nFolderDecodes = 0;
};

}  // namespace kestrel::sfx
