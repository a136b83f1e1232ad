// "압축": the options the shell compress verbs ask before they compress the named files: the
// archive path (made unique, or chosen with the browse control), type, level, password, whether
// to include subfolders and whether to delete the sources afterwards. It writes nothing itself.
#pragma once
#include "browser/archive_options_dialog.h"

class CCompressOptionsDialog : public CArchiveOptionsDialog {
  Q_OBJECT
 public:
  explicit CCompressOptionsDialog(QWidget* parent = nullptr);

  // m_strFolder in: base folder of the sources; out: the archive's folder when typed.
  // m_strArchivePath in: proposal; out: the chosen full path.
  int DoModal();
  void OnCompress() override;

 private:
  void OnInitDialog();
};
