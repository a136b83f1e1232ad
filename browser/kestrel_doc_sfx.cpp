// The document's make-self-extractor command.
#include "browser/kestrel_doc.h"
#include "create/sfx_builder.h"
#include "io/stream.h"
#include "platform/fs.h"
#include "platform/message.h"

using namespace kestrel;

// Checks that the archive can still be opened before asking for a target, so the user is not asked
// in vain. Failures are shown here; a cancel returns "" silently, and a missing `askTarget` counts
// as one.
std::string CKestrelDoc::OnMakeSelfExtractor(const ExeTargetAsker& askTarget) {
  if (!io::InputFile(m_strArchivePath).IsOpen()) {
    ShowMessage(create::kSfxNoArchiveText, kErrorCaption, MB_ICONWARNING);
    return "";
  }
  std::string folder = fs::ParentFolder(m_strArchivePath);
  std::string name = create::ProposedExeName(fs::FileName(m_strArchivePath));
  if (!askTarget || !askTarget(folder, name)) return "";
  // Tested after the dialog, because `askTarget` edits folder and name in place and may leave the
  // name empty.
  if (name.empty()) {
    ShowMessage(create::kSfxFailedText, kErrorCaption, MB_OK);
    return "";
  }
  std::string target = create::ExeTargetPath(folder, name);
  switch (create::BuildSelfExtractor(create::SfxStubPath(), m_strArchivePath, target)) {
    case create::SfxBuildResult::Done: return target;
    case create::SfxBuildResult::ArchiveUnreadable:
      ShowMessage(create::kSfxNoArchiveText, kErrorCaption, MB_ICONWARNING);
      return "";
    default:
      ShowMessage(create::kSfxFailedText, kErrorCaption, MB_OK);
      return "";
  }
}
