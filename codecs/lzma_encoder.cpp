/*
 * Compresses one input into a raw LZMA stream by turning parsed steps into range-coded bits.
 * Settings come first, through SetCoderProperties; Code then allocates, resets the model and calls
 * EncodeBlock until the input is used up or the sink fails. Each step is a literal, a repeat of a
 * recent distance or a new match, and it updates the same state, distance history and
 * probabilities that the decoder rebuilds from the bits. Outside fast mode, price tables derived
 * from those probabilities are refreshed as encoding goes on. The match finder runs ahead of the
 * coded position by m_lookahead bytes, so byte access is offset by that amount.
 */
#include "codecs/lzma_encoder.h"

#include <algorithm>
#include <new>
#include <string>

#include "codecs/lzma_encoder_tables.h"

namespace kestrel::codecs {

using namespace lzma_tables;

namespace {

constexpr uint32_t kOutputBufferSize = 1u << 20;
constexpr uint32_t kKeepBefore = 4096;
// EncodeBlock returns after about this many input bytes, which lets Code notice a failed sink
// before the input ends.
constexpr uint32_t kStepBytes = 0x4000;

// Works on true arrays, whose size the compiler knows; the heap-held literal table is filled by an
// explicit count in ResetState.
template <size_t N>
void ResetProbs(BitProbability (&probs)[N]) {
  std::fill_n(probs, N, kProbabilityHalf);
}

// Case-insensitive match-finder name: BT2, BT3, BT4 or HC4, nothing after the digit.
bool ParseMatchFinderName(const char16_t* name, bool& binaryTree, uint32_t& hashBytes) {
  // Characters are read one by one and each is tested for the terminator before the next, so a
  // short name is not read past its end. "bt4" gives a binary tree with 4 hash bytes; "HC3" is
  // refused.
  if (name == nullptr) return false;
  auto upper = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; };
  char16_t c0 = upper(name[0]);
  if (c0 == 0) return false;
  char16_t c1 = upper(name[1]);
  if (c1 == 0) return false;
  char16_t digit = name[2];
  if (digit == 0 || name[3] != 0) return false;
  if (c0 == u'B' && c1 == u'T' && digit >= u'2' && digit <= u'4') {
    binaryTree = true;
    hashBytes = digit - u'0';
    return true;
  }
  if (c0 == u'H' && c1 == u'C' && digit == u'4') {
    binaryTree = false;
    hashBytes = 4;
    return true;
  }
  return false;
}

io::Status Refused(uint32_t id) { return io::Unsupported("LZMA encoder setting " + std::to_string(id)); }

}  // namespace

CLzmaEncoder::CLzmaEncoder() { m_mf.SetMode(true, 4); }

CLzmaEncoder::~CLzmaEncoder() = default;

// Settings take effect one at a time in the order given. When one is refused, those before it stay
// applied and the rest are not looked at.
io::Status CLzmaEncoder::SetCoderProperties(const uint32_t* ids, const CoderPropValue* values, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const CoderPropValue& v = values[i];
    const bool isUInt = v.type == CoderPropValue::kUInt32;
    const bool isBool = v.type == CoderPropValue::kBool;
    const uint32_t n = v.uintValue;
    switch (ids[i]) {
      case kPropDictionarySize: {
        if (!isUInt || n < 1 || n > 0x40000000u) return Refused(ids[i]);
        m_dictionarySize = n;
        // j is the smallest power with n <= 2^j, and each power of two spans two distance slots: 1
        // MiB gives j = 20 and 40 slots to price.
        uint32_t j = 0;
        while (j < 30 && n > (1u << j)) ++j;
        m_distTableSize = 2 * j;
        break;
      }
      case kPropPosStateBits:
        if (!isUInt || n > 4) return Refused(ids[i]);
        m_posStateBits = n;
        m_posStateMask = (1u << n) - 1;
        break;
      case kPropLiteralContextBits:
        if (!isUInt || n > 8) return Refused(ids[i]);
        m_lc = n;
        break;
      case kPropLiteralPosBits:
        if (!isUInt || n > 4) return Refused(ids[i]);
        m_lp = n;
        m_lpMask = (1u << n) - 1;
        break;
      case kPropNumFastBytes:
        if (!isUInt || n < 5 || n > kMatchMaxLen) return Refused(ids[i]);
        m_numFastBytes = n;
        break;
      case kPropMatchFinder: {
        bool binaryTree;
        uint32_t hashBytes;
        if (v.type != CoderPropValue::kString || !ParseMatchFinderName(v.text, binaryTree, hashBytes))
          return Refused(ids[i]);
        m_mf.SetMode(binaryTree, hashBytes);
        break;
      }
      case kPropMatchFinderCycles:
        if (!isUInt) return Refused(ids[i]);
        m_matchFinderCycles = n;
        break;
      case kPropAlgorithm:
        if (!isUInt) return Refused(ids[i]);
        // Zero picks FindNextStepFast, which also turns off the price refreshes during encoding.
        m_fastMode = n == 0;
        break;
      case kPropMultiThread:
        if (!isBool) return Refused(ids[i]);
        // The type is checked and the value ignored, so callers that pass thread settings are not
        // refused.
        break;
      case kPropNumThreads:
        if (!isUInt) return Refused(ids[i]);
        break;
      case kPropEndMarker:
        if (!isBool) return Refused(ids[i]);
        m_writeEndMarker = v.boolValue == CoderPropValue::kTrue;
        break;
      default:
        return Refused(ids[i]);
    }
  }
  return io::Ok();
}

