// LZMA encoder: range-coded literals, matches and four repeated distances with an optimal
// (priced) or a fast (greedy) parser, over the binary-tree or hash-chain match finder.
#pragma once
#include <cstdint>
#include <memory>

#include "io/stream.h"
#include "codecs/lzma_range_encoder.h"
#include "codecs/match_finder.h"

namespace kestrel::codecs {

// A coder property value, shaped like the variant records coder settings arrive in.
struct CoderPropValue {
  static constexpr uint16_t kUInt32 = 19;  // VT_UI4
  static constexpr uint16_t kString = 8;   // VT_BSTR
  static constexpr uint16_t kBool = 11;    // VT_BOOL
  static constexpr int16_t kTrue = -1;     // VARIANT_TRUE

  uint16_t type = 0;
  uint32_t uintValue = 0;
  const char16_t* text = nullptr;
  int16_t boolValue = 0;

  static CoderPropValue UInt32(uint32_t v) { return {kUInt32, v, nullptr, 0}; }
  static CoderPropValue Text(const char16_t* s) { return {kString, 0, s, 0}; }
  static CoderPropValue Bool(bool b) { return {kBool, 0, nullptr, static_cast<int16_t>(b ? kTrue : 0)}; }
};

// Property identifiers accepted by CLzmaEncoder::SetCoderProperties.
enum CoderPropId : uint32_t {
  kPropDictionarySize = 0x400,
  kPropPosStateBits = 0x440,
  kPropLiteralContextBits = 0x441,
  kPropLiteralPosBits = 0x442,
  kPropNumFastBytes = 0x450,
  kPropMatchFinder = 0x451,
  kPropMatchFinderCycles = 0x452,
  kPropAlgorithm = 0x470,
  kPropMultiThread = 0x480,
  kPropNumThreads = 0x481,
  kPropEndMarker = 0x490,
};

constexpr uint32_t kMatchMaxLen = 273;
constexpr uint32_t kNumParseNodes = 4096;

class CLzmaEncoder {
 public:
  CLzmaEncoder();
  virtual ~CLzmaEncoder();
  CLzmaEncoder(const CLzmaEncoder&) = delete;
  CLzmaEncoder& operator=(const CLzmaEncoder&) = delete;

  // Encodes everything the source delivers into the sink: ok for a complete stream; unsupported
  // when memory runs short (before anything is written); write-failed, or the source's failure,
  // when the sink or the source failed (the output is then incomplete).
  virtual io::Status Code(io::ByteSource* in, io::ByteSink* out);
  // Applies the properties in order; the first rejected one stops (unsupported) and leaves the
  // earlier ones applied.
  virtual io::Status SetCoderProperties(const uint32_t* ids, const CoderPropValue* values, uint32_t count);
  // Writes the five property bytes; false when the sink refused them.
  virtual bool WriteCoderProperties(io::ByteSink* out) const;
  virtual void SetOutStream(io::ByteSink* out);
  virtual void ReleaseOutStream() {}

  uint32_t DictionarySize() const { return m_dictionarySize; }
  uint32_t DistTableSize() const { return m_distTableSize; }
  uint32_t PosStateBits() const { return m_posStateBits; }
  uint32_t LiteralContextBits() const { return m_lc; }
  uint32_t LiteralPosBits() const { return m_lp; }
  uint32_t NumFastBytes() const { return m_numFastBytes; }
  bool FastMode() const { return m_fastMode; }
  bool WriteEndMarker() const { return m_writeEndMarker; }
  uint32_t MatchFinderCycles() const { return m_matchFinderCycles; }
  const CMatchFinder& MatchFinder() const { return m_mf; }
  // Steps taken by the last Code call (each at least 16 KiB of input but the last).
  uint32_t BlockCount() const { return m_blockCount; }

 private:
  struct LengthEncoder {
    BitProbability choice, choice2;
    BitProbability low[16][8], mid[16][8], high[256];
    uint32_t prices[16][272];
    uint32_t tableSize;
    uint32_t counters[16];
    void Init(uint32_t numPosStates);
    void Encode(CLzmaRangeEncoder& rc, uint32_t symbol, uint32_t posState);
    void UpdatePrices(uint32_t posState);
  };
  struct ParseNode {
    uint8_t state;
    bool afterLiteral;
    bool twoStep;
    uint32_t twoStepFrom;
    uint32_t twoStepBack;
    uint32_t price;
    uint32_t from;
    uint32_t back;
    uint32_t reps[4];
    void MakeLiteral() {
      back = 0xFFFFFFFF;
      afterLiteral = false;
    }
    void MakeShortRep() {
      back = 0;
      afterLiteral = false;
    }
    bool IsShortRep() const { return back == 0; }
  };

