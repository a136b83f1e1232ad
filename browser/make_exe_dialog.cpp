/*
 * Asks for a folder and a file name in two text fields that mirror two string members. DoModal
 * loads the members into the fields and runs the dialog; confirming copies the fields back, while
 * cancelling or closing the box empties both strings. Each of these ends in OnOK, so m_bCancelled,
 * not the return value, tells the caller which happened.
 */
#include "browser/make_exe_dialog.h"

#include <algorithm>

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

CMakeExeDialog::CMakeExeDialog(QWidget* parent) : KDialog(parent) {
  setWindowTitle(QStringLiteral("케스트렐 EXE 만들기"));
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("생성 폴더"), this), 0, 0);
  m_pFolder = new QLineEdit(this);
  grid->addWidget(m_pFolder, 1, 0);
  m_pBrowse = new QPushButton(QStringLiteral("선택"), this);
  grid->addWidget(m_pBrowse, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("생성 파일"), this), 2, 0);
  m_pFile = new QLineEdit(this);
  grid->addWidget(m_pFile, 3, 0, 1, 2);
  m_pConfirm = new QPushButton(QStringLiteral("확 인"), this);
  m_pCancel = new QPushButton(QStringLiteral("취 소"), this);
  grid->addWidget(m_pConfirm, 4, 0, Qt::AlignRight);
  grid->addWidget(m_pCancel, 4, 1);
  // Inside a dialog, an auto-default button can be pressed by Enter in a text field, which would
  // end the dialog or open the chooser in mid-typing.
  for (auto* b : {m_pConfirm, m_pCancel, m_pBrowse}) b->setAutoDefault(false);
  connect(m_pConfirm, &QPushButton::clicked, this, [this] { OnConfirm(); });
  connect(m_pCancel, &QPushButton::clicked, this, [this] { OnCancelButton(); });
  connect(m_pBrowse, &QPushButton::clicked, this, [this] { OnBrowseFolder(); });
}

int CMakeExeDialog::DoModal() {
  OnInitDialog();
  exec();
  return Accepted;
}

void CMakeExeDialog::OnInitDialog() {
  m_pFolder->setText(QString::fromStdString(m_strFolder));
  m_pFile->setText(QString::fromStdString(m_strFileName));
  // The proposed folder shows whole: the field grows to its text, as far as a small screen allows.
  int frame = 2 * m_pFolder->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, m_pFolder);
  int text = m_pFolder->fontMetrics().horizontalAdvance(m_pFolder->text());
  // With a frame of 2 and an average character of 7, a 300 pixel text gives 313; a 700 pixel text
  // is held at 540.
  int room = 540;  // the dialog stays within 640 pixels with the select button beside the field
  m_pFolder->setMinimumWidth(std::min(room, text + frame + 4 + m_pFolder->fontMetrics().averageCharWidth()));
  // A path longer than the field then shows its beginning.
  m_pFolder->setCursorPosition(0);
}

void CMakeExeDialog::OnConfirm() {
  m_strFolder = m_pFolder->text().toStdString();
  m_strFileName = m_pFile->text().toStdString();
  m_bCancelled = 0;
  OnOK();
}

void CMakeExeDialog::OnCancelButton() {
  m_strFolder.clear();
  m_strFileName.clear();
  m_bCancelled = 1;
  OnOK();
}

void CMakeExeDialog::OnBrowseFolder() {
  QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("생성 폴더"), m_pFolder->text(),
                                                  QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  // A dismissed chooser returns an empty string, and the folder typed so far stays.
  if (!dir.isEmpty()) m_pFolder->setText(dir);
}
