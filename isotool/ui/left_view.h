// The drive tree (left pane).
#pragma once
#include <QTreeWidget>

namespace kestrel::platter {

class CPlatterDoc;

class CLeftView : public QTreeWidget {
  Q_OBJECT
 public:
  CLeftView(CPlatterDoc* doc, QWidget* parent = nullptr);
  ~CLeftView() override;

 private:
  CPlatterDoc* m_pDoc;
};

}  // namespace kestrel::platter
