// Drive letters on Linux: the letters stay the text the windows show and the protocol of the
// virtual-drive requests. "/" is C:, the optical drives /dev/sr0, /dev/sr1, ... are D:, E:, ...
// A table given in $KESTREL_DRIVE_TABLE replaces what the system reports (tests, odd setups).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::drives {

// The Windows drive-type codes, which the callers compare against.
enum DriveType : int {
  kDriveUnknown = 0,
  kDriveNoRootDir = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCdRom = 5,
  kDriveRamDisk = 6,
};

struct Drive {
  char letter = 0;           // 'A'..'Z'
  DriveType type = kDriveUnknown;
  std::string backing;       // mount point, device node, or (tests) a regular file standing for a disc
  std::string model;         // optical drives: the model the kernel reports, may be empty
};

class DriveTable {
 public:
  // The setting when present, else the system's drives.
  static DriveTable Current();
  // Lines "<letter>[:]<TAB><type><TAB><backing>[<TAB><model>]"; type is one of
  // removable, fixed, remote, cdrom, ramdisk (or the Windows number). Bad lines are skipped;
  // a letter given twice keeps its first line.
  static DriveTable Parse(std::string_view text);
  // "/" as C: and every /dev/srN under `devFolder` as the next letters from D:, in N order,
  // with its model from `sysBlockFolder`/srN/device/model.
  static DriveTable FromSystem(const std::string& devFolder = "/dev", const std::string& sysBlockFolder = "/sys/block");

  const std::vector<Drive>& Drives() const { return drives_; }
  // Bit i set for letter 'A' + i, as GetLogicalDrives answers.
  uint32_t LogicalDrives() const;
  // Accepts "D", "D:", "D:\" and "D:/"; unknown letters give kDriveNoRootDir.
  DriveType TypeOf(std::string_view root) const;
  const Drive* Find(char letter) const;
  const Drive* FindRoot(std::string_view root) const;
  // Letters of the optical drives in letter order.
  std::vector<char> OpticalLetters() const;

 private:
  std::vector<Drive> drives_;  // kept in letter order
  void Add(Drive d);
};

// The letter of a root text ("d:\" -> 'D'); nothing when it names none.
std::optional<char> LetterOf(std::string_view root);

// "<model> (D:) <label>" for an optical drive (the model or "CD/DVD" when unknown, the label
// left out when none); "<backing> (C:)" for the others.
std::string DisplayName(const Drive& drive, std::string_view volumeLabel);

// The drive address the disc-mastering library takes: the device node, or "stdio:<path>" when
// the backing is a regular file (a pseudo drive).
std::string BurnAddress(const Drive& drive);

}  // namespace kestrel::drives
