// What the extraction engine needs from whoever shows it: the Qt progress dialog, or a
// scripted host in tests and the headless driver. Called on the worker thread; a window
// implementation marshals to the GUI thread itself.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

struct OverwriteQuestion {
  std::string targetPath;   // the path that will be written
  uint64_t entrySize = 0;
  std::string dateText;     // the entry's date, prompt form
  bool applyToAllIn = false;
};

struct OverwriteAnswer {
  bool overwrite = false;
  bool applyToAll = false;
  bool cancelled = false;
};

class IExtractHost {
 public:
  virtual ~IExtractHost() = default;
  // The worker asks to become visible (never in a silent run).
  virtual void ShowDialog() {}
  // Name of the file being written, and the bar in per cent.
  virtual void SetStatus(const std::string& /*fileName*/) {}
  virtual void SetProgress(int /*percent*/) {}
  // The bytes of the archive being extracted: a new total (done back to 0), then bytes done as
  // members are written or passed over. The bar's per cent is the host's to work out.
  virtual void SetTotalBytes(uint64_t /*total*/) {}
  virtual void AddDoneBytes(uint64_t /*bytes*/) {}
  virtual OverwriteAnswer AskOverwrite(const OverwriteQuestion& question) = 0;
  // The password for an archive, asked at its first encrypted entry; empty when cancelled.
  virtual std::string AskPassword(const std::string& entryName) = 0;
  virtual int ShowMessage(const std::string& text, const std::string& caption, unsigned flags) = 0;
  // An entry that was not written because its name is unsafe or its data failed.
  virtual void ReportSkipped(const std::string& /*entryName*/, const std::string& /*reason*/) {}
  virtual void OpenFolder(const std::string& /*folder*/) {}
  virtual void OpenFile(const std::string& /*file*/) {}
  // The worker has ended: the window may close.
  virtual void RunEnded() {}
};
