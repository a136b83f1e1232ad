/*
 * Turns one folder of a 7z database into a readable stream, pulled through its chain of coders.
 * Open checks the folder record, then BuildOut starts at the main output and recurses through the
 * bind pairs down to the packed streams, adding stages on the way back up. Each coder's output is
 * capped at its recorded size, and the finished graph moves into the stream handed to the caller.
 * DecodeToBuffer runs such a stream to its end and checks length and CRC. The password and the
 * last derived AES key stay in the decoder between folders, so SetPassword must come before an
 * encrypted folder is opened.
 */
#include "formats/sevenzip/folder_decoder.h"

#include <algorithm>
#include <cstring>

#include "codecs/aes.h"
#include "codecs/bcj.h"
#include "codecs/bz2_stream.h"
#include "codecs/lzma_decoder.h"
#include "codecs/ppmd_decoder.h"
#include "codecs/sha.h"
#include "io/crc32.h"
#include "platform/codepage.h"

namespace kestrel::sevenzip {
namespace {

using codecs::SecureWipe;

// Also bounds how deep BuildOut can recurse, since its depth check is against the coder count.
constexpr size_t kMaxCoders = 8;

// Exactly `size` bytes of the inner stream: an early end fails, anything beyond is not read.
// The coder names its method, so data its decoder calls of another kind (bzip2 that does not
// start as bzip2, as after a wrong key) is damaged, never an unsupported method.
class ExactSizeSource : public io::ByteSource {
 public:
  ExactSizeSource(io::ByteSource& inner, uint64_t size, bool otherKindIsDamage)
      : inner_(inner), left_(size), otherKindIsDamage_(otherKindIsDamage) {}
  int64_t Read(void* data, size_t size) override {
    if (left_ == 0 || size == 0) return 0;
    // The minimum is taken in 64 bits, so the cast cannot cut it: with 100 bytes left and a 64 KB
    // buffer, 100 are asked for.
    int64_t n = inner_.Read(data, size_t(std::min<uint64_t>(size, left_)));
    if (n <= 0) {
      // An inner end of stream (0) is an error here, because left_ is still above zero; the
      // regular end is the early return above.
      failure_ = n < 0 ? inner_.Failure() : io::Truncated("a coder's output ends early");
      if (otherKindIsDamage_ && failure_.code() == io::StatusCode::kUnsupported) failure_ = io::Damaged(failure_.detail());
      return -1;
    }
    left_ -= uint64_t(n);
    return n;
  }
  io::Status Failure() const override { return failure_; }

 private:
  io::ByteSource& inner_;
  uint64_t left_;
  bool otherKindIsDamage_;
  io::Status failure_;
};

// The methods with one input and one output. BCJ2 is left out because its four inputs are checked
// separately.
bool IsSimpleMethod(uint64_t id) {
  return id == kMethodCopy || id == kMethodLzma || id == kMethodPpmd || id == kMethodBzip2 || id == kMethodAes ||
         id == kMethodBcj;
}

}  // namespace

// Stages point at each other by raw pointer. They live on the heap behind unique_ptr, so growing
// the vector moves the owners but leaves those pointers valid.
struct CFolderDecoder::Graph {
  std::vector<std::unique_ptr<io::ByteSource>> stages;
  io::ByteSource* top = nullptr;
};

namespace {
// Owns the stages of one folder and hands out the top one.
class FolderStream : public io::ByteSource {
 public:
  explicit FolderStream(std::unique_ptr<CFolderDecoder::Graph> g) : g_(std::move(g)) {}
  int64_t Read(void* data, size_t size) override { return g_->top->Read(data, size); }
  io::Status Failure() const override { return g_->top->Failure(); }

