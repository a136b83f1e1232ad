// The zip and jar writer: every source goes in under its stored name through the ZIP kit. A jar
// is the same archive; nothing of its own (no manifest) is added. The kit writes every queued
// file when the archive is closed.
#include <vector>

#include "create/create_messages.h"
#include "create/write_workers.h"
#include "formats/backends/result_status.h"
#include "formats/backends/zip_kit.h"
#include "formats/zip_central.h"
#include "io/stream.h"
#include "platform/codepage.h"
#include "platform/message.h"

namespace kestrel::create {
namespace {

class ZipWriter : public formats::ArchiveWriter {
 public:
  io::Status Begin(const formats::WriterTarget& target, const formats::WriterHooks& hooks) override {
    Abandon();
    hooks_ = hooks;
    if (target.add) {
      io::InputFile archive(target.path);
      if (!archive.IsOpen() || !formats::CheckZipForRewrite(archive).ok()) return io::Unsupported(kUnsupportedFormatText);
    }
    zip_ = std::make_unique<CZipWriter>();
    try {
      zip_->Open(target.path, target.add ? CZipWriter::update : CZipWriter::create, cp::kKorean);
    } catch (const CZipException&) {
      zip_.reset();
      return io::Unsupported(kUnsupportedFormatText);
    }
    if (!target.password.empty()) zip_->SetPassword(target.password);
    level_ = DeflateLevel(target.level);
    return io::Ok();
  }

  io::Status Add(const formats::WriterSource& f) override {
    failed_.reset();
    try {
      if (f.folder) {
        zip_->AddFolder(f.storedName, f.mtime, f.mode);
        return io::Ok();
      }
      // The walk's look at the file stands; its one open is where the bytes are read.
      // With the run's paths at hand the queue keeps none of its own.
      const size_t queued =
          zip_->AddNewFile(hooks_.sourcePath ? std::string() : f.path, f.storedName, level_, f.size, f.mtime, f.mode);
      if (sourceOfQueued_.size() <= queued) sourceOfQueued_.resize(queued + 1);
      sourceOfQueued_[queued] = uint32_t(f.index);
      return io::Ok();
    } catch (const CZipException& e) {
      return io::Unsupported(std::string(kReasonUnreadable) + ": " + e.what());
    }
  }

  io::Status Finish() override {
    failed_.reset();
    CZipWriteCallbacks callbacks;
    callbacks.beginFile = [&](size_t queued) { return hooks_.beginSource(sourceOfQueued_.at(queued)); };
    callbacks.progress = hooks_.progress;
    if (hooks_.sourcePath)
      callbacks.sourcePath = [&](size_t queued) { return hooks_.sourcePath(sourceOfQueued_.at(queued)); };
    // While the library copies the archive's old entries a pause holds there too.
    callbacks.stopRequested = [&] { return !hooks_.waitWhilePaused(); };
    CZipWriteResult r = zip_->Close(callbacks);
    if (r.code == CZipWriteResult::kDone) zip_.reset();
    if (r.code == CZipWriteResult::kFileFailed) {
      failed_ = sourceOfQueued_.at(r.file);
      if (r.detail == CZipWriter::kSourceChanged) return io::Damaged(kReasonChanged);
    }
    return zipkit::StatusOf(r);
  }

  void Abandon() override {
    if (zip_) zip_->Discard();
    zip_.reset();
    sourceOfQueued_.clear();
  }

 private:
  formats::WriterHooks hooks_;
  std::unique_ptr<CZipWriter> zip_;
  std::vector<uint32_t> sourceOfQueued_;  // the run's number of each queued file
  int level_ = -1;
};

}  // namespace

std::unique_ptr<formats::ArchiveWriter> MakeZipWriter() { return std::make_unique<ZipWriter>(); }

}  // namespace kestrel::create
