/*
 * Turns one 7z folder into a readable stream by chaining a source for each coder. Open validates
 * the folder, then BuildOut starts at the main output and recurses through the bind pairs down to
 * the packed streams, wrapping each coder's result in an exact-size check. Nothing is decoded for
 * the caller until the top stage is read, and each read then pulls from the stages below. The
 * password and the last derived key live in the decoder, so folders that share a salt and cycle
 * power derive the key once.
 */
#include "sevenzip/engine/folder_decoder.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>

#include "sevenzip/engine/aes.h"
#include "sevenzip/engine/bcj.h"
#include "sevenzip/engine/crc32.h"
#include "sevenzip/engine/lzma_decoder.h"
#include "sevenzip/engine/ppmd_stage.h"
#include "sevenzip/engine/sha.h"

namespace kestrel::sz {
namespace {

constexpr size_t kMaxCoders = 8;

// One packed stream of the archive, read in order; a file that ends early is a failure.
class PackStreamSource : public ByteSource {
 public:
  PackStreamSource(IInStream& in, uint64_t offset, uint64_t size) : in_(in), pos_(offset), left_(size) {}
  SzResult Read(uint8_t* data, size_t size, size_t& got) override {
    got = 0;
    // The end of the packed stream is a normal end; running out of archive before it is a failure.
    if (left_ == 0) return kSzOk;
    size_t want = size_t(std::min<uint64_t>(size, left_));
    if (!in_.ReadAt(pos_, data, want, got) || got == 0) return kSzFail;
    pos_ += got;
    left_ -= got;
    return kSzOk;
  }

 private:
  IInStream& in_;
  uint64_t pos_, left_;
};

// Exactly `size` bytes of the inner stream: an early end fails, anything beyond is not read.
class ExactSizeSource : public ByteSource {
 public:
  ExactSizeSource(ByteSource& inner, uint64_t size, IEngineHost* host) : inner_(inner), left_(size), host_(host) {}
  SzResult Read(uint8_t* data, size_t size, size_t& got) override {
    got = 0;
    if (left_ == 0 || size == 0) return kSzOk;
    // A stop requested by the host comes back as kSzFail, the same code as damaged data, so a
    // caller that must tell them apart has to ask the host.
    if (!KeepRunning(host_)) return kSzFail;
    // Capping the request keeps a coder that could produce more from delivering bytes past the
    // declared size.
    size_t want = size_t(std::min<uint64_t>(size, left_));
    if (SzResult r = inner_.Read(data, want, got)) return r;
    if (got == 0) return kSzFail;
    left_ -= got;
    return kSzOk;
  }

 private:
  ByteSource& inner_;
  uint64_t left_;
  IEngineHost* host_;
};

// CBC decryption of whole blocks as they come; the input must end on a block boundary.
class AesDecoderSource : public ByteSource {
 public:
  AesDecoderSource(ByteSource& in, const uint8_t key[32], const uint8_t iv[16]) : in_(in) {
    AesSetDecryptKey(key, ctx_);
    // CBC combines the first block with the initialization vector, and the context carries the
    // chain on from one buffer to the next.
    std::memcpy(ctx_.Chain, iv, 16);
  }
  ~AesDecoderSource() override {
    ctx_.Wipe();
    SecureWipe(buf_, sizeof buf_);
  }
  SzResult Read(uint8_t* data, size_t size, size_t& got) override {
    got = 0;
    // Refills just when all decrypted bytes have been handed out; pos_ to ready_ is plain text,
    // ready_ to end_ is still encrypted.
    if (pos_ == ready_) {
      std::memmove(buf_, buf_ + ready_, end_ - ready_);
      end_ -= ready_;
      pos_ = ready_ = 0;
      // Inner reads may be short, so it keeps reading until the buffer is full or the input ends;
      // stopping sooner could split a block.
      while (!eof_ && end_ < sizeof buf_) {
        size_t n = 0;
        if (SzResult r = in_.Read(buf_ + end_, sizeof buf_ - end_, n)) return r;
        if (n == 0) eof_ = true;
        end_ += n;
      }
      // Rounds down to whole 16-byte blocks: 100 bytes give 96, and at the end of input the 4 left
      // over make the read fail.
      ready_ = end_ & ~size_t(15);
      if (eof_ && ready_ != end_) return kSzFail;  // not a whole number of blocks
      AesCbcDecryptInPlace(ctx_, buf_, ready_);
    }
    got = std::min(size, ready_ - pos_);
    std::memcpy(data, buf_ + pos_, got);
    pos_ += got;
    return kSzOk;
  }

