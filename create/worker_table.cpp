#include "create/write_workers.h"

namespace kestrel::create {
namespace {

struct WriterRow {
  int type;
  WriteWorker worker;  // nullptr: not in this build yet
};

// The types the new-archive and add commands can hand over; 7z goes to kest7z instead.
constexpr WriterRow kWriters[] = {
    {kTypeZip, WriteZipThread}, {kTypeJar, WriteZipThread}, {kTypeCab, WriteCabThread}, {kTypeTar, WriteTarThread},
    {kTypeLzh, WriteLzhThread}, {kTypeTgz, WriteTgzThread}, {kTypeBz2, WriteTarBz2Thread}, {kTypeIso, WriteIsoThread},
};

}  // namespace

WriteWorker WriteWorkerFor(int archiveType) {
  for (const WriterRow& row : kWriters)
    if (row.type == archiveType) return row.worker;
  return nullptr;
}

}  // namespace kestrel::create
