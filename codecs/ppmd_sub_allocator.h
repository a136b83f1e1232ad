// The PPMd model's memory: one block carved into 12-byte units with 38 size classes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kestrel::codecs {

// Records inside the model block sit at any byte offset (units are 12 bytes, symbol states 6).
namespace ppmd_block {
// Inlined even in unoptimised builds: the model touches its records millions of times a second.
#define KESTREL_PPMD_INLINE inline __attribute__((always_inline))
struct __attribute__((packed, may_alias)) Unaligned16 {
  uint16_t v;
};
struct __attribute__((packed, may_alias)) Unaligned32 {
  uint32_t v;
};
KESTREL_PPMD_INLINE uint16_t Load16(const uint8_t* p) { return reinterpret_cast<const Unaligned16*>(p)->v; }
KESTREL_PPMD_INLINE void Store16(uint8_t* p, unsigned v) { reinterpret_cast<Unaligned16*>(p)->v = static_cast<uint16_t>(v); }
KESTREL_PPMD_INLINE uint32_t Load32(const uint8_t* p) { return reinterpret_cast<const Unaligned32*>(p)->v; }
KESTREL_PPMD_INLINE void Store32(uint8_t* p, uint32_t v) { reinterpret_cast<Unaligned32*>(p)->v = v; }
}  // namespace ppmd_block

// Every reference the model keeps inside the block is a 32-bit offset from the block's start
// (0 means none), so the model never touches the system heap while it decodes.
class CPpmdSubAllocator {
 public:
  static constexpr uint32_t kUnitSize = 12;
  static constexpr unsigned kNumIndexes = 38;
  static constexpr unsigned kMaxUnits = 128;

  CPpmdSubAllocator();
  ~CPpmdSubAllocator();
  CPpmdSubAllocator(const CPpmdSubAllocator&) = delete;
  CPpmdSubAllocator& operator=(const CPpmdSubAllocator&) = delete;

  // Takes a block for `memorySize` bytes of heap (kept when the size is unchanged); false when
  // the system cannot give it.
  bool Allocate(uint32_t memorySize);
  void Release();
  uint32_t Size() const { return m_size; }

  // Lays the heap out afresh: no free blocks, text from the bottom, units in the top 84/96.
  void Init();

  KESTREL_PPMD_INLINE uint8_t* Ptr(uint32_t ref) const { return m_pBase + ref; }
  KESTREL_PPMD_INLINE uint32_t Ref(const uint8_t* p) const { return static_cast<uint32_t>(p - m_pBase); }

  unsigned IndexToUnits(unsigned indx) const { return m_indx2Units[indx]; }
  unsigned UnitsToIndex(unsigned nu) const { return m_units2Indx[nu - 1]; }

  // Each returns nullptr when the memory is used up.
  uint8_t* AllocContext();
  uint8_t* AllocUnits(unsigned indx);
  // Moves a block of oldNU units into the class of newNU (fewer) units.
  uint8_t* ShrinkUnits(uint8_t* oldPtr, unsigned oldNU, unsigned newNU);
  void InsertNode(uint8_t* node, unsigned indx);

  // The text area grows upward from the heap start and ends where the units start.
  uint32_t Text() const { return m_text; }
  void SetText(uint32_t text) { m_text = text; }
  uint32_t UnitsStart() const { return m_unitsStart; }

  uint64_t GlueRuns() const { return m_glueRuns; }

 private:
  uint8_t* RemoveNode(unsigned indx);
  void SplitBlock(uint8_t* ptr, unsigned oldIndx, unsigned newIndx);
  uint8_t* AllocUnitsRare(unsigned indx);
  void GlueFreeBlocks();

  uint8_t* m_pBase = nullptr;
  uint32_t m_size = 0;
  uint32_t m_text = 0, m_unitsStart = 0, m_loUnit = 0, m_hiUnit = 0;
  uint32_t m_glueCount = 0;
  uint32_t m_freeList[kNumIndexes] = {};
  uint8_t m_indx2Units[kNumIndexes];
  uint8_t m_units2Indx[kMaxUnits];
  uint64_t m_glueRuns = 0;
};

}  // namespace kestrel::codecs