 private:
  ByteSource& in_;
  AesCbcContext ctx_;
  uint8_t buf_[1 << 16];
  size_t pos_ = 0, ready_ = 0, end_ = 0;
  bool eof_ = false;
};

// BZip2 through libbz2's streaming interface; concatenated streams are read one after another.
class Bzip2DecoderSource : public ByteSource {
 public:
  explicit Bzip2DecoderSource(ByteSource& in) : in_(in) {}
  ~Bzip2DecoderSource() override {
    if (open_) BZ2_bzDecompressEnd(&bz_);
  }
  SzResult Read(uint8_t* data, size_t size, size_t& got) override {
    got = 0;
    if (done_) return kSzOk;
    // libbz2 counts output space in a 32-bit field, so a larger request is cut to 1 GiB.
    size = std::min<size_t>(size, 1u << 30);
    // Repeats until some output appears, because got at 0 would tell the caller that the stream
    // has ended.
    while (got == 0) {
      if (!open_) {
        if (bz_.avail_in == 0 && !Fill()) return error_;
        // No input left between streams is the proper end; the same inside a stream is an error.
        if (bz_.avail_in == 0) {
          done_ = true;
          return kSzOk;
        }
        // Input left over from the previous stream may already hold the start of the next, so it
        // is carried across the reset.
        char* next = bz_.next_in;
        unsigned avail = bz_.avail_in;
        std::memset(&bz_, 0, sizeof bz_);
        bz_.next_in = next;
        bz_.avail_in = avail;
        if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) return kSzOutOfMemory;
        open_ = true;
      }
      if (bz_.avail_in == 0 && !eof_ && !Fill()) return error_;
      bz_.next_out = reinterpret_cast<char*>(data);
      bz_.avail_out = unsigned(size);
      int r = BZ2_bzDecompress(&bz_);
      got = size - bz_.avail_out;
      if (r == BZ_STREAM_END) {
        BZ2_bzDecompressEnd(&bz_);
        open_ = false;
      } else if (r != BZ_OK) {
        return kSzFail;
      } else if (got == 0 && bz_.avail_in == 0 && eof_) {
        return kSzFail;  // input ended inside a stream
      }
    }
    return kSzOk;
  }

 private:
  bool Fill() {
    size_t n = 0;
    if (SzResult r = in_.Read(buf_, sizeof buf_, n)) {
      error_ = r;
      return false;
    }
    if (n == 0) eof_ = true;
    bz_.next_in = reinterpret_cast<char*>(buf_);
    bz_.avail_in = unsigned(n);
    return true;
  }

  ByteSource& in_;
  bz_stream bz_{};
  bool open_ = false, eof_ = false, done_ = false;
  SzResult error_ = kSzFail;
  uint8_t buf_[1 << 16];
};

bool IsSimpleMethod(uint64_t id) {
  return id == kMethodCopy || id == kMethodLzma || id == kMethodPpmd || id == kMethodBzip2 ||
         id == kMethodAes || id == kMethodBcj;
}

}  // namespace

// Stages refer to one another by plain reference. Holding each through a unique_ptr keeps its
// address fixed while the vectors grow, and keeping them together makes them live as long as the
// stream.
struct CFolderDecoder::Graph {
  std::vector<std::unique_ptr<ByteSource>> stages;
  std::vector<std::unique_ptr<CLzmaDecoder>> lzma;
  ByteSource* top = nullptr;
};

namespace {
// Owns the stages of one folder and hands out the top one.
class FolderStream : public ByteSource {
 public:
  explicit FolderStream(std::unique_ptr<CFolderDecoder::Graph> g) : g_(std::move(g)) {}
  SzResult Read(uint8_t* data, size_t size, size_t& got) override { return g_->top->Read(data, size, got); }

 private:
  std::unique_ptr<CFolderDecoder::Graph> g_;
};
}  // namespace

CFolderDecoder::~CFolderDecoder() {
  SecureWipe(password_.data(), password_.size());
  SecureWipe(cachedKey_.key, sizeof cachedKey_.key);
}

void CFolderDecoder::SetPassword(const std::string& utf8) {
  // Wiped before the assignment, which may free the old buffer with its contents still in it.
  SecureWipe(password_.data(), password_.size());
  password_ = utf8;
  havePassword_ = true;
  // The cached key came from the old password, and the cache test compares just salt and power.
  cachedKey_.valid = false;
}

