// Tar-family extraction (tar, tgz, tar.bz2, tar.Z) and single-member decompression (.gz, .bz2,
// .Z). A compressed tar is decoded into a private scratch file and its members are streamed out
// of it; nothing is held whole in memory and nothing is written under a fixed name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "common/folders.h"
#include "extract/extract_dialog.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "codecs/bz2_stream.h"
#include "codecs/compress_z_decoder.h"
#include "codecs/gzip_decoder.h"
#include "formats/tar_family.h"
#include "formats/tar_reader.h"

using namespace kestrel;

namespace {

// The dialog as a decoder's progress target: packed bytes to the bar, pause and stop obeyed.
class DialogProgress : public DecodeProgress {
 public:
  explicit DialogProgress(CExtractProgressDialog& dlg) : dlg_(dlg) {}
  void AddProgress(uint64_t bytes) override { dlg_.AddProgress(int64_t(bytes)); }
  bool KeepGoing() override { return dlg_.m_bRunning && dlg_.WaitWhilePaused(); }

 private:
  CExtractProgressDialog& dlg_;
};

class FrameSink : public ByteSink {
 public:
  explicit FrameSink(const std::function<bool(const void*, size_t)>& sink) : sink_(sink) {}
  bool Write(const uint8_t* data, size_t size) override { return sink_(data, size); }

