/*
 * Creates a 7z archive, or adds a batch of files to an existing one by writing a complete new
 * file. AddFile queues the inputs; WriteArchive takes over the old records, copies the old packed
 * streams unchanged and packs the batch as one new folder. BatchSource feeds the encoder and
 * gathers sizes and CRCs, while PackedSink encrypts and writes the result. The headers depend on
 * those totals, so they follow the data, and the signature header goes last into space reserved at
 * the front. Folders, entries and packed streams must keep the same order throughout.
 */
#include "sevenzip/engine/sevenzip_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "codecs/aes.h"
#include "codecs/bcj.h"
#include "codecs/lzma_encoder.h"
#include "formats/sevenzip/sevenzip_reader.h"
#include "io/crc32.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "sevenzip/engine/support.h"

namespace kestrel::sevenzip {

using codecs::CLzmaEncoder;
using codecs::CoderPropValue;

namespace {

constexpr uint32_t kPieceLimit = 0x1FFFC;  // bounds the time between two polls of the run flags
constexpr uint64_t kMethodIdAes = kMethodAes;

// The batch's files as one stream, read once: each file's CRC and length are taken on the way,
// and program files are x86-filtered as one stream.
class BatchSource : public io::ByteSource {
 public:
  struct File {
    std::string path;
    uint64_t size = 0;  // bytes read
    uint32_t crc = 0;
  };
  // The file list and the callback are held by reference and must outlive the source; sizes and
  // CRCs are written back into the caller's list.
  BatchSource(std::vector<File>& files, bool x86, const io::ProgressFn& progress)
      : m_files(files), m_x86(x86), m_progress(progress) {}

  // Gives the bytes delivered, 0 at the end of the batch or after a stop, and -1 on failure. Stop
  // and failure are remembered, so later calls repeat the answer without reading on.
  int64_t Read(void* buffer, size_t size) override {
    if (m_failed) return -1;
    if (m_stopped) return 0;
    uint8_t* dest = static_cast<uint8_t*>(buffer);
    size = std::min<size_t>(size, kPieceLimit);
    size_t n = 0;
    if (!(m_x86 ? ReadFiltered(dest, size, n) : ReadPlain(dest, size, n))) return -1;
    if (n > 0 && !io::Report(m_progress, n)) {
      m_stopped = true;  // the encoder ends its stream; the batch is then dropped
      return 0;
    }
    return int64_t(n);
  }
  io::Status Failure() const override { return io::Damaged("cannot read an input file"); }
  bool Failed() const { return m_failed; }
  bool Stopped() const { return m_stopped; }
  uint64_t Total() const { return m_total; }

 private:
  // Returns data from one file at a time and moves to the next when a read yields nothing, so
  // `got` is 0 on success only when the whole batch is done. `size` must not be 0, since an empty
  // read counts as the end of the file.
  bool ReadPlain(uint8_t* dest, size_t size, size_t& got) {
    got = 0;
    while (m_index < m_files.size()) {
      File& f = m_files[m_index];
      if (!m_file.IsOpen()) {
        if (!m_file.OpenRead(f.path)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          if (!m_file.OpenRead(f.path)) return ReadFailed();
        }
        m_crc.Reset();
        f.size = 0;
      }
      size_t n = 0;
      if (!m_file.Read(dest, size, n)) return ReadFailed();
      if (n > 0) {
        // The CRC must cover the original bytes, so it is taken before ReadFiltered converts the
        // buffer.
        m_crc.Update(dest, n);
        f.size += n;
        m_total += n;
        got = n;
        return true;
      }
      f.crc = f.size == 0 ? 0 : m_crc.Value();
      m_file.Close();
      ++m_index;
    }
    return true;
  }

