#include "ui/qt/folder_dialog.h"

#include <QAbstractListModel>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/app/folder_list_model.h"
#include "ui/app/metrics.h"
#include "ui/app/texts.h"
#include "ui/qt/box_layout.h"
#include "ui/qt/text.h"

namespace skimdex::qt {

// A list box's model: one of the dialog's private lists (the folders or the
// rules), read straight from `FolderSettings`; the only notification is a
// reset.
class FolderListModel : public QAbstractListModel {
 public:
  FolderListModel(const FolderSettings& settings, bool rules, QObject* parent)
      : QAbstractListModel(parent), settings_(settings), rules_(rules) {}

  // The list is flat: a valid parent is itself a row and has no children, so it gets 0.
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : rules_ ? settings_.exclusionCount() : settings_.count();
  }
  // `checkIndex` tests the index against the current `rowCount`: with three rules, row 3 yields an
  // empty value and never reaches the settings.
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override {
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    return toQ(rules_ ? settings_.exclusion(index.row()) : settings_.item(index.row()));
  }
  // Call this after the settings have changed. The reset makes the attached view drop its
  // selection, so `selectedRow` gives -1 until the user picks a row again.
  void reset() {
    beginResetModel();
    endResetModel();
  }

 private:
  // Held by reference, so the settings must outlive the model, and with it the dialog that owns
  // the model.
  const FolderSettings& settings_;
  bool rules_;
};

