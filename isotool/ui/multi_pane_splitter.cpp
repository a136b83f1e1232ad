#include "isotool/ui/multi_pane_splitter.h"

namespace kestrel::platter {

CMultiPaneSplitter::CMultiPaneSplitter(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {}

// The nested splitter is a child widget: it goes with this one.
CMultiPaneSplitter::~CMultiPaneSplitter() = default;

void CMultiPaneSplitter::SetPaneSize(int pane, QSize size) {
  if (pane >= 1 && pane <= 3) m_sizes[pane - 1] = size;
}

QSize CMultiPaneSplitter::PaneSize(int pane) const { return pane >= 1 && pane <= 3 ? m_sizes[pane - 1] : QSize(); }

bool CMultiPaneSplitter::Create(int layout, ViewFactory view1, ViewFactory view2, ViewFactory view3) {
  m_views[0] = std::move(view1);
  m_views[1] = std::move(view2);
  m_views[2] = std::move(view3);
  m_nLayout = layout;
  return layout == 0 ? CreateLayout0() : false;
}

bool CMultiPaneSplitter::CreateLayout0() {
  QWidget* left = m_views[0] ? m_views[0](this) : nullptr;
  if (left) addWidget(left);
  m_pNested = new QSplitter(Qt::Vertical, this);
  if (m_bNestedBorder) {
    m_pNested->setFrameShape(QFrame::Box);
    m_pNested->setFrameShadow(QFrame::Sunken);
  }
  addWidget(m_pNested);
  QWidget* upper = m_views[1] ? m_views[1](m_pNested) : nullptr;
  if (upper) m_pNested->addWidget(upper);
  QWidget* lower = m_views[2] ? m_views[2](m_pNested) : nullptr;
  if (lower) m_pNested->addWidget(lower);
  // The left column and the upper pane keep their size when the window grows.
  setStretchFactor(0, 0);
  setStretchFactor(1, 1);
  m_pNested->setStretchFactor(0, 0);
  m_pNested->setStretchFactor(1, 1);
  return lower != nullptr;
}

QWidget* CMultiPaneSplitter::Pane(int pane) const {
  if (pane == 1) return count() > 0 ? widget(0) : nullptr;
  if (!m_pNested) return nullptr;
  return pane == 2 ? m_pNested->widget(0) : pane == 3 ? m_pNested->widget(1) : nullptr;
}

void CMultiPaneSplitter::showEvent(QShowEvent* event) {
  QSplitter::showEvent(event);
  if (m_bSized || !m_pNested) return;
  m_bSized = true;
  // The ideal sizes: the left column's width and the upper right pane's height.
  int w = std::max(width(), m_sizes[0].width() + 1);
  setSizes({m_sizes[0].width(), w - m_sizes[0].width()});
  int h = std::max(m_pNested->height(), m_sizes[1].height() + 1);
  m_pNested->setSizes({m_sizes[1].height(), h - m_sizes[1].height()});
}

}  // namespace kestrel::platter
