/*
 * Shows the library as flat rows and answers the document's questions about the selection. The
 * cell texts are the data: paths and labels are read back from the columns, so the path text must
 * stay exactly as the record has it. The view registers itself with the document, which then adds
 * rows through AddRow; a click goes the other way, into OpenSelectedImage.
 */
#include "isotool/ui/platter_view.h"

#include <QHeaderView>

#include "isotool/core/image_library.h"
#include "isotool/ui/column_fit.h"
#include "isotool/ui/platter_art.h"
#include "isotool/ui/platter_doc.h"

namespace kestrel::platter {

CPlatterView::CPlatterView(CPlatterDoc* doc, QWidget* parent) : QTreeWidget(parent), m_pDoc(doc) {
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setIconSize(QSize(16, 16));
  setHeaderLabels({QStringLiteral(" 설명"), QStringLiteral(" 파일"), QStringLiteral("사용"), QStringLiteral("크기(MB)"),
                   QStringLiteral("날짜")});
  const int widths[] = {130, 150, 70, 90, 100};
  for (int c = 0; c < 5; ++c) setColumnWidth(c, widths[c]);
  // The date column's fixed width is set first and then fitted to this sample text.
  SYSTEMTIME widest;  // two-digit fields and an afternoon hour: the longest date text
  widest.wYear = 2000, widest.wMonth = 12, widest.wDay = 28, widest.wHour = 23, widest.wMinute = 58, widest.wSecond = 58;
  FitColumnToText(this, kDate, QString::fromStdString(ImageDateText(widest)));
  header()->setSectionsClickable(true);  // hot tracking: the header answers the mouse
  header()->setStretchLastSection(false);
  connect(this, &QTreeWidget::itemClicked, this, [this] { OnClick(); });
  // From here on the document can reach the list, so this comes after the columns are ready.
  if (m_pDoc) m_pDoc->m_pPlatterView = this;
}

CPlatterView::~CPlatterView() {
  // Clears the pointer only if it is still this view's, so a newer view that has registered keeps
  // its place.
  if (m_pDoc && m_pDoc->m_pPlatterView == this) m_pDoc->m_pPlatterView = nullptr;
}

void CPlatterView::AddRow(const std::string& label, const std::string& path, bool mounted, uint64_t size,
                          FILETIME lastWrite) {
  // Passing the list as parent appends the row at the end, which keeps rows in the order of
  // adding.
  auto* item = new QTreeWidgetItem(this);
  item->setIcon(kLabel, ImageRowIcon());
  item->setText(kLabel, QString::fromStdString(label));
  item->setText(kPath, QString::fromStdString(path));
  item->setText(kUse, QString::fromUtf8(mounted ? kMountedText : kNotMountedText));
  item->setText(kSize, QString::fromStdString(ImageSizeText(size)));
  item->setText(kDate, QString::fromStdString(ImageDateText(wintime::FileTimeToLocalSystemTime(lastWrite))));
}

QString CPlatterView::CellText(int row, int column) const {
  // A row number out of range gives a null item and so an empty text.
  QTreeWidgetItem* item = topLevelItem(row);
  return item ? item->text(column) : QString();
}

std::vector<std::string> CPlatterView::SelectedPaths() const {
  std::vector<std::string> out;
  for (int r = 0; r < topLevelItemCount(); ++r)
    if (topLevelItem(r)->isSelected()) out.push_back(topLevelItem(r)->text(kPath).toStdString());
  return out;
}

std::string CPlatterView::GetSelectedPath() const {
  auto paths = SelectedPaths();
  // Only the first selected row counts: if its text has no slash the result is empty, even when
  // later rows hold paths.
  if (paths.empty() || paths.front().find('/') == std::string::npos) return {};
  return paths.front();
}

bool CPlatterView::CollectSelectedLabels(std::vector<std::string>& labels) const {
  labels.clear();
  bool any = false;
  for (int r = 0; r < topLevelItemCount(); ++r)
    if (topLevelItem(r)->isSelected()) {
      labels.push_back(topLevelItem(r)->text(kLabel).toStdString());
      any = true;
    }
  return any;
}

std::vector<std::string> CPlatterView::CollectPaths() const {
  std::vector<std::string> out;
  for (int r = 0; r < topLevelItemCount(); ++r) out.push_back(topLevelItem(r)->text(kPath).toStdString());
  return out;
}

void CPlatterView::RemoveSelectedRows() {
  // Goes from the bottom up, since taking a row shifts the ones below it: with rows 1 and 2
  // selected, 2 goes first and 1 keeps its number.
  for (int r = topLevelItemCount() - 1; r >= 0; --r)
    if (topLevelItem(r)->isSelected()) {
      // The path is compared before the row is deleted, and the contents pane is emptied if it
      // shows this image.
      if (m_pDoc && topLevelItem(r)->text(kPath).toStdString() == m_pDoc->ShownImagePath()) m_pDoc->CloseContents();
      delete takeTopLevelItem(r);
    }
}

void CPlatterView::SetMountedText(const std::string& path, bool mounted) {
  QString p = QString::fromStdString(path);
  // Stops at the first match; a path that is not listed changes nothing.
  for (int r = 0; r < topLevelItemCount(); ++r)
    if (topLevelItem(r)->text(kPath) == p) {
      topLevelItem(r)->setText(kUse, QString::fromUtf8(mounted ? kMountedText : kNotMountedText));
      return;
    }
}

// The clicked row is not passed on. The document asks for the first selected row, which can be
// another one when several are selected.
void CPlatterView::OnClick() {
  if (m_pDoc) m_pDoc->OpenSelectedImage();
}

}  // namespace kestrel::platter
