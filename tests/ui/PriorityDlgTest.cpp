/*
 * Tests the priority dialog end to end. SetFiles gives names and sizes by file index, SetOrder
 * gives the order vector, SetPrioritizedCount says how many leading entries start in the
 * right-hand PriorityList, and show fills both lists. The buttons, double clicks, MoveRight and
 * MoveLeft move the selected items to the end of the other list. accept writes the right list and
 * then the left list back into the vector given to SetOrder, and stores the count and check box.
 * Cancel leaves all three as they were given.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <vector>

#include "core/AllocationRegistry.h"
#include "core/Format.h"
#include "ui/PriorityDlg.h"
#include "ui/UiTestSupport.h"

namespace zelvora {
namespace {

using Files = std::vector<uint32_t>;

// A dialog over `count` files named "f0", "f1", ... of 1000 × (index + 1) bytes, shown (which
// fills the lists) with the given order, prioritised count and check box.
class PriorityDlgTest : public ::testing::Test {
  protected:
    // Names and sizes are indexed by file, not by position in the order, so file 2 is always "f2"
    // of 3000 bytes. The order is kept in order_ and handed to SetOrder, so the Ok tests can read
    // what accept wrote into it.
    void Open(Files order, uint32_t prioritized, bool enabled = false) {
        order_ = std::move(order);
        std::vector<QString> names;
        std::vector<uint64_t> sizes;
        for (uint32_t file = 0; file < order_.size(); ++file) {
            names.push_back(QStringLiteral("f%1").arg(file));
            sizes.push_back(1000ULL * (file + 1));
        }
        dialog_.SetFiles(std::move(names), std::move(sizes));
        dialog_.SetOrder(order_);
        dialog_.SetPrioritizedCount(prioritized);
        dialog_.SetPrioritiesEnabled(enabled);
        dialog_.show();
    }

    // Reads each row's file index from kFileIndexRole in column 0, so lists are compared by file
    // index and not by the text shown.
    static Files Contents(const QTreeWidget& list) {
        Files files;
        for (int row = 0; row < list.topLevelItemCount(); ++row)
            files.push_back(list.topLevelItem(row)->data(0, PriorityDlg::kFileIndexRole).toUInt());
        return files;
    }
    Files Left() const { return Contents(*dialog_.FileList()); }
    Files Right() const { return Contents(*dialog_.PriorityList()); }

    // Selects rows by file index, so the order of `files` has no effect: {6, 2, 4} selects the
    // same rows as {2, 4, 6}.
    static void Select(QTreeWidget& list, const Files& files) {
        list.clearSelection();
        for (int row = 0; row < list.topLevelItemCount(); ++row) {
            QTreeWidgetItem* item = list.topLevelItem(row);
            const uint32_t file = item->data(0, PriorityDlg::kFileIndexRole).toUInt();
            item->setSelected(std::find(files.begin(), files.end(), file) != files.end());
        }
    }

    // The event goes to the viewport because item views take mouse input there. `where` is in
    // viewport coordinates, and the global position is mapped from it.
    static void DoubleClick(QTreeWidget& list, QPoint where) {
        QMouseEvent click(QEvent::MouseButtonDblClick, where, list.viewport()->mapToGlobal(where),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &click);
    }

    // The application object comes before any widget.
    QApplication& app_ = test::EnsureApp();
    // Declared before dialog_, so it is destroyed after the dialog that was given it through
    // SetOrder.
    Files order_;
    PriorityDlg dialog_;
};

// Checks the Spanish texts, that Ok is the default button, the two equal list headers (150 and 75
// wide, not clickable, extended selection), and the left-to-right order: file list, arrow buttons,
// priority list, then Ok.
TEST_F(PriorityDlgTest, LayoutTextsAndColumns) {
    Open({0, 1}, 0);
    EXPECT_EQ(dialog_.windowTitle(), "Prioridades");
    EXPECT_EQ(dialog_.EnableBox()->text(), "&Habilitar prioridades en este torrent");
    EXPECT_EQ(dialog_.RightButton()->text(), "->");
    EXPECT_EQ(dialog_.LeftButton()->text(), "<-");
    const auto* ok = dialog_.findChild<QPushButton*>(QStringLiteral("okButton"));
    const auto* cancel = dialog_.findChild<QPushButton*>(QStringLiteral("cancelButton"));
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(ok->text(), "&Aceptar");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(cancel->text(), "&Cancelar");
    for (const QTreeWidget* list : {dialog_.FileList(), dialog_.PriorityList()}) {
        EXPECT_EQ(list->headerItem()->text(0), "Archivo");
        EXPECT_EQ(list->headerItem()->text(1), "Tamaño");
        EXPECT_EQ(list->header()->sectionSize(0), 150);
        EXPECT_EQ(list->header()->sectionSize(1), 75);
        EXPECT_FALSE(list->header()->sectionsClickable());
        EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    }
    // Side by side with the buttons between them, nothing overlapping.
    EXPECT_LT(dialog_.FileList()->geometry().right(), dialog_.RightButton()->geometry().left());
    EXPECT_LT(dialog_.RightButton()->geometry().right(), dialog_.PriorityList()->geometry().left());
    EXPECT_LT(dialog_.PriorityList()->geometry().right(), ok->geometry().left());
    EXPECT_LT(dialog_.RightButton()->geometry().bottom(), dialog_.LeftButton()->geometry().top());
    test::SavePicture(test::Snapshot(dialog_), QStringLiteral("priority-empty"));
}

// The first `prioritized` order entries go right and the rest go left, keeping their order. A
// count past the end puts every file right. With {1, 1, 9, 0} and count 1, the first 1 goes right,
// the second 1 and the 9 (only four files) are dropped, 0 goes left, and files 2 and 3 are added
// to the left after it.
TEST_F(PriorityDlgTest, FilesStartInTheirListsInTheGivenOrder) {
    struct Case {
        const char* what;
        Files order;
        uint32_t prioritized;
        Files left;
        Files right;
    };
    const Case cases[] = {
        {"nothing prioritised", {2, 0, 3, 1}, 0, {2, 0, 3, 1}, {}},
        {"everything prioritised", {3, 1, 0, 2}, 4, {}, {3, 1, 0, 2}},
        {"two prioritised", {3, 1, 0, 2}, 2, {0, 2}, {3, 1}},
        {"a count beyond the files", {1, 0}, 7, {}, {1, 0}},
        {"an index twice and one out of range", {1, 1, 9, 0}, 1, {0, 2, 3}, {1}},
    };
    for (const Case& c : cases) {
        // Each case builds its own dialog with placeholder names and sizes of 1. The local `order`
        // outlives it within the iteration.
        PriorityDlg dialog;
        std::vector<QString> names(c.order.size(), QStringLiteral("x"));
        Files order = c.order;
        dialog.SetFiles(names, std::vector<uint64_t>(c.order.size(), 1));
        dialog.SetOrder(order);
        dialog.SetPrioritizedCount(c.prioritized);
        dialog.show();
        EXPECT_EQ(Contents(*dialog.FileList()), c.left) << c.what;
        EXPECT_EQ(Contents(*dialog.PriorityList()), c.right) << c.what;
    }
}

// With order {1, 0} and count 1, file 1 is the only row on the right and file 0 the only row on
// the left. Column 1 must match FormatSize of the byte size.
TEST_F(PriorityDlgTest, ItemsShowNameAndFormattedSize) {
    PriorityDlg dialog;
    Files order = {1, 0};
    dialog.SetFiles({QStringLiteral("Película/Parte_1.mkv"), QStringLiteral("léeme.txt")},
                    {5ULL << 30, 1536});
    dialog.SetOrder(order);
    dialog.SetPrioritizedCount(1);
    dialog.show();
    const QTreeWidgetItem* right = dialog.PriorityList()->topLevelItem(0);
    const QTreeWidgetItem* left = dialog.FileList()->topLevelItem(0);
    EXPECT_EQ(right->text(0), "léeme.txt");
    EXPECT_EQ(right->text(1), QString::fromStdString(FormatSize(1536)));
    EXPECT_EQ(left->text(0), "Película/Parte_1.mkv");
    EXPECT_EQ(left->text(1), QString::fromStdString(FormatSize(5ULL << 30)));  // beyond 32 bits
}

// No files are set here, so only the check box is under test.
TEST_F(PriorityDlgTest, CheckBoxStartsFromTheInput) {
    for (const bool enabled : {false, true}) {
        PriorityDlg dialog;
        dialog.SetPrioritiesEnabled(enabled);
        dialog.show();
        EXPECT_EQ(dialog.EnableBox()->isChecked(), enabled);
    }
}

// File 0 starts on the right. The selected files leave in list order, 2, 4, 6, and follow 0.
// Moving 0 and 4 back then appends them after 1, 3 and 5.
TEST_F(PriorityDlgTest, SelectedFilesMoveToTheEndOfTheOtherListInTheirOrder) {
    Open({0, 1, 2, 3, 4, 5, 6}, 1);
    // Three that are not next to each other, selected bottom first.
    Select(*dialog_.FileList(), {6, 2, 4});
    dialog_.RightButton()->click();
    EXPECT_EQ(Right(), Files({0, 2, 4, 6}));
    EXPECT_EQ(Left(), Files({1, 3, 5}));

    // Nothing selected: nothing moves, either way.
    dialog_.FileList()->clearSelection();
    dialog_.PriorityList()->clearSelection();
    dialog_.RightButton()->click();
    dialog_.LeftButton()->click();
    EXPECT_EQ(Right(), Files({0, 2, 4, 6}));
    EXPECT_EQ(Left(), Files({1, 3, 5}));

    Select(*dialog_.PriorityList(), {0, 4});
    dialog_.LeftButton()->click();
    EXPECT_EQ(Right(), Files({2, 6}));
    EXPECT_EQ(Left(), Files({1, 3, 5, 0, 4}));
}

// Four files, none prioritised, so every file starts on the left.
TEST_F(PriorityDlgTest, DoubleClicksMoveTheSelection) {
    Open({0, 1, 2, 3}, 0);
    QTreeWidget& left = *dialog_.FileList();
    QTreeWidget& right = *dialog_.PriorityList();

    Select(left, {2});
    DoubleClick(left, left.visualItemRect(left.topLevelItem(2)).center());
    EXPECT_EQ(Right(), Files({2}));
    EXPECT_EQ(Left(), Files({0, 1, 3}));

    // Below the last item: the list's selection moves all the same.
    Select(left, {0, 3});
    // This point lies under the fourth row, so no item is hit, yet the selected files 0 and 3
    // still move.
    DoubleClick(left, QPoint(10, left.viewport()->height() - 5));
    EXPECT_EQ(Right(), Files({2, 0, 3}));
    EXPECT_EQ(Left(), Files({1}));

    Select(right, {0});
    // Right is {2, 0, 3}, so row 1 is file 0, the selected one.
    DoubleClick(right, right.visualItemRect(right.topLevelItem(1)).center());
    EXPECT_EQ(Right(), Files({2, 3}));
    EXPECT_EQ(Left(), Files({1, 0}));

    // Nothing selected: nothing moves.
    right.clearSelection();
    DoubleClick(right, QPoint(10, right.viewport()->height() - 5));
    EXPECT_EQ(Right(), Files({2, 3}));
}

// Count 1 puts 3 on the right and 0, 1, 2 on the left. Moving 2 and 0 gives right {3, 0, 2} and
// left {1}, so accept writes {3, 0, 2, 1} with a count of 3.
TEST_F(PriorityDlgTest, OkWritesRightListThenLeftListAndTheCheckBox) {
    Open({3, 0, 1, 2}, 1);
    Select(*dialog_.FileList(), {2, 0});
    dialog_.MoveRight();
    dialog_.EnableBox()->setChecked(true);
    dialog_.accept();
    EXPECT_EQ(dialog_.result(), QDialog::Accepted);
    EXPECT_EQ(order_, Files({3, 0, 2, 1}));
    EXPECT_EQ(dialog_.PrioritizedCount(), 3U);
    EXPECT_TRUE(dialog_.PrioritiesEnabled());
}

// An untouched dialog writes back exactly its input: same order, count 2, box still checked.
TEST_F(PriorityDlgTest, OkWithoutChangesWritesTheSameOrder) {
    Open({2, 0, 3, 1}, 2, true);
    dialog_.accept();
    EXPECT_EQ(order_, Files({2, 0, 3, 1}));
    EXPECT_EQ(dialog_.PrioritizedCount(), 2U);
    EXPECT_TRUE(dialog_.PrioritiesEnabled());
}

// Moved right and back left, a file ends at the bottom: the order changes although nothing is
// prioritised.
TEST_F(PriorityDlgTest, RightAndBackLeftEndsAtTheBottom) {
    // {0, 1, 2} with file 0 moved right and back gives left {1, 2, 0}, which accept writes as the
    // whole order.
    Open({0, 1, 2}, 0);
    Select(*dialog_.FileList(), {0});
    dialog_.MoveRight();
    Select(*dialog_.PriorityList(), {0});
    dialog_.MoveLeft();
    dialog_.accept();
    EXPECT_EQ(order_, Files({1, 2, 0}));
    EXPECT_EQ(dialog_.PrioritizedCount(), 0U);
}

// The moves and the checked box are thrown away. The getters still report the count and flag that
// were set.
TEST_F(PriorityDlgTest, CancelWritesNothing) {
    Open({0, 1, 2, 3}, 1);
    Select(*dialog_.FileList(), {1, 2, 3});
    dialog_.MoveRight();
    dialog_.EnableBox()->setChecked(true);
    dialog_.findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    EXPECT_EQ(dialog_.result(), QDialog::Rejected);
    EXPECT_EQ(order_, Files({0, 1, 2, 3}));
    EXPECT_EQ(dialog_.PrioritizedCount(), 1U);
    EXPECT_FALSE(dialog_.PrioritiesEnabled());
}

TEST_F(PriorityDlgTest, WorkingCopyIsRecordedWhileTheDialogLives) {
    // Keeps only registry entries of type "DWORD" whose location mentions PriorityDlg.
    const auto dwordRecords = [] {
        std::vector<AllocationRecord> found;
        for (const AllocationRecord& record : AllocationRegistry::Instance().Snapshot()) {
            if (record.typeName == "DWORD" && record.where.find("PriorityDlg") != std::string::npos)
                found.push_back(record);
        }
        return found;
    };
    {
        PriorityDlg dialog;
        // A new dialog has no such entry yet.
        EXPECT_TRUE(dwordRecords().empty());
        Files order = {0, 1, 2, 3, 4};
        dialog.SetFiles(std::vector<QString>(5, QStringLiteral("x")), std::vector<uint64_t>(5, 1));
        dialog.SetOrder(order);
        dialog.show();
        const auto records = dwordRecords();
        // After five files are set and shown there is exactly one entry: 5 elements in 20 bytes, 4
        // bytes each.
        ASSERT_EQ(records.size(), 1U);
        EXPECT_EQ(records.front().count, 5);
        EXPECT_EQ(records.front().bytes, 20);
    }
    // Leaving the block destroys the dialog, and its entry must be gone too.
    EXPECT_TRUE(dwordRecords().empty());
}

// Order {2, 0, 1, 3, 4, 5} with count 2 puts files 2 and 0 on the right. Selecting left row 1
// highlights file 3 in the saved picture.
TEST_F(PriorityDlgTest, Picture) {
    PriorityDlg dialog;
    Files order = {2, 0, 1, 3, 4, 5};
    dialog.SetFiles({QStringLiteral("Viaje a la Patagonia/01 - Llegada a Ushuaia.mkv"),
                     QStringLiteral("Viaje a la Patagonia/02 - Canal Beagle.mkv"),
                     QStringLiteral("Viaje a la Patagonia/léeme.txt"),
                     QStringLiteral("Viaje a la Patagonia/03 - Perito Moreno.mkv"),
                     QStringLiteral("Viaje a la Patagonia/Fotos/portada.jpg"),
                     QStringLiteral("Viaje a la Patagonia/subtítulos.srt")},
                    {734003200, 698351616, 2048, 1288490188, 482304, 61440});
    dialog.SetOrder(order);
    dialog.SetPrioritizedCount(2);
    dialog.SetPrioritiesEnabled(true);
    dialog.show();
    dialog.FileList()->topLevelItem(1)->setSelected(true);
    test::SavePicture(test::Snapshot(dialog), QStringLiteral("priority-dialog"));
    // The texts are not cut.
    EXPECT_GE(dialog.EnableBox()->width(), dialog.EnableBox()->sizeHint().width());
    // A widget narrower than its size hint would cut its text, so each label and the check box
    // must be at least that wide.
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
}

}  // namespace
}  // namespace zelvora
