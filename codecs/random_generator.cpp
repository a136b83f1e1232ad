#include "codecs/random_generator.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "codecs/sha.h"

namespace kestrel::codecs {
namespace {
// Hashed ahead of the state for each output block, so output blocks are never the next state.
constexpr uint32_t kOutputTag = 0x6B657374;  // "kest"
}

CRandomGenerator& CRandomGenerator::Instance() {
  static CRandomGenerator generator;
  return generator;
}

void CRandomGenerator::Init() {
  // The seed comes from the kernel; process id and clock only add to it.
  uint8_t seed[32] = {};
  size_t have = 0;
  while (have < sizeof seed) {
    ssize_t n = ::getrandom(seed + have, sizeof seed - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += size_t(n);
  }
  Sha1Context h;
  h.Update(seed, sizeof seed);
  uint32_t pid = uint32_t(::getpid());
  h.Update(&pid, 4);
  uint64_t ticks = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  h.Update(&ticks, 8);
  for (int i = 0; i < 100; ++i) {
    h.Final(state_);
    h.Update(state_, sizeof state_);
  }
  h.Final(state_);
  SecureWipe(seed, sizeof seed);
  needInit_ = false;
}

void CRandomGenerator::Generate(uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> guard(lock_);
  if (needInit_) Init();
  while (size > 0) {
    Sha1Context h;
    h.Update(state_, sizeof state_);
    h.Final(state_);
    uint8_t block[20];
    uint32_t tag = kOutputTag;
    h.Update(&tag, 4);
    h.Update(state_, sizeof state_);
    h.Final(block);
    size_t take = size < 20 ? size : 20;
    std::memcpy(data, block, take);
    data += take;
    size -= take;
  }
}

}  // namespace kestrel::codecs
