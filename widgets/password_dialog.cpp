/*
 * Prompts for one password and leaves the answer in m_strPassword. DoModal copies m_strFileName
 * into the label before it blocks in exec, so the caller sets the name first and reads the
 * password afterwards. OnOK and OnCancelButton end in the same base call, so only the text
 * separates them, and OK on an empty field reads like a cancel.
 */
#include "widgets/password_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CArchivePasswordDialog::CArchivePasswordDialog(QWidget* parent, Wording wording) : KDialog(parent) {
  QString caption = QStringLiteral("암호 입력"), prompt = QStringLiteral("암호를 입력해 주세요."),
          ok = QStringLiteral("확 인"), cancel = QStringLiteral("취 소");
  if (wording == Wording::Kest7z) caption = QStringLiteral("암호");
  if (wording == Wording::Sfx) {
    caption = QStringLiteral("Password");
    prompt = QStringLiteral("Please enter password.");
    ok = QStringLiteral("OK");
    cancel = QStringLiteral("Cancel");
  }
  setWindowTitle(caption);
  auto* v = new QVBoxLayout(this);
  v->addWidget(new QLabel(prompt, this));
  m_pFile = new QLabel(this);
  m_pFile->setMinimumWidth(260);
  v->addWidget(m_pFile);
  m_pEdit = new QLineEdit(this);
  m_pEdit->setEchoMode(QLineEdit::Password);
  v->addWidget(m_pEdit);
  auto* h = new QHBoxLayout;
  m_pOk = new QPushButton(ok, this);
  m_pCancel = new QPushButton(cancel, this);
  for (QPushButton* b : {m_pOk, m_pCancel}) {
    // Auto-default would let a focused cancel button take Enter as a click; without it the key
    // reaches keyPressEvent, which answers OK.
    b->setAutoDefault(false);
    h->addWidget(b);
  }
  v->addLayout(h);
  connect(m_pOk, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(m_pCancel, &QPushButton::clicked, this, &CArchivePasswordDialog::OnCancelButton);
}

void CArchivePasswordDialog::OnInitDialog() {
  m_pFile->setText(QString::fromStdString(m_strFileName));
  m_pEdit->setFocus();
}

int CArchivePasswordDialog::DoModal() {
  OnInitDialog();
  return exec();
}

void CArchivePasswordDialog::OnOK() {
  m_strPassword = m_pEdit->text().toStdString();
  KDialog::OnOK();
}

void CArchivePasswordDialog::OnCancelButton() {
  // Drops a password left from an earlier run too, as the member outlives DoModal.
  m_strPassword.clear();
  KDialog::OnOK();
}

QString CArchivePasswordDialog::FileText() const { return m_pFile->text(); }

// Enter answers like OK; Escape does nothing.
void CArchivePasswordDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    OnOK();
    return;
  }
  KDialog::keyPressEvent(event);
}
