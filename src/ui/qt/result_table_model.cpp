/*
 * Answers each view request by reading `rows_` at that moment; the icon cache, filled by `iconFor`
 * on behalf of `data`, is the only state kept between calls. `data` and `mimeData` check their
 * indexes before touching the rows, while `iconFor` relies on its caller having done so. Since the
 * rows can be swapped underneath, `reset` has to follow a swap before a view asks again.
 */
#include "ui/qt/result_table_model.h"

#include <QApplication>
#include <QMimeData>
#include <QMimeDatabase>
#include <QStyle>
#include <set>

#include "ui/app/row_actions.h"
#include "ui/app/texts.h"
#include "ui/qt/desktop_launcher.h"
#include "ui/qt/text.h"

namespace skimdex::qt {
namespace {

const QVariant kLeft = QVariant(int(Qt::AlignLeft | Qt::AlignVCenter));

}  // namespace

// `rows` is held by reference, so it must outlive the model.
ResultTableModel::ResultTableModel(const ResultModel& rows, QObject* parent)
    : QAbstractTableModel(parent), rows_(rows) {}

// A valid parent asks for the children of a cell; a table has none, hence 0 here and in
// `columnCount`.
int ResultTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_.RowCount(); }

int ResultTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ResultModel::kColumns;
}

QVariant ResultTableModel::data(const QModelIndex& index, int role) const {
  // Refuses indexes of another model and those beyond the current counts, so the row and column
  // used below are in range.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  switch (role) {
    case Qt::DisplayRole: return toQ(rows_.Value(index.row(), index.column()));
    case Qt::TextAlignmentRole: return kLeft;
    case Qt::DecorationRole: return index.column() == 0 ? QVariant(iconFor(index.row())) : QVariant();
    case kNameRunsRole: {
      if (index.column() != 0) return {};
      QVariantList runs;
      // Each run stays a nested pair: segments "re" (matched) and "port" become [["re", true],
      // ["port", false]].
      for (const NameSegment& s : rows_.nameSegments(index.row())) runs.push_back(QVariantList{toQ(s.text), s.matched});
      return runs;
    }
    default: return {};
  }
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= ResultModel::kColumns) return {};
  switch (role) {
    case Qt::DisplayRole: return toQ(texts::kResultColumns[section].title);
    case Qt::TextAlignmentRole: return kLeft;
    default: return {};
  }
}

Qt::ItemFlags ResultTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QIcon ResultTableModel::iconFor(int row) const {
  const IconKind kind = iconKind(rows_.items()[size_t(row)].E);
  // Extension keys start with a dot, so none can collide with the folder key.
  const QString key = kind.folder ? QStringLiteral("/") : "." + toQ(kind.extension);
  if (const auto found = icons_.constFind(key); found != icons_.constEnd()) return *found;
  QStyle* style = QApplication::style();
  QIcon icon;
  if (kind.folder) {
    icon = QIcon::fromTheme(QStringLiteral("folder"));
    if (icon.isNull() && style) icon = style->standardIcon(QStyle::SP_DirIcon);
  } else {
    // The name "x.EXT" stands for every file of the kind.
    const QMimeType type = QMimeDatabase().mimeTypeForFile("x" + key, QMimeDatabase::MatchExtension);
    // For key ".pdf" the name looked up is "x.pdf". The second argument is used only when the
    // theme lacks the specific icon.
    icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull() && style) icon = style->standardIcon(QStyle::SP_FileIcon);
  }
  // A null icon is stored too, so a failed lookup is not repeated for that key.
  icons_.insert(key, icon);
  return icon;
}

QStringList ResultTableModel::mimeTypes() const {
  // Keep in step with the formats `mimeData` sets; `setText` supplies text/plain.
  return {QStringLiteral("text/uri-list"), QStringLiteral("text/plain")};
}

QMimeData* ResultTableModel::mimeData(const QModelIndexList& indexes) const {
  // A selected row arrives as one index per column; the set folds these and sorts: eight indexes
  // over rows 5 and 2 become {2, 5}.
  std::set<int> rows;
  for (const QModelIndex& index : indexes) {
    if (index.isValid() && index.row() < rows_.RowCount()) rows.insert(index.row());
  }
  // With null the view starts no drag.
  if (rows.empty()) return nullptr;
  QByteArray uris;
  std::vector<std::string> paths;
  for (const int row : rows) {
    // The raw bytes are kept for the URI; going through QString would turn invalid UTF-8 into
    // U+FFFD and name a different file.
    paths.push_back(rows_.items()[size_t(row)].Path);
    // Lines end in CR LF in a URI list; the URI is ASCII whatever the bytes.
    uris += QByteArray::fromStdString(fileUri(paths.back())) + "\r\n";
  }
  auto* data = new QMimeData;
  data->setData(QStringLiteral("text/uri-list"), uris);
  data->setText(toQ(pathLines(paths, PathStyle::posix)));
  return data;
}

Qt::DropActions ResultTableModel::supportedDragActions() const {
  // Without this override Qt falls back to `supportedDropActions`, which is copy alone by default.
  return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
}

void ResultTableModel::reset() {
  // The controller has already swapped the rows; nothing reads the model
  // between its swap and this call (same thread, no event processed), so the
  // pair of notifications still brackets the change as far as views can tell.
  beginResetModel();
  endResetModel();
}

}  // namespace skimdex::qt
