#include "isotool/ui/left_view.h"

#include "isotool/ui/platter_doc.h"

namespace kestrel::platter {

CLeftView::CLeftView(CPlatterDoc* doc, QWidget* parent) : QTreeWidget(parent), m_pDoc(doc) {
  setHeaderHidden(true);
  if (m_pDoc) m_pDoc->m_pLeftView = this;
}

CLeftView::~CLeftView() {
  if (m_pDoc && m_pDoc->m_pLeftView == this) m_pDoc->m_pLeftView = nullptr;
}

}  // namespace kestrel::platter
