/*
 * Lets the user order a torrent's files by priority: files not prioritised sit in the left list,
 * prioritised ones in the right. On first show Initialise repairs order_ into a working
 * permutation and deals the first prioritizedCount_ files to the right list; arrow buttons and
 * double clicks move selected rows to the end of the other list. accept writes the right list then
 * the left into order_, stores the right list's length as prioritizedCount_ and reads the check
 * box into enabled_. The lists are filled only once, on the first show or accept.
 */
#include "ui/PriorityDlg.h"

#include <QCheckBox>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <memory>

#include "core/Format.h"
#include "ui/DialogUnits.h"

namespace zelvora {

namespace {

// The dialog's size in template units; DialogUnits scales this and every control's rectangle by
// the font.
constexpr int kTemplateWidth = 466;
constexpr int kTemplateHeight = 226;

// A text control gets at least the room its text needs: the desktop's font may be wider than
// the one the template was drawn for, and the template leaves space to the right of each.
void PlaceText(QWidget& control, const QRect& geometry) {
    QRect room = geometry;
    // A control given 220 pixels whose text needs 250 gets 250; one needing 180 keeps 220.
    room.setWidth(std::max(geometry.width(), control.sizeHint().width()));
    control.setGeometry(room);
}

}  // namespace

PriorityDlg::PriorityDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("PriorityDlg"));
    setWindowTitle(QStringLiteral("Prioridades"));
    setModal(true);
    BuildControls();
}

PriorityDlg::~PriorityDlg() = default;

