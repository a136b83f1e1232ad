// Display names of drive roots, as the drive tree and the disc dialogs list them.
#pragma once
#include <string>

#include "platform/drive_table.h"

namespace kestrel::platter {

// The volume label of the disc in an optical drive (or of the file standing for it); empty when
// no readable disc is inserted.
std::string DiscLabel(const drives::Drive& drive);

// "<model> (D:) <label>" for an optical drive, the root text itself for a letter the table
// does not know.
std::string GetDriveDisplayName(const drives::DriveTable& table, const std::string& root);
std::string GetDriveDisplayName(const std::string& root);

}  // namespace kestrel::platter
