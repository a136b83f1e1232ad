#include "codecs/bz2_stream.h"

#include <bzlib.h>

#include <cstring>
#include <vector>

namespace kestrel {

Bz2Result DecodeBzip2(ByteSource& input, ByteSink& output, DecodeProgress* target) {
  std::vector<char> in(65536), out(65536);
  bz_stream bz;
  std::memset(&bz, 0, sizeof bz);
  size_t avail = 0;
  const char* next = in.data();
  bool inputEnded = false;
  auto refill = [&]() {
    if (avail > 0 || inputEnded) return;
    int64_t n = input.Read(reinterpret_cast<uint8_t*>(in.data()), in.size());
    if (n <= 0) {
      inputEnded = true;
      return;
    }
    next = in.data();
    avail = static_cast<size_t>(n);
    if (target) target->AddProgress(static_cast<uint64_t>(n));
  };
  bool first = true;
  for (;;) {
    // A new stream starts here: "BZh" or, after the first, the end of the file.
    refill();
    if (avail == 0) return first ? Bz2Result::NotBzip2 : Bz2Result::Ok;
    if (avail < 3) {  // the signature may straddle a read
      std::memmove(in.data(), next, avail);
      next = in.data();
      int64_t n = input.Read(reinterpret_cast<uint8_t*>(in.data()) + avail, in.size() - avail);
      if (n > 0) avail += static_cast<size_t>(n);
    }
    if (avail < 3 || std::memcmp(next, "BZh", 3) != 0)
      return first ? Bz2Result::NotBzip2 : Bz2Result::Ok;  // trailing bytes after a stream are ignored
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return Bz2Result::DataError;
    int rc = BZ_OK;
    while (rc != BZ_STREAM_END) {
      if (target && !target->KeepGoing()) {
        BZ2_bzDecompressEnd(&bz);
        return Bz2Result::Stopped;
      }
      refill();
      bz.next_in = const_cast<char*>(next);
      bz.avail_in = static_cast<unsigned>(avail);
      bz.next_out = out.data();
      bz.avail_out = static_cast<unsigned>(out.size());
      rc = BZ2_bzDecompress(&bz);
      next = bz.next_in;
      avail = bz.avail_in;
      size_t produced = out.size() - bz.avail_out;
      if (rc != BZ_OK && rc != BZ_STREAM_END) {
        BZ2_bzDecompressEnd(&bz);
        return Bz2Result::DataError;
      }
      if (produced && !output.Write(reinterpret_cast<uint8_t*>(out.data()), produced)) {
        BZ2_bzDecompressEnd(&bz);
        return Bz2Result::WriteError;
      }
      if (rc == BZ_OK && produced == 0 && avail == 0 && inputEnded) {  // cut off inside a stream
        BZ2_bzDecompressEnd(&bz);
        return Bz2Result::DataError;
      }
    }
    BZ2_bzDecompressEnd(&bz);
    first = false;
  }
}

}  // namespace kestrel
