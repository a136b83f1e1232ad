/*
 * Decodes bytes with an adaptive tree of symbol contexts that live in the allocator's heap and
 * link to each other by 32-bit offsets. DecodeSymbol tries m_minContext and, after each escape, a
 * shorter suffix context, masking symbols already ruled out. The state it finds passes through
 * m_foundState to an update method, which raises frequencies and then follows the successor link
 * or lets UpdateModel extend the contexts that lacked the symbol. Allocate must have succeeded and
 * Init must have run before the first DecodeSymbol.
 */
#include "codecs/ppmd_model.h"

#include <algorithm>
#include <cstring>

namespace kestrel::codecs {

namespace {

using ppmd_block::Load16;
using ppmd_block::Load32;
using ppmd_block::Store16;
using ppmd_block::Store32;

constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kTotalBits = kIntBits + kPeriodBits;
constexpr uint32_t kBinScale = uint32_t{1} << kTotalBits;
constexpr uint32_t kUnitSize = CPpmdSubAllocator::kUnitSize;

constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// Symbol state (6 bytes): symbol, frequency, offset of the successor context.
constexpr size_t kStateSize = 6;
KESTREL_PPMD_INLINE uint8_t& Symbol(uint8_t* s) { return s[0]; }
KESTREL_PPMD_INLINE uint8_t& Freq(uint8_t* s) { return s[1]; }
KESTREL_PPMD_INLINE uint32_t Successor(const uint8_t* s) { return Load32(s + 2); }
KESTREL_PPMD_INLINE void SetSuccessor(uint8_t* s, uint32_t v) { Store32(s + 2, v); }
KESTREL_PPMD_INLINE void CopyState(uint8_t* to, const uint8_t* from) {
  Store32(to, Load32(from));
  Store16(to + 4, Load16(from + 4));
}
void SwapStates(uint8_t* a, uint8_t* b) {
  uint8_t t[kStateSize];
  CopyState(t, a);
  CopyState(a, b);
  CopyState(b, t);
}

// Context (one unit): symbol count, frequency sum, symbol array, suffix. A context of one symbol
// keeps that symbol's state in place of the frequency sum and the array offset.
KESTREL_PPMD_INLINE unsigned NumStats(const uint8_t* c) { return Load16(c); }
KESTREL_PPMD_INLINE void SetNumStats(uint8_t* c, unsigned n) { Store16(c, n); }
KESTREL_PPMD_INLINE unsigned SummFreq(const uint8_t* c) { return Load16(c + 2); }
KESTREL_PPMD_INLINE void SetSummFreq(uint8_t* c, unsigned v) { Store16(c + 2, v); }
KESTREL_PPMD_INLINE uint32_t StatsRef(const uint8_t* c) { return Load32(c + 4); }
KESTREL_PPMD_INLINE void SetStatsRef(uint8_t* c, uint32_t v) { Store32(c + 4, v); }
KESTREL_PPMD_INLINE uint32_t SuffixRef(const uint8_t* c) { return Load32(c + 8); }
KESTREL_PPMD_INLINE void SetSuffixRef(uint8_t* c, uint32_t v) { Store32(c + 8, v); }
KESTREL_PPMD_INLINE uint8_t* OneState(uint8_t* c) { return c + 2; }

}  // namespace

CPpmdModel::CPpmdModel() {
  // Groups a suffix context's symbol count, less one: 1 symbol gives 0, 2 give 2, 3 to 11 give 4,
  // more give 6. Even values leave the lowest column bit to m_prevSuccess.
  m_ns2BSIndx[0] = 0 << 1;
  m_ns2BSIndx[1] = 1 << 1;
  std::memset(m_ns2BSIndx + 2, 2 << 1, 9);
  std::memset(m_ns2BSIndx + 11, 3 << 1, 256 - 11);

  // After 0 to 2, each group is one longer than the last: 3 gives 3, 4 and 5 give 4, 6 to 8 give
  // 5. The last group gets 24, the top row of m_see.
  unsigned i = 0;
  for (; i < 3; ++i) m_ns2Indx[i] = static_cast<uint8_t>(i);
  for (unsigned m = i, k = 1; i < 256; ++i) {
    m_ns2Indx[i] = static_cast<uint8_t>(m);
    if (--k == 0) k = (++m) - 2;
  }

  std::memset(m_hb2Flag, 0, 0x40);
  std::memset(m_hb2Flag + 0x40, 8, 0x100 - 0x40);
}

void CPpmdModel::Init(unsigned maxOrder) {
  m_maxOrder = maxOrder;
  m_restarts = 0;
  Restart();
  m_dummySee.shift = kPeriodBits;
  m_dummySee.summ = 0;
  m_dummySee.count = 64;
}

void CPpmdModel::Restart() {
  std::memset(m_charMask, 0, sizeof m_charMask);
  m_maskGeneration = 0;
  m_alloc.Init();

  m_orderFall = m_maxOrder;
  // The run length starts below zero and sets a column bit in BinaryProbability until enough
  // successes lift it to 0. Order 6 starts at -7, orders from 12 up at -13.
  m_runLength = m_initRL = -static_cast<int32_t>(std::min(m_maxOrder, 12u)) - 1;
  m_prevSuccess = 0;

  m_minContext = m_maxContext = m_alloc.AllocContext();
  SetSuffixRef(m_minContext, 0);
  SetNumStats(m_minContext, 256);
  SetSummFreq(m_minContext, 256 + 1);
  uint8_t* stats = m_alloc.AllocUnits(m_alloc.UnitsToIndex(256 / 2));
  m_foundState = stats;
  SetStatsRef(m_minContext, Ref(stats));
  for (unsigned i = 0; i < 256; ++i) {
    uint8_t* s = stats + i * kStateSize;
    Symbol(s) = static_cast<uint8_t>(i);
    Freq(s) = 1;
    SetSuccessor(s, 0);
  }

  for (unsigned i = 0; i < 128; ++i) {
    for (unsigned k = 0; k < 8; ++k) {
      uint16_t value = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
      for (unsigned m = 0; m < 64; m += 8) m_binSumm[i][k + m] = value;
    }
  }
  for (unsigned i = 0; i < 25; ++i) {
    for (unsigned k = 0; k < 16; ++k) {
      See& see = m_see[i][k];
      see.shift = kPeriodBits - 4;
      see.summ = static_cast<uint16_t>((5 * i + 10) << see.shift);
      see.count = 4;
    }
  }
}

void CPpmdModel::RestartAfterFailure() {
  ++m_restarts;
  Restart();
}

void CPpmdModel::StartMask() {
  // A new generation unmasks all symbols without clearing the table. After 255 the byte wraps to
  // 0, the value of cleared entries, so the table is wiped and counting resumes at 1.
  if (++m_maskGeneration == 0) {
    std::memset(m_charMask, 0, sizeof m_charMask);
    m_maskGeneration = 1;
  }
}

// Turns a successor that is still a text position into real contexts. The walk along the suffixes
// collects the states that share this position, and each gets a new one-symbol context. With
// `skip` the found state is left out, since the caller links it. Returns null when memory runs out
// or a link is broken.
uint8_t* CPpmdModel::CreateSuccessors(bool skip) {
  uint8_t* c = m_minContext;
  const uint32_t upBranch = Successor(m_foundState);
  const uint8_t symbol = Symbol(m_foundState);
  uint8_t* ps[kMaxOrder];
  unsigned numPs = 0;
  if (!skip) ps[numPs++] = m_foundState;

  while (SuffixRef(c)) {
    c = Ptr(SuffixRef(c));
    uint8_t* s;
    if (NumStats(c) != 1) {
      s = Ptr(StatsRef(c));
      for (unsigned n = NumStats(c); Symbol(s) != symbol; s += kStateSize)
        if (--n == 0) return nullptr;  // a suffix always holds the symbol; never trust otherwise
    } else {
      s = OneState(c);
    }
    uint32_t successor = Successor(s);
    if (successor != upBranch) {
      c = Ptr(successor);
      if (numPs == 0) return c;
      break;
    }
    if (numPs == kMaxOrder) return nullptr;
    ps[numPs++] = s;
  }

  uint8_t upState[kStateSize];
  // The text byte at this position is the symbol that came next back then, so it becomes the only
  // symbol of the new contexts, with the following text position as its successor.
  Symbol(upState) = *Ptr(upBranch);
  SetSuccessor(upState, upBranch + 1);
  if (NumStats(c) == 1) {
    Freq(upState) = Freq(OneState(c));
  } else {
    uint8_t* s = Ptr(StatsRef(c));
    for (unsigned n = NumStats(c); Symbol(s) != Symbol(upState); s += kStateSize)
      if (--n == 0) return nullptr;
    // Estimates a starting frequency from the symbol's share in the parent. With frequency 11, 4
    // symbols and a sum of 20, cf is 10 and s0 is 6, which gives 1 + 37 / 12 = 4.
    uint32_t cf = Freq(s) - 1u;
    uint32_t s0 = SummFreq(c) - NumStats(c) - cf;
    uint32_t freq;
    if (2 * cf <= s0)
      freq = 5 * cf > s0;
    else
      freq = (2 * cf + 3 * s0 - 1) / std::max<uint32_t>(2 * s0, 1);
    Freq(upState) = static_cast<uint8_t>(1 + freq);
  }

  // Works from the shortest context to the longest, because each new one needs the one before as
  // its suffix.
  do {
    uint8_t* child = m_alloc.AllocContext();
    if (!child) return nullptr;
    SetNumStats(child, 1);
    CopyState(OneState(child), upState);
    SetSuffixRef(child, Ref(c));
    SetSuccessor(ps[--numPs], Ref(child));
    c = child;
  } while (numPs != 0);
  return c;
}

// Contexts from m_maxContext down to m_minContext, the last not included, were escaped from, so
// they lack the symbol and get it here. Then both pointers move to the next context.
void CPpmdModel::UpdateModel() {
  const uint8_t fSymbol = Symbol(m_foundState);
  const unsigned fFreq = Freq(m_foundState);
  uint32_t fSuccessor = Successor(m_foundState);

  // The shorter context sees the symbol too.
  if (fFreq < kMaxFreq / 4 && SuffixRef(m_minContext) != 0) {
    uint8_t* c = Ptr(SuffixRef(m_minContext));
    if (NumStats(c) == 1) {
      uint8_t* s = OneState(c);
      if (Freq(s) < 32) ++Freq(s);
    } else {
      uint8_t* s = Ptr(StatsRef(c));
      if (Symbol(s) != fSymbol) {
        unsigned n = NumStats(c);
        do {
          s += kStateSize;
          if (--n == 0) {
            RestartAfterFailure();
            return;
          }
        } while (Symbol(s) != fSymbol);
        if (Freq(s) >= Freq(s - kStateSize)) {
          SwapStates(s, s - kStateSize);
          s -= kStateSize;
        }
      }
      // Below this limit the shorter context needs no Rescale here: the result is at most 114 + 2
      // = 116.
      if (Freq(s) < kMaxFreq - 9) {
        Freq(s) += 2;
        SetSummFreq(c, SummFreq(c) + 2);
      }
    }
  }

  if (m_orderFall == 0) {
    m_minContext = m_maxContext = CreateSuccessors(true);
    if (!m_minContext) {
      RestartAfterFailure();
      return;
    }
    SetSuccessor(m_foundState, Ref(m_minContext));
    return;
  }

  uint32_t text = m_alloc.Text();
  *Ptr(text++) = fSymbol;
  m_alloc.SetText(text);
  // Points just past the byte written, where the next symbol's byte will go; CreateSuccessors
  // later reads it from there.
  uint32_t successor = text;
  if (text >= m_alloc.UnitsStart()) {
    RestartAfterFailure();
    return;
  }

  if (fSuccessor) {
    if (fSuccessor <= successor) {  // still a position in the text, not a context yet
      uint8_t* cs = CreateSuccessors(false);
      if (!cs) {
        RestartAfterFailure();
        return;
      }
      fSuccessor = Ref(cs);
    }
    if (--m_orderFall == 0) {
      successor = fSuccessor;
      if (m_maxContext != m_minContext) m_alloc.SetText(m_alloc.Text() - 1);
    }
  } else {
    // First use of this state: it remembers the text position, and decoding goes on from
    // m_minContext with the order fall unchanged.
    SetSuccessor(m_foundState, successor);
    fSuccessor = Ref(m_minContext);
  }

  const unsigned ns = NumStats(m_minContext);
  const uint32_t s0 = SummFreq(m_minContext) - ns - (fFreq - 1);

  for (uint8_t* c = m_maxContext; c != m_minContext; c = Ptr(SuffixRef(c))) {
    unsigned ns1 = NumStats(c);
    if (ns1 != 1) {
      if ((ns1 & 1) == 0) {
        // The array is full: move it to a block one unit larger.
        unsigned oldNU = ns1 >> 1;
        unsigned i = m_alloc.UnitsToIndex(oldNU);
        // Size classes skip some sizes, so a full array need not move. 10 symbols fill 5 units,
        // but the class for 5 units holds 6, and so does the class for 6.
        if (i != m_alloc.UnitsToIndex(oldNU + 1)) {
          uint8_t* block = m_alloc.AllocUnits(i + 1);
          if (!block) {
            RestartAfterFailure();
            return;
          }
          uint8_t* old = Ptr(StatsRef(c));
          std::memcpy(block, old, oldNU * kUnitSize);
          // Freed only after the copy, since InsertNode writes its list link into the block.
          m_alloc.InsertNode(old, i);
          SetStatsRef(c, Ref(block));
        }
      }
      unsigned summ = SummFreq(c);
      SetSummFreq(c, summ + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (summ <= 8 * ns1)));
    } else {
      uint8_t* s = m_alloc.AllocUnits(0);
      if (!s) {
        RestartAfterFailure();
        return;
      }
      // The single state shares its bytes with the sum and the array offset, so it must be copied
      // out before either is set.
      CopyState(s, OneState(c));
      SetStatsRef(c, Ref(s));
      if (Freq(s) < kMaxFreq / 4 - 1)
        Freq(s) = static_cast<uint8_t>(Freq(s) << 1);
      else
        Freq(s) = kMaxFreq - 4;
      SetSummFreq(c, Freq(s) + m_initEsc + (ns > 3));
    }

    // The symbol's weight in m_minContext sets its frequency here. With s0 = 20, a sum of 10 and
    // fFreq = 6, cf is 192 and sf is 30, so the frequency is 4 and the sum becomes 14.
    uint32_t cf = 2 * fFreq * (SummFreq(c) + 6);
    uint32_t sf = s0 + SummFreq(c);
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      SetSummFreq(c, SummFreq(c) + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      SetSummFreq(c, SummFreq(c) + cf);
    }
    uint8_t* s = Ptr(StatsRef(c)) + ns1 * kStateSize;
    SetSuccessor(s, successor);
    Symbol(s) = fSymbol;
    Freq(s) = static_cast<uint8_t>(cf);
    SetNumStats(c, ns1 + 1);
  }
  m_maxContext = m_minContext = Ptr(fSuccessor);
}

