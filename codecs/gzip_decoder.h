// Decodes one gzip file (every member) or the first entry of a PKZIP file: stored, shrunk,
// reduced, imploded or deflated.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/progress.h"
#include "io/stream.h"

namespace kestrel::codecs {

// A canonical prefix code as a node tree, with a lookup table over its first levels so that
// short codes are found in one step.
class HuffmanTree {
 public:
  enum class Shape { Complete, Incomplete, Oversubscribed, Empty };
  static constexpr int kTableBits = 10;
  static constexpr uint16_t kNoCode = 0xFFFF;

  // Builds the canonical code of the lengths (0 = unused symbol); codes run MSB first.
  Shape Build(const uint8_t* lengths, int count);
  // A code with one symbol of length 1, the only incomplete code that deflate allows.
  bool IsSingleCode() const { return codes_ == 1 && maxLength_ == 1; }

  // Node entries: a symbol below 0x8000, 0x8000 | node index, or kNoCode.
  struct Node {
    uint16_t child[2];
  };
  // Table entries: symbol, bits used (0: continue at `node` after kTableBits bits).
  struct Slot {
    uint16_t value;  // symbol, node index or kNoCode
    uint8_t bits;
    uint8_t isNode;
  };
  const Slot& Lookup(uint32_t bits) const { return table_[bits & ((1u << kTableBits) - 1)]; }
  const Node& At(uint16_t index) const { return nodes_[index]; }
  // Takes one code from the low end of `bits` (least significant bit first), which must hold 16
  // bits or every bit of the input left; -1 for bits that reach no symbol.
  int Decode(uint64_t& bits, int& count, bool inverted) const {
    const Slot& slot = Lookup(static_cast<uint32_t>(bits));
    bits >>= slot.bits;
    count -= slot.bits;
    if (!slot.isNode) return slot.value == kNoCode ? -1 : slot.value;
    uint16_t node = slot.value;
    for (;;) {
      int b = static_cast<int>(bits & 1) ^ (inverted ? 1 : 0);
      bits >>= 1;
      --count;
      uint16_t e = nodes_[node].child[b];
      if (e == kNoCode) return -1;
      if (e < 0x8000) return e;
      node = e & 0x7FFF;
    }
  }
  // Builds the table for the bits as read, or with every bit inverted (implode).
  void FillTable(bool inverted);

 private:
  std::vector<Node> nodes_;
  std::array<Slot, 1u << kTableBits> table_{};
  int codes_ = 0, maxLength_ = 0;
};

class CGzipZipDecoder {
 public:
  static constexpr size_t kInputBufferSize = 10240;
  // The formats reach back at most kWindowSize bytes; output collects in a larger ring so that
  // few matches wrap and the sink gets large writes.
  static constexpr size_t kWindowSize = 32768;
  static constexpr size_t kRingSize = 1u << 18;
  static constexpr size_t kRingSlack = 16;  // a match copy may write a word past its end

  CGzipZipDecoder();
  virtual ~CGzipZipDecoder();
  CGzipZipDecoder(const CGzipZipDecoder&) = delete;
  CGzipZipDecoder& operator=(const CGzipZipDecoder&) = delete;

  // The progress target (a dialog's or the document's): told the input bytes read, and polled
  // with 0 between steps; false stops the decode.
  void SetProgressDialog(io::ProgressFn progress) { progress_ = std::move(progress); }

  // Decodes the input into the sink; on failure the sink holds what was decoded. Unsupported:
  // no known signature, a method other than the early PKZIP ones or deflate, an encrypted entry.
  // Damaged: broken or cut data, a CRC or size mismatch. Ok also when there is nothing to decode.
  io::Status Decode(io::ByteSource& input, io::ByteSink& output);
  // Number of bytes the file decodes to (by decoding it); 0 when it cannot be decoded.
  uint64_t GetDecodedSize(const std::string& inputPath, io::Status* status = nullptr);