void PriorityDlg::BuildControls() {
    const DialogUnits units(font());
    setFixedSize(units.ToSize(kTemplateWidth, kTemplateHeight));

    // Created in the template's order, which is also the order the Tab key follows.
    enableBox_ = new QCheckBox(QStringLiteral("&Habilitar prioridades en este torrent"), this);
    enableBox_->setObjectName(QStringLiteral("enablePriorities"));
    PlaceText(*enableBox_, units.ToRect(6, 6, 145, 10));

    okButton_ = new QPushButton(QStringLiteral("&Aceptar"), this);
    okButton_->setObjectName(QStringLiteral("okButton"));
    okButton_->setGeometry(units.ToRect(408, 6, 50, 14));
    okButton_->setDefault(true);
    connect(okButton_, &QPushButton::clicked, this, &PriorityDlg::accept);

    cancelButton_ = new QPushButton(QStringLiteral("&Cancelar"), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    cancelButton_->setGeometry(units.ToRect(408, 24, 50, 14));
    connect(cancelButton_, &QPushButton::clicked, this, &PriorityDlg::reject);

    rightButton_ = new QPushButton(QStringLiteral("->"), this);
    rightButton_->setObjectName(QStringLiteral("moveRight"));
    rightButton_->setGeometry(units.ToRect(180, 54, 48, 14));
    connect(rightButton_, &QPushButton::clicked, this, &PriorityDlg::MoveRight);

    leftButton_ = new QPushButton(QStringLiteral("<-"), this);
    leftButton_->setObjectName(QStringLiteral("moveLeft"));
    leftButton_->setGeometry(units.ToRect(180, 72, 48, 14));
    connect(leftButton_, &QPushButton::clicked, this, &PriorityDlg::MoveLeft);

    auto* filesLabel = new QLabel(QStringLiteral("Archivos:"), this);
    PlaceText(*filesLabel, units.ToRect(6, 24, 31, 8));
    auto* prioritiesLabel = new QLabel(QStringLiteral("Prioridades:"), this);
    PlaceText(*prioritiesLabel, units.ToRect(234, 24, 39, 8));

    fileList_ = MakeList(QStringLiteral("fileList"), units.ToRect(6, 36, 168, 180));
    priorityList_ = MakeList(QStringLiteral("priorityList"), units.ToRect(234, 36, 168, 180));
}

QTreeWidget* PriorityDlg::MakeList(const QString& objectName, const QRect& geometry) {
    auto* list = new QTreeWidget(this);
    list->setObjectName(objectName);
    list->setGeometry(geometry);
    list->setColumnCount(2);
    list->setHeaderLabels({QStringLiteral("Archivo"), QStringLiteral("Tamaño")});
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSortingEnabled(false);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView* header = list->header();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    header->resizeSection(0, kNameColumnPixels);
    header->resizeSection(1, kSizeColumnPixels);
    // Double clicks anywhere in the list, also below the last item, move its selection.
    list->viewport()->installEventFilter(this);
    return list;
}

void PriorityDlg::SetFiles(std::vector<QString> names, std::vector<uint64_t> sizes) {
    names_ = std::move(names);
    sizes_ = std::move(sizes);
    // Sizes are padded with 0 or cut to the name count, so every file index below it has a size: 3
    // names and 1 size give the sizes s, 0, 0.
    sizes_.resize(names_.size(), 0);
}

void PriorityDlg::showEvent(QShowEvent* event) {
    // Filled before the base class shows the dialog, so the first paint already has the lists.
    Initialise();
    QDialog::showEvent(event);
}

void PriorityDlg::Initialise() {
    if (initialised_)
        return;
    initialised_ = true;
    enableBox_->setChecked(enabled_);
    TakeWorkingCopy();
    for (uint32_t position = 0; position < FileCount(); ++position) {
        // With order_ 2, 0, 1 and prioritizedCount_ 1, file 2 goes right and files 0 and 1 go
        // left.
        QTreeWidget& list = position < prioritizedCount_ ? *priorityList_ : *fileList_;
        AppendItem(list, workingCopy_[position]);
    }
}

// The caller's order as it was, repaired where it is not a permutation of the file indexes
// (an index out of range or given twice is dropped, a missing one goes to the end), so that
// the two lists always hold every file exactly once.
void PriorityDlg::TakeWorkingCopy() {
    const uint32_t count = FileCount();
    workingCopy_.Reset(TrackTag("DWORD"), count);
    std::vector<bool> placed(count, false);
    uint32_t next = 0;
    for (const uint32_t file : order_) {
        if (next == count)
            break;
        // For 3 files, order_ 1, 1, 5, 0 keeps 1 and 0, drops the repeat and the 5, and appends 2,
        // giving 1, 0, 2.
        if (file < count && !placed[file]) {
            placed[file] = true;
            workingCopy_[next++] = file;
        }
    }
    for (uint32_t file = 0; file < count; ++file) {
        if (!placed[file])
            workingCopy_[next++] = file;
    }
    // The split point cannot pass the file count, so the right list never asks for more files than
    // exist.
    prioritizedCount_ = std::min(prioritizedCount_, count);
}

void PriorityDlg::AppendItem(QTreeWidget& list, uint32_t file) const {
    auto* item = new QTreeWidgetItem(&list);
    item->setText(0, names_[file]);
    item->setToolTip(0, names_[file]);  // the column is narrow for a path
    item->setText(1, QString::fromStdString(FormatSize(sizes_[file])));
    // Each row carries its file index, so moves and accept read the file from the row wherever it
    // sits.
    item->setData(0, kFileIndexRole, file);
}

void PriorityDlg::MoveRight() {
    MoveSelected(*fileList_, *priorityList_);
}

void PriorityDlg::MoveLeft() {
    MoveSelected(*priorityList_, *fileList_);
}

void PriorityDlg::MoveSelected(QTreeWidget& from, QTreeWidget& to) const {
    std::vector<uint32_t> moving;
    // Indexes are gathered first and appended in their old order, so moved files keep their
    // relative order at the end of the target.
    for (int row = 0; row < from.topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = from.topLevelItem(row);
        if (item->isSelected())
            moving.push_back(item->data(0, kFileIndexRole).toUInt());
    }
    for (const uint32_t file : moving)
        AppendItem(to, file);
    // Taken from the bottom up so removing a row does not shift rows still to be checked; the
    // unique_ptr deletes each taken row.
    for (int row = from.topLevelItemCount() - 1; row >= 0; --row) {
        if (from.topLevelItem(row)->isSelected())
            const std::unique_ptr<QTreeWidgetItem> moved(from.takeTopLevelItem(row));
    }
}

void PriorityDlg::accept() {
    // Fills the lists if the dialog was never shown, so accept writes the repaired order rather
    // than nothing.
    Initialise();
    // The right list fills order_ from 0 and the left continues where it stopped: right 2, left 0
    // and 1 give 2, 0, 1 with prioritizedCount_ 1.
    WriteList(*fileList_, WriteList(*priorityList_, 0));
    prioritizedCount_ = static_cast<uint32_t>(priorityList_->topLevelItemCount());
    enabled_ = enableBox_->isChecked();
    QDialog::accept();
}

// Writes the list's file indexes from `position` on; never past the end of the caller's array.
std::size_t PriorityDlg::WriteList(const QTreeWidget& list, std::size_t position) {
    for (int row = 0; row < list.topLevelItemCount() && position < order_.size(); ++row)
        order_[position++] = list.topLevelItem(row)->data(0, kFileIndexRole).toUInt();
    return position;
}

bool PriorityDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == fileList_->viewport()) {
            MoveRight();
            // The double click is consumed, so the tree does not also handle it.
            return true;
        }
        if (watched == priorityList_->viewport()) {
            MoveLeft();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace zelvora
