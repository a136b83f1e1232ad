// Packs one file into a one-member LZH archive with method 5 or 6 and prints the seconds the
// packing took, the packed size and the method stored ('0' when the data did not pack).
#include <chrono>
#include <cstdio>

#include "codecs/lzh_decoder.h"
#include "codecs/lzh_encoder.h"
#include "create/write_workers.h"
#include "platform/fs.h"

int main(int argc, char** argv) {
  if (argc != 4 || (argv[1][0] != '5' && argv[1][0] != '6')) {
    std::fprintf(stderr, "usage: lzh_encode_bench 5|6 INPUT ARCHIVE\n");
    return 2;
  }
  namespace io = kestrel::io;
  std::optional<std::string> data = kestrel::fs::ReadFile(argv[2]);
  if (!data || data->size() > UINT32_MAX) return 1;
  io::MemorySource source(*data);
  io::StringSink packed;
  packed.bytes.reserve(data->size() + 4096);
  kestrel::codecs::CLzhEncoder encoder(argv[1][0]);
  auto start = std::chrono::steady_clock::now();
  if (!encoder.Encode(source, data->size(), packed, data->size() - 1).ok()) return 1;
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char method = encoder.Unpackable() ? '0' : argv[1][0];
  const std::string& body = encoder.Unpackable() ? *data : packed.bytes;
  uint16_t crc = kestrel::codecs::Crc16Update(0, data->data(), data->size());
  std::string archive = kestrel::create::LzhLevelZeroHeader(method, uint32_t(body.size()), uint32_t(data->size()),
                                                            0x52CF0000, "data.bin", crc) + body;
  if (!kestrel::fs::WriteFileAtomic(argv[3], archive)) return 1;
  std::printf("%.3f %zu %c\n", s, body.size(), method);
  return 0;
}