// Halves the frequencies of m_minContext once one has passed kMaxFreq. The found symbol ends up
// first, and m_foundState is set again at the end because the array may have moved.
void CPpmdModel::Rescale() {
  uint8_t* stats = Ptr(StatsRef(m_minContext));
  uint8_t* s = m_foundState;
  // The found symbol moves to the front.
  if (s != stats) {
    uint8_t tmp[kStateSize];
    CopyState(tmp, s);
    for (; s != stats; s -= kStateSize) CopyState(s, s - kStateSize);
    CopyState(s, tmp);
  }
  unsigned escFreq = SummFreq(m_minContext) - Freq(s);
  Freq(s) += 4;
  // Below full order this rounds up, so a frequency of 1 survives. At full order 1 becomes 0 and
  // the symbol is dropped.
  const unsigned adder = m_orderFall != 0;
  Freq(s) = static_cast<uint8_t>((Freq(s) + adder) >> 1);
  unsigned sumFreq = Freq(s);

  const unsigned numStats = NumStats(m_minContext);
  unsigned i = numStats - 1;
  do {
    s += kStateSize;
    escFreq -= Freq(s);
    Freq(s) = static_cast<uint8_t>((Freq(s) + adder) >> 1);
    sumFreq += Freq(s);
    if (Freq(s) > Freq(s - kStateSize)) {
      // Keep the array sorted by falling frequency.
      uint8_t tmp[kStateSize];
      CopyState(tmp, s);
      uint8_t* s1 = s;
      do {
        CopyState(s1, s1 - kStateSize);
        s1 -= kStateSize;
      } while (s1 != stats && Freq(tmp) > Freq(s1 - kStateSize));
      CopyState(s1, tmp);
    }
  } while (--i);

  // The array is sorted, so zeros can only be at its end and testing the last state is enough.
  if (Freq(s) == 0) {
    // Symbols whose frequency fell to 0 are dropped.
    do {
      ++i;
      s -= kStateSize;
    } while (Freq(s) == 0);
    escFreq += i;
    SetNumStats(m_minContext, numStats - i);
    if (NumStats(m_minContext) == 1) {
      uint8_t tmp[kStateSize];
      CopyState(tmp, stats);
      // Scales the frequency down along with the escape share: 66 with escFreq 5 goes to 33 with
      // 2, then to 17 with 1.
      do {
        Freq(tmp) = static_cast<uint8_t>(Freq(tmp) - (Freq(tmp) >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      m_alloc.InsertNode(stats, m_alloc.UnitsToIndex((numStats + 1) >> 1));
      m_foundState = OneState(m_minContext);
      CopyState(m_foundState, tmp);
      return;
    }
    unsigned n0 = (numStats + 1) >> 1;
    unsigned n1 = (NumStats(m_minContext) + 1) >> 1;
    if (n0 != n1) SetStatsRef(m_minContext, Ref(m_alloc.ShrinkUnits(stats, n0, n1)));
  }
  SetSummFreq(m_minContext, sumFreq + escFreq - (escFreq >> 1));
  m_foundState = Ptr(StatsRef(m_minContext));
}

void CPpmdModel::NextContext() {
  uint32_t successor = Successor(m_foundState);
  // Contexts lie above the text in the heap, so an offset past the text end is a context, and at
  // full order the model can step to it directly. Otherwise links must be made first.
  if (m_orderFall == 0 && successor > m_alloc.Text())
    m_minContext = m_maxContext = Ptr(successor);
  else
    UpdateModel();
}

void CPpmdModel::Update1() {
  uint8_t* s = m_foundState;
  Freq(s) += 4;
  SetSummFreq(m_minContext, SummFreq(m_minContext) + 4);
  if (Freq(s) > Freq(s - kStateSize)) {
    SwapStates(s, s - kStateSize);
    m_foundState = s -= kStateSize;
    if (Freq(s) > kMaxFreq) Rescale();
  }
  NextContext();
}

void CPpmdModel::Update1First() {
  m_prevSuccess = 2u * Freq(m_foundState) > SummFreq(m_minContext);
  m_runLength += static_cast<int32_t>(m_prevSuccess);
  SetSummFreq(m_minContext, SummFreq(m_minContext) + 4);
  Freq(m_foundState) += 4;
  if (Freq(m_foundState) > kMaxFreq) Rescale();
  NextContext();
}

void CPpmdModel::Update2() {
  Freq(m_foundState) += 4;
  SetSummFreq(m_minContext, SummFreq(m_minContext) + 4);
  if (Freq(m_foundState) > kMaxFreq) Rescale();
  m_runLength = m_initRL;
  UpdateModel();
}

void CPpmdModel::UpdateBin() {
  if (Freq(m_foundState) < 128) ++Freq(m_foundState);
  m_prevSuccess = 1;
  ++m_runLength;
  NextContext();
}

// Must run while m_foundState still holds the previous symbol, which supplies a column bit. After
// a success, with 5 symbols in the suffix, both symbols from 0x40 up and a negative run, the
// column is 1 + 4 + 8 + 16 + 32 = 61.
uint16_t* CPpmdModel::BinaryProbability() {
  uint8_t* s = OneState(m_minContext);
  m_hiBitsFlag = m_hb2Flag[Symbol(m_foundState)];
  unsigned suffixStats = NumStats(Ptr(SuffixRef(m_minContext)));
  unsigned column = m_prevSuccess + m_ns2BSIndx[(suffixStats - 1) & 0xFF] + m_hiBitsFlag +
                    2 * m_hb2Flag[Symbol(s)] + ((m_runLength >> 26) & 0x20);
  unsigned row = std::min<unsigned>(Freq(s), 128) - 1;
  return &m_binSumm[row][column];
}

// Takes the chosen entry's average out of its sum: 80 at shift 3 gives 10 and leaves 70.
// DecodeSymbol adds the new total back on an escape. The result is at least 1, so an escape stays
// possible.
CPpmdModel::See* CPpmdModel::MakeEscFreq(unsigned numMasked, uint32_t* escFreq) {
  const unsigned ns = NumStats(m_minContext);
  if (ns == 256) {
    *escFreq = 1;
    return &m_dummySee;
  }
  const unsigned nonMasked = ns - numMasked;
  const int suffixGain = static_cast<int>(NumStats(Ptr(SuffixRef(m_minContext)))) - static_cast<int>(ns);
  See* see = &m_see[m_ns2Indx[nonMasked - 1]][0] + (static_cast<int>(nonMasked) < suffixGain) +
             2 * (SummFreq(m_minContext) < 11 * ns) + 4 * (numMasked > nonMasked) + m_hiBitsFlag;
  unsigned r = see->summ >> see->shift;
  see->summ = static_cast<uint16_t>(see->summ - r);
  *escFreq = r + (r == 0);
  return see;
}

int CPpmdModel::DecodeSymbol(CPpmdRangeDecoder& rc) {
  if (NumStats(m_minContext) != 1) {
    uint8_t* s = Ptr(StatsRef(m_minContext));
    const uint32_t summ = SummFreq(m_minContext);
    const uint32_t count = rc.ScaleTotal(summ);
    uint32_t hiCnt = Freq(s);
    if (count < hiCnt) {
      rc.Consume(0, hiCnt);
      m_foundState = s;
      uint8_t symbol = Symbol(s);
      Update1First();
      return symbol;
    }
    m_prevSuccess = 0;
    unsigned i = NumStats(m_minContext) - 1;
    do {
      s += kStateSize;
      hiCnt += Freq(s);
      if (hiCnt > count) {
        rc.Consume(hiCnt - Freq(s), Freq(s));
        m_foundState = s;
        uint8_t symbol = Symbol(s);
        Update1();
        return symbol;
      }
    } while (--i);
    if (count >= summ) return kDataError;
    m_hiBitsFlag = m_hb2Flag[Symbol(m_foundState)];
    rc.Consume(hiCnt, summ - hiCnt);
    StartMask();
    for (unsigned n = NumStats(m_minContext); n; --n, s -= kStateSize) m_charMask[Symbol(s)] = m_maskGeneration;
  } else {
    uint16_t* prob = BinaryProbability();
    // Each outcome shifts the estimate by about 1/128 of the distance: 8594 becomes 8655 on a hit
    // and 8527 on an escape. It never reaches 0 or 16384.
    if (rc.DecodeBinary(*prob, kTotalBits) == 0) {
      *prob = static_cast<uint16_t>(*prob + (1u << kIntBits) - ((*prob + 32u) >> kPeriodBits));
      m_foundState = OneState(m_minContext);
      uint8_t symbol = Symbol(m_foundState);
      UpdateBin();
      return symbol;
    }
    *prob = static_cast<uint16_t>(*prob - ((*prob + 32u) >> kPeriodBits));
    m_initEsc = kExpEscape[*prob >> 10];
    StartMask();
    m_charMask[Symbol(OneState(m_minContext))] = m_maskGeneration;
    m_prevSuccess = 0;
  }

  uint8_t* candidates[256];
  for (;;) {
    // Up to the first shorter context that still has symbols not ruled out.
    const unsigned numMasked = NumStats(m_minContext);
    do {
      ++m_orderFall;
      if (!SuffixRef(m_minContext)) return kEndMark;
      m_minContext = Ptr(SuffixRef(m_minContext));
    } while (NumStats(m_minContext) == numMasked);
    const unsigned ns = NumStats(m_minContext);
    if (ns < numMasked) return kDataError;  // cannot happen in a sound model

    uint32_t hiCnt = 0;
    unsigned num = 0;
    uint8_t* s = Ptr(StatsRef(m_minContext));
    const unsigned unmasked = ns - numMasked;
    for (unsigned n = ns; n && num < unmasked; --n, s += kStateSize) {
      // Branch-free: which symbols are masked is as good as random.
      unsigned open = m_charMask[Symbol(s)] != m_maskGeneration;
      hiCnt += Freq(s) & (0u - open);
      // Written for masked symbols too, but num then stays put and the next symbol overwrites the
      // entry.
      candidates[num] = s;
      num += open;
    }

    uint32_t escFreq;
    See* see = MakeEscFreq(numMasked, &escFreq);
    const uint32_t freqSum = escFreq + hiCnt;
    const uint32_t count = rc.ScaleTotal(freqSum);

    if (count < hiCnt) {
      uint8_t** pick = candidates;
      uint32_t low = 0;
      while (low + Freq(*pick) <= count) low += Freq(*pick++);
      s = *pick;
      rc.Consume(low, Freq(s));
      // Hits slow the adaptation down. At shift 3 the fourth hit doubles the sum, moves the shift
      // to 4 and sets the count to 3 << 3 = 24; the average stays the same.
      if (see->shift < kPeriodBits && --see->count == 0) {
        see->summ = static_cast<uint16_t>(see->summ << 1);
        see->count = static_cast<uint8_t>(3 << see->shift++);
      }
      m_foundState = s;
      uint8_t symbol = Symbol(s);
      Update2();
      return symbol;
    }
    if (count >= freqSum) return kDataError;
    rc.Consume(hiCnt, freqSum - hiCnt);
    see->summ = static_cast<uint16_t>(see->summ + freqSum);
    // Now the whole context is masked, which the next round relies on when it takes numMasked from
    // NumStats.
    for (unsigned n = 0; n < num; ++n) m_charMask[Symbol(candidates[n])] = m_maskGeneration;
  }
}

}  // namespace kestrel::codecs
