// A read-only path field with a small drawn browse button beside it. The button opens a file
// dialog of the save kind or a folder chooser; the chosen paths become the control's path list
// and the first one is shown. After every browse the owner is told twice, in this order: the
// notify signal with the result (when a notify message is set), then clicked().
#pragma once
#include <QString>
#include <QWidget>
#include <vector>

class QLineEdit;

class CBrowseEditCtrl : public QWidget {
  Q_OBJECT
 public:
  enum : unsigned {
    kButtonLeft = 0x01, kGlyphMode = 0x02, kFlat = 0x04, kGlyph1 = 0x08, kGlyph2 = 0x10, kGlyph3 = 0x20,
    kEditable = 0x40, kFolderMode = 0x80,
    kDefaultStyle = 0x0A,
  };
  enum : int { kChosen = 1, kCancelled = 2 };

  explicit CBrowseEditCtrl(QWidget* parent = nullptr, unsigned style = kDefaultStyle);

  void SetStyle(unsigned style);
  unsigned Style() const { return m_dwStyle; }
  void SetNotifyMessage(unsigned message) { m_nNotifyMessage = message; }
  unsigned NotifyMessage() const { return m_nNotifyMessage; }
  void SetToolTipText(const QString& text);
  QString ToolTipText() const { return m_strToolTip; }
  void SetCaption(const QString& caption);
  void SetDialogTitle(const QString& title) { m_strDialogTitle = title; }
  void SetFolderPrompt(const QString& prompt) { m_strFolderPrompt = prompt; }
  // "Text|pattern|Text|pattern||", as the Windows dialogs take it.
  void SetFilter(const QString& filter) { m_strFilter = filter; }
  void SetDefaultExt(const QString& ext) { m_strDefaultExt = ext; }
  // Where the file dialog opens (the user's Documents folder when empty).
  void SetStartFolder(const QString& folder) { m_strStartFolder = folder; }

  // The file dialog or the folder chooser, then the notify signal; kChosen or kCancelled. A
  // browse asked for while one is open is refused with kCancelled.
  int Browse();
  // Browse, then clicked() whatever the result.
  void Click();
  bool IsBrowsing() const { return m_bBrowsing; }

  // The path list: a position is an index, -1 for none.
  int GetStartPosition() const;
  QString GetNextPathName(int& position) const;
  bool IsTextEdited() const;
  QString GetPathText() const;
  int PathCount() const { return int(m_paths.size()); }
  // The length of the list as the Windows control counted it: each path and its terminator, and
  // one more after the last (a folder choice: the path's length alone).
  int ListLength() const { return m_nListLength; }
  bool ReadOnlyChecked() const { return m_bReadOnlyChecked; }

  QLineEdit* Edit() const { return m_pEdit; }
  QRect ButtonRect() const { return m_rcButton; }
  QRect ContentRect() const { return m_rcContent; }
  bool IsPressed() const { return m_bPressed; }
  bool IsHot() const { return m_bHot; }
  // The glyph of a style as drawn (16 x 16).
  static QImage DrawGlyph(unsigned style, bool enabled);

 signals:
  void notify(unsigned message, int result);
  void clicked();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void LayoutParts();
  int BrowseForFile();
  int BrowseForFolder();
  void ShowChosen(const QString& first);

  unsigned m_nNotifyMessage = 0;
  unsigned m_dwStyle;
  QRect m_rcButton, m_rcContent, m_rcEdit;
  QLineEdit* m_pEdit;
  bool m_bPressed = false, m_bHot = false, m_bBrowsing = false, m_bCaptured = false;
  QString m_strToolTip = QStringLiteral("Browse");
  QString m_strCaption;
  QString m_strDialogTitle;
  QString m_strFolderPrompt = QStringLiteral("Plseas select a folder from the list:");
  QString m_strDefaultExt;
  QString m_strFilter = QStringLiteral("All Files (*.*)|*.*||");
  QString m_strStartFolder;
  std::vector<QString> m_paths;
  int m_nListLength = 0;
  bool m_bReadOnlyChecked = false;
  bool m_bTextEdited = false;
  QString m_strText;
};