// Rejects layouts that BuildOut can't index or build, and so must run before it. Unknown methods
// and shapes give kSzNotSupported, while inconsistent wiring gives kSzFail.
SzResult CFolderDecoder::CheckSupportedFolder(const SevenZipFolder& f) {
  if (f.Coders.empty() || f.Coders.size() > kMaxCoders) return kSzNotSupported;
  for (const auto& c : f.Coders) {
    if (c.NumOutStreams != 1) return kSzNotSupported;
    if (c.MethodId == kMethodBcj2) {
      if (c.NumInStreams != 4) return kSzNotSupported;
    } else if (!IsSimpleMethod(c.MethodId) || c.NumInStreams != 1) {
      return kSzNotSupported;
    }
  }
  const uint32_t numIn = f.GetNumInStreams(), numOut = f.GetNumOutStreams();
  // All outputs but one are bound, and each input is either bound or packed. BCJ2 fed by three
  // LZMA coders has 7 inputs and 4 outputs, hence 3 bind pairs and 4 packed streams.
  if (f.UnpackSizes.size() != numOut || f.BindPairs.size() != numOut - 1 ||
      f.PackStreams.size() != numIn - f.BindPairs.size())
    return kSzFail;
  std::vector<uint8_t> inUsed(numIn, 0), outUsed(numOut, 0);
  for (const auto& bp : f.BindPairs) {
    // The post-increment yields the earlier count, so a second use of the same stream fails.
    // Together with the size checks this means every input is fed exactly once.
    if (bp.InIndex >= numIn || bp.OutIndex >= numOut || inUsed[bp.InIndex]++ || outUsed[bp.OutIndex]++)
      return kSzFail;
  }
  for (uint32_t ps : f.PackStreams)
    if (ps >= numIn || inUsed[ps]++) return kSzFail;
  return kSzOk;
}

SzResult CFolderDecoder::MakeAesKey(const std::vector<uint8_t>& props, uint8_t key[32], uint8_t iv[16]) {
  CSevenZipAesKey k;
  if (SzResult r = k.SetDecoderProperties(props.data(), props.size())) return r;
  k.GetIv(iv);
  passwordNeeded_ = true;
  // Asks the host at most once, so a folder with several AES coders, or a later folder, doesn't
  // repeat a question the user declined.
  if (!havePassword_ && !asked_ && host_) {
    asked_ = true;
    std::string answer;
    if (host_->AskPassword(answer)) SetPassword(answer);
    SecureWipe(answer.data(), answer.size());
  }
  if (!havePassword_) {
    passwordMissing_ = true;
    return kSzFail;
  }
  std::vector<uint8_t> salt(k.Salt, k.Salt + k.SaltSize);
  // Derivation is slow by design in this scheme, so the key is reused when salt and power match.
  // The IV isn't part of the test because it was read afresh above.
  if (cachedKey_.valid && cachedKey_.power == k.NumCyclesPower && cachedKey_.salt == salt) {
    std::memcpy(key, cachedKey_.key, 32);
    return kSzOk;
  }
  k.SetPasswordText(password_);
  k.DeriveKey();
  std::memcpy(key, k.Key, 32);
  cachedKey_.valid = true;
  cachedKey_.power = k.NumCyclesPower;
  cachedKey_.salt = salt;
  std::memcpy(cachedKey_.key, k.Key, 32);
  return kSzOk;
}