  // Set when the last decode found nothing to decode (a zip central directory or span marker).
  bool NothingToDecode() const { return nothing_; }
  // Bytes the last decode wrote.
  uint64_t OutputCount() const { return totalOut_; }

 private:
  enum class Status { Ok, CannotStart, DataError, Stopped, WriteError };

  // input
  int ReadByte() { return inPos_ < inAvail_ ? inBuf_[inPos_++] : ReadByteSlow(); }
  int ReadByteSlow();
  void SetInputLimit(uint64_t bytesFromHere);
  void CutInput();
  int NextByte();  // next byte after the bits taken, -1 at the end
  bool ReadLE(int bytes, uint64_t& value);
  bool ReadLE32(uint32_t& value) {
    uint64_t v = 0;
    bool ok = ReadLE(4, v);
    value = static_cast<uint32_t>(v);
    return ok;
  }
  bool Skip(uint64_t count);
  // bits, least significant first
  void ResetBits();
  void NeedBits(int n) {
    if (bitCount_ < n) Refill(n);
  }
  void Refill(int n);
  uint32_t PeekBits(int n) {
    NeedBits(n);
    return static_cast<uint32_t>(bitBuffer_ & ((uint64_t(1) << n) - 1));
  }
  void DropBits(int n) {
    bitBuffer_ >>= n;
    bitCount_ -= n;
  }
  uint32_t ReadBits(int n) {
    uint32_t v = PeekBits(n);
    DropBits(n);
    return v;
  }
  bool PastEnd() const { return phantomBits_ > bitCount_; }
  int DecodeSymbol(const HuffmanTree& tree, bool inverted) {
    NeedBits(16);
    return tree.Decode(bitBuffer_, bitCount_, inverted);
  }
  // window and output
  void ResetWindow();
  void PutByte(uint8_t b) {
    window_[windowPos_++] = b;
    ++memberOut_;
    if (windowPos_ == kRingSize) FlushWindow();
  }
  void CopyMatch(uint32_t distance, uint64_t length);
  void FlushWindow();
  bool Poll();
  io::Status Result(Status s) const;

  Status DecodeGzip();
  Status DecodeZip();
  Status Inflate();
  Status InflateStored();
  Status InflateCodes(const HuffmanTree& lit, const HuffmanTree& dist);
  bool InflateFast(const HuffmanTree& lit, const HuffmanTree& dist, Status& result);
  bool CopyInput(uint64_t size);
  Status ReadDynamicTrees(HuffmanTree& lit, HuffmanTree& dist);
  Status Explode(uint64_t size, uint16_t flags);
  bool ReadImplodeLengths(HuffmanTree& tree, int symbols);
  Status Unreduce(uint64_t size, int factor);
  Status Unshrink(uint64_t size);
  Status StoredCopy(uint64_t size);
  Status Finish(Status s);  // flushes the window and maps a past-the-end read to a data error

  io::ProgressFn progress_;
  io::ByteSource* in_ = nullptr;
  io::ByteSink* out_ = nullptr;

  std::unique_ptr<uint8_t[]> inBuf_;
  size_t inPos_ = 0, inLen_ = 0, inAvail_ = 0;
  bool inEnd_ = false, readFailed_ = false;
  uint64_t consumed_ = 0, inputLimit_ = UINT64_MAX;

  uint64_t bitBuffer_ = 0;
  int bitCount_ = 0, phantomBits_ = 0;

  std::unique_ptr<uint8_t[]> window_;
  size_t windowPos_ = 0, windowFlushed_ = 0;
  uint64_t memberOut_ = 0, totalOut_ = 0;
  uint32_t crc_ = 0;
  bool writeFailed_ = false, stopped_ = false, nothing_ = false;
  uint32_t pollCountdown_ = 0;

  HuffmanTree litTree_, distTree_, lenTree_, fixedLit_, fixedDist_;
  bool fixedBuilt_ = false;
};

}  // namespace kestrel::codecs
