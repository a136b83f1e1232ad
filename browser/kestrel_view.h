// The archive list of the main window: the rows of the folder shown, in seven columns, with
// icons and type names from the desktop's MIME database. A click on a folder row or ".."
// navigates; the selected rows go to the document for extraction.
#pragma once
#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QTreeView>
#include <string>
#include <vector>

#include "common/archive_entry.h"

class CKestrelDoc;

class CArchiveListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Kind { kFile, kFolder, kParent };
  struct Row {
    QString name, date, description;
    uint64_t packed = 0, size = 0;
    int ratio = 0;
    Kind kind = kFile;
  };
  using QAbstractTableModel::QAbstractTableModel;

  void SetRows(std::vector<Row> rows);
  const std::vector<Row>& Rows() const { return m_rows; }
  QString CellText(int row, int column) const;
  static Row RowFromItem(const ArchiveListItem& item);

  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 7; }
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QString TypeNameOf(const QString& name) const;
  QIcon IconOf(const QString& name) const;
  std::vector<Row> m_rows;
  // Looked up per extension: large archives repeat a handful of them.
  mutable QHash<QString, QString> m_typeNames;
  mutable QHash<QString, QIcon> m_icons;
};

class CKestrelView : public QTreeView {
  Q_OBJECT
 public:
  CKestrelView(CKestrelDoc* doc, QWidget* parent = nullptr);

  // Takes the document's rows (call while no listing changes them).
  void RefreshList();
  void FillList(const std::vector<ArchiveListItem>& items);
  // Empties the document's selection and fills it with the selected rows' names; 1 when any.
  int CopySelectionToDoc();
  std::vector<std::string> SelectedRowNames() const;
  bool FindRow(const QString& name) const;
  int RowCount() const { return m_model.rowCount(); }
  QString CellText(int row, int column) const { return m_model.CellText(row, column); }
  // A click on a row: folders navigate.
  void OnClickList(const QModelIndex& index);
  // Widens the columns to their texts in this font, never below the designed widths.
  void FitColumns();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  CKestrelDoc* m_pDoc;
  CArchiveListModel m_model;
  // Fills of the list so far, and at the last press: the second click of a double-click on a
  // folder row lands on rows its first click already replaced.
  unsigned m_nFills = 0, m_nFillsAtPress = 0;
};
