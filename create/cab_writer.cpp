// The cabinet writer: one new cabinet of MSZIP folders through our compression layer. The layer
// compresses when the cabinet is flushed, so the bar counts files.
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "create/create_messages.h"
#include "create/write_workers.h"
#include "formats/backends/cabinet_fci.h"
#include "formats/backends/result_status.h"
#include "platform/message.h"

namespace kestrel::create {
namespace {

// One cabinet: the largest the layer allows, set ID 0.
constexpr uint64_t kCabinetMaximum = 0x7FFFFFFF;
constexpr uint16_t kSetId = 0;

// Why a source could not be read: gone, of another size than when it was added, or the system's reason.
std::string ReadFailure(const std::string& path, const cab::ERF& erf) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return kReasonVanished;
  if (erf.detail == cab::kSourceChanged) return kReasonChanged;
  return erf.detail.empty() ? std::string(kReasonUnreadable) : std::string(kReasonUnreadable) + ": " + erf.detail;
}

// Why the layer refused a source.
std::string RefusalReason(const std::string& path, const cab::ERF& erf) {
  if (erf.erfOper == cab::FCIERR_CAB_FORMAT_LIMIT) {
    if (erf.erfType == cab::kLimitFileSize) return kReasonTooLarge;
    if (erf.erfType == cab::kLimitNameLength) return kReasonNameTooLong;
    if (erf.erfType == cab::kLimitCabinetSize) return kReasonArchiveFull;
  }
  return ReadFailure(path, erf);
}

class CabWriter : public formats::ArchiveWriter {
 public:
  io::Status Begin(const formats::WriterTarget& target, const formats::WriterHooks& hooks) override {
    Abandon();
    hooks_ = hooks;
    // A cabinet is always written new: adding to one is not offered.
    if (target.add) return io::Unsupported(kUnsupportedFormatText);
    fci_ = std::make_unique<cab::CFciCompressor>();
    if (!fci_->CreateFromPath(target.path, kCabinetMaximum, kSetId)) {
      if (fci_->Error().erfOper == cab::FCIERR_CAB_FILE) return cab::StatusOf(fci_->Error());
      return io::Unsupported(kUnsupportedFormatText);
    }
    return io::Ok();
  }

  // Adding only checks and records.
  io::Status Add(const formats::WriterSource& f) override {
    failed_.reset();
    if (f.folder) return io::Ok();
    if (!fci_->AddFile(f.path, f.storedName)) return io::Unsupported(RefusalReason(f.path, fci_->Error()));
    sourceOfAdded_.push_back(f.index);
    pathOfAdded_.push_back(f.path);
    return io::Ok();
  }

  io::Status Finish() override {
    failed_.reset();
    cab::FciStatusFn status = [&](cab::FciStatusType type, uint64_t cb1) {
      if (type != cab::statusFile) return !hooks_.waitWhilePaused || hooks_.waitWhilePaused();
      return hooks_.beginSource(sourceOfAdded_.at(size_t(cb1)));
    };
    if (fci_->FlushCabinet(status)) return io::Ok();
    const cab::ERF& erf = fci_->Error();
    if (erf.erfOper == cab::FCIERR_USER_ABORT || fci_->FailedFile() < 0) return cab::StatusOf(erf);
    size_t added = size_t(fci_->FailedFile());
    failed_ = sourceOfAdded_.at(added);
    return io::Damaged(ReadFailure(pathOfAdded_.at(added), erf));
  }

  void Abandon() override {
    fci_.reset();
    sourceOfAdded_.clear();
    pathOfAdded_.clear();
  }

  bool ReportsBytes() const override { return false; }

 private:
  formats::WriterHooks hooks_;
  std::unique_ptr<cab::CFciCompressor> fci_;
  std::vector<size_t> sourceOfAdded_;
  std::vector<std::string> pathOfAdded_;
};

}  // namespace

std::unique_ptr<formats::ArchiveWriter> MakeCabWriter() { return std::make_unique<CabWriter>(); }

}  // namespace kestrel::create
