// Random bytes for 7zAES IVs: a SHA-1 chain seeded once from the kernel's generator.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace kestrel::codecs {

class CRandomGenerator {
 public:
  void Generate(uint8_t* data, size_t size);
  // The process-wide instance (the writer's IVs).
  static CRandomGenerator& Instance();

 private:
  void Init();
  std::mutex lock_;
  uint8_t state_[20] = {};
  bool needInit_ = true;
};

}  // namespace kestrel::codecs
