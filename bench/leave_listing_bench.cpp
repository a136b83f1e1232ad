// Leaving a long listing: a large tar.bz2 whose listing decodes the whole stream is opened, and a
// third of the way in (at most a second) the window's close (stop and wait) or the open of another
// archive ends it.
// Prints how long each took beside the full listing, ours and `tar -tjf`'s.
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include "browser/kestrel_doc.h"

namespace {

double Ms(QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

bool Sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

}  // namespace

int main(int argc, char** argv) {
  int mib = argc > 1 ? std::atoi(argv[1]) : 230;
  char tmpl[] = "/tmp/kestrel-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl, big = dir + "/big.tar.bz2", small = dir + "/small.zip";
  // Random data: the archive is as large as what it holds, and every byte must be decoded.
  if (!Sh("cd " + dir + " && head -c " + std::to_string(mib) + "M /dev/urandom > big.bin && tar -cf - big.bin | " +
          "pbzip2 -1 -p4 > big.tar.bz2 && rm big.bin && echo x > x && zip -q small.zip x"))
    return 1;

  QElapsedTimer t;
  t.start();
  bool tarOk = Sh("tar -tjf " + big + " >/dev/null");
  double tarMs = Ms(t);

  CKestrelDoc doc;
  t.restart();
  doc.OpenArchive("big.tar.bz2", big);
  doc.WaitForListing();
  double fullMs = Ms(t);
  bool fullOk = doc.LastListingOk() && doc.m_entries.size() == 1;

  // Leaving happens a third of the way into the listing (at most a second in): a small archive
  // would otherwise be listed whole before it is left.
  const auto into = std::chrono::milliseconds(std::min<long>(1000, long(fullMs / 3)));

  // Close: the listing is asked to stop and waited for, as the window does before it goes.
  double closeMs = 0;
  bool closeClean = true;
  for (int i = 0; i < 3; ++i) {
    doc.OpenArchive("big.tar.bz2", big);
    std::this_thread::sleep_for(into);
    t.restart();
    doc.StopListing();
    doc.WaitForListing();
    closeMs = std::max(closeMs, Ms(t));
    closeClean = closeClean && doc.m_entries.empty() && doc.m_strArchivePath.empty();
  }

  // Another archive: the listing is left and the new one listed.
  doc.OpenArchive("big.tar.bz2", big);
  std::this_thread::sleep_for(into);
  t.restart();
  doc.StopListing();
  doc.WaitForListing();
  doc.OpenArchive("small.zip", small);
  doc.WaitForListing();
  double otherMs = Ms(t);
  bool otherOk = doc.LastListingOk() && doc.m_strArchivePath == small;

  std::printf("archive %d MiB of random data, tar.bz2\n", mib);
  std::printf("tar -tjf (whole listing):                     %9.1f ms%s\n", tarMs, tarOk ? "" : " (failed)");
  std::printf("kestrel listing (whole):                      %9.1f ms%s\n", fullMs, fullOk ? "" : " (failed)");
  std::printf("kestrel close during the listing (worst of 3):%9.1f ms%s\n", closeMs,
              closeClean ? "" : " (left entries behind)");
  std::printf("kestrel another archive opened and listed:    %9.1f ms%s\n", otherMs, otherOk ? "" : " (failed)");
  Sh("rm -rf " + dir);
  return fullOk && closeClean && otherOk ? 0 : 1;
}
