#include "formats/cab_reader.h"

#include "formats/backends/cabinet_fdi.h"
#include "platform/codepage.h"
#include "platform/fs.h"

namespace kestrel::formats {
namespace {

class CabReader final : public ArchiveReader {
 public:
  io::Status Open(const io::RandomAccessInput& input, const OpenOptions& options) override {
    members_.clear();
    std::string folder = fs::ParentFolder(options.archivePath);
    if (!options.archivePath.empty()) folder += '/';
    io::Status status = set_.Open(input, folder, options.progress);
    cp::NameDecoder ansi(cp::AnsiCodePage());
    for (const cab::CabinetFile& f : set_.Files())
      if (!(f.attribs & 0x80)) ansi.Consider(f.name);
    for (const cab::CabinetFile& f : set_.Files()) {
      Member m;
      // Listed as "\" and the stored name, in the ANSI code page unless the name is flagged UTF-8.
      m.name = "\\" + ((f.attribs & 0x80) ? cp::ToUtf8(f.name, cp::kUtf8) : ansi.Legacy(f.name));
      m.packedSize = m.size = f.size;
      m.readOnly = (f.attribs & 0x01) != 0;
      // The stored time is local.
      m.listTime = wintime::DosDateTimeToSystemTime(f.date, f.time);
      m.mtime = wintime::LocalSystemTimeToUnix(m.listTime);
      members_.push_back(std::move(m));
    }
    return status;
  }
  const std::vector<Member>& Members() const override { return members_; }
  std::vector<Member> TakeMembers() override { return std::move(members_); }
  io::Status Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) override {
    return set_.Extract(index, sink, progress);
  }
  // The library ends a copy at its first failure.
  bool FailureEndsArchive() const override { return true; }

 private:
  cab::CabinetSet set_;
  std::vector<Member> members_;
};

}  // namespace

std::unique_ptr<ArchiveReader> MakeCabReader() { return std::make_unique<CabReader>(); }

}  // namespace kestrel::formats
