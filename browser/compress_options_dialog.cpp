#include "browser/compress_options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "create/archive_names.h"
#include "create/write_workers.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "widgets/browse_edit.h"
#include "widgets/password_dialog.h"

using namespace kestrel;

namespace {

const char* const kLevels[] = {"최대", "보통", "빠르게", "더 빠르게", "압축하지 않음"};

}  // namespace

namespace kestrel::createui {

void FillLevels(QComboBox* combo) {
  combo->clear();
  for (const char* l : kLevels) combo->addItem(QString::fromUtf8(l));
  combo->setCurrentIndex(0);
}

std::string AskArchivePassword() {
  CArchivePasswordDialog dlg(nullptr);
  dlg.m_strFileName.clear();
  dlg.DoModal();
  return dlg.m_strPassword;
}

void FollowArchiveType(const QComboBox& typeBox, QLineEdit& name, QPushButton& passwordButton, std::string& type,
                       std::string& password, std::string& path) {
  if (!typeBox.currentText().isEmpty()) type = typeBox.currentText().toStdString();
  bool takesPassword = create::TypeTextTakesPassword(type);
  passwordButton.setEnabled(takesPassword);
  if (!takesPassword && !password.empty()) {
    password.clear();
    ShowMessage(kPasswordClearedText, kKestrelCaption, MB_ICONINFORMATION);
  }
  path = name.text().toStdString();
  if (!path.empty()) {
    path = create::NameForTypeText(path, type);
    name.setText(QString::fromStdString(path));
  }
}

void TakeBrowsedName(CBrowseEditCtrl& browse, QLineEdit& name, std::string& path) {
  int position = browse.GetStartPosition();
  std::string chosen = browse.GetNextPathName(position).toStdString();
  if (chosen.empty()) return;
  path = create::NumberedFreeName(chosen, "");
  name.setText(QString::fromStdString(path));
}

}  // namespace kestrel::createui

CCompressOptionsDialog::CCompressOptionsDialog(QWidget* parent) : KDialog(parent) {
  setObjectName("compressOptionsDialog");
  setWindowTitle(QStringLiteral("압축"));
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("압축 폴더"), this), 0, 0);
  auto* nameRow = new QHBoxLayout;
  m_pName = new QLineEdit(this);
  m_pName->setMinimumWidth(300);
  m_pBrowse = new CBrowseEditCtrl(this);
  // Only the drawn button of the control shows: the name field beside it is the dialog's own.
  m_pBrowse->setFixedWidth(27);
  nameRow->addWidget(m_pName, 1);
  nameRow->addWidget(m_pBrowse);
  grid->addLayout(nameRow, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("압축 종류"), this), 1, 0);
  m_pType = new QComboBox(this);
  grid->addWidget(m_pType, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("압축률"), this), 2, 0);
  m_pLevel = new QComboBox(this);
  grid->addWidget(m_pLevel, 2, 1);
  m_pSubfolders = new QCheckBox(QStringLiteral("하위 폴더 포함"), this);
  m_pDelete = new QCheckBox(QStringLiteral("압축후 원본 파일 삭제"), this);
  grid->addWidget(m_pSubfolders, 3, 1);
  grid->addWidget(m_pDelete, 4, 1);
  auto* buttons = new QHBoxLayout;
  m_pCompress = new QPushButton(QStringLiteral("압축하기"), this);
  m_pCancel = new QPushButton(QStringLiteral("취소"), this);
  m_pPassword = new QPushButton(QStringLiteral("암호"), this);
  buttons->addStretch(1);
  for (QPushButton* b : {m_pCompress, m_pCancel, m_pPassword}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  auto* v = new QVBoxLayout(this);
  v->addLayout(grid);
  v->addLayout(buttons);
  connect(m_pCompress, &QPushButton::clicked, this, &CCompressOptionsDialog::OnCompress);
  connect(m_pCancel, &QPushButton::clicked, this, &CCompressOptionsDialog::OnCancelButton);
  connect(m_pPassword, &QPushButton::clicked, this, &CCompressOptionsDialog::OnPassword);
  connect(m_pBrowse, &CBrowseEditCtrl::clicked, this, &CCompressOptionsDialog::OnBrowse);
  connect(m_pType, &QComboBox::currentIndexChanged, this, [this] {
    if (m_bInitialised) OnArchiveTypeChange();
  });
}

int CCompressOptionsDialog::DoModal() {
  OnInitDialog();
  exec();
  return IDOK;
}

void CCompressOptionsDialog::OnInitDialog() {
  m_bInitialised = false;
  m_pType->clear();
  for (const std::string& t : create::TypeTexts(create::TypeList::CompressOptions))
    m_pType->addItem(QString::fromStdString(t));
  m_pType->setCurrentIndex(0);
  createui::FillLevels(m_pLevel);
  m_pBrowse->SetNotifyMessage(createui::kBrowseNotifyMessage);
  m_pBrowse->SetToolTipText(QString::fromUtf8(createui::kBrowseToolTip));
  if (!m_strArchivePath.empty()) m_strArchivePath = create::NumberedFreeName(m_strArchivePath, "zip");
  m_pName->setText(QString::fromStdString(m_strArchivePath));
  m_pSubfolders->setChecked(true);
  m_pDelete->setChecked(false);
  m_pPassword->setEnabled(create::TypeTextTakesPassword(m_pType->itemText(0).toStdString()));
  m_bInitialised = true;
}

void CCompressOptionsDialog::OnArchiveTypeChange() {
  createui::FollowArchiveType(*m_pType, *m_pName, *m_pPassword, m_strArchiveType, m_strPassword, m_strArchivePath);
}

void CCompressOptionsDialog::OnCompress() {
  m_strArchivePath = m_pName->text().toStdString();
  if (m_strArchivePath.empty()) {
    ShowMessage("압축 파일 이름을 지정하여 주시기 바랍니다.", createui::kKestrelCaption, MB_ICONHAND);
    return;
  }
  OnArchiveTypeChange();
  std::string typed = m_strArchivePath;
  m_strArchivePath = create::ResolveTypedArchivePath(typed, m_strFolder);
  size_t start = typed.find_first_not_of('\\');
  if (start != std::string::npos && typed.find('/', start) != std::string::npos)
    m_strFolder = fs::ParentFolder(m_strArchivePath);
  m_bIncludeSubfolders = m_pSubfolders->isChecked() ? 1 : 0;
  m_bDeleteSources = m_pDelete->isChecked() ? 1 : 0;
  m_strArchiveType = m_pType->currentText().left(80).toStdString();
  m_strLevel = m_pLevel->currentText().left(80).toStdString();
  OnOK();
}

void CCompressOptionsDialog::OnBrowse() { createui::TakeBrowsedName(*m_pBrowse, *m_pName, m_strArchivePath); }

void CCompressOptionsDialog::OnPassword() { m_strPassword = createui::AskArchivePassword(); }

void CCompressOptionsDialog::OnCancelButton() {
  m_bCancelled = 1;
  OnOK();
}