  bool ReadFiltered(uint8_t* dest, size_t size, size_t& got) {
    got = 0;
    // A refill happens only when the converted bytes are used up. The unconverted tail moves to
    // the front and new data is read behind it: if the filter converts 131068 of 131072 bytes, the
    // last 4 wait for the bytes that follow, because an instruction may span both.
    if (m_ready == m_start) {
      std::memmove(m_buf, m_buf + m_ready, m_end - m_ready);
      m_end -= m_ready;
      m_start = m_ready = 0;
      while (!m_eof && m_end < m_buffer.size()) {
        size_t n = 0;
        if (!ReadPlain(m_buf + m_end, m_buffer.size() - m_end, n)) return false;
        if (n == 0) m_eof = true;
        m_end += n;
      }
      // Position and state carry over between refills and across file borders, because a decoder
      // undoes the filter over the folder as one stream.
      size_t done = codecs::BcjX86Convert(m_buf, m_end, m_position, m_state, true);
      m_position += static_cast<uint32_t>(done);
      m_ready = m_eof ? m_end : done;  // the last few bytes are never an opcode
    }
    got = std::min(size, m_ready - m_start);
    std::memcpy(dest, m_buf + m_start, got);
    m_start += got;
    return true;
  }

  bool ReadFailed() {
    m_failed = true;
    m_file.Close();
    return false;
  }

  std::vector<File>& m_files;
  bool m_x86;
  const io::ProgressFn& m_progress;
  size_t m_index = 0;
  CWin32File m_file;
  io::Crc32 m_crc;
  uint64_t m_total = 0;
  bool m_failed = false, m_stopped = false;
  // x86 filter state: [m_start, m_ready) converted and not yet delivered, [m_ready, m_end) waiting.
  std::vector<uint8_t> m_buffer = std::vector<uint8_t>(1 << 17);
  // Points into m_buffer, which must therefore be declared first and never be resized.
  uint8_t* m_buf = m_buffer.data();
  size_t m_start = 0, m_ready = 0, m_end = 0;
  uint32_t m_position = 0, m_state = 0;
  bool m_eof = false;
};

// Takes the coder's output into the new archive, encrypting it on the way when a key is given.
class PackedSink : public io::ByteSink {
 public:
  // A null `aes` means the coder's bytes are written as they are. Otherwise the context carries
  // the CBC chain from one Write to the next, so it must start fresh with the stream's IV and
  // serve this sink alone.
  PackedSink(fs::SafeOutputFile& out, codecs::AesCbcContext* aes) : m_out(out), m_aes(aes) {}
  bool Write(const void* data, size_t size) override {
    m_coded += size;
    if (m_aes == nullptr) return Put(data, size);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    m_pending.insert(m_pending.end(), bytes, bytes + size);
    // CBC works on whole 16-byte blocks: of 20 pending bytes, 16 are encrypted and written and 4
    // stay for the next call.
    size_t whole = m_pending.size() & ~size_t(15);
    if (whole == 0) return true;
    codecs::AesCbcEncrypt(*m_aes, m_pending.data(), whole);
    bool ok = Put(m_pending.data(), whole);
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(whole));
    return ok;
  }
  // Encrypts the last, zero-filled block.
  bool Finish() {
    if (m_aes == nullptr || m_pending.empty()) return true;
    // Write leaves at most 15 bytes, so one block is enough. The fill counts in Written() but not
    // in Coded(): 100 coded bytes give 112 written ones, and the header stores both sizes so that
    // a reader can tell the fill from data.
    m_pending.resize(16, 0);
    codecs::AesCbcEncrypt(*m_aes, m_pending.data(), 16);
    bool ok = Put(m_pending.data(), 16);
    m_pending.clear();
    return ok;
  }
  uint64_t Coded() const { return m_coded; }
  uint64_t Written() const { return m_written; }

