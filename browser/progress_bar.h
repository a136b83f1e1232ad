// A progress bar that sits inside the status bar's message pane, behind a short text, while a
// listing runs.
#pragma once
#include <QProgressBar>
#include <QRect>
#include <QString>

class QLabel;
class QStatusBar;

class CProgressBar : public QProgressBar {
  Q_OBJECT
 public:
  CProgressBar();
  ~CProgressBar() override;

  // Places the bar in the pane (the label of the status bar's message area). False without a status bar.
  bool Create(QStatusBar* statusBar, QLabel* pane, const QString& text, int sizePercent, int maximum, bool smooth);
  void SetPos(int pos);
  void Clear();
  void SetText(const QString& text);
  void SetSize(int percent);
  // Lays the bar out by the pane's rectangle, the text's width and the size per cent.
  void Resize();
  QRect LastRect() const { return m_rcLast; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int m_nSizePercent = 100;
  QString m_strMessage;
  QString m_strPrevText;
  QRect m_rcLast;
  QStatusBar* m_pStatusBar = nullptr;
  QLabel* m_pPane = nullptr;
};
