// The one-pass run of a sequential reader, apart from the listed run: the stub's readers never
// stream, so it does not carry this.
#include "extract/output/member_run.h"

namespace kestrel::output {

MemberRunResult MemberRun::Stream(formats::ArchiveReader& reader, const io::RandomAccessInput& input,
                                  formats::OpenOptions options, const std::string& targetFolder) {
  Start(options, &input, targetFolder);
  // The members' sizes are not known ahead: the bar follows the archive's bytes as they are
  // decoded, and free space is checked member by member.
  byInput_ = true;
  Failures failures;
  bool any = false, noRoom = false;
  std::optional<uint64_t> room;  // what the last measure of free space leaves for the next members
  io::Status status = reader.ForEachMember(input, options, [&](const formats::Member& m, io::ByteSource& data) {
    any = true;
    if (!GoOn()) return false;
    if (!m.extracted) return true;
    if (!m.isFolder) {
      if (!room || *room < m.size) room = freeSpace ? freeSpace(targetFolder_) : std::nullopt;
      if (room && *room < m.size) {
        noRoom = true;
        return false;
      }
      if (room) *room -= m.size;
    }
    MemberEnd end = ExtractMember(m, failures, [&](io::ByteSink& sink) { return io::Copy(data, sink); }, nullptr);
    return end != MemberEnd::kStopRun && !(end == MemberEnd::kFailed && reader.FailureEndsArchive());
  });
  byInput_ = false;
  FinishFolders();
  MemberRunResult result;
  result.started = true;
  if (noRoom) {
    Say(policy.texts.diskFull);
    status = io::WriteFailed("no room");
  } else if (!any && status.ok() && !reader.SureOfItsType()) {
    // No member at all: refused, as the listing refuses it (a reader sure of its type lists an
    // empty archive as empty).
    return Refuse(io::Unsupported("no members"), policy.texts.unsupported);
  } else if (!status.ok() && status.code() != io::StatusCode::kStopped) {
    if (!any)  // nothing readable: as an archive that does not open
      return Refuse(status, status.IsDataFault() && reader.SureOfItsType() ? policy.texts.damaged : policy.texts.unsupported,
                    status.detail());
    if (status.IsDataFault())
      failures.damaged = true;
    else
      failures.unsupported = true;
  }
  ReportFailures(failures);
  ReportLinks(options.archiveName);
  result.status = noRoom ? status
                         : EndStatus(run_.running, failures.wrongPassword, failures.damaged, failures.unsupported,
                                     failures.writeFailed || diskFull_, failed_, status);
  result.written = written_;
  result.failed = failed_;
  return result;
}

}  // namespace kestrel::output
