/*
 * Builds the controls shared by dialogs that ask how an archive is to be made, and moves their
 * state into plain fields. The constructor creates the widgets with empty combos, FillChoices
 * loads the lists and defaults, and TakeChoices copies the selections out. In between, a change of
 * type keeps the password and the archive name in step with the new type. The handlers write
 * straight into the same fields, so m_strArchivePath and m_strPassword can change before
 * TakeChoices runs.
 */
#include "browser/archive_options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "create/archive_names.h"
#include "platform/message.h"
#include "widgets/browse_edit.h"
#include "widgets/password_dialog.h"

using namespace kestrel;

namespace {

// Runs from the strongest compression to none. TakeChoices hands on the shown text and not the
// index, so rewording an entry changes the value that m_strLevel carries.
const char* const kLevels[] = {"최대", "보통", "빠르게", "더 빠르게", "압축하지 않음"};

}  // namespace

namespace kestrel::createui {

// Clears first, so a second call does not double the entries, and leaves the strongest level
// selected.
void FillLevels(QComboBox* combo) {
  combo->clear();
  for (const char* l : kLevels) combo->addItem(QString::fromUtf8(l));
  combo->setCurrentIndex(0);
}

// The dialog's result is not looked at: the caller gets whatever the password field holds once the
// dialog has closed.
std::string AskArchivePassword() {
  CArchivePasswordDialog dlg(nullptr);
  dlg.m_strFileName.clear();
  dlg.DoModal();
  return dlg.m_strPassword;
}

}  // namespace kestrel::createui

// Only the grid's rows are laid out here. The grid itself is not installed on the dialog, and the
// compress, cancel and password buttons are created and connected but given no place, so the code
// using this class has to do both.
CArchiveOptionsDialog::CArchiveOptionsDialog(QWidget* parent, const Texts& texts) : KDialog(parent) {
  m_pGrid = new QGridLayout;
  m_pGrid->addWidget(new QLabel(QString::fromUtf8(texts.nameLabel), this), 0, 0);
  auto* nameRow = new QHBoxLayout;
  m_pName = new QLineEdit(this);
  m_pBrowse = new CBrowseEditCtrl(this);
  // Only the drawn button of the control shows: the name field beside it is the dialog's own.
  m_pBrowse->setFixedWidth(27);
  nameRow->addWidget(m_pName, 1);
  nameRow->addWidget(m_pBrowse);
  m_pGrid->addLayout(nameRow, 0, 1);
  m_pGrid->addWidget(new QLabel(QStringLiteral("압축 종류"), this), 1, 0);
  m_pType = new QComboBox(this);
  m_pGrid->addWidget(m_pType, 1, 1);
  m_pGrid->addWidget(new QLabel(QStringLiteral("압축률"), this), 2, 0);
  m_pLevel = new QComboBox(this);
  m_pGrid->addWidget(m_pLevel, 2, 1);
  m_pSubfolders = new QCheckBox(QStringLiteral("하위 폴더 포함"), this);
  m_pGrid->addWidget(m_pSubfolders, 3, 1);
  // With deleteLabel the box has no text and a separate label stands beside it, so a click on the
  // words does not toggle it. Otherwise deleteBox becomes the box's own text. Both forms fill
  // m_pDelete, so later code need not know which was built.
  if (texts.deleteLabel) {
    auto* deleteRow = new QHBoxLayout;
    m_pDelete = new QCheckBox(this);
    deleteRow->addWidget(m_pDelete);
    deleteRow->addWidget(new QLabel(QString::fromUtf8(texts.deleteLabel), this), 1);
    m_pGrid->addLayout(deleteRow, 4, 1);
  } else {
    m_pDelete = new QCheckBox(QString::fromUtf8(texts.deleteBox), this);
    m_pGrid->addWidget(m_pDelete, 4, 1);
  }
  m_pCompress = new QPushButton(QString::fromUtf8(texts.compressButton), this);
  m_pCancel = new QPushButton(QStringLiteral("취소"), this);
  m_pPassword = new QPushButton(QStringLiteral("암호"), this);
  // Qt lets Enter press an auto-default button in a dialog; with this off, Enter in the name field
  // does not set off one of these three.
  for (QPushButton* b : {m_pCompress, m_pCancel, m_pPassword}) b->setAutoDefault(false);
  connect(m_pCompress, &QPushButton::clicked, this, &CArchiveOptionsDialog::OnCompress);
  connect(m_pCancel, &QPushButton::clicked, this, &CArchiveOptionsDialog::OnCancelButton);
  connect(m_pPassword, &QPushButton::clicked, this, &CArchiveOptionsDialog::OnPassword);
  connect(m_pBrowse, &CBrowseEditCtrl::clicked, this, &CArchiveOptionsDialog::OnBrowse);
  connect(m_pType, &QComboBox::currentIndexChanged, this, [this] {
    // Clearing and filling the combo also emits this signal. The flag keeps the handler, which can
    // show a message and rewrite the name, from running before the dialog is ready.
    if (m_bInitialised) OnArchiveTypeChange();
  });
}