 private:
  bool Put(const void* data, size_t size) {
    if (!m_out.Write(data, size)) return false;
    m_written += size;
    return true;
  }
  fs::SafeOutputFile& m_out;
  codecs::AesCbcContext* m_aes;
  std::vector<uint8_t> m_pending;
  uint64_t m_coded = 0, m_written = 0;
};

// `ids` and `values` are parallel arrays of 9. The values 2, 3 and 0 for position and literal bits
// must agree with the 5D byte that LzmaProperties writes. No end marker is produced, so a decoder
// depends on the sizes in the header.
io::Status ApplyLzmaSettings(CLzmaEncoder& enc, uint32_t dictionary, uint32_t fastBytes) {
  using namespace codecs;
  const uint32_t ids[] = {kPropDictionarySize, kPropPosStateBits, kPropLiteralContextBits, kPropLiteralPosBits,
                          kPropAlgorithm,      kPropNumFastBytes, kPropMatchFinder,        kPropEndMarker,
                          kPropNumThreads};
  const CoderPropValue values[] = {CoderPropValue::UInt32(dictionary), CoderPropValue::UInt32(2),
                                   CoderPropValue::UInt32(3),          CoderPropValue::UInt32(0),
                                   CoderPropValue::UInt32(1),          CoderPropValue::UInt32(fastBytes),
                                   CoderPropValue::Text(u"BT4"),       CoderPropValue::Bool(false),
                                   CoderPropValue::UInt32(1)};
  return enc.SetCoderProperties(ids, values, 9);
}

// Accepts exactly the layouts that PutFolder can reproduce: single-stream coders in a known order,
// the packed stream entering coder 0, and each later coder reading from the one before it.
bool IsOurChain(const SevenZipFolder& f) {
  std::vector<uint64_t> ids;
  for (const auto& c : f.Coders) {
    if (c.NumInStreams != 1 || c.NumOutStreams != 1) return false;
    ids.push_back(c.MethodId);
  }
  static const std::vector<std::vector<uint64_t>> kChains = {
      {kMethodLzma}, {kMethodLzma, kMethodBcj}, {kMethodAes, kMethodLzma}, {kMethodAes, kMethodLzma, kMethodBcj}};
  if (std::find(kChains.begin(), kChains.end(), ids) == kChains.end()) return false;
  if (f.PackStreams.size() != 1 || f.PackStreams[0] != 0) return false;
  if (f.BindPairs.size() != ids.size() - 1) return false;
  for (size_t i = 0; i < f.BindPairs.size(); ++i)
    if (f.BindPairs[i].InIndex != i + 1 || f.BindPairs[i].OutIndex != i) return false;
  return f.UnpackSizes.size() == ids.size();
}

}  // namespace

// Strips the base folder only where a separator follows it: with base "/a/b/", the path
// "/a/b/c.txt" becomes "c.txt", while "/a/bc/d" keeps its folders and becomes "a/bc/d". Leading
// slashes are dropped in either case, and a path made up of slashes gives an empty name, which
// AddFile refuses.
std::string MakeEntryName(const std::string& path, const std::string& baseFolder) {
  std::string name = path;
  std::string base = baseFolder;
  while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  if (!base.empty() && name.size() > base.size() && name.compare(0, base.size(), base) == 0 &&
      (name[base.size()] == '/' || name[base.size()] == '\\'))
    name.erase(0, base.size() + 1);
  for (char& c : name)
    if (c == '\\') c = '/';
  size_t lead = name.find_first_not_of('/');
  return lead == std::string::npos ? std::string() : name.substr(lead);
}

// Queues a regular file that can be opened now, trying a second time after 100 ms. The size noted
// here only tells WriteArchive whether there is data to pack; the archive records what is really
// read later.
bool CSevenZipWriter::AddFile(const std::string& path, const std::string& entryName) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || entryName.empty()) return false;
  CWin32File probe;
  if (!probe.OpenRead(path)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!probe.OpenRead(path)) return false;
  }
  m_files.push_back({path, entryName, static_cast<uint64_t>(st.st_size), wintime::UnixToFileTime(st.st_mtime)});
  return true;
}

