// 7z extraction jobs of kest7z: the archives of a job, one after another, each through the shared
// extraction job over the 7z reader (selection, ".." refusal, overwrite question, safe output, the
// password asked once per archive), with kest7z's own ways as the run's policy: what was left out
// named in one list, the bar following a member's bytes as they are written, and no folders left
// behind by an archive that failed and wrote nothing. No dialog: kest7z's window drives the job.
#pragma once
#include "extract/extract_job.h"

class CSevenZipExtractJob : public ExtractJobRequest, public ExtractJob {
 public:
  explicit CSevenZipExtractJob(IExtractHost* host);
};
