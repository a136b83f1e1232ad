// The image list (upper right pane): one row per library image with its label, path, mount
// state, size and date. A click opens the image in the contents pane.
#pragma once
#include <QTreeWidget>
#include <string>
#include <vector>

#include "common/wintime.h"

namespace kestrel::platter {

class CPlatterDoc;

class CPlatterView : public QTreeWidget {
  Q_OBJECT
 public:
  enum Column { kLabel, kPath, kUse, kSize, kDate };
  static constexpr const char* kMountedText = "사용";
  static constexpr const char* kNotMountedText = "사용 안함";

  CPlatterView(CPlatterDoc* doc, QWidget* parent = nullptr);
  ~CPlatterView() override;

  // `size` is the file's full length; `lastWrite` is UTC and shown as local time.
  void AddRow(const std::string& label, const std::string& path, bool mounted, uint64_t size, FILETIME lastWrite);
  // Path of the first selected row; empty without a selection or when the text is no path.
  std::string GetSelectedPath() const;
  // Labels of the selected rows, in list order; false when no row is selected.
  bool CollectSelectedLabels(std::vector<std::string>& labels) const;
  // Paths of the selected rows, in list order.
  std::vector<std::string> SelectedPaths() const;
  // Paths of every row, in list order.
  std::vector<std::string> CollectPaths() const;
  void RemoveSelectedRows();
  // Column 2 of the row that shows this image.
  void SetMountedText(const std::string& path, bool mounted);
  int RowCount() const { return topLevelItemCount(); }
  QString CellText(int row, int column) const;

 private:
  void OnClick();

  CPlatterDoc* m_pDoc;
};

}  // namespace kestrel::platter