// Lists the coders in decoding order: decrypt, unpack, then undo the x86 filter. Writing runs the
// other way round, from BatchSource through the encoder to PackedSink.
std::vector<SevenZipWriteCoder> CSevenZipWriter::CoderChain(size_t totalEntries,
                                                            const std::vector<uint8_t>& aesProps) const {
  std::vector<SevenZipWriteCoder> chain;
  if (!aesProps.empty()) chain.push_back({kMethodIdAes, aesProps});
  uint32_t dict = !m_peMode ? kPlainDictionary : totalEntries <= 2 ? kProgramDictionary : kProgramDictionaryLarge;
  chain.push_back({kMethodLzma, LzmaProperties(dict)});
  if (m_peMode) chain.push_back({kMethodBcj, {}});
  return chain;
}

// Reads the existing archive into the writer's records. Only archives this writer could have
// made are taken: every folder one packed stream through one of our coder chains, every entry a
// file with data and a CRC. Anything else is refused, so no entry is lost in the rewrite.
io::Status CSevenZipWriter::TakeOverArchive(std::vector<OldStream>& oldStreams, uint8_t version[2]) {
  io::InputFile in;
  if (!in.Open(m_archivePath)) return io::Unsupported("cannot open the existing archive");
  uint8_t sig[8];
  if (!in.ReadExactAt(0, sig, sizeof sig)) return io::Unsupported("existing archive too short");
  // The old version bytes are kept and go back into the new signature header.
  version[0] = sig[6];
  version[1] = sig[7];
  CSevenZipReader reader(in);
  SevenZipDatabase db;
  if (!reader.ReadDatabase(db).ok() || reader.HeaderEncrypted())
    return io::Unsupported("the existing archive cannot be read");
  const io::Status otherLayout = io::Unsupported("the existing archive has another layout");
  size_t fileIndex = 0;
  for (size_t fi = 0; fi < db.Folders.size(); ++fi) {
    const SevenZipFolder& f = db.Folders[fi];
    if (!IsOurChain(f) || f.NumUnpackStreams == 0)
      return otherLayout;
    SevenZipWriteFolder w;
    for (const auto& c : f.Coders) w.Coders.push_back({c.MethodId, c.Properties});
    const uint64_t pack = db.GetFolderPackSize(static_cast<uint32_t>(fi));
    // PackedSize and UnpackSizes[0] differ under AES by the fill of the last block, so both are
    // kept. Without AES the packed stream is itself the LZMA stream.
    if (w.Encrypted()) {
      w.PackedSize = pack;
      w.CodedSize = f.UnpackSizes[0];
      w.UnpackSize = f.UnpackSizes[1];
    } else {
      w.CodedSize = pack;
      w.UnpackSize = f.UnpackSizes[0];
    }
    w.FileCount = f.NumUnpackStreams;
    oldStreams.push_back({db.GetFolderStreamPos(static_cast<uint32_t>(fi), 0), pack});
    // fileIndex runs on across folders, so files must appear in folder order without gaps. An item
    // lacking a stream fails the checks below, or leaves the index short of Files.size() when it
    // comes after the last folder's files.
    for (uint32_t k = 0; k < f.NumUnpackStreams; ++k, ++fileIndex) {
      if (fileIndex >= db.Files.size()) return otherLayout;
      const SevenZipFileItem& item = db.Files[fileIndex];
      if (!item.HasStream || item.IsDirectory || item.IsAnti || !item.CrcDefined ||
          db.FileIndexToFolderIndexMap[fileIndex] != fi)
        return otherLayout;
      SevenZipEntry e;
      e.Size = item.Size;
      e.Crc = item.Crc;
      e.MTime = item.MTimeDefined ? item.MTime : 0;
      e.Name = item.Name;
      e.Encrypted = w.Encrypted() ? 1 : 0;
      e.FolderUnpackSize = w.UnpackSize;
      e.PackSize = pack;
      m_entries.push_back(std::move(e));
    }
    m_folders.push_back(std::move(w));
  }
  if (fileIndex != db.Files.size()) return otherLayout;
  return io::Ok();
}

// Links are resolved once, so the existence check, the new output and the re-reading of old data
// all use the same path.
void CSevenZipWriter::SetTarget(const std::string& archivePath) { m_archivePath = fs::FollowLinks(archivePath); }

