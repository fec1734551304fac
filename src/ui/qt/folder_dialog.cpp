#include "ui/qt/folder_dialog.h"

#include <QAbstractListModel>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/app/folder_list_model.h"
#include "ui/app/metrics.h"
#include "ui/app/texts.h"
#include "ui/qt/box_layout.h"
#include "ui/qt/text.h"

namespace skimdex::qt {

// The list box's model: the dialog's private copy of the folders, read
// straight from `FolderSettings`; the only notification is a reset.
class FolderListModel : public QAbstractListModel {
 public:
  FolderListModel(const FolderSettings& settings, QObject* parent) : QAbstractListModel(parent), settings_(settings) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : settings_.count();
  }
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override {
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    return toQ(settings_.item(index.row()));
  }
  void reset() {
    beginResetModel();
    endResetModel();
  }

 private:
  const FolderSettings& settings_;
};

namespace {



QLabel* plainLabel(std::string_view text, QWidget* parent) {
  auto* label = new QLabel(toQ(text), parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

FolderPicker realFolderPicker() {
  return [](QWidget* owner) {
    return fromQ(QFileDialog::getExistingDirectory(owner, toQ(texts::kPickFolder), QString(),
                                                   QFileDialog::ShowDirsOnly));
  };
}

FolderDialog::FolderDialog(FolderSettings& settings, FolderPicker picker, QWidget* owner)
    : QDialog(owner), settings_(settings), picker_(std::move(picker)) {
  setWindowTitle(toQ(texts::kSettingsTitle));
  setMinimumSize(metrics::kDialogMinimum.width, metrics::kDialogMinimum.height);
  setSizeGripEnabled(true);

  auto* layout = box<QVBoxLayout>(this);
  layout->addWidget(plainLabel(texts::kSettingsIntro, this));

  model_ = new FolderListModel(settings_, this);
  list_ = new QListView(this);
  list_->setObjectName("folderList");
  list_->setModel(model_);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list_->setUniformItemSizes(true);
  layout->addWidget(list_, 1);

  auto* row = new QWidget(this);
  auto* rowLayout = box<QHBoxLayout>(row);
  auto button = [&](std::string_view text, const char* name, void (FolderDialog::*handler)()) {
    auto* b = new QPushButton(toQ(text), row);
    b->setObjectName(name);
    // Enter must not stand for any button, not even the focused one.
    b->setAutoDefault(false);
    b->setDefault(false);
    connect(b, &QPushButton::clicked, this, handler);
    return b;
  };
  rowLayout->addWidget(button(texts::kAddFolder, "addFolderButton", &FolderDialog::addPicked));
  rowLayout->addWidget(button(kAddRootFolder, "addRootButton", &FolderDialog::addRoot));
  rowLayout->addWidget(button(texts::kRemoveSelected, "removeButton", &FolderDialog::removeSelected));
  rowLayout->addStretch(1);
  rowLayout->addWidget(button(texts::kOk, "okButton", &FolderDialog::confirm));
  rowLayout->addWidget(button(texts::kCancel, "cancelButton", &FolderDialog::reject));
  layout->addWidget(row);

  layout->addWidget(plainLabel(kRootFolderHint, this));
}

FolderDialog::~FolderDialog() = default;

void FolderDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void FolderDialog::addPicked() {
  if (!picker_) return;
  refreshList(settings_.add(picker_(this)));
}

void FolderDialog::addRoot() { refreshList(settings_.addDriveRoot()); }

void FolderDialog::removeSelected() {
  const QModelIndexList selected = list_->selectionModel()->selectedIndexes();
  refreshList(settings_.removeAt(selected.isEmpty() ? -1 : selected.front().row()));
}

void FolderDialog::confirm() {
  settings_.confirm();
  accept();
}

void FolderDialog::refreshList(bool changed) {
  if (changed) model_->reset();
}

}  // namespace skimdex::qt
