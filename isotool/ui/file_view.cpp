#include "isotool/ui/file_view.h"

#include "isotool/ui/platter_doc.h"

namespace kestrel::platter {

CFileView::CFileView(CPlatterDoc* doc, QWidget* parent) : QTreeWidget(parent), m_pDoc(doc) {
  setHeaderLabels({QStringLiteral("이름"), QStringLiteral("형식"), QStringLiteral("크기"), QStringLiteral("날짜")});
  if (m_pDoc) m_pDoc->m_pFileView = this;
}

CFileView::~CFileView() {
  if (m_pDoc && m_pDoc->m_pFileView == this) m_pDoc->m_pFileView = nullptr;
}

}  // namespace kestrel::platter
