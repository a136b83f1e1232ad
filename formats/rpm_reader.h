// Opens an RPM package (or a bare cpio file) and gives its cpio payload as a byte stream,
// decompressed on the fly: nothing is staged on disk and nothing is read whole into memory.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "codecs/byte_io.h"

class CRpmPayload : public kestrel::IByteSource {
 public:
  CRpmPayload();
  ~CRpmPayload() override;
  CRpmPayload(const CRpmPayload&) = delete;
  CRpmPayload& operator=(const CRpmPayload&) = delete;

  // Finds the payload: lead, optional signature (types 0, 1, 5), main header. False with a reason
  // when the package is refused or its payload is compressed with a method we do not read.
  bool Open(const std::string& path);
  size_t Read(void* buffer, size_t size) override;
  // Packed bytes consumed so far and the packed payload's length, for progress.
  uint64_t PackedRead() const;
  uint64_t PackedSize() const { return packedSize_; }
  bool Failed() const { return failed_; }
  // Reads what is left after the cpio trailer so a damaged or cut stream is noticed; false then.
  bool Finish();
  const std::string& Error() const { return error_; }

 private:
  bool Refuse(const std::string& why);
  std::FILE* file_ = nullptr;
  struct Inflater;
  std::unique_ptr<Inflater> inflater_;
  uint64_t payloadStart_ = 0, packedSize_ = 0;
  bool failed_ = false;
  std::string error_;
};
