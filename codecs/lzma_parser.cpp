// The two parsers of the LZMA encoder: the priced one (shortest path over up to 4095 positions)
// and the greedy fast one.
#include <algorithm>

#include "codecs/lzma_encoder.h"
#include "codecs/lzma_encoder_tables.h"

namespace kestrel::codecs {

using namespace lzma_tables;

namespace {

// True when the smaller distance is so much smaller that it is worth a shorter length.
inline bool MuchCloser(uint32_t small, uint32_t big) { return small < (big >> 7); }

// The first `from` bytes are not compared here: the caller has checked them or wants them passed
// over. When `from` has reached `limit`, the answer is `from` itself.
inline uint32_t CountEqual(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t limit) {
  return from < limit ? ExtendMatch(a, b, from, limit) : from;
}

}  // namespace

// The pairs run length, distance with the longest match last, and a stored distance is one less
// than the real one. A match of exactly m_numFastBytes is extended by hand, up to kMatchMaxLen.
// The longer length goes back to the caller while the pair in m_matchPairs keeps the short one.
uint32_t CLzmaEncoder::ReadMatches(uint32_t& pairCount) {
  pairCount = m_mf.GetMatches(m_matchPairs);
  uint32_t len = 0;
  if (pairCount > 0) {
    len = m_matchPairs[pairCount - 2];
    if (len == m_numFastBytes) {
      // GetMatches has moved the finder past the current byte, so one is added to the available
      // count and taken off the pointer.
      const uint32_t limit = std::min(m_mf.AvailableBytes() + 1, kMatchMaxLen);
      const uint8_t* data = m_mf.CurrentPointer() - 1;
      const uint8_t* src = data - (m_matchPairs[pairCount - 1] + 1);
      len = CountEqual(data, src, len, limit);
    }
  }
  ++m_lookahead;
  return len;
}

// Moves the finder over bytes whose matches are not wanted. Callers leave out the positions
// ReadMatches has already consumed, so a step of 10 bytes found after one read skips 9.
void CLzmaEncoder::SkipBytes(uint32_t n) {
  if (n == 0) return;
  m_lookahead += n;
  m_mf.Skip(n);
}

uint32_t CLzmaEncoder::LiteralPrice(uint32_t position, uint8_t prevByte, bool matched, uint8_t matchByte,
                                    uint8_t byte) const {
  const BitProbability* probs = LiteralProbs(position, prevByte);
  uint32_t price = 0;
  uint32_t m = 1;
  int i = 7;
  // After a match or rep, the bits are priced in the tables chosen by the match byte until the
  // first differing bit, and in the plain tree from there. For byte 0x41 against 0x61, bits 7, 6
  // and 5 use the matched tables and the last five the plain tree.
  if (matched) {
    for (; i >= 0; --i) {
      const uint32_t bit = (byte >> i) & 1, matchBit = (matchByte >> i) & 1;
      price += PriceBit(probs[0x100 + (matchBit << 8) + m], bit);
      m = (m << 1) | bit;
      if (bit != matchBit) {
        // The break bypasses the loop's own decrement, so without this the differing bit would be
        // priced twice.
        --i;
        break;
      }
    }
  }
  for (; i >= 0; --i) {
    const uint32_t bit = (byte >> i) & 1;
    price += PriceBit(probs[m], bit);
    m = (m << 1) | bit;
  }
  return price;
}

// Covers just the bits after the match and rep flags; callers add those two through repMatchPrice.
uint32_t CLzmaEncoder::ShortRepPrice(uint32_t state, uint32_t posState) const {
  return Price0(m_isRepG0[state]) + Price0(m_isRep0Long[state][posState]);
}

// Prices the choice of the repeated distance without its length. Index 0 includes the flag that
// tells it from a short rep; index 2 adds a final 0 bit and index 3 a final 1 bit.
uint32_t CLzmaEncoder::PureRepPrice(uint32_t repIndex, uint32_t state, uint32_t posState) const {
  if (repIndex == 0) return Price0(m_isRepG0[state]) + Price1(m_isRep0Long[state][posState]);
  uint32_t price = Price1(m_isRepG0[state]);
  if (repIndex == 1) return price + Price0(m_isRepG1[state]);
  return price + Price1(m_isRepG1[state]) + PriceBit(m_isRepG2[state], repIndex - 2);
}

uint32_t CLzmaEncoder::RepPrice(uint32_t repIndex, uint32_t len, uint32_t state, uint32_t posState) const {
  return m_repLenEncoder.prices[posState][len - 2] + PureRepPrice(repIndex, state, posState);
}

// Leaves out the match and rep flags. Distance 200 with length 6 is past the single-distance
// table, so it takes slot 15, align entry 8 and length class 3.
uint32_t CLzmaEncoder::MatchPrice(uint32_t dist, uint32_t len, uint32_t posState) const {
  const uint32_t lenClass = LengthClass(len);
  uint32_t price = dist < kFullDistances
                       ? m_distancePrices[lenClass][dist]
                       : m_posSlotPrices[lenClass][PosSlotOf(dist)] + m_alignPrices[dist & 15];
  return price + m_lenEncoder.prices[posState][len - 2];
}

// Walks back from `cur` to node 0 and turns the links round. Before, from and back describe the
// step into a node; afterwards they give the end and the kind of the step leaving it, which is
// what FindNextStep replays. The result is the length of the first step.
uint32_t CLzmaEncoder::TracePath(uint32_t cur, uint32_t& back) {
  ParseNode* nodes = m_nodes.get();
  m_pathEnd = cur;
  uint32_t from = nodes[cur].from;
  uint32_t step = nodes[cur].back;
  do {
    // A combined step is unfolded into its parts here. If node 10 has from 7 and twoStepFrom 2,
    // the path becomes a rep or match from 2 to 6, a literal from 6 to 7 and rep0 from 7 to 10.
    if (nodes[cur].afterLiteral) {
      nodes[from].MakeLiteral();
      nodes[from].from = from - 1;
      if (nodes[cur].twoStep) {
        ParseNode& before = nodes[from - 1];
        before.afterLiteral = false;
        before.from = nodes[cur].twoStepFrom;
        before.back = nodes[cur].twoStepBack;
      }
    }
    // Both links must be saved before they are overwritten, since the same fields hold the
    // backward and the forward path.
    const uint32_t nextFrom = nodes[from].from;
    const uint32_t nextStep = nodes[from].back;
    nodes[from].back = step;
    nodes[from].from = cur;
    cur = from;
    from = nextFrom;
    step = nextStep;
  } while (cur != 0);
  back = nodes[0].back;
  m_pathPos = nodes[0].from;
  return m_pathPos;
}

// Returns the length of the next step and sets `back`: kLiteral for a literal, 0 to 3 for a
// repeated distance, or the stored distance plus 4 for a match. Length 1 with back 0 is a short
// rep. A path already traced is replayed step by step before a new parse begins.
uint32_t CLzmaEncoder::FindNextStep(uint32_t position, uint32_t& back) {
  ParseNode* nodes = m_nodes.get();
  if (m_pathPos != m_pathEnd) {
    const ParseNode& n = nodes[m_pathPos];
    const uint32_t len = n.from - m_pathPos;
    back = n.back;
    m_pathPos = n.from;
    return len;
  }
  m_pathPos = m_pathEnd = 0;

  uint32_t avail = m_mf.AvailableBytes();
  uint32_t pairCount;
  uint32_t lenMain = TakeMatches(pairCount);
  uint32_t* pairs = m_matchPairs;
  const uint8_t* data = m_mf.CurrentPointer() - 1;
  if (avail < 2) {
    back = kLiteral;
    return 1;
  }
  avail = std::min(avail, kMatchMaxLen);

  uint32_t reps[kNumReps], repLens[kNumReps];
  uint32_t repMax = 0;
  for (uint32_t i = 0; i < kNumReps; ++i) {
    reps[i] = m_reps[i];
    const uint8_t* src = data - reps[i] - 1;
    if (data[0] != src[0] || data[1] != src[1]) {
      repLens[i] = 0;
      continue;
    }
    repLens[i] = CountEqual(data, src, 2, avail);
    if (repLens[i] > repLens[repMax]) repMax = i;
  }
  // A rep this long is taken without pricing. One byte fewer is skipped because TakeMatches has
  // already accounted for the current position.
  if (repLens[repMax] >= m_numFastBytes) {
    back = repMax;
    SkipBytes(repLens[repMax] - 1);
    return repLens[repMax];
  }
  if (lenMain >= m_numFastBytes) {
    back = pairs[pairCount - 1] + kNumReps;
    SkipBytes(lenMain - 1);
    return lenMain;
  }

  uint8_t curByte = data[0];
  uint8_t matchByte = data[-static_cast<ptrdiff_t>(reps[0]) - 1];
  // Neither a match, a long rep nor a short rep is possible, so a literal is the one choice left.
  if (lenMain < 2 && curByte != matchByte && repLens[repMax] < 2) {
    back = kLiteral;
    return 1;
  }

  const uint32_t state = m_state;
  nodes[0].state = static_cast<uint8_t>(state);
  uint32_t posState = position & m_posStateMask;
  nodes[1].price = Price0(m_isMatch[state][posState]) +
                   LiteralPrice(position, m_previousByte, state >= kLiteralStates, matchByte, curByte);
  nodes[1].MakeLiteral();
  uint32_t matchPrice = Price1(m_isMatch[state][posState]);
  uint32_t repMatchPrice = matchPrice + Price1(m_isRep[state]);
  if (matchByte == curByte) {
    const uint32_t shortRep = repMatchPrice + ShortRepPrice(state, posState);
    if (shortRep < nodes[1].price) {
      nodes[1].price = shortRep;
      nodes[1].MakeShortRep();
    }
  }
  uint32_t lenEnd = std::max(lenMain, repLens[repMax]);
  if (lenEnd < 2) {
    back = nodes[1].back;
    return 1;
  }
  nodes[1].from = 0;
  std::copy_n(reps, kNumReps, nodes[0].reps);
  // Prices left from an earlier parse would win comparisons wrongly, so the nodes within reach
  // start at infinity.
  for (uint32_t len = lenEnd; len >= 2; --len) nodes[len].price = kInfinityPrice;

  for (uint32_t i = 0; i < kNumReps; ++i) {
    if (repLens[i] < 2) continue;
    const uint32_t price = repMatchPrice + PureRepPrice(i, state, posState);
    // Shorter lengths are priced too, because stopping early may lead to a cheaper step
    // afterwards.
    for (uint32_t len = repLens[i]; len >= 2; --len) {
      const uint32_t p = price + m_repLenEncoder.prices[posState][len - 2];
      ParseNode& n = nodes[len];
      if (p < n.price) {
        n.price = p;
        n.from = 0;
        n.back = i;
        n.afterLiteral = false;
      }
    }
  }

  const uint32_t normalPrice = matchPrice + Price0(m_isRep[state]);
  // Lengths that rep0 reaches are not tried as plain matches. With a rep0 of 5 bytes and a longest
  // match of 8, pricing starts at 6.
  uint32_t len = repLens[0] >= 2 ? repLens[0] + 1 : 2;
  if (len <= lenMain) {
    uint32_t offs = 0;
    while (len > pairs[offs]) offs += 2;
    // A length uses the first pair that reaches it. With pairs (3, 10) and (6, 400), lengths 2 and
    // 3 take distance 10 and lengths 4 to 6 take 400. The loop ends at the last pair, whose length
    // equals lenMain here.
    for (;; ++len) {
      const uint32_t dist = pairs[offs + 1];
      const uint32_t p = normalPrice + MatchPrice(dist, len, posState);
      ParseNode& n = nodes[len];
      if (p < n.price) {
        n.price = p;
        n.from = 0;
        n.back = dist + kNumReps;
        n.afterLiteral = false;
      }
      if (len == pairs[offs]) {
        offs += 2;
        if (offs == pairCount) break;
      }
    }
  }

  uint32_t cur = 0;
  for (;;) {
    ++cur;
    // No step reaches beyond this node, so the cheapest path into it is final.
    if (cur == lenEnd) return TracePath(cur, back);
    uint32_t availFull = m_mf.AvailableBytes();
    uint32_t newLen = ReadMatches(pairCount);
    // A long match ends the parse at this node. Its pairs are kept for TakeMatches, which the next
    // parse calls once the traced path has been used up.
    if (newLen >= m_numFastBytes) {
      m_pendingLength = newLen;
      m_pendingPairCount = pairCount;
      m_pendingMatchReady = true;
      return TracePath(cur, back);
    }
    ++position;

    const uint32_t st = SettleNode(cur);
    ExpandNode(cur, st, position, availFull, newLen, pairCount, lenEnd);
  }
}

// Works out the state and the reps at node `cur` from the best step into it.
uint32_t CLzmaEncoder::SettleNode(uint32_t cur) {
  ParseNode* nodes = m_nodes.get();
  ParseNode& node = nodes[cur];
  uint32_t prev = node.from;
  uint32_t st;
  // For a combined step, `from` is the node after the literal, so one is taken off to reach the
  // node before it. The state is then rebuilt through the first step, if there is one, and the
  // literal.
  if (node.afterLiteral) {
    --prev;
    if (node.twoStep) {
      st = nodes[node.twoStepFrom].state;
      st = node.twoStepBack < kNumReps ? AfterRep(st) : AfterMatch(st);
    } else {
      st = nodes[prev].state;
    }
    st = AfterLiteral(st);
  } else {
    st = nodes[prev].state;
  }
  uint32_t* curReps = node.reps;
  // A one-byte step is a literal or a short rep, and neither changes the reps. Combined steps
  // cannot land here, as their closing rep0 covers at least two bytes.
  if (prev == cur - 1) {
    st = node.IsShortRep() ? AfterShortRep(st) : AfterLiteral(st);
    std::copy_n(nodes[prev].reps, kNumReps, curReps);
  } else {
    uint32_t b;
    // The literal and the closing rep0 leave the reps as they were, so only the first step decides
    // their new order.
    if (node.afterLiteral && node.twoStep) {
      prev = node.twoStepFrom;
      b = node.twoStepBack;
      st = AfterRep(st);
    } else {
      b = node.back;
      st = b < kNumReps ? AfterRep(st) : AfterMatch(st);
    }
    const uint32_t* old = nodes[prev].reps;
    // The used rep moves to the front and those before it shift down: {10, 20, 30, 40} with index
    // 2 becomes {30, 10, 20, 40}. A new match instead pushes out the oldest.
    if (b < kNumReps) {
      curReps[0] = old[b];
      uint32_t i = 1;
      for (; i <= b; ++i) curReps[i] = old[i - 1];
      for (; i < kNumReps; ++i) curReps[i] = old[i];
    } else {
      curReps[0] = b - kNumReps;
      curReps[1] = old[0];
      curReps[2] = old[1];
      curReps[3] = old[2];
    }
  }
  node.state = static_cast<uint8_t>(st);
  return st;
}

// Prices every step that starts at node `cur` and keeps the cheaper ones in the nodes it reaches.
void CLzmaEncoder::ExpandNode(uint32_t cur, uint32_t st, uint32_t position, uint32_t availFull, uint32_t newLen,
                              uint32_t pairCount, uint32_t& lenEnd) {
  ParseNode* nodes = m_nodes.get();
  uint32_t* pairs = m_matchPairs;
  const uint32_t* curReps = nodes[cur].reps;
  // Nodes up to lenEnd hold a price of this parse; those beyond may hold old ones. A target must
  // therefore be brought into range before its price is compared.
  auto growTo = [&](uint32_t target) {
    while (lenEnd < target) nodes[++lenEnd].price = kInfinityPrice;
  };

  const uint32_t curPrice = nodes[cur].price;
  const uint8_t* data = m_mf.CurrentPointer() - 1;
  const uint8_t curByte = data[0];
  const uint8_t matchByte = data[-static_cast<ptrdiff_t>(curReps[0]) - 1];
  const uint32_t posState = position & m_posStateMask;

  const uint32_t lit = curPrice + Price0(m_isMatch[st][posState]) +
                       LiteralPrice(position, data[-1], st >= kLiteralStates, matchByte, curByte);
  // This node is already within lenEnd, because FindNextStep stops when `cur` gets there.
  ParseNode& next = nodes[cur + 1];
  bool nextIsLiteral = false;
  if (lit < next.price) {
    next.price = lit;
    next.from = cur;
    next.MakeLiteral();
    nextIsLiteral = true;
  }
  const uint32_t matchPrice = curPrice + Price1(m_isMatch[st][posState]);
  const uint32_t repMatchPrice = matchPrice + Price1(m_isRep[st]);
  // No short rep is tried if the next node is already reached by a longer step ending in rep0. On
  // equal prices the short rep replaces the literal.
  if (matchByte == curByte && !(next.from < cur && next.back == 0)) {
    const uint32_t shortRep = repMatchPrice + ShortRepPrice(st, posState);
    if (shortRep <= next.price) {
      next.price = shortRep;
      next.from = cur;
      next.MakeShortRep();
      nextIsLiteral = true;
    }
  }

  // Keeps the furthest target inside the node array: at node 4090 at most 5 more bytes are
  // considered, ending at index 4095.
  availFull = std::min(kNumParseNodes - 1 - cur, availFull);
  if (availFull < 2) return;
  const uint32_t avail = std::min(availFull, m_numFastBytes);

  // A literal, then rep0.
  if (!nextIsLiteral && matchByte != curByte) {
    // This is tried only when the plain literal did not win the next node; had it won, expanding
    // that node would price the same rep0. The count starts at 1 to pass over the literal, and the
    // limit has one extra byte for it.
    const uint8_t* src = data - curReps[0] - 1;
    const uint32_t limit = std::min(availFull, m_numFastBytes + 1);
    const uint32_t t = CountEqual(data, src, 1, limit) - 1;
    if (t >= 2) {
      const uint32_t st2 = AfterLiteral(st);
      const uint32_t posNext = (position + 1) & m_posStateMask;
      const uint32_t p = lit + Price1(m_isMatch[st2][posNext]) + Price1(m_isRep[st2]) +
                         RepPrice(0, t, st2, posNext);
      const uint32_t target = cur + 1 + t;
      growTo(target);
      ParseNode& n = nodes[target];
      if (p < n.price) {
        n.price = p;
        // Names the node after the literal, not the real start; SettleNode and TracePath rely on
        // this to step back over it.
        n.from = cur + 1;
        n.back = 0;
        n.afterLiteral = true;
        n.twoStep = false;
      }
    }
  }

  // After a rep or match of `len` bytes copied from `src` (`back` as the node stores it; `st2` the
  // state after it, `before` its price): a literal, then rep0 where it covers two bytes or more.
  auto literalThenRep0 = [&](uint32_t len, const uint8_t* src, uint32_t st2, uint32_t before, uint32_t back) {
    // The copied bytes and the literal are passed over, so `t` counts just what follows them. If
    // they already fill the limit, `t` is 0 and the byte at `len` is not read.
    const uint32_t limit = std::min(availFull, len + 1 + m_numFastBytes);
    const uint32_t t = CountEqual(data, src, len + 1, limit) - (len + 1);
    if (t < 2) return;
    uint32_t posNext = (position + len) & m_posStateMask;
    // The state after a rep or match calls for matched literal pricing, with src[len] as the match
    // byte since that distance is now rep0.
    uint32_t p2 = before + Price0(m_isMatch[st2][posNext]) +
                  LiteralPrice(position + len, data[len - 1], true, src[len], data[len]);
    st2 = AfterLiteral(st2);
    posNext = (position + len + 1) & m_posStateMask;
    p2 += Price1(m_isMatch[st2][posNext]) + Price1(m_isRep[st2]) + RepPrice(0, t, st2, posNext);
    const uint32_t target = cur + len + 1 + t;
    growTo(target);
    ParseNode& n = nodes[target];
    if (p2 < n.price) {
      n.price = p2;
      n.from = cur + len + 1;
      n.back = 0;
      n.afterLiteral = true;
      n.twoStep = true;
      n.twoStepFrom = cur;
      n.twoStepBack = back;
    }
  };

  uint32_t startLen = 2;
  for (uint32_t i = 0; i < kNumReps; ++i) {
    const uint8_t* src = data - curReps[i] - 1;
    if (data[0] != src[0] || data[1] != src[1]) continue;
    const uint32_t lenTest = CountEqual(data, src, 2, avail);
    growTo(cur + lenTest);
    const uint32_t price = repMatchPrice + PureRepPrice(i, st, posState);
    for (uint32_t l = lenTest; l >= 2; --l) {
      const uint32_t p = price + m_repLenEncoder.prices[posState][l - 2];
      ParseNode& n = nodes[cur + l];
      if (p < n.price) {
        n.price = p;
        n.from = cur;
        n.back = i;
        n.afterLiteral = false;
      }
    }
    if (i == 0) startLen = lenTest + 1;

    // The rep, a literal, then rep0.
    literalThenRep0(lenTest, src, AfterRep(st), price + m_repLenEncoder.prices[posState][lenTest - 2], i);
  }

  // Here newLen is below m_numFastBytes, so the input or the node array set the limit. The pair
  // list is cut to fit: with 6 bytes left, (3, 10), (8, 400), (20, 9000) becomes (3, 10), (6,
  // 400).
  if (newLen > avail) {
    newLen = avail;
    pairCount = 0;
    while (newLen > pairs[pairCount]) pairCount += 2;
    pairs[pairCount] = newLen;
    pairCount += 2;
  }
  // Also covers a position without matches, and ensures that the search for the first pair below
  // finds one.
  if (newLen < startLen) return;

  const uint32_t normal = matchPrice + Price0(m_isRep[st]);
  growTo(cur + newLen);
  uint32_t offs = 0;
  while (startLen > pairs[offs]) offs += 2;
  uint32_t dist = pairs[offs + 1];
  uint32_t lenClassDist[4];
  // One distance often serves several lengths, so its price for the four length classes is worked
  // out once per pair.
  auto distPrices = [&](uint32_t d) {
    if (d < kFullDistances) {
      for (uint32_t c = 0; c < 4; ++c) lenClassDist[c] = m_distancePrices[c][d];
    } else {
      const uint32_t slot = PosSlotOf(d);
      for (uint32_t c = 0; c < 4; ++c) lenClassDist[c] = m_posSlotPrices[c][slot] + m_alignPrices[d & 15];
    }
  };
  distPrices(dist);
  for (uint32_t l = startLen;; ++l) {
    const uint32_t p = normal + lenClassDist[LengthClass(l)] + m_lenEncoder.prices[posState][l - 2];
    ParseNode& n = nodes[cur + l];
    if (p < n.price) {
      n.price = p;
      n.from = cur;
      n.back = dist + kNumReps;
      n.afterLiteral = false;
    }
    if (l != pairs[offs]) continue;

    // The match, a literal, then rep0.
    literalThenRep0(l, data - dist - 1, AfterMatch(st), p, dist + kNumReps);
    offs += 2;
    if (offs == pairCount) break;
    dist = pairs[offs + 1];
    distPrices(dist);
  }
}

// The matches at the current position: those the last step read ahead, or read now.
uint32_t CLzmaEncoder::TakeMatches(uint32_t& pairCount) {
  if (!m_pendingMatchReady) return ReadMatches(pairCount);
  // The pairs are still in m_matchPairs and the position was counted in m_lookahead when they were
  // read, so nothing is read again.
  m_pendingMatchReady = false;
  pairCount = m_pendingPairCount;
  return m_pendingLength;
}

// Picks a step by rules of thumb instead of prices, looking at most one position ahead. The result
// and `back` have the same meaning as in FindNextStep.
uint32_t CLzmaEncoder::FindNextStepFast(uint32_t& back) {
  uint32_t avail = m_mf.AvailableBytes();
  uint32_t pairCount;
  uint32_t lenMain = TakeMatches(pairCount);
  const uint32_t* pairs = m_matchPairs;
  const uint8_t* data = m_mf.CurrentPointer() - 1;
  back = kLiteral;
  avail = std::min(avail, kMatchMaxLen);
  if (avail < 2) return 1;

  uint32_t repLen = 0, repIndex = 0;
  for (uint32_t i = 0; i < kNumReps; ++i) {
    const uint8_t* src = data - m_reps[i] - 1;
    if (data[0] != src[0] || data[1] != src[1]) continue;
    const uint32_t len = CountEqual(data, src, 2, avail);
    if (len >= m_numFastBytes) {
      back = i;
      SkipBytes(len - 1);
      return len;
    }
    if (len > repLen) {
      repLen = len;
      repIndex = i;
    }
  }
  if (lenMain >= m_numFastBytes) {
    back = pairs[pairCount - 1] + kNumReps;
    SkipBytes(lenMain - 1);
    return lenMain;
  }
  uint32_t backMain = 0;
  if (lenMain >= 2) {
    backMain = pairs[pairCount - 1];
    // Gives up one byte of length for a far smaller distance. With pairs (4, 50) and (5, 10000),
    // 10000 >> 7 is 78, so the 4-byte match wins.
    while (pairCount > 2 && lenMain == pairs[pairCount - 4] + 1 && MuchCloser(pairs[pairCount - 3], backMain)) {
      pairCount -= 2;
      lenMain = pairs[pairCount - 2];
      backMain = pairs[pairCount - 1];
    }
    if (lenMain == 2 && backMain >= 128) lenMain = 1;
  }
  // A rep may be up to three bytes shorter and still win, depending on how far the match is. A rep
  // of 4 beats a match of 6 at distance 600, but not one at 300.
  if (repLen >= 2 && (repLen + 1 >= lenMain || (repLen + 2 >= lenMain && backMain > 512) ||
                      (repLen + 3 >= lenMain && backMain > 32768))) {
    back = repIndex;
    SkipBytes(repLen - 1);
    return repLen;
  }
  if (lenMain < 2 || avail <= 2) return 1;

  avail = m_mf.AvailableBytes();
  // This overwrites m_matchPairs, so the current match survives only in lenMain and backMain, and
  // `pairs` now shows the next position.
  m_pendingLength = ReadMatches(m_pendingPairCount);
  if (m_pendingLength >= 2) {
    const uint32_t newDist = pairs[m_pendingPairCount - 1];
    // A literal is emitted now if the next match is no shorter and closer, one byte longer without
    // being much farther, longer by two or more, or at most one byte shorter but much closer.
    if ((m_pendingLength >= lenMain && newDist < backMain) ||
        (m_pendingLength == lenMain + 1 && !MuchCloser(backMain, newDist)) || m_pendingLength > lenMain + 1 ||
        (m_pendingLength + 1 >= lenMain && lenMain >= 3 && MuchCloser(newDist, backMain))) {
      m_pendingMatchReady = true;
      return 1;
    }
  }
  const uint8_t* next = m_mf.CurrentPointer() - 1;
  for (uint32_t i = 0; i < kNumReps; ++i) {
    const uint8_t* src = next - m_reps[i] - 1;
    if (next[0] != src[0] || next[1] != src[1]) continue;
    // A rep at the next position that is at most one byte shorter than the match also makes a
    // literal the better step now.
    if (CountEqual(next, src, 2, avail) + 1 >= lenMain) {
      m_pendingMatchReady = true;
      return 1;
    }
  }
  back = backMain + kNumReps;
  // Both this position and the next have been read, so two bytes are already covered. The pending
  // flag stays false, which drops the matches read ahead.
  SkipBytes(lenMain - 2);
  return lenMain;
}

}  // namespace kestrel::codecs