  bool EncodeBlock();
  void Flush(uint32_t position);
  void EncodeEndMarker(uint32_t posState);
  void ResetState();
  void EncodeLength(LengthEncoder& enc, uint32_t symbol, uint32_t posState);
  void EncodeLiteral(uint32_t position, uint8_t byte);
  void EncodeMatch(uint32_t len, uint32_t back, uint32_t posState);
  void RefreshDistancePrices();
  void RefreshAlignPrices();

  // Parsers.
  uint32_t FindNextStep(uint32_t position, uint32_t& back);
  uint32_t FindNextStepFast(uint32_t& back);
  uint32_t ReadMatches(uint32_t& pairCount);
  uint32_t TakeMatches(uint32_t& pairCount);
  void SkipBytes(uint32_t n);
  uint32_t TracePath(uint32_t cur, uint32_t& back);
  uint32_t SettleNode(uint32_t cur);
  void ExpandNode(uint32_t cur, uint32_t st, uint32_t position, uint32_t availFull, uint32_t newLen,
                  uint32_t pairCount, uint32_t& lenEnd);
  uint32_t LiteralPrice(uint32_t position, uint8_t prevByte, bool matched, uint8_t matchByte, uint8_t byte) const;
  uint32_t ShortRepPrice(uint32_t state, uint32_t posState) const;
  uint32_t PureRepPrice(uint32_t repIndex, uint32_t state, uint32_t posState) const;
  uint32_t RepPrice(uint32_t repIndex, uint32_t len, uint32_t state, uint32_t posState) const;
  uint32_t MatchPrice(uint32_t dist, uint32_t len, uint32_t posState) const;
  BitProbability* LiteralProbs(uint32_t position, uint8_t prevByte) const {
    return m_literalProbs.get() +
           0x300 * (((position & m_lpMask) << m_lc) + (static_cast<uint32_t>(prevByte) >> (8 - m_lc)));
  }

  uint8_t m_state = 0;
  uint8_t m_previousByte = 0;
  uint32_t m_reps[4] = {};
  CLzmaRangeEncoder m_rc;
  CMatchFinder m_mf;
  std::unique_ptr<ParseNode[]> m_nodes;

  BitProbability m_isMatch[12][16];
  BitProbability m_isRep[12], m_isRepG0[12], m_isRepG1[12], m_isRepG2[12];
  BitProbability m_isRep0Long[12][16];
  BitProbability m_posSlot[4][64];
  BitProbability m_posEncoders[114];
  BitProbability m_align[16];
  LengthEncoder m_lenEncoder;
  LengthEncoder m_repLenEncoder;
  std::unique_ptr<BitProbability[]> m_literalProbs;
  uint32_t m_literalProbsBits = ~0u;  // lc + lp the block was made for

  uint32_t m_matchPairs[2 * kMatchMaxLen + 3];
  bool m_fastMode = false;
  uint32_t m_numFastBytes = 32;
  uint32_t m_pendingLength = 0;
  uint32_t m_pendingPairCount = 0;
  uint32_t m_lookahead = 0;
  uint32_t m_pathEnd = 0;
  uint32_t m_pathPos = 0;
  bool m_pendingMatchReady = false;

  uint32_t m_posSlotPrices[4][64];
  uint32_t m_distancePrices[4][128];
  uint32_t m_alignPrices[16];
  uint32_t m_alignsSinceRefresh = 0;
  uint32_t m_distTableSize = 44;
  uint32_t m_posStateBits = 2;
  uint32_t m_posStateMask = 3;
  uint32_t m_lp = 0;
  uint32_t m_lpMask = 0;
  uint32_t m_lc = 3;
  uint32_t m_dictionarySize = 0x400000;
  uint32_t m_matchesSinceRefresh = 0;

  uint64_t m_nowPos = 0;
  bool m_finished = false;
  io::ByteSource* m_inStream = nullptr;
  uint32_t m_matchFinderCycles = 0;
  bool m_writeEndMarker = false;
  bool m_firstBlockPending = true;
  uint32_t m_blockCount = 0;
};

}  // namespace kestrel::codecs
