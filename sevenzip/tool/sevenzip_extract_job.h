// 7z extraction jobs of kest7z: the archives of a job, one after another, through the 7z reader
// on the same entry frame as every other extraction (selection, ".." refusal, overwrite question,
// safe output, the password asked once per archive).
#pragma once
#include <string>
#include <vector>

#include "extract/extract_dialog.h"

class CSevenZipExtractJob : public CExtractProgressDialog {
 public:
  explicit CSevenZipExtractJob(IExtractHost* host);
  ~CSevenZipExtractJob() override;

  void ExtractThreadProc() override;
  // Extracts m_strArchivePath into m_strTargetFolder (all entries, or the selection).
  int Extract7z();

  // Entries of the current archive that were not written, with the reason.
  const std::vector<std::string>& FailedEntries() const { return m_failed; }

 private:
  // Sits between the frame and the window: collects what was not written for the archive's
  // closing message.
  class Recorder : public IExtractHost {
   public:
    Recorder(CSevenZipExtractJob& job, IExtractHost* ui) : m_job(job), m_ui(ui) {}
    void ShowDialog() override { if (m_ui) m_ui->ShowDialog(); }
    void SetStatus(const std::string& name) override { if (m_ui) m_ui->SetStatus(name); }
    void SetProgress(int percent) override { if (m_ui) m_ui->SetProgress(percent); }
    OverwriteAnswer AskOverwrite(const OverwriteQuestion& q) override {
      return m_ui ? m_ui->AskOverwrite(q) : OverwriteAnswer{};
    }
    std::string AskPassword(const std::string& name) override { return m_ui ? m_ui->AskPassword(name) : ""; }
    int ShowMessage(const std::string& text, const std::string& caption, unsigned flags) override;
    void ReportSkipped(const std::string& name, const std::string& reason) override;
    void OpenFolder(const std::string& folder) override { if (m_ui) m_ui->OpenFolder(folder); }
    void OpenFile(const std::string& file) override { if (m_ui) m_ui->OpenFile(file); }
    void RunEnded() override { if (m_ui) m_ui->RunEnded(); }

   private:
    CSevenZipExtractJob& m_job;
    IExtractHost* m_ui;
  };

  void ReportFailures(bool wrongPasswordShown);

  Recorder m_recorder;
  std::vector<std::string> m_failed;
  // How the member being written failed: the failure list names an unsupported method as such.
  kestrel::io::StatusCode m_memberStatus = kestrel::io::StatusCode::kOk;
};
