// A raw optical volume read as bytes: /dev/srN opened read-only and non-blocking, disc presence
// and the tray lock through the CD-ROM requests, the size from the block device. A regular file
// stands in for a disc (tests, images of discs): present while it exists, sized by fstat, the
// lock a no-op.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "io/stream.h"

namespace kestrel::drives {

class VolumeDevice : public io::RandomAccessInput {
 public:
  VolumeDevice() = default;
  ~VolumeDevice() override { Close(); }
  VolumeDevice(const VolumeDevice&) = delete;
  VolumeDevice& operator=(const VolumeDevice&) = delete;

  // A block device or a regular file; false (with errno's text in Error()) otherwise.
  bool Open(const std::string& path);
  // Unlocks the tray when this object locked it.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  bool IsBlockDevice() const { return block_; }
  const std::string& Error() const { return error_; }

  // A disc that can be read is in the drive.
  bool IsMediaPresent() const;
  // Locks or unlocks the tray; true for a regular file.
  bool Lock(bool lock);

  uint64_t Size() const override { return size_; }
  int64_t ReadAt(uint64_t offset, void* buffer, size_t size) const override;

  // Tests: a read that reaches this offset fails as a bad sector would (EIO).
  void InjectReadFault(uint64_t offset) { fault_ = offset; }

  // Opens the path, asks for the disc, closes it again.
  static bool MediaPresentAt(const std::string& path);

 private:
  int fd_ = -1;
  bool block_ = false;
  bool locked_ = false;
  uint64_t size_ = 0;
  std::optional<uint64_t> fault_;
  std::string error_;
};

}  // namespace kestrel::drives
