// The name lists the shell, the installer and the open dialog take from the type rows, pinned to
// the texts and orders they have always had.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/archive_type.h"

using namespace kestrel;

// Both lists are compared whole, so a changed text, a missing row or a swapped pair fails. The two
// orders differ on purpose of the test: .alz follows .lzh in the extensions but closes the
// filters, and .lcd and .nrg trade places.
TEST(ArchiveTypeLists, ExtensionsAndOpenFiltersKeepTheirTextsAndOrder) {
  const std::vector<std::string> extensions(ArchiveExtensionList.begin(), ArchiveExtensionList.end());
  EXPECT_EQ(extensions, (std::vector<std::string>{".zip", ".rar", ".cab", ".tar", ".lzh", ".alz", ".gz", ".tgz", ".bz2",
                                                  ".7z", ".Z", ".z", ".zoo", ".jar", ".arj", ".rpm", ".iso", ".lcd",
                                                  ".nrg"}));
  // The first filter names the same patterns, in the same order, as the single filters after it.
  // Compound endings such as *.tar.gz appear only here, and *.Z and *.z stay separate rows
  // although their labels match.
  EXPECT_EQ(ArchiveOpenFilters(),
            (std::vector<std::string>{
                "All Archives (*.zip *.rar *.cab *.tar *.lzh *.gz *.tar.gz *.tgz *.tar.tar *.bz2 *.7z *.Z *.z *.zoo "
                "*.jar *.arj *.rpm *.iso *.nrg *.lcd *.alz)",
                "Zip Files (*.zip)", "Rar Files (*.rar)", "Cab Files (*.cab)", "Tar Files (*.tar)",
                "Lzh Files (*.lzh)", "Gz Files (*.gz)", "Tar.gz Files (*.tar.gz)", "Tgz Files (*.tgz)",
                "Tar.tar Files (*.tar.tar)", "Bz2 Files (*.bz2)", "7z Files (*.7z)", "Z Files (*.Z)", "Z Files (*.z)",
                "Zoo Files (*.zoo)", "Jar Files (*.jar)", "Arj Files (*.arj)", "Rpm Files (*.rpm)",
                "Iso Files (*.iso)", "Nrg Files (*.nrg)", "Lcd Files (*.lcd)", "Alz Files (*.alz)"}));
}
