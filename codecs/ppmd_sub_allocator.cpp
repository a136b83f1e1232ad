#include "codecs/ppmd_sub_allocator.h"

#include <sys/mman.h>

namespace kestrel::codecs {

namespace {

using ppmd_block::Load16;
using ppmd_block::Load32;
using ppmd_block::Store16;
using ppmd_block::Store32;

// The heap starts one unit into the block so that offset 0 can mean "none"; two spare units after
// its end hold the stop stamp and the list head while free blocks are merged.
constexpr uint32_t kHeapStart = CPpmdSubAllocator::kUnitSize;
constexpr uint32_t kSpareBytes = 3 * CPpmdSubAllocator::kUnitSize;

constexpr uint16_t kFreeStamp = 0xFFFF;


// A free block while blocks are merged: stamp, size in units, next and previous block.
uint16_t Stamp(const uint8_t* n) { return Load16(n); }
void SetStamp(uint8_t* n, uint16_t v) { Store16(n, v); }
uint32_t NodeUnits(const uint8_t* n) { return Load16(n + 2); }
void SetNodeUnits(uint8_t* n, uint32_t nu) { Store16(n + 2, static_cast<uint16_t>(nu)); }
uint32_t NodeNext(const uint8_t* n) { return Load32(n + 4); }
void SetNodeNext(uint8_t* n, uint32_t v) { Store32(n + 4, v); }
uint32_t NodePrev(const uint8_t* n) { return Load32(n + 8); }
void SetNodePrev(uint8_t* n, uint32_t v) { Store32(n + 8, v); }

}  // namespace

CPpmdSubAllocator::CPpmdSubAllocator() {
  // Classes of 1..4 units step by 1, then by 2, by 3, and by 4 from 28 up to 128.
  unsigned k = 0;
  for (unsigned i = 0; i < kNumIndexes; ++i) {
    unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
    do {
      m_units2Indx[k++] = static_cast<uint8_t>(i);
    } while (--step);
    m_indx2Units[i] = static_cast<uint8_t>(k);
  }
}

CPpmdSubAllocator::~CPpmdSubAllocator() { Release(); }

bool CPpmdSubAllocator::Allocate(uint32_t memorySize) {
  if (m_pBase && m_size == memorySize) return true;
  Release();
  // A private mapping: zeroed, and only the pages the model touches cost memory.
  void* block = ::mmap(nullptr, static_cast<size_t>(memorySize) + kSpareBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  m_pBase = static_cast<uint8_t*>(block);
  m_size = memorySize;
  return true;
}

void CPpmdSubAllocator::Release() {
  if (m_pBase) ::munmap(m_pBase, static_cast<size_t>(m_size) + kSpareBytes);
  m_pBase = nullptr;
  m_size = 0;
}

void CPpmdSubAllocator::Init() {
  std::memset(m_freeList, 0, sizeof m_freeList);
  m_text = kHeapStart;
  m_hiUnit = kHeapStart + m_size;
  m_loUnit = m_unitsStart = m_hiUnit - m_size / 8 / kUnitSize * 7 * kUnitSize;
  m_glueCount = 0;
}

void CPpmdSubAllocator::InsertNode(uint8_t* node, unsigned indx) {
  Store32(node, m_freeList[indx]);
  m_freeList[indx] = Ref(node);
}

uint8_t* CPpmdSubAllocator::RemoveNode(unsigned indx) {
  uint8_t* node = Ptr(m_freeList[indx]);
  m_freeList[indx] = Load32(node);
  return node;
}

void CPpmdSubAllocator::SplitBlock(uint8_t* ptr, unsigned oldIndx, unsigned newIndx) {
  unsigned nu = IndexToUnits(oldIndx) - IndexToUnits(newIndx);
  ptr += IndexToUnits(newIndx) * kUnitSize;
  unsigned i = UnitsToIndex(nu);
  if (IndexToUnits(i) != nu) {
    unsigned k = IndexToUnits(--i);
    InsertNode(ptr + k * kUnitSize, nu - k - 1);
  }
  InsertNode(ptr, i);
}

void CPpmdSubAllocator::GlueFreeBlocks() {
  ++m_glueRuns;
  m_glueCount = 255;

  // Zero stamps where merging must stop: the unused gap at the low unit and the heap's end.
  const uint32_t heapEnd = kHeapStart + m_size;
  if (m_loUnit != m_hiUnit) SetStamp(Ptr(m_loUnit), 0);
  uint8_t* head = Ptr(heapEnd);
  SetStamp(head, 0);
  SetNodeNext(head, heapEnd);
  SetNodePrev(head, heapEnd);

  // Every free block goes into one ring, the latest first.
  for (unsigned i = 0; i < kNumIndexes; ++i) {
    while (m_freeList[i] != 0) {
      uint8_t* node = RemoveNode(i);
      uint32_t ref = Ref(node);
      uint32_t next = NodeNext(head);
      SetNodePrev(node, heapEnd);
      SetNodeNext(node, next);
      SetNodePrev(Ptr(next), ref);
      SetNodeNext(head, ref);
      SetStamp(node, kFreeStamp);
      SetNodeUnits(node, IndexToUnits(i));
    }
  }

  // Join each block with the free blocks right after it, keeping sizes below 0x10000 units.
  for (uint32_t n = NodeNext(head); n != heapEnd; n = NodeNext(Ptr(n))) {
    uint8_t* node = Ptr(n);
    for (;;) {
      uint8_t* follower = node + NodeUnits(node) * kUnitSize;
      if (Stamp(follower) != kFreeStamp || NodeUnits(node) + NodeUnits(follower) >= 0x10000) break;
      SetNodeNext(Ptr(NodePrev(follower)), NodeNext(follower));
      SetNodePrev(Ptr(NodeNext(follower)), NodePrev(follower));
      SetNodeUnits(node, NodeUnits(node) + NodeUnits(follower));
    }
  }

  // Back to the free lists in pieces of 128 units and class-sized rests.
  while (NodeNext(head) != heapEnd) {
    uint8_t* node = Ptr(NodeNext(head));
    SetNodePrev(Ptr(NodeNext(node)), heapEnd);
    SetNodeNext(head, NodeNext(node));
    unsigned nu = NodeUnits(node);
    for (; nu > kMaxUnits; nu -= kMaxUnits, node += kMaxUnits * kUnitSize)
      InsertNode(node, kNumIndexes - 1);
    unsigned i = UnitsToIndex(nu);
    if (IndexToUnits(i) != nu) {
      unsigned k = nu - IndexToUnits(--i);
      InsertNode(node + (nu - k) * kUnitSize, k - 1);
    }
    InsertNode(node, i);
  }
}

uint8_t* CPpmdSubAllocator::AllocUnitsRare(unsigned indx) {
  if (m_glueCount == 0) {
    GlueFreeBlocks();
    if (m_freeList[indx] != 0) return RemoveNode(indx);
  }
  unsigned i = indx;
  do {
    if (++i == kNumIndexes) {
      // Last resort: take the block from the top of the text area.
      uint32_t numBytes = IndexToUnits(indx) * kUnitSize;
      --m_glueCount;
      if (m_unitsStart - m_text > numBytes) {
        m_unitsStart -= numBytes;
        return Ptr(m_unitsStart);
      }
      return nullptr;
    }
  } while (m_freeList[i] == 0);
  uint8_t* block = RemoveNode(i);
  SplitBlock(block, i, indx);
  return block;
}

uint8_t* CPpmdSubAllocator::AllocUnits(unsigned indx) {
  if (m_freeList[indx] != 0) return RemoveNode(indx);
  uint32_t numBytes = IndexToUnits(indx) * kUnitSize;
  if (numBytes <= m_hiUnit - m_loUnit) {
    uint8_t* block = Ptr(m_loUnit);
    m_loUnit += numBytes;
    return block;
  }
  return AllocUnitsRare(indx);
}

uint8_t* CPpmdSubAllocator::AllocContext() {
  if (m_hiUnit != m_loUnit) {
    m_hiUnit -= kUnitSize;
    return Ptr(m_hiUnit);
  }
  if (m_freeList[0] != 0) return RemoveNode(0);
  return AllocUnitsRare(0);
}

uint8_t* CPpmdSubAllocator::ShrinkUnits(uint8_t* oldPtr, unsigned oldNU, unsigned newNU) {
  unsigned i0 = UnitsToIndex(oldNU);
  unsigned i1 = UnitsToIndex(newNU);
  if (i0 == i1) return oldPtr;
  if (m_freeList[i1] != 0) {
    uint8_t* block = RemoveNode(i1);
    std::memcpy(block, oldPtr, newNU * kUnitSize);
    InsertNode(oldPtr, i0);
    return block;
  }
  SplitBlock(oldPtr, i0, i1);
  return oldPtr;
}

}  // namespace kestrel::codecs