SzResult CFolderDecoder::BuildOut(Graph& g, const SevenZipDatabase& db, uint32_t folderIndex, uint32_t outIndex,
                                  unsigned depth, ByteSource*& out) {
  const SevenZipFolder& f = db.Folders[folderIndex];
  // A chain without a cycle visits each coder once, so with 8 coders the depth stays at 7 or less.
  if (depth > f.Coders.size()) return kSzFail;  // a bind-pair cycle
  // Every coder has one out-stream, so out-stream i belongs to coder i.
  const uint32_t coderIndex = outIndex;
  const SevenZipCoderInfo& coder = f.Coders[coderIndex];
  uint32_t inBase = 0;
  // Inputs are numbered across all coders in order: if coder 0 takes 4 inputs, the input of coder
  // 1 has index 4.
  for (uint32_t i = 0; i < coderIndex; ++i) inBase += f.Coders[i].NumInStreams;

  ByteSource* inputs[4] = {};
  bool directPack[4] = {};
  uint64_t packSizes[4] = {};  // size of each input stream
  for (uint32_t k = 0; k < coder.NumInStreams; ++k) {
    const uint32_t inIndex = inBase + k;
    int bp = f.FindBindPairForInStream(inIndex);
    if (bp >= 0) {
      const uint32_t from = f.BindPairs[size_t(bp)].OutIndex;
      // Inputs are built before the coder that reads them, because its stage is constructed over
      // their sources.
      if (SzResult r = BuildOut(g, db, folderIndex, from, depth + 1, inputs[k])) return r;
      packSizes[k] = f.UnpackSizes[from];
      continue;
    }
    auto it = std::find(f.PackStreams.begin(), f.PackStreams.end(), inIndex);
    if (it == f.PackStreams.end()) return kSzFail;
    uint32_t packIndex = uint32_t(it - f.PackStreams.begin());
    uint64_t pos = db.GetFolderStreamPos(folderIndex, packIndex);
    uint64_t size = db.PackSizes[db.FolderStartPackStreamIndex[folderIndex] + packIndex];
    g.stages.push_back(std::make_unique<PackStreamSource>(in_, pos, size));
    inputs[k] = g.stages.back().get();
    directPack[k] = true;
    packSizes[k] = size;
  }

  const uint64_t unpackSize = f.UnpackSizes[outIndex];
  ByteSource* stage = nullptr;
  switch (coder.MethodId) {
    case kMethodCopy:
      // Copy changes nothing, so the packed and unpacked sizes must agree. A bound input is
      // already held to its declared size by its own wrapper.
      if (directPack[0] && packSizes[0] != unpackSize) return kSzFail;
      stage = inputs[0];
      break;
    case kMethodLzma: {
      auto dec = std::make_unique<CLzmaDecoder>();
      if (SzResult r = dec->SetProperties(coder.Properties.data(), coder.Properties.size())) return r;
      dec->Init(*inputs[0], unpackSize);
      stage = dec.get();
      g.lzma.push_back(std::move(dec));
      break;
    }
    case kMethodBcj:
      g.stages.push_back(std::make_unique<BcjDecoderSource>(*inputs[0]));
      stage = g.stages.back().get();
      break;
    case kMethodBcj2:
      g.stages.push_back(
          std::make_unique<Bcj2DecoderSource>(*inputs[0], *inputs[1], *inputs[2], *inputs[3], unpackSize));
      stage = g.stages.back().get();
      break;
    case kMethodBzip2:
      g.stages.push_back(std::make_unique<Bzip2DecoderSource>(*inputs[0]));
      stage = g.stages.back().get();
      break;
    case kMethodPpmd: {
      std::unique_ptr<ByteSource> ppmd;
      if (SzResult r = CreatePpmdStage(coder.Properties, *inputs[0], packSizes[0], unpackSize, host_, ppmd)) return r;
      g.stages.push_back(std::move(ppmd));
      stage = g.stages.back().get();
      break;
    }
    case kMethodAes: {
      // CBC data comes in 16-byte blocks, so a packed size of 100 is refused at once instead of
      // after decoding most of it.
      if (directPack[0] && packSizes[0] % 16 != 0) return kSzFail;
      uint8_t key[32], iv[16];
      SzResult r = MakeAesKey(coder.Properties, key, iv);
      if (r == kSzOk) g.stages.push_back(std::make_unique<AesDecoderSource>(*inputs[0], key, iv));
      // The local key is wiped on success and on failure alike, which is why the result is tested
      // after it.
      SecureWipe(key, sizeof key);
      if (r) return r;
      stage = g.stages.back().get();
      break;
    }
    default:
      return kSzNotSupported;
  }
  // Each coder is held to its declared size, not just the last, so a fault shows up at the stage
  // where it arises. The wrapper also checks for a stop or pause on each non-empty read.
  g.stages.push_back(std::make_unique<ExactSizeSource>(*stage, unpackSize, host_));
  out = g.stages.back().get();
  return kSzOk;
}

SzResult CFolderDecoder::Open(const SevenZipDatabase& db, uint32_t folderIndex, std::unique_ptr<ByteSource>& out) {
  // Cleared first, so that a failure never leaves the caller with the stream of an earlier folder.
  out.reset();
  if (folderIndex >= db.Folders.size()) return kSzFail;
  const SevenZipFolder& f = db.Folders[folderIndex];
  if (SzResult r = CheckSupportedFolder(f)) return r;
  int mainOut = f.MainOutStream();
  if (mainOut < 0) return kSzFail;
  auto g = std::make_unique<Graph>();
  if (SzResult r = BuildOut(*g, db, folderIndex, uint32_t(mainOut), 0, g->top)) return r;
  // The stream takes over all the stages but still reads through in_, so that input must outlive
  // it.
  out = std::make_unique<FolderStream>(std::move(g));
  return kSzOk;
}

SzResult CFolderDecoder::DecodeToBuffer(const SevenZipDatabase& db, uint32_t folderIndex, std::vector<uint8_t>& out,
                                        uint64_t limit) {
  out.clear();
  std::unique_ptr<ByteSource> src;
  if (SzResult r = Open(db, folderIndex, src)) return r;
  const SevenZipFolder& f = db.Folders[folderIndex];
  // The declared size is tested before any decoding, so an oversized folder costs no work.
  if (f.GetUnpackSize() > limit) return kSzFail;
  if (SzResult r = ReadAll(*src, out, limit)) return r;
  if (out.size() != f.GetUnpackSize()) return kSzFail;
  // A folder without a stored checksum passes on its size alone. On a mismatch the decoded bytes
  // stay in out, so callers must go by the result code.
  if (f.UnpackCrcDefined && CrcCalc(out.data(), out.size()) != f.UnpackCrc) return kSzFail;
  return kSzOk;
}

}  // namespace kestrel::sz
