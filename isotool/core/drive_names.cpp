#include "isotool/core/drive_names.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/iso_reader.h"
#include "io/stream.h"

namespace kestrel::platter {
namespace {

// A disc in a block device, read-only; a drive without a disc fails to open or reports size 0.
class DeviceInput : public io::RandomAccessInput {
 public:
  explicit DeviceInput(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    uint64_t size = 0;
    if (::ioctl(fd_, BLKGETSIZE64, &size) == 0) size_ = size;
  }
  ~DeviceInput() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0 && size_ > 0; }
  uint64_t Size() const override { return size_; }
  int64_t ReadAt(uint64_t offset, void* buffer, size_t size) const override {
    if (offset >= size_) return 0;
    return ::pread(fd_, buffer, size, off_t(offset));
  }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

std::string LabelOf(const io::RandomAccessInput& input) {
  CIsoReader reader;
  if (!reader.Open(input).ok()) return {};
  return reader.VolumeLabel();
}

}  // namespace

std::string DiscLabel(const drives::Drive& drive) {
  if (drive.type != drives::kDriveCdRom) return {};
  struct stat st;
  if (::stat(drive.backing.c_str(), &st) != 0) return {};
  if (S_ISBLK(st.st_mode)) {
    DeviceInput dev(drive.backing);
    return dev.ok() ? LabelOf(dev) : std::string();
  }
  io::InputFile file;
  if (!file.Open(drive.backing) || file.Size() == 0) return {};
  return LabelOf(file);
}

std::string GetDriveDisplayName(const drives::DriveTable& table, const std::string& root) {
  const drives::Drive* d = table.FindRoot(root);
  if (!d) return root;
  return drives::DisplayName(*d, DiscLabel(*d));
}

std::string GetDriveDisplayName(const std::string& root) {
  return GetDriveDisplayName(drives::DriveTable::Current(), root);
}

}  // namespace kestrel::platter
