// 7z extraction jobs of kest7z: the archives of a job, one after another, each through the shared
// member run over the 7z reader (selection, ".." refusal, overwrite question, safe output, the
// password asked once per archive), with kest7z's own ways as the run's policy.
#pragma once
#include "extract/extract_dialog.h"

class CSevenZipExtractJob : public CExtractProgressDialog {
 public:
  explicit CSevenZipExtractJob(IExtractHost* host);
  ~CSevenZipExtractJob() override;

 protected:
  // What was left out is named in one list; the bar follows a member's bytes as they are written;
  // an archive that failed and wrote nothing leaves no folders behind.
  void SetFramePolicy() override;
};
