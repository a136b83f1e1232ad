// The maker's logo at the right end of the toolbar: three pictures in turn, its text in the
// status bar while pointed at, and the home page on a click.
#pragma once
#include <QAbstractButton>
#include <QPixmap>

class QToolBar;

class CLogoButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit CLogoButton(QToolBar* dockBar);

  // Picture 0, 1 or 2 (our own drawings, 227 x 53).
  void SetPicture(int index);
  int Picture() const { return m_nPicture; }
  static QPixmap DrawPicture(int index);
  // Keeps the button at the right end of the bar; hides it while it would cover the bar's buttons.
  void RepositionInDockBar();
  QToolBar* GetDockBar() const { return m_pDockBar; }

  static constexpr const char* kStatusText = "케스트렐 홈페이지";

  QSize sizeHint() const override { return m_picture.size(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void ShowStatusText();
  QToolBar* m_pDockBar;
  QPixmap m_picture;
  int m_nPicture = 0;
};