// Writes the five bytes that the decoder's SetProperties takes apart, the dictionary size in
// little-endian order. False when there is no sink or it refuses.
bool CLzmaEncoder::WriteCoderProperties(io::ByteSink* out) const {
  uint8_t props[5];
  // pb 2, lp 0 and lc 3 give (10 + 0) * 9 + 3 = 93.
  props[0] = static_cast<uint8_t>((m_posStateBits * 5 + m_lp) * 9 + m_lc);
  for (int i = 0; i < 4; ++i) props[1 + i] = static_cast<uint8_t>(m_dictionarySize >> (8 * i));
  return out != nullptr && out->Write(props, sizeof props);
}

void CLzmaEncoder::SetOutStream(io::ByteSink* out) { m_rc.Output().SetSink(out); }

io::Status CLzmaEncoder::Code(io::ByteSource* in, io::ByteSink* out) {
  const io::Status kOutOfMemory = io::Unsupported("not enough memory for the LZMA encoder");
  m_inStream = in;
  m_finished = false;
  if (!m_rc.Output().Create(kOutputBufferSize)) return kOutOfMemory;
  // The literal table depends on the sum of lc and lp alone, so a later Code call reuses it while
  // the sum stays the same. With lc 3 and lp 0 it has 6144 entries.
  const uint32_t bits = m_lc + m_lp;
  if (!m_literalProbs || m_literalProbsBits != bits) {
    m_literalProbs.reset(new (std::nothrow) BitProbability[0x300u << bits]);
    m_literalProbsBits = m_literalProbs ? bits : ~0u;
    if (!m_literalProbs) return kOutOfMemory;
  }
  if (!m_nodes) {
    m_nodes.reset(new (std::nothrow) ParseNode[kNumParseNodes]);
    if (!m_nodes) return kOutOfMemory;
  }
  uint32_t cut = m_matchFinderCycles;
  // Zero cycles means a search depth derived from the fast length: 32 fast bytes give 32 for a
  // binary tree and 16 for hash chains.
  if (cut == 0) {
    cut = 16 + m_numFastBytes / 2;
    if (!m_mf.BinaryTreeMode()) cut >>= 1;
  }
  m_mf.SetCutValue(cut);
  if (!m_mf.Create(m_dictionarySize, kKeepBefore, m_numFastBytes, kMatchMaxLen)) return kOutOfMemory;

  SetOutStream(out);
  ResetState();
  // Prices are computed from the probabilities, so this has to follow ResetState.
  if (!m_fastMode) {
    RefreshDistancePrices();
    RefreshAlignPrices();
  }
  const uint32_t numPosStates = 1u << m_posStateBits;
  for (LengthEncoder* enc : {&m_lenEncoder, &m_repLenEncoder}) {
    // Prices cover lengths 2 up to the fast length: 32 fast bytes make 31 entries, for symbols 0
    // to 30.
    enc->tableSize = m_numFastBytes - 1;
    for (uint32_t ps = 0; ps < numPosStates; ++ps) enc->UpdatePrices(ps);
  }
  m_nowPos = 0;
  m_blockCount = 0;
  // Each Code call encodes one input from its start.
  m_firstBlockPending = true;
  while (EncodeBlock()) {
    if (m_rc.Output().Failed()) break;
  }
  // A read failure is reported ahead of a write failure when both occurred.
  if (!m_mf.ReadOk()) return in ? in->Failure() : io::Damaged("no input");
  if (m_rc.Output().Failed()) return io::WriteFailed();
  return io::Ok();
}