void CArchiveOptionsDialog::FillChoices(create::TypeList list) {
  // Emptied before filling, so the dialog can be filled again with another list without leaving
  // old types behind.
  m_pType->clear();
  for (const std::string& t : create::TypeTexts(list)) m_pType->addItem(QString::fromStdString(t));
  m_pType->setCurrentIndex(0);
  createui::FillLevels(m_pLevel);
  m_pBrowse->SetNotifyMessage(createui::kBrowseNotifyMessage);
  m_pBrowse->SetToolTipText(QString::fromUtf8(createui::kBrowseToolTip));
  m_pSubfolders->setChecked(true);
  m_pDelete->setChecked(false);
}

void CArchiveOptionsDialog::TakeChoices() {
  // The cut to 80 is made on the QString, before conversion, so it counts UTF-16 units and cannot
  // split a UTF-8 sequence; the resulting string may be longer than 80 bytes.
  m_strArchiveType = m_pType->currentText().left(80).toStdString();
  m_strLevel = m_pLevel->currentText().left(80).toStdString();
  m_bIncludeSubfolders = m_pSubfolders->isChecked() ? 1 : 0;
  m_bDeleteSources = m_pDelete->isChecked() ? 1 : 0;
}

void CArchiveOptionsDialog::OnArchiveTypeChange() {
  // A combo with nothing selected gives an empty text; the previous type is then kept and the rest
  // of the handler works with that.
  if (!m_pType->currentText().isEmpty()) m_strArchiveType = m_pType->currentText().toStdString();
  bool takesPassword = create::TypeTextTakesPassword(m_strArchiveType);
  m_pPassword->setEnabled(takesPassword);
  // A password set for the earlier type is dropped and the user is told, so that nobody expects an
  // encrypted archive from a type that takes no password. Without a stored password no message
  // appears.
  if (!takesPassword && !m_strPassword.empty()) {
    m_strPassword.clear();
    ShowMessage(createui::kPasswordClearedText, createui::kKestrelCaption, MB_ICONINFORMATION);
  }
  // Read back from the field, since the user may have typed there after the path was last stored.
  // An empty name stays empty instead of being turned into one for the type.
  m_strArchivePath = m_pName->text().toStdString();
  if (!m_strArchivePath.empty()) {
    m_strArchivePath = create::NameForTypeText(m_strArchivePath, m_strArchiveType);
    m_pName->setText(QString::fromStdString(m_strArchivePath));
  }
}

// Takes the browse control's chosen name, numbered free of existing files, into the name field.
void CArchiveOptionsDialog::OnBrowse() {
  // Only the first name of the browse control's selection is used. When it is empty, the return
  // below leaves the field and the stored path as they were.
  int position = m_pBrowse->GetStartPosition();
  std::string chosen = m_pBrowse->GetNextPathName(position).toStdString();
  if (chosen.empty()) return;
  m_strArchivePath = create::NumberedFreeName(chosen, "");
  m_pName->setText(QString::fromStdString(m_strArchivePath));
}

// Replaces the stored password on every use, so an empty answer also removes one that was set
// earlier.
void CArchiveOptionsDialog::OnPassword() { m_strPassword = createui::AskArchivePassword(); }

void CArchiveOptionsDialog::OnCancelButton() {
  // Cancelling closes the dialog through OnOK, so the dialog's result does not tell it from a
  // normal end; callers have to look at m_bCancelled. It is set first so that it already holds
  // while OnOK runs.
  m_bCancelled = 1;
  OnOK();
}