namespace {

// Each list's rows come from the model alone; the list never edits them.
QListView* listView(QAbstractItemModel* model, const char* name, QWidget* parent) {
  auto* list = new QListView(parent);
  list->setObjectName(name);
  // Setting the model also gives the view the selection model that `selectedRow` reads.
  list->setModel(model);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list->setUniformItemSizes(true);
  return list;
}

// The selected row of a single-selection list, -1 for none.
int selectedRow(const QListView* list) {
  const QModelIndexList selected = list->selectionModel()->selectedIndexes();
  return selected.isEmpty() ? -1 : selected.front().row();
}

// Plain text format turns off Qt's rich text detection, so a text that looks like markup is shown
// literally.
QLabel* plainLabel(std::string_view text, QWidget* parent) {
  auto* label = new QLabel(toQ(text), parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

FolderPicker realFolderPicker() {
  return [](QWidget* owner) {
    // From the home folder, where the user's folders are; the working
    // folder a desktop starts programs in is nobody's choice.
    return fromQ(
        QFileDialog::getExistingDirectory(owner, toQ(texts::kPickFolder), QDir::homePath(), QFileDialog::ShowDirsOnly));
  };
}

FolderDialog::FolderDialog(FolderSettings& settings, FolderPicker picker, QWidget* owner)
    : QDialog(owner), settings_(settings), picker_(std::move(picker)) {
  setWindowTitle(toQ(texts::kSettingsTitle));
  setMinimumSize(metrics::kDialogMinimum.width, metrics::kDialogMinimum.height);
  setSizeGripEnabled(true);

  auto* layout = box<QVBoxLayout>(this);
  layout->addWidget(plainLabel(texts::kSettingsIntro, this));

  model_ = new FolderListModel(settings_, false, this);
  list_ = listView(model_, "folderList", this);
  layout->addWidget(list_, 1);

  auto button = [&](QWidget* row, std::string_view text, const char* name, void (FolderDialog::*handler)()) {
    auto* b = new QPushButton(toQ(text), row);
    b->setObjectName(name);
    // Enter must not stand for any button, not even the focused one.
    b->setAutoDefault(false);
    b->setDefault(false);
    connect(b, &QPushButton::clicked, this, handler);
    return b;
  };
  auto* row = new QWidget(this);
  auto* rowLayout = box<QHBoxLayout>(row);
  rowLayout->addWidget(button(row, texts::kAddFolder, "addFolderButton", &FolderDialog::addPicked));
  rowLayout->addWidget(button(row, kAddRootFolder, "addRootButton", &FolderDialog::addRoot));
  rowLayout->addWidget(button(row, texts::kRemoveSelected, "removeButton", &FolderDialog::removeSelected));
  rowLayout->addStretch(1);
  layout->addWidget(row);

  layout->addWidget(plainLabel(kRootFolderHint, this));

  QLabel* heading = plainLabel(texts::kSearchSection, this);
  heading->setObjectName("sectionLabel");
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  layout->addWidget(heading);

  // A matching switch: its box, then its one-line example under the box's
  // text, not the box.
  const auto matchingSwitch = [&](std::string_view text, std::string_view exampleText, const char* name, bool on,
                                  void (FolderSettings::*set)(bool)) {
    auto* check = new QCheckBox(toQ(text), this);
    check->setObjectName(name);
    check->setChecked(on);
    connect(check, &QCheckBox::toggled, this, [this, set](bool checked) { (settings_.*set)(checked); });
    layout->addWidget(check);
    QLabel* example = plainLabel(exampleText, this);
    example->setIndent(20);
    layout->addWidget(example);
  };
  matchingSwitch(texts::kPinyin, texts::kPinyinExample, "pinyinCheck", settings_.pinyin(), &FolderSettings::setPinyin);
  matchingSwitch(texts::kVariants, texts::kVariantsExample, "variantsCheck", settings_.variants(),
                 &FolderSettings::setVariants);
  matchingSwitch(texts::kFold, texts::kFoldExample, "foldCheck", settings_.fold(), &FolderSettings::setFold);

  layout->addWidget(plainLabel(texts::kExclusionsLabel, this));
  ruleModel_ = new FolderListModel(settings_, true, this);
  rules_ = listView(ruleModel_, "ruleList", this);
  rules_->setFixedHeight(72);
  layout->addWidget(rules_);

  // Flush with the lists above it: no box margin of its own.
  auto* ruleRow = new QHBoxLayout;
  ruleRow->setContentsMargins(0, 0, 0, 0);
  ruleRow->setSpacing(metrics::kSpacing);
  ruleEdit_ = new QLineEdit(this);
  ruleEdit_->setObjectName("ruleEdit");
  // The line edit passes Enter on after this, and the dialog drops it.
  connect(ruleEdit_, &QLineEdit::returnPressed, this, &FolderDialog::addRule);
  ruleRow->addWidget(ruleEdit_, 1);
  ruleRow->addWidget(button(this, texts::kAddRule, "addRuleButton", &FolderDialog::addRule));
  ruleRow->addWidget(button(this, texts::kRemoveRule, "removeRuleButton", &FolderDialog::removeRule));
  layout->addLayout(ruleRow);
  ruleError_ = plainLabel("", this);
  ruleError_->setObjectName("ruleError");
  layout->addWidget(ruleError_);

  auto* closeRow = new QWidget(this);
  auto* closeLayout = box<QHBoxLayout>(closeRow);
  closeLayout->addStretch(1);
  closeLayout->addWidget(button(closeRow, texts::kOk, "okButton", &FolderDialog::confirm));
  closeLayout->addWidget(button(closeRow, texts::kCancel, "cancelButton", &FolderDialog::reject));
  layout->addWidget(closeRow);
}

FolderDialog::~FolderDialog() = default;

void FolderDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      event->accept();
      reject();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter: event->accept(); return;
    default: QDialog::keyPressEvent(event);
  }
}

// Calling an empty `std::function` would throw, hence the test. A cancelled pick arrives as "" and
// goes through `add` like any other answer; the list reloads only if `add` reports a change.
void FolderDialog::addPicked() {
  if (!picker_) return;
  refreshList(settings_.add(picker_(this)));
}

void FolderDialog::addRoot() { refreshList(settings_.addDriveRoot()); }

void FolderDialog::removeSelected() { refreshList(settings_.removeAt(selectedRow(list_))); }

void FolderDialog::addRule() {
  // A refused rule stays in the edit to be corrected, with the reason below.
  if (Status refused = settings_.addExclusion(fromQ(ruleEdit_->text())); !refused.ok()) {
    ruleError_->setText(toQ(refused.error().text));
    return;
  }
  ruleEdit_->clear();
  ruleModel_->reset();
  ruleError_->clear();
}

// The old refusal text goes even when nothing was removed.
void FolderDialog::removeRule() {
  if (settings_.removeExclusionAt(selectedRow(rules_))) ruleModel_->reset();
  ruleError_->clear();
}

void FolderDialog::confirm() {
  settings_.confirm();
  accept();
}

// Skipping the reset when nothing changed keeps the user's selection and scroll position.
void FolderDialog::refreshList(bool changed) {
  if (changed) model_->reset();
}

}  // namespace skimdex::qt
