/*
 * Asks for a folder name and creates that folder on disk before the dialog closes. The caller sets
 * the base folder and runs DoModal, which clears the previous result and then blocks in exec(). A
 * successful creation stores the full path and sets m_bCreated, while an empty name or a failed
 * creation shows a message and leaves the dialog open.
 */
#include "widgets/new_folder_dialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/fs.h"
#include "platform/message.h"

CNewFolderDlg::CNewFolderDlg(QWidget* parent) : KDialog(parent) {
  setWindowTitle(QStringLiteral("새 폴더 입력"));
  auto* v = new QVBoxLayout(this);
  v->addWidget(new QLabel(QStringLiteral("현재 폴더 :"), this));
  m_pBase = new QLabel(this);
  m_pBase->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  m_pBase->setMinimumWidth(340);
  v->addWidget(m_pBase);
  v->addWidget(new QLabel(QStringLiteral("새 폴더"), this));
  m_pName = new QLineEdit(this);
  v->addWidget(m_pName);
  auto* h = new QHBoxLayout;
  h->addStretch(1);
  m_pOk = new QPushButton(QStringLiteral("확인"), this);
  m_pCancel = new QPushButton(QStringLiteral("취소"), this);
  for (QPushButton* b : {m_pOk, m_pCancel}) {
    // With autoDefault off, QDialog does not pick either button as the one that Enter presses.
    b->setAutoDefault(false);
    h->addWidget(b);
  }
  v->addLayout(h);
  v->addWidget(new QLabel(QStringLiteral("압축 풀기에서 폴더를 선택하시면 자동으로 폴더가 \n자동으로 생성됩니다."), this));
  connect(m_pOk, &QPushButton::clicked, this, &CNewFolderDlg::OnCreateFolder);
  connect(m_pCancel, &QPushButton::clicked, this, &CNewFolderDlg::OnCancelButton);
}

void CNewFolderDlg::CenterOnScreen() {
  // The size must be settled first, because the centring below reads width() and height() before
  // the dialog is shown.
  adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect s = screen->geometry();
    move(s.left() + (s.width() - width()) / 2, s.top() + (s.height() - height()) / 2);
  }
}

void CNewFolderDlg::OnInitDialog() {
  CenterOnScreen();
  m_pBase->setText(QString::fromStdString(m_strBaseFolder));
  m_strNewFolder.clear();
  m_bCreated = 0;
}

int CNewFolderDlg::DoModal() {
  OnInitDialog();
  return exec();
}

void CNewFolderDlg::OnCreateFolder() {
  std::string name = m_pName->text().toStdString();
  if (name.empty()) {
    kestrel::ShowMessage("정확한 폴더 이름을 입력하여 주시기 바랍니다.", kestrel::kErrorCaption, kestrel::MB_ICONEXCLAMATION);
    return;
  }
  // A full path is taken as typed; a plain name goes inside the base folder.
  std::string path = name;
  if (name[0] != '/') {
    std::string base = m_strBaseFolder;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // A base of "/a/b//" has been trimmed to "/a/b", so the name "c" gives "/a/b/c". The root
    // keeps its single slash and gives "/c", not "//c".
    path = base == "/" ? "/" + name : base + "/" + name;
    m_strBaseFolder = path;
  }
  // A folder that cannot be made is said so, rather than handed on as if it existed.
  if (!kestrel::fs::CreateFolders(path) || !kestrel::fs::IsFolder(path)) {
    kestrel::ShowMessage("폴더를 만들 수 없습니다.\n" + path, kestrel::kErrorCaption, kestrel::MB_ICONEXCLAMATION);
    return;
  }
  m_strNewFolder = path;
  m_bCreated = 1;
  OnOK();
}

// Ends through OnOK just as a creation does, so callers tell the two apart by m_bCreated or the
// empty m_strNewFolder.
void CNewFolderDlg::OnCancelButton() {
  m_strNewFolder.clear();
  m_bCreated = 0;
  OnOK();
}
