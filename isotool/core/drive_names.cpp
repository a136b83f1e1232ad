/*
 * Builds the text shown for a drive root by looking the root up in the drive table and reading the
 * label from the inserted disc. Nothing is cached, so a call for an optical drive opens its volume
 * again.
 */
#include "isotool/core/drive_names.h"

#include "formats/iso_reader.h"
#include "io/stream.h"
#include "platform/volume_device.h"

namespace kestrel::platter {
namespace {

std::string LabelOf(const io::RandomAccessInput& input) {
  CIsoReader reader;
  if (!reader.Open(input).ok()) return {};
  return reader.VolumeLabel();
}

}  // namespace

std::string DiscLabel(const drives::Drive& drive) {
  // Drives of other types return before anything is opened.
  if (drive.type != drives::kDriveCdRom) return {};
  // A drive without a disc fails to open or reports size 0.
  drives::VolumeDevice volume;
  if (!volume.Open(drive.backing) || volume.Size() == 0) return {};
  return LabelOf(volume);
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
