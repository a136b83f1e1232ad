// The main window's panes: one pane left, and on the right a nested splitter with one pane
// above another. The nested splitter belongs to this one.
#pragma once
#include <QSize>
#include <QSplitter>
#include <functional>

namespace kestrel::platter {

class CMultiPaneSplitter : public QSplitter {
  Q_OBJECT
 public:
  using ViewFactory = std::function<QWidget*(QWidget* parent)>;

  explicit CMultiPaneSplitter(QWidget* parent = nullptr);
  ~CMultiPaneSplitter() override;

  // Ideal sizes of pane 1 (left), 2 (right, upper) and 3 (right, lower); (0, 0) until set.
  void SetPaneSize(int pane, QSize size);
  QSize PaneSize(int pane) const;
  void SetNestedFrame(bool border) { m_bNestedBorder = border; }

  // Builds the layout with a view from each factory; true when the last view was made.
  bool Create(int layout, ViewFactory view1, ViewFactory view2, ViewFactory view3);

  QSplitter* Nested() const { return m_pNested; }
  QWidget* Pane(int pane) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool CreateLayout0();

  QSize m_sizes[3];
  ViewFactory m_views[3];
  bool m_bNestedBorder = false;
  int m_nLayout = 0;
  bool m_bSized = false;
  QSplitter* m_pNested = nullptr;
};

}  // namespace kestrel::platter