io::Status CSevenZipWriter::WriteArchive() {
  // Records from an earlier run are cleared, because TakeOverArchive and the batch both append to
  // them.
  m_folders.clear();
  m_entries.clear();
  m_diskFull = false;
  uint64_t announced = 0;
  for (const auto& f : m_files) announced += f.size;
  // Empty files are stored alongside others, but a batch announcing no data at all returns ok and
  // leaves the target untouched.
  if (m_files.empty() || announced == 0) return io::Ok();  // no file with data: nothing to write
  if (!io::Report(m_progress, 0)) return io::Stopped();

  std::vector<OldStream> oldStreams;
  uint8_t version[2] = {0x00, 0x02};
  struct stat st {};
  if (::lstat(m_archivePath.c_str(), &st) == 0) {
    if (io::Status s = TakeOverArchive(oldStreams, version); !s.ok()) return s;
  }
  // Old entries count towards the dictionary choice too: one old entry plus two new program files
  // makes 3 and selects kProgramDictionaryLarge.
  const size_t totalEntries = m_entries.size() + m_files.size();

  fs::SafeOutputFile out;
  auto writeFailure = [&]() {
    // The output reports its error as text, so a full disk or an exhausted quota is recognised by
    // comparing it with the system's messages.
    m_diskFull = out.Error() == std::strerror(ENOSPC) || out.Error() == std::strerror(EDQUOT);
    return io::WriteFailed("cannot write the archive: " + out.Error());
  };
  auto systemFailure = [&](const char* what) {
    m_diskFull = errno == ENOSPC;
    return io::WriteFailed(what);
  };
  if (!out.Open(m_archivePath)) return writeFailure();
  // Holds the place of the signature header, whose offset, size and CRC are known only at the end.
  const std::vector<uint8_t> placeholder(32, 0);
  if (!out.Write(placeholder.data(), placeholder.size())) return writeFailure();

  // The old packed streams, in folder order, one after another from offset 32.
  if (!oldStreams.empty()) {
    io::InputFile in;
    // The old archive is read through the path that `out` was opened for, so this step relies on
    // the old file staying in place until Commit.
    if (!in.Open(m_archivePath)) return io::Unsupported("cannot open the existing archive");
    for (const OldStream& s : oldStreams) {
      io::RangeSource old(in, s.offset, s.size);
      if (old.Remaining() != s.size) return io::Unsupported("the existing archive is cut short");
      io::Status copied = io::Copy(old, out);
      if (copied.code() == io::StatusCode::kWriteFailed) return writeFailure();
      if (!copied.ok()) return io::Unsupported("the existing archive is cut short");
      if (!io::Report(m_progress, 0)) return io::Stopped();
    }
  }

  // The batch's folder.
  std::vector<uint8_t> aesProps;
  codecs::AesCbcContext aes;
  if (!m_password.empty()) {
    codecs::BuildAesTables();
    codecs::CSevenZipAesKey key;
    // The IV and password are set before the key is derived. The IV then starts the CBC chain, and
    // the properties store what a reader needs besides the password.
    key.GenerateIv();
    key.SetPasswordUtf16Le(cp::Utf8ToUtf16Le(m_password));
    key.DeriveKey();
    codecs::AesSetEncryptKey(key.Key, aes);
    key.GetIv(aes.Chain);
    uint8_t props[10];
    aesProps.assign(props, props + key.WriteProperties(props));
  }
  SevenZipWriteFolder folder;
  folder.Coders = CoderChain(totalEntries, aesProps);
  std::vector<BatchSource::File> sources;
  for (const auto& f : m_files) sources.push_back({f.path, 0, 0});
  {
    BatchSource source(sources, m_peMode, m_progress);
    PackedSink sink(out, aesProps.empty() ? nullptr : &aes);
    CLzmaEncoder encoder;
    // This must select the same dictionary as CoderChain, because a decoder sizes its window from
    // the properties written there.
    const uint32_t dict = m_peMode ? (totalEntries <= 2 ? kProgramDictionary : kProgramDictionaryLarge) : kPlainDictionary;
    if (io::Status s = ApplyLzmaSettings(encoder, dict, m_peMode ? 32 : 128); !s.ok()) return io::WriteFailed(s.detail());
    const io::Status r = encoder.Code(&source, &sink);
    // The order of these checks matters. A stop looks like a normal end of input to the encoder,
    // so its result may be ok, and a failed read would otherwise be reported as a write failure.
    if (source.Stopped() || !io::Report(m_progress, 0)) return io::Stopped();
    if (source.Failed()) return source.Failure();
    if (r.code() == io::StatusCode::kUnsupported) return io::WriteFailed(r.detail());
    if (!r.ok() || !sink.Finish()) return writeFailure();
    folder.CodedSize = sink.Coded();
    folder.PackedSize = aesProps.empty() ? sink.Coded() : sink.Written();
    folder.UnpackSize = source.Total();
  }
  aes.Wipe();
  folder.FileCount = static_cast<uint32_t>(m_files.size());
  for (size_t i = 0; i < m_files.size(); ++i) {
    SevenZipEntry e;
    e.Size = sources[i].size;  // what was read, should the file have changed since it was added
    e.Crc = sources[i].crc;
    e.MTime = m_files[i].mtime;
    e.Name = m_files[i].name;
    e.Encrypted = aesProps.empty() ? 0 : 1;
    e.FolderUnpackSize = folder.UnpackSize;
    m_entries.push_back(std::move(e));
  }
  m_folders.push_back(folder);

  // Stream sizes are summed as stored, with encrypted folders counting their filled-up length,
  // because header offsets are measured from the end of the 32 reserved bytes.
  uint64_t packTotal = 0;
  for (const auto& f : m_folders) packTotal += f.StoredPackSize();
  std::vector<uint8_t> next;  // what the signature header points at
  uint64_t nextOffset = packTotal;
  if (m_entries.size() == 1) {
    next = BuildPlainHeader(m_folders[0], m_entries[0]);
  } else {
    const std::vector<uint8_t> raw = BuildRawHeader(m_folders, m_entries);
    CLzmaEncoder encoder;
    // The dictionary must stay at 0x400, the value fixed in the bytes of BuildEncodedHeaderRecord.
    if (io::Status s = ApplyLzmaSettings(encoder, 0x400, 273); !s.ok()) return io::WriteFailed(s.detail());
    io::MemorySource rawSource(raw.data(), raw.size());
    io::StringSink packed;
    if (io::Status s = encoder.Code(&rawSource, &packed); !s.ok()) return io::WriteFailed(s.detail());
    if (!out.Write(packed.bytes.data(), packed.bytes.size())) return writeFailure();
    // The packed header comes first and its record follows: with 1000 bytes of streams and a
    // 200-byte packed header, the record has offset 1200 and starts at byte 1232 of the file.
    nextOffset = packTotal + packed.bytes.size();
    next = BuildEncodedHeaderRecord(packTotal, packed.bytes.size(), raw.size(), io::Crc32Of(raw.data(), raw.size()));
  }
  if (!out.Write(next.data(), next.size())) return writeFailure();
  const std::vector<uint8_t> sigHeader =
      BuildSignatureHeader(version, nextOffset, next.size(), io::Crc32Of(next.data(), next.size()));
  // Writing at offset 0 fills the reserved bytes now that the size and CRC of the final block are
  // known.
  if (::pwrite(out.Fd(), sigHeader.data(), sigHeader.size(), 0) != static_cast<ssize_t>(sigHeader.size()))
    return systemFailure("cannot write the signature header");
  if (!io::Report(m_progress, 0)) return io::Stopped();
  // The data is flushed before Commit, so a flush error still ends the run with the new file
  // uncommitted.
  if (::fsync(out.Fd()) != 0) return systemFailure("cannot flush the archive");
  if (!out.Commit()) return writeFailure();
  return io::Ok();
}

}  // namespace kestrel::sevenzip