// The decoder starts with even probabilities, state 0 and zero distances. Anything left over from
// an earlier run would make the two models drift apart, so all of it is reset here.
void CLzmaEncoder::ResetState() {
  m_state = 0;
  m_previousByte = 0;
  std::fill_n(m_reps, kNumReps, 0u);
  m_rc.Init();
  for (auto& row : m_isMatch) ResetProbs(row);
  for (auto& row : m_isRep0Long) ResetProbs(row);
  ResetProbs(m_isRep);
  ResetProbs(m_isRepG0);
  ResetProbs(m_isRepG1);
  ResetProbs(m_isRepG2);
  std::fill_n(m_literalProbs.get(), 0x300u << (m_lc + m_lp), kProbabilityHalf);
  for (auto& tree : m_posSlot) ResetProbs(tree);
  ResetProbs(m_posEncoders);
  ResetProbs(m_align);
  m_lenEncoder.Init(1u << m_posStateBits);
  m_repLenEncoder.Init(1u << m_posStateBits);
  m_pendingMatchReady = false;
  m_pathEnd = m_pathPos = 0;
  m_lookahead = 0;
  m_matchesSinceRefresh = m_alignsSinceRefresh = 0;
}

void CLzmaEncoder::LengthEncoder::Init(uint32_t numPosStates) {
  choice = choice2 = kProbabilityHalf;
  for (uint32_t ps = 0; ps < numPosStates; ++ps) {
    std::fill_n(low[ps], 8, kProbabilityHalf);
    std::fill_n(mid[ps], 8, kProbabilityHalf);
  }
  std::fill_n(high, 256, kProbabilityHalf);
}

// The symbol is the length less 2, and the branches mirror the decoder's decodeLen: symbol 12 is
// coded as choice 1, choice2 0 and then 4 in the mid tree.
void CLzmaEncoder::LengthEncoder::Encode(CLzmaRangeEncoder& rc, uint32_t symbol, uint32_t posState) {
  if (symbol < 8) {
    rc.EncodeBit(choice, 0);
    rc.EncodeTree(low[posState], 3, symbol);
  } else if (symbol < 16) {
    rc.EncodeBit(choice, 1);
    rc.EncodeBit(choice2, 0);
    rc.EncodeTree(mid[posState], 3, symbol - 8);
  } else {
    rc.EncodeBit(choice, 1);
    rc.EncodeBit(choice2, 1);
    rc.EncodeTree(high, 8, symbol - 16);
  }
}

// a0, b0 and b1 are the costs of the choice bits leading to the low, mid and high trees, to which
// each symbol adds its cost within the tree.
void CLzmaEncoder::LengthEncoder::UpdatePrices(uint32_t posState) {
  const uint32_t a0 = Price0(choice), a1 = Price1(choice);
  const uint32_t b0 = a1 + Price0(choice2), b1 = a1 + Price1(choice2);
  uint32_t* row = prices[posState];
  for (uint32_t s = 0; s < tableSize; ++s) {
    if (s < 8)
      row[s] = a0 + TreePrice(low[posState], 3, s);
    else if (s < 16)
      row[s] = b0 + TreePrice(mid[posState], 3, s - 8);
    else
      row[s] = b1 + TreePrice(high, 8, s - 16);
  }
  // EncodeLength counts this down and recomputes the row at zero, so a row is refreshed after as
  // many uses as it has entries.
  counters[posState] = tableSize;
}

void CLzmaEncoder::EncodeLength(LengthEncoder& enc, uint32_t symbol, uint32_t posState) {
  enc.Encode(m_rc, symbol, posState);
  if (!m_fastMode && --enc.counters[posState] == 0) enc.UpdatePrices(posState);
}

void CLzmaEncoder::EncodeLiteral(uint32_t position, uint8_t byte) {
  BitProbability* probs = LiteralProbs(position, m_previousByte);
  uint32_t m = 1;
  if (m_state >= kLiteralStates) {
    // The byte being coded lies m_lookahead behind the match finder, and the byte it is compared
    // with lies a further reps[0] + 1 back.
    const uint8_t matchByte = m_mf.ByteAt(-static_cast<int32_t>(m_reps[0] + 1 + m_lookahead));
    int i = 7;
    for (; i >= 0; --i) {
      const uint32_t bit = (byte >> i) & 1, matchBit = (matchByte >> i) & 1;
      m_rc.EncodeBit(probs[0x100 + (matchBit << 8) + m], bit);
      m = (m << 1) | bit;
      // After the first differing bit the match byte no longer predicts anything, so the rest use
      // the plain tree. The break skips the loop's own decrement, hence the explicit one; m
      // carries over.
      if (bit != matchBit) {
        --i;
        break;
      }
    }
    for (; i >= 0; --i) {
      const uint32_t bit = (byte >> i) & 1;
      m_rc.EncodeBit(probs[m], bit);
      m = (m << 1) | bit;
    }
  } else {
    m_rc.EncodeTree(probs, 8, byte);
  }
  m_state = AfterLiteral(m_state);
  m_previousByte = byte;
}

