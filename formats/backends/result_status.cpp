/*
 * Four stateless mappings turn RAR results, zip exceptions, zip write outcomes and cabinet errors
 * into one status type. A code without a case of its own becomes damage on the reading side and a
 * failed write on the writing side.
 */
#include "formats/backends/result_status.h"

#include <cerrno>
#include <cstring>

#include "formats/backends/unrar.h"

namespace kestrel {

io::Status unrar::StatusOf(int result) {
  switch (result) {
    case kRarOk: return io::Ok();
    case kRarAborted: return io::Stopped();
    case kRarWriteFailed: return io::WriteFailed();
    case kRarMissingPassword: return io::Encrypted("no password");
    case kRarBadPassword: return io::WrongPassword();
    case kRarEncrypted: return io::Unsupported("a cipher older than RAR 3.x");
    case kRarRefused: return io::Unsupported("links are not created");
    case kRarEndArchive: return io::Truncated("the archive ended early");
    // kRarBadData, kRarBadArchive, kRarOpenFailed and kRarBadCall all land here, so the status
    // alone does not tell them apart.
    default: return io::Damaged("damaged RAR data");
  }
}

io::Status zipkit::StatusOf(const CZipException& e, bool encrypted) {
  switch (e.m_iCause) {
    case CZipException::aborted: return io::Stopped();
    case CZipException::badPassword: return io::WrongPassword(e.what());
    case CZipException::notSupported: return io::Unsupported(e.what());
    // Past the one-byte check a wrong password shows up as a CRC failure.
    case CZipException::badCrc: return encrypted ? io::WrongPassword(e.what()) : io::Damaged(e.what());
    default: return io::Damaged(e.what());
  }
}

io::Status zipkit::StatusOf(const CZipWriteResult& result) {
  switch (result.code) {
    case CZipWriteResult::kDone: return io::Ok();
    case CZipWriteResult::kStopped: return io::Stopped();
    case CZipWriteResult::kFileFailed: return io::Damaged(result.detail);
    // Leaves the switch instead of returning, so this code and any unlisted value share the return
    // below, the one place systemError is looked at.
    case CZipWriteResult::kWriteFailed: break;
  }
  // A full disk is said the same way whichever call met it.
  return io::WriteFailed(result.systemError == ENOSPC ? std::string(std::strerror(ENOSPC)) : result.detail);
}

io::Status cab::StatusOf(const ERF& erf) {
  if (erf.erfOper == FCIERR_USER_ABORT) return io::Stopped();
  // The operation is tested first because erfType is an errno only for some operations: under
  // FCIERR_CAB_FORMAT_LIMIT it holds an FciLimit, such as 1 for kLimitFileSize.
  if (erf.erfOper == FCIERR_CAB_FILE && erf.erfType == ENOSPC) return io::WriteFailed(std::strerror(ENOSPC));
  return io::WriteFailed(erf.detail);
}

}  // namespace kestrel