 private:
  std::unique_ptr<CFolderDecoder::Graph> g_;
};
}  // namespace

CFolderDecoder::~CFolderDecoder() {
  SecureWipe(password_.data(), password_.size());
  SecureWipe(cachedKey_.key, sizeof cachedKey_.key);
}

void CFolderDecoder::SetPassword(const std::string& utf8) {
  SecureWipe(password_.data(), password_.size());
  password_ = utf8;
  havePassword_ = true;
  // A key derived from the former password must not match again, even for the same salt and power.
  cachedKey_.valid = false;
}

// Establishes what BuildOut relies on: at most four inputs per coder, one output each, and every
// index in range.
io::Status CFolderDecoder::CheckSupportedFolder(const SevenZipFolder& f) {
  const io::Status unsupported = io::Unsupported("7z coder chain");
  if (f.Coders.empty() || f.Coders.size() > kMaxCoders) return unsupported;
  for (const auto& c : f.Coders) {
    if (c.NumOutStreams != 1) return unsupported;
    if (c.MethodId == kMethodBcj2) {
      if (c.NumInStreams != 4) return unsupported;
    } else if (!IsSimpleMethod(c.MethodId) || c.NumInStreams != 1) {
      return unsupported;
    }
  }
  const io::Status damaged = io::Damaged("7z folder record");
  const uint32_t numIn = f.GetNumInStreams(), numOut = f.GetNumOutStreams();
  // With one output per coder and at least one coder, numOut - 1 cannot wrap. A BCJ2 coder fed by
  // three LZMA coders has 4+1+1+1 = 7 inputs and 4 outputs, so it needs 3 bind pairs and 4 packed
  // streams.
  if (f.UnpackSizes.size() != numOut || f.BindPairs.size() != numOut - 1 ||
      f.PackStreams.size() != numIn - f.BindPairs.size())
    return damaged;
  std::vector<uint8_t> inUsed(numIn, 0), outUsed(numOut, 0);
  for (const auto& bp : f.BindPairs) {
    // The range tests come first so the arrays are not indexed out of bounds. The post-increment
    // yields the old count, so a second use of a stream is refused.
    if (bp.InIndex >= numIn || bp.OutIndex >= numOut || inUsed[bp.InIndex]++ || outUsed[bp.OutIndex]++) return damaged;
  }
  for (uint32_t ps : f.PackStreams)
    if (ps >= numIn || inUsed[ps]++) return damaged;
  return io::Ok();
}

// Sets passwordNeeded_ once the properties parse, even when no password is there to use.
io::Status CFolderDecoder::MakeAesKey(const std::vector<uint8_t>& props, uint8_t key[32], uint8_t iv[16]) {
  codecs::CSevenZipAesKey k;
  if (io::Status s = k.SetDecoderProperties(props.data(), props.size()); !s.ok()) return s;
  k.GetIv(iv);
  passwordNeeded_ = true;
  if (!havePassword_) return io::Encrypted();
  std::vector<uint8_t> salt(k.Salt, k.Salt + k.SaltSize);
  // The IV is not part of the match, so folders that differ in IV alone share one costly
  // derivation.
  if (cachedKey_.valid && cachedKey_.power == k.NumCyclesPower && cachedKey_.salt == salt) {
    std::memcpy(key, cachedKey_.key, 32);
    return io::Ok();
  }
  k.SetPasswordUtf16Le(cp::Utf8ToUtf16Le(password_));
  k.DeriveKey();
  std::memcpy(key, k.Key, 32);
  cachedKey_.valid = true;
  cachedKey_.power = k.NumCyclesPower;
  cachedKey_.salt = salt;
  std::memcpy(cachedKey_.key, k.Key, 32);
  return io::Ok();
}

io::Status CFolderDecoder::BuildOut(Graph& g, const SevenZipDatabase& db, uint32_t folderIndex, uint32_t outIndex,
                                    unsigned depth, io::ByteSource*& out) {
  const SevenZipFolder& f = db.Folders[folderIndex];
  // A path without a cycle passes each coder at most once, so n coders give a depth of at most n -
  // 1.
  if (depth > f.Coders.size()) return io::Damaged("7z bind pairs form a cycle");
  // Every coder has one out-stream, so out-stream i belongs to coder i.
  const uint32_t coderIndex = outIndex;
  const SevenZipCoderInfo& coder = f.Coders[coderIndex];
  // In-streams are numbered across all coders in order: after coders with 1 and 4 inputs, the
  // third one's first input is 5.
  uint32_t inBase = 0;
  for (uint32_t i = 0; i < coderIndex; ++i) inBase += f.Coders[i].NumInStreams;

  io::ByteSource* inputs[4] = {};
  bool directPack[4] = {};
  uint64_t packSizes[4] = {};  // size of each input stream
  for (uint32_t k = 0; k < coder.NumInStreams; ++k) {
    const uint32_t inIndex = inBase + k;
    int bp = f.FindBindPairForInStream(inIndex);
    if (bp >= 0) {
      const uint32_t from = f.BindPairs[size_t(bp)].OutIndex;
      if (io::Status s = BuildOut(g, db, folderIndex, from, depth + 1, inputs[k]); !s.ok()) return s;
      packSizes[k] = f.UnpackSizes[from];
      continue;
    }
    auto it = std::find(f.PackStreams.begin(), f.PackStreams.end(), inIndex);
    if (it == f.PackStreams.end()) return io::Damaged("7z folder record");
    // The position in PackStreams, not the in-stream number, selects the packed stream: with {2,
    // 0}, in-stream 0 reads the second one.
    uint32_t packIndex = uint32_t(it - f.PackStreams.begin());
    uint64_t pos = db.GetFolderStreamPos(folderIndex, packIndex);
    uint64_t size = db.PackSizes[db.FolderStartPackStreamIndex[folderIndex] + packIndex];
    g.stages.push_back(std::make_unique<io::RangeSource>(in_, pos, size));
    inputs[k] = g.stages.back().get();
    directPack[k] = true;
    packSizes[k] = size;
  }

  const uint64_t unpackSize = f.UnpackSizes[outIndex];
  io::ByteSource* stage = nullptr;
  switch (coder.MethodId) {
    case kMethodCopy:
      // Sizes are compared just for a direct packed input; behind another coder, the size cap
      // below catches a short stream.
      if (directPack[0] && packSizes[0] != unpackSize) return io::Damaged("stored folder sizes differ");
      stage = inputs[0];
      break;
    case kMethodLzma: {
      auto dec = std::make_unique<codecs::CLzmaDecoder>();
      if (io::Status s = dec->SetProperties(coder.Properties.data(), coder.Properties.size()); !s.ok()) return s;
      dec->Init(*inputs[0], unpackSize);
      stage = dec.get();
      g.stages.push_back(std::move(dec));
      break;
    }
    case kMethodBcj:
      g.stages.push_back(std::make_unique<codecs::BcjDecoderSource>(*inputs[0]));
      stage = g.stages.back().get();
      break;
    case kMethodBcj2:
      g.stages.push_back(
          std::make_unique<codecs::Bcj2DecoderSource>(*inputs[0], *inputs[1], *inputs[2], *inputs[3], unpackSize));
      stage = g.stages.back().get();
      break;
    case kMethodBzip2:
      g.stages.push_back(std::make_unique<codecs::Bzip2Source>(*inputs[0]));
      stage = g.stages.back().get();
      break;
    case kMethodPpmd: {
      auto dec = std::make_unique<codecs::CPpmdDecoder>();
      if (io::Status s = dec->SetCoderProperties(coder.Properties.data(), coder.Properties.size()); !s.ok()) return s;
      // The input ends where the packed stream (or the coder feeding this one) ends.
      dec->Start(*inputs[0], packSizes[0] ? packSizes[0] : UINT64_MAX, unpackSize);
      stage = dec.get();
      g.stages.push_back(std::move(dec));
      break;
    }
    case kMethodAes: {
      // CBC works on 16-byte blocks. Padding is dropped by the cap below: 112 packed bytes with an
      // output size of 100 leave 12 unread.
      if (directPack[0] && packSizes[0] % 16 != 0) return io::Damaged("encrypted size is not whole blocks");
      uint8_t key[32], iv[16];
      io::Status s = MakeAesKey(coder.Properties, key, iv);
      if (s.ok()) g.stages.push_back(std::make_unique<codecs::AesCbcDecoder>(*inputs[0], key, iv));
      // Wiped before the status is looked at, so both the success and the failure path clear the
      // local key.
      SecureWipe(key, sizeof key);
      if (!s.ok()) return s;
      stage = g.stages.back().get();
      break;
    }
    default: return io::Unsupported("7z method");
  }
  // BCJ, bzip2 and AES are not told their output size, so this wrapper is what imposes it on them.
  g.stages.push_back(std::make_unique<ExactSizeSource>(*stage, unpackSize, coder.MethodId == kMethodBzip2));
  out = g.stages.back().get();
  return io::Ok();
}

io::Status CFolderDecoder::Open(const SevenZipDatabase& db, uint32_t folderIndex,
                                std::unique_ptr<io::ByteSource>& out) {
  // Reset first and set last, so a failed open leaves the caller with a null stream.
  out.reset();
  if (folderIndex >= db.Folders.size()) return io::Damaged("7z folder index");
  const SevenZipFolder& f = db.Folders[folderIndex];
  if (io::Status s = CheckSupportedFolder(f); !s.ok()) return s;
  int mainOut = f.MainOutStream();
  if (mainOut < 0) return io::Damaged("7z folder without output");
  auto g = std::make_unique<Graph>();
  if (io::Status s = BuildOut(*g, db, folderIndex, uint32_t(mainOut), 0, g->top); !s.ok()) return s;
  out = std::make_unique<FolderStream>(std::move(g));
  return io::Ok();
}

io::Status CFolderDecoder::DecodeToBuffer(const SevenZipDatabase& db, uint32_t folderIndex, std::string& out,
                                          uint64_t limit, const io::ProgressFn& progress) {
  out.clear();
  std::unique_ptr<io::ByteSource> src;
  if (io::Status s = Open(db, folderIndex, src); !s.ok()) return s;
  const SevenZipFolder& f = db.Folders[folderIndex];
  // The recorded size is held against the limit before decoding, so an oversized folder fails
  // without filling memory.
  if (f.GetUnpackSize() > limit) return io::Damaged("7z header size");
  io::StringSink sink;
  if (io::Status s = io::Copy(*src, sink, progress, limit); !s.ok()) return s;
  if (sink.bytes.size() != f.GetUnpackSize()) return io::Truncated("7z folder");
  if (f.UnpackCrcDefined && io::Crc32Of(sink.bytes.data(), sink.bytes.size()) != f.UnpackCrc)
    return io::Damaged("7z folder CRC");
  // Reached after the length and any recorded CRC match; on every earlier return the buffer stays
  // empty.
  out = std::move(sink.bytes);
  return io::Ok();
}

}  // namespace kestrel::sevenzip