// back from 0 to 3 names an entry of m_reps, and larger values are a new distance plus kNumReps. A
// length of 1 is the one-byte repeat of reps[0], which carries no length.
void CLzmaEncoder::EncodeMatch(uint32_t len, uint32_t back, uint32_t posState) {
  m_rc.EncodeBit(m_isMatch[m_state][posState], 1);
  if (back < kNumReps) {
    m_rc.EncodeBit(m_isRep[m_state], 1);
    if (back == 0) {
      m_rc.EncodeBit(m_isRepG0[m_state], 0);
      m_rc.EncodeBit(m_isRep0Long[m_state][posState], len == 1 ? 0 : 1);
    } else {
      // The distance is saved before the shifts below overwrite its place. With back 2, the
      // history a, b, c, d becomes c, a, b, d.
      const uint32_t d = m_reps[back];
      m_rc.EncodeBit(m_isRepG0[m_state], 1);
      if (back == 1) {
        m_rc.EncodeBit(m_isRepG1[m_state], 0);
      } else {
        m_rc.EncodeBit(m_isRepG1[m_state], 1);
        m_rc.EncodeBit(m_isRepG2[m_state], back - 2);
        if (back == 3) m_reps[3] = m_reps[2];
        m_reps[2] = m_reps[1];
      }
      m_reps[1] = m_reps[0];
      m_reps[0] = d;
    }
    if (len == 1) {
      m_state = AfterShortRep(m_state);
    } else {
      EncodeLength(m_repLenEncoder, len - 2, posState);
      m_state = AfterRep(m_state);
    }
    return;
  }
  const uint32_t d = back - kNumReps;
  m_rc.EncodeBit(m_isRep[m_state], 0);
  m_state = AfterMatch(m_state);
  EncodeLength(m_lenEncoder, len - 2, posState);
  const uint32_t slot = PosSlotOf(d);
  m_rc.EncodeTree(m_posSlot[LengthClass(len)], 6, slot);
  if (slot >= 4) {
    // Distance value 40 falls in slot 10: 4 footer bits, base 32, remainder 8.
    const uint32_t footer = (slot >> 1) - 1;
    const uint32_t base = (2 | (slot & 1)) << footer;
    const uint32_t r = d - base;
    if (slot < kEndPosModelIndex) {
      m_rc.EncodeReverseTree(m_posEncoders + base - slot - 1, static_cast<int>(footer), r);
    } else {
      // Upper bits go out at even odds, and the lowest four are modelled. Distance value 1000 has
      // slot 19, base 768 and remainder 232, which splits into 14 and 8.
      m_rc.EncodeDirectBits(r >> 4, static_cast<int>(footer - 4));
      m_rc.EncodeReverseTree(m_align, 4, r & 15);
      ++m_alignsSinceRefresh;
    }
  }
  m_reps[3] = m_reps[2];
  m_reps[2] = m_reps[1];
  m_reps[1] = m_reps[0];
  m_reps[0] = d;
  ++m_matchesSinceRefresh;
}

