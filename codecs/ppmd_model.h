// The context model of PPMd variant H as 7z archives use it: symbol decoding and model updates.
#pragma once
#include <cstdint>

#include "codecs/ppmd_range_decoder.h"
#include "codecs/ppmd_sub_allocator.h"

namespace kestrel::codecs {

class CPpmdModel {
 public:
  static constexpr unsigned kMinOrder = 2;
  static constexpr unsigned kMaxOrder = 64;
  // DecodeSymbol results besides a byte value.
  static constexpr int kEndMark = -1;
  static constexpr int kDataError = -2;

  CPpmdModel();
  CPpmdModel(const CPpmdModel&) = delete;
  CPpmdModel& operator=(const CPpmdModel&) = delete;

  // Takes the model memory; false when the system cannot give it.
  bool Allocate(uint32_t memorySize) { return m_alloc.Allocate(memorySize); }
  // The first build: tables, memory layout, the order-0 context of all 256 symbols.
  void Init(unsigned maxOrder);
  // The next byte (0..255), kEndMark when the data ends, kDataError for impossible input.
  int DecodeSymbol(CPpmdRangeDecoder& rc);

  // How often the model ran out of memory and started over, and merged its free blocks.
  uint64_t Restarts() const { return m_restarts; }
  uint64_t GlueRuns() const { return m_alloc.GlueRuns(); }

 private:
  struct See {
    uint16_t summ;
    uint8_t shift;
    uint8_t count;
  };

  void Restart();
  // Out of memory (or a broken link): the model starts over with the same order.
  void RestartAfterFailure();
  KESTREL_PPMD_INLINE uint8_t* Ptr(uint32_t ref) const { return m_alloc.Ptr(ref); }
  KESTREL_PPMD_INLINE uint32_t Ref(const uint8_t* p) const { return m_alloc.Ref(p); }
  uint8_t* CreateSuccessors(bool skip);
  void UpdateModel();
  void Rescale();
  void NextContext();
  void Update1();
  void Update1First();
  void Update2();
  void UpdateBin();
  uint16_t* BinaryProbability();
  See* MakeEscFreq(unsigned numMasked, uint32_t* escFreq);
  void StartMask();

  CPpmdSubAllocator m_alloc;
  uint8_t* m_minContext = nullptr;
  uint8_t* m_maxContext = nullptr;
  uint8_t* m_foundState = nullptr;
  unsigned m_maxOrder = 0;
  unsigned m_orderFall = 0;
  unsigned m_initEsc = 0;
  unsigned m_prevSuccess = 0;
  unsigned m_hiBitsFlag = 0;
  int32_t m_runLength = 0;
  int32_t m_initRL = 0;
  uint64_t m_restarts = 0;

  // Symbols already ruled out for the byte being decoded carry the current mask generation.
  uint8_t m_charMask[256] = {};
  uint8_t m_maskGeneration = 0;

  uint8_t m_ns2Indx[256];
  uint8_t m_ns2BSIndx[256];
  uint8_t m_hb2Flag[256];
  See m_dummySee = {};
  See m_see[25][16];
  uint16_t m_binSumm[128][64];
};

}  // namespace kestrel::codecs