 private:
  const std::function<bool(const void*, size_t)>& sink_;
};

void Fail(CExtractProgressDialog& dlg) {
  dlg.MarkArchiveFailed();
  dlg.Message(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
}

// Copies one member's data out of the tar file in pieces, obeying pause and stop.
bool CopyMember(CExtractProgressDialog& dlg, int fd, const TarEntry& t,
                const std::function<bool(const void*, size_t)>& sink) {
  std::vector<char> buf(64 * 1024);
  uint64_t offset = t.DataOffset(), left = t.size;
  while (left > 0) {
    if (!dlg.m_bRunning || !dlg.WaitWhilePaused()) return false;
    size_t want = size_t(std::min<uint64_t>(left, buf.size()));
    ssize_t n = ::pread(fd, buf.data(), want, off_t(offset));
    if (n <= 0) return false;  // the member runs past the end of the file
    if (!sink(buf.data(), size_t(n))) return false;
    dlg.AddProgress(n);
    offset += uint64_t(n);
    left -= uint64_t(n);
  }
  return true;
}

// Extracts every member of a tar file: folders are created, files written through the frame,
// links and special files left out.
int ExtractFromTar(CExtractProgressDialog& dlg, const std::string& tarPath) {
  CTarReader reader;
  int64_t count = reader.CountEntries(tarPath);
  if (count < 1) {
    Fail(dlg);
    dlg.EndDriver();
    return 0;
  }
  reader.ReadEntries(count, tarPath, dlg.m_nCodePage);
  uint64_t total = 0;
  for (const TarEntry& t : reader.Entries()) total += t.size;
  dlg.SetTotalBytes(total);
  if (!dlg.CheckFreeSpace()) {
    dlg.EndDriver();
    return 0;
  }
  int fd = ::open(tarPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Fail(dlg);
    dlg.EndDriver();
    return 0;
  }
  for (const TarEntry& t : reader.Entries()) {
    if (!dlg.m_bRunning || !dlg.WaitWhilePaused()) break;
    ExtractEntry entry;
    entry.name = t.name;
    entry.size = t.size;
    entry.mtime = t.mtime;
    entry.isFolder = t.isFolder;
    bool stop = false;
    std::optional<std::string> target = dlg.PrepareEntry(entry, &stop);
    if (stop) break;
    if (!target) continue;
    dlg.WriteEntry(*target, entry, [&](const std::function<bool(const void*, size_t)>& sink) {
      return CopyMember(dlg, fd, t, sink);
    });
  }
  ::close(fd);
  if (reader.Damaged() && dlg.m_bRunning) Fail(dlg);
  dlg.EndDriver();
  return reader.Damaged() ? 0 : 1;
}

int ExtractCompressedTar(CExtractProgressDialog& dlg, TarCompression kind) {
  dlg.BeginDriver();
  // The bar first follows the packed bytes the decoder reads, then the members written.
  dlg.SetTotalBytes(fs::FileSize(dlg.m_strArchivePath).value_or(0));
  ScratchFile staged("tar");
  DialogProgress progress(dlg);
  StageResult r = staged.ok() ? StageCompressedTar(dlg.m_strArchivePath, kind, staged.fd(), &progress)
                              : StageResult::WriteError;
  if (r == StageResult::Stopped || !dlg.m_bRunning) {
    dlg.EndDriver();
    return 0;
  }
  if (r == StageResult::WriteError) {
    dlg.MarkArchiveFailed();
    dlg.Message(kDiskFullText, kErrorCaption, MB_ICONWARNING);
    dlg.EndDriver();
    return 0;
  }
  if (r != StageResult::Ok) {
    Fail(dlg);
    dlg.EndDriver();
    return 0;
  }
  return ExtractFromTar(dlg, staged.path());
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// One compressed file to one output named after it, with the archive's modification time.
// The overwrite question is asked as for any entry, and the archive itself is never the output.
int ExtractSingle(CExtractProgressDialog& dlg, const std::string& suffix,
                  const std::function<bool(ByteSource&, ByteSink&)>& decode) {
  dlg.BeginDriver();
  uint64_t packed = fs::FileSize(dlg.m_strArchivePath).value_or(0);
  dlg.SetTotalBytes(packed);
  ExtractEntry entry;
  entry.name = SingleMemberName(dlg.m_strArchivePath, suffix);
  entry.size = packed;
  entry.mtime = fs::ModTime(dlg.m_strArchivePath).value_or(0);
  FileSource source;
  if (!source.Open(dlg.m_strArchivePath)) {
    Fail(dlg);
    dlg.EndDriver();
    return 0;
  }
  std::optional<std::string> target;
  if (auto planned = fs::EntryTargetPath(dlg.m_strTargetFolder, entry.name);
      planned && SameFile(*planned, dlg.m_strArchivePath)) {
    dlg.MarkEntryFailed(entry.name, "the output would replace the archive itself");
  } else {
    bool stop = false;
    target = dlg.PrepareEntry(entry, &stop);
  }
  bool ok = true;
  if (target) {
    ok = dlg.WriteEntry(*target, entry, [&](const std::function<bool(const void*, size_t)>& sink) {
      FrameSink out(sink);
      return decode(source, out);
    });
    if (!ok && dlg.m_bRunning) Fail(dlg);
  }
  dlg.EndDriver();
  return ok ? 1 : 0;
}

}  // namespace

int CExtractProgressDialog::ExtractTar() {
  BeginDriver();
  return ExtractFromTar(*this, m_strArchivePath);
}

int CExtractProgressDialog::ExtractTgz() { return ExtractCompressedTar(*this, TarCompression::Gzip); }

int CExtractProgressDialog::ExtractTarZ() { return ExtractCompressedTar(*this, TarCompression::CompressZ); }

int CExtractProgressDialog::ExtractBz2() {
  if (Bz2NameHoldsTar(m_strArchivePath)) return ExtractCompressedTar(*this, TarCompression::Bzip2);
  DialogProgress progress(*this);
  return ExtractSingle(*this, ".bz2", [&](ByteSource& in, ByteSink& out) {
    return DecodeBzip2(in, out, &progress) == Bz2Result::Ok;
  });
}

int CExtractProgressDialog::ExtractGz() {
  DialogProgress progress(*this);
  return ExtractSingle(*this, ".gz", [&](ByteSource& in, ByteSink& out) {
    CGzipZipDecoder decoder;
    decoder.SetProgressDialog(&progress);
    return decoder.Decode(in, out) == CGzipZipDecoder::kOk && !decoder.Stopped();
  });
}

int CExtractProgressDialog::ExtractZ() {
  std::string name = fs::FileName(m_strArchivePath);
  const char* suffix = (!name.empty() && name.back() == 'z') ? ".z" : ".Z";
  return ExtractSingle(*this, suffix, [](ByteSource& in, ByteSink& out) {
    CCompressZDecoder decoder;
    return decoder.Decode(in, out) == CCompressZDecoder::kOk;
  });
}