bool CLzmaEncoder::EncodeBlock() {
  if (m_firstBlockPending) {
    m_firstBlockPending = false;
    m_mf.SetSource(m_inStream);
    m_mf.Init();
  }
  if (m_finished) return false;
  // Set up front and cleared only where the block pauses, so every other way out ends the
  // encoding.
  m_finished = true;
  ++m_blockCount;
  // The first byte has no history to match, so it is coded as a literal with a zero context. Empty
  // input goes straight to Flush, which still completes the stream.
  if (m_nowPos == 0) {
    if (m_mf.AvailableBytes() == 0) {
      Flush(0);
      return false;
    }
    uint32_t pairs;
    ReadMatches(pairs);
    m_rc.EncodeBit(m_isMatch[m_state][0], 0);
    const uint8_t byte = m_mf.ByteAt(-static_cast<int32_t>(m_lookahead));
    m_state = AfterLiteral(m_state);
    m_rc.EncodeTree(LiteralProbs(0, 0), 8, byte);
    m_previousByte = byte;
    --m_lookahead;
    m_nowPos = 1;
  }
  // Only differences of position are added to m_nowPos, and unsigned subtraction keeps them right
  // across a 32-bit wrap.
  uint32_t position = static_cast<uint32_t>(m_nowPos);
  const uint32_t start = position;
  if (m_mf.AvailableBytes() != 0) {
    for (;;) {
      const uint32_t posState = position & m_posStateMask;
      uint32_t back;
      const uint32_t len = m_fastMode ? FindNextStepFast(back) : FindNextStep(position, back);
      // A length of 1 alone does not mean a literal; with back 0 it is the one-byte repeat.
      if (len == 1 && back == kLiteral) {
        m_rc.EncodeBit(m_isMatch[m_state][posState], 0);
        EncodeLiteral(position, m_mf.ByteAt(-static_cast<int32_t>(m_lookahead)));
      } else {
        EncodeMatch(len, back, posState);
        // The last byte of the match is the context for the next literal: with len 4 and lookahead
        // 4 it is ByteAt(-1).
        m_previousByte = m_mf.ByteAt(static_cast<int32_t>(len) - 1 - static_cast<int32_t>(m_lookahead));
      }
      m_lookahead -= len;
      position += len;
      // Bytes the match finder has already passed are coded first. Price refreshes, the end test
      // and the pause wait until it is level with the coded position.
      if (m_lookahead != 0) continue;
      if (!m_fastMode) {
        if (m_matchesSinceRefresh >= 128) RefreshDistancePrices();
        if (m_alignsSinceRefresh >= 16) RefreshAlignPrices();
      }
      if (m_mf.AvailableBytes() == 0) break;
      if (position - start >= kStepBytes) {
        m_nowPos += position - start;
        m_finished = false;
        return true;
      }
    }
  }
  m_nowPos += position - start;
  Flush(position);
  return false;
}

void CLzmaEncoder::Flush(uint32_t position) {
  // A failed read leaves the stream unfinished; Code reports it.
  if (!m_mf.ReadOk()) return;
  // The marker is range-coded like any match, so it must come before FlushData ends the code; the
  // output buffer is emptied last.
  if (m_writeEndMarker) EncodeEndMarker(position & m_posStateMask);
  m_rc.FlushData();
  m_rc.Output().Flush();
}

// Written as a match of length 2 with slot 63 and every footer bit set, which the decoder puts
// together as 0xFFFFFFFF. The history is left alone because nothing follows.
void CLzmaEncoder::EncodeEndMarker(uint32_t posState) {
  m_rc.EncodeBit(m_isMatch[m_state][posState], 1);
  m_rc.EncodeBit(m_isRep[m_state], 0);
  m_state = AfterMatch(m_state);
  EncodeLength(m_lenEncoder, 0, posState);
  m_rc.EncodeTree(m_posSlot[0], 6, 63);
  m_rc.EncodeDirectBits(0x3FFFFFF, 26);
  m_rc.EncodeReverseTree(m_align, 4, 15);
}

void CLzmaEncoder::RefreshDistancePrices() {
  uint32_t footerPrices[kFullDistances];
  // Slots 0 to 3 have no footer bits, so this starts at 4. The footer costs are the same for each
  // length class and are worked out once.
  for (uint32_t i = 4; i < kFullDistances; ++i) {
    const uint32_t slot = PosSlotOf(i);
    const uint32_t footer = (slot >> 1) - 1;
    const uint32_t base = (2 | (slot & 1)) << footer;
    footerPrices[i] = ReverseTreePrice(m_posEncoders + base - slot - 1, static_cast<int>(footer), i - base);
  }
  for (uint32_t c = 0; c < 4; ++c) {
    uint32_t* slotPrices = m_posSlotPrices[c];
    for (uint32_t slot = 0; slot < m_distTableSize; ++slot) slotPrices[slot] = TreePrice(m_posSlot[c], 6, slot);
    // Each direct bit costs exactly one bit: slot 20 has 9 footer bits, 5 of them direct. The four
    // align bits are priced apart, in m_alignPrices.
    for (uint32_t slot = kEndPosModelIndex; slot < m_distTableSize; ++slot)
      slotPrices[slot] += ((slot >> 1) - 1 - 4) << kPriceBits;
    uint32_t* dist = m_distancePrices[c];
    for (uint32_t i = 0; i < 4; ++i) dist[i] = slotPrices[i];
    for (uint32_t i = 4; i < kFullDistances; ++i) dist[i] = slotPrices[PosSlotOf(i)] + footerPrices[i];
  }
  m_matchesSinceRefresh = 0;
}

void CLzmaEncoder::RefreshAlignPrices() {
  for (uint32_t i = 0; i < 16; ++i) m_alignPrices[i] = ReverseTreePrice(m_align, 4, i);
  m_alignsSinceRefresh = 0;
}

}  // namespace kestrel::codecs
