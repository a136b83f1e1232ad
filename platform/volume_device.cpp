/*
 * Reads a disc drive or an image file through one descriptor. Open sets the descriptor, kind and
 * size together, and without them the presence, lock and read calls fail. Close releases the tray
 * lock while the descriptor is still valid; Open and the destructor both go through it.
 */
#include "platform/volume_device.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace kestrel::drives {

bool VolumeDevice::Open(const std::string& path) {
  Close();
  error_.clear();
  // Non-blocking: an empty drive answers at once instead of waiting for a disc to spin up.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) {
    error_ = "not a volume";
    ::close(fd);
    return false;
  }
  fd_ = fd;
  block_ = S_ISBLK(st.st_mode);
  size_ = uint64_t(st.st_size);
  // fstat reports no useful size for a block device, so the driver is asked; if that fails the
  // size is 0 and the open still succeeds.
  if (block_) {
    uint64_t bytes = 0;
    size_ = ::ioctl(fd_, BLKGETSIZE64, &bytes) == 0 ? bytes : 0;
  }
  return true;
}

void VolumeDevice::Close() {
  if (fd_ < 0) return;
  if (locked_) Lock(false);
  ::close(fd_);
  fd_ = -1;
  block_ = false;
  size_ = 0;
}

bool VolumeDevice::IsMediaPresent() const {
  if (fd_ < 0) return false;
  if (!block_) return true;
  return ::ioctl(fd_, CDROM_DRIVE_STATUS, CDSL_CURRENT) == CDS_DISC_OK;
}

bool VolumeDevice::Lock(bool lock) {
  if (fd_ < 0) return false;
  if (!block_) {
    locked_ = lock;
    return true;
  }
  if (::ioctl(fd_, CDROM_LOCKDOOR, lock ? 1 : 0) != 0) return false;
  // Changes only after the drive agreed, so Close unlocks only a lock that was taken.
  locked_ = lock;
  return true;
}

int64_t VolumeDevice::ReadAt(uint64_t offset, void* buffer, size_t size) const {
  if (fd_ < 0) return -1;
  // With a fault at 5000, a read of 2048 bytes at 4096 covers 4096 to 6143 and fails; one at 6144
  // does not.
  if (fault_ && *fault_ >= offset && *fault_ < offset + size) {
    errno = EIO;
    return -1;
  }
  size_t got = 0;
  auto* out = static_cast<char*>(buffer);
  // pread may deliver less than asked, so a short result here means the end of the data. An error
  // gives -1 even after some bytes arrived.
  while (got < size) {
    ssize_t n = ::pread(fd_, out + got, size - got, off_t(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += size_t(n);
  }
  return int64_t(got);
}

bool VolumeDevice::MediaPresentAt(const std::string& path) {
  VolumeDevice v;
  return v.Open(path) && v.IsMediaPresent();
}

}  // namespace kestrel::drives
