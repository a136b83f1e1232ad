// The contents of the selected image (lower right pane).
#pragma once
#include <QTreeWidget>

namespace kestrel::platter {

class CPlatterDoc;

class CFileView : public QTreeWidget {
  Q_OBJECT
 public:
  CFileView(CPlatterDoc* doc, QWidget* parent = nullptr);
  ~CFileView() override;

 private:
  CPlatterDoc* m_pDoc;
};

}  // namespace kestrel::platter
