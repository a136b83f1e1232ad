/*
 * Fills the shared archive controls with a proposal and turns what the user leaves in them into
 * members the caller reads. DoModal prepares the controls before it starts the event loop.
 * OnCompress then checks the name, resolves it to a path, takes the other choices and closes; an
 * empty name keeps the dialog open.
 */
#include "browser/compress_options_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "create/archive_names.h"
#include "platform/fs.h"
#include "platform/message.h"

using namespace kestrel;

CCompressOptionsDialog::CCompressOptionsDialog(QWidget* parent)
    : CArchiveOptionsDialog(parent, {"압축 폴더", "압축하기", "압축후 원본 파일 삭제", nullptr}) {
  setObjectName("compressOptionsDialog");
  setWindowTitle(QStringLiteral("압축"));
  m_bIncludeSubfolders = 0;
  NameEdit()->setMinimumWidth(300);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* b : {CompressButton(), CancelButton(), PasswordButton()}) buttons->addWidget(b);
  auto* v = new QVBoxLayout(this);
  v->addLayout(OptionsGrid());
  v->addLayout(buttons);
}

// Returns IDOK however the dialog was closed, so the result cannot tell a cancel from a
// confirmation.
int CCompressOptionsDialog::DoModal() {
  OnInitDialog();
  exec();
  return IDOK;
}

void CCompressOptionsDialog::OnInitDialog() {
  m_bInitialised = false;
  FillChoices(create::TypeList::CompressOptions);
  if (!m_strArchivePath.empty()) m_strArchivePath = create::NumberedFreeName(m_strArchivePath, "zip");
  NameEdit()->setText(QString::fromStdString(m_strArchivePath));
  PasswordButton()->setEnabled(create::TypeTextTakesPassword(TypeCombo()->itemText(0).toStdString()));
  m_bInitialised = true;
}

void CCompressOptionsDialog::OnCompress() {
  m_strArchivePath = NameEdit()->text().toStdString();
  if (m_strArchivePath.empty()) {
    ShowMessage("압축 파일 이름을 지정하여 주시기 바랍니다.", createui::kKestrelCaption, MB_ICONHAND);
    return;
  }
  OnArchiveTypeChange();
  std::string typed = m_strArchivePath;
  m_strArchivePath = create::ResolveTypedArchivePath(typed, m_strFolder);
  // Leading backslashes are skipped; a slash after them means a folder was typed. "sub/a.zip"
  // moves m_strFolder to the archive's parent, "a.zip" leaves it alone.
  size_t start = typed.find_first_not_of('\\');
  if (start != std::string::npos && typed.find('/', start) != std::string::npos)
    m_strFolder = fs::ParentFolder(m_strArchivePath);
  TakeChoices();
  OnOK();
}
