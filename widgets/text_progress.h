// A progress bar that paints its own two-colour bar and a centred percent text, and the
// stand-in for the mini progress window a minimised dialog puts on the taskbar.
#pragma once
#include <QColor>
#include <QString>
#include <QWidget>

class CTextProgressCtrl : public QWidget {
  Q_OBJECT
 public:
  explicit CTextProgressCtrl(QWidget* parent = nullptr);

  // Stores the position; repaints only when the painted bar width changes. Returns the previous one.
  int SetPos(int pos);
  int GetPos() const { return m_nPos; }
  void SetRange(int lower, int upper);
  // 1: "37% 압축 푸는...", 0: "37% 압축".
  void SetExtractMode(bool extract);
  bool ExtractMode() const { return m_bExtractMode; }
  void SetBarColor(QColor c) { m_barColor = c; }
  void SetBkColor(QColor c) { m_bkColor = c; }
  void SetTextColor(QColor c) { m_textColor = c; }
  void SetTextBarColor(QColor c) { m_textBarColor = c; }
  // A text kept with the control; it is not painted.
  void SetText(const QString& text);
  QString GetText() const { return m_strText; }
  // Percent of the range the position stands at, truncated.
  int Percent() const;
  // The painted text for the current position.
  QString PercentText() const;
  // Bar width in pixels for the current position and width.
  int BarWidth() const;

  QSize sizeHint() const override { return QSize(95, 22); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  bool m_bExtractMode = true;
  int m_nPos = 0, m_nStep = 1, m_nUpper = 100, m_nLower = 0;
  QString m_strText;
  int m_nBarWidth = -1;
  QColor m_barColor, m_bkColor, m_textColor, m_textBarColor;
};

// While its dialog is minimised, Windows shows this bar on the taskbar. Linux desktops have no
// such place: shown, it puts the percent and the action into the dialog's window title instead
// ("37% 압축 푸는..."), and gives the old title back when hidden.
class CTaskbarProgress : public CTextProgressCtrl {
  Q_OBJECT
 public:
  explicit CTaskbarProgress(QWidget* owner);
  ~CTaskbarProgress() override;

  void SetPercent(int percent);
  void Show(bool show);
  bool IsEnabled() const { return m_bEnabled; }
  bool IsShown() const { return m_bEnabled && !m_bHidden; }

 private:
  void UpdateTitle();
  QWidget* m_pOwner;
  bool m_bEnabled = true;
  bool m_bHidden = true;
  QString m_strSavedTitle;
};
