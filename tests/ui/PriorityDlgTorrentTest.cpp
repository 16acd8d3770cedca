/*
 * Tests the file-priority dialog against a real three-file torrent opened through the main window.
 * SetUp writes a multi-file torrent, opens it, and keeps the single status window and its torrent.
 * EditPriorities runs the window's command while a 10 ms timer looks for the modal PriorityDlg and
 * passes it once to a callback, which must close it. The tests then check what the torrent holds
 * after the dialog is accepted or rejected.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTimer>
#include <QTreeWidget>
#include <functional>

#include "core/Format.h"
#include "engine/Torrent.h"
#include "ui/CalbrexWnd.h"
#include "ui/MainWindowTestSupport.h"
#include "ui/PriorityDlg.h"
#include "ui/TorrentWindow.h"

namespace zelvora {
namespace {

// The files below are whole multiples of this piece length, so their pieces never share a
// boundary: uno.bin covers pieces 0 to 1, dos.bin piece 2 and tres.bin pieces 3 to 5.
constexpr int64_t kPiece = 16384;

// A status window's "Prioridad de archivos..." on a loaded three-file torrent, with the dialog
// answered by `answer` as soon as it is up.
class PriorityDlgTorrentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::vector<test::MetainfoFile> files = {
            {{"uno.bin"}, test::MetainfoWriter::PatternData(2 * kPiece, 1), std::nullopt},
            {{"dos.bin"}, test::MetainfoWriter::PatternData(kPiece, 2), std::nullopt},
            {{"tres.bin"}, test::MetainfoWriter::PatternData(3 * kPiece, 3), std::nullopt},
        };
        const std::string path = settings_.Files().WriteFile(
            "album.torrent", test::MetainfoWriter::MultiFile("album", files, kPiece));
        // A fatal assertion in SetUp skips the test body, so the tests can rely on status_ and
        // torrent_ being set.
        ASSERT_TRUE(window_.OpenTorrent(QString::fromStdString(path), false, false));
        // The fixture opened only this torrent, so the front status window must be the one for it.
        ASSERT_EQ(window_.StatusWindows().size(), 1U);
        status_ = window_.StatusWindows().front();
        torrent_ = status_->GetTorrent();
        ASSERT_NE(torrent_, nullptr);
        ASSERT_TRUE(torrent_->IsMultiFile());
    }

    // Runs the command; `answer` gets the dialog once it is modal and must close it.
    bool EditPriorities(const std::function<void(PriorityDlg&)>& answer) {
        // The flag stops a second tick from running `answer` again while the dialog is still
        // modal. It is also returned, so a command that never showed the dialog makes the caller's
        // ASSERT fail.
        bool answered = false;
        // The timer lives on this stack frame and ticks inside the dialog's own modal loop, which
        // runs while EditPriorities below is blocked.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Before the dialog is up, or while another modal widget is active, the cast gives
            // null and the tick does nothing.
            auto* dialog = qobject_cast<PriorityDlg*>(QApplication::activeModalWidget());
            if (dialog == nullptr || answered)
                return;
            answered = true;
            answer(*dialog);
        });
        poll.start(10);
        // This blocks until `answer` accepts or rejects the dialog.
        status_->EditPriorities();
        return answered;
    }

    static void SelectRow(QTreeWidget& list, int row) {
        // The selection is cleared first so that MoveRight moves only this one row, whatever the
        // list had selected before.
        list.clearSelection();
        list.topLevelItem(row)->setSelected(true);
    }

    // Members are built in declaration order, so the application object exists before the settings
    // and any widget.
    QApplication& app_ = test::EnsureApp();
    test::QuietSettings settings_;
    CalbrexWnd window_;
    TorrentWindow* status_ = nullptr;
    Torrent* torrent_ = nullptr;
};

TEST_F(PriorityDlgTorrentTest, OkGivesTheTorrentTheNewOrderCountAndFlag) {
    // Starting point: the files in their natural order with priorities switched off.
    ASSERT_EQ(torrent_->GetFileOrder(), std::vector<uint32_t>({0, 1, 2}));
    ASSERT_FALSE(torrent_->PrioritiesEnabled());
    QStringList shownNames;
    QStringList shownSizes;
    ASSERT_TRUE(EditPriorities([&](PriorityDlg& dialog) {
        QTreeWidget& left = *dialog.FileList();
        for (int row = 0; row < left.topLevelItemCount(); ++row) {
            shownNames << left.topLevelItem(row)->text(0);
            shownSizes << left.topLevelItem(row)->text(1);
        }
        EXPECT_FALSE(dialog.EnableBox()->isChecked());
        // The name check below proves that the left list shows the files in torrent order, so row
        // 2 is tres.bin.
        SelectRow(left, 2);
        dialog.MoveRight();
        dialog.EnableBox()->setChecked(true);
        dialog.accept();
    }));
    QStringList expectedNames;
    QStringList expectedSizes;
    for (const TorrentFile& file : torrent_->GetFiles()) {
        expectedNames << QString::fromStdString(file.path);
        expectedSizes << QString::fromStdString(FormatSize(file.length));
    }
    EXPECT_EQ(shownNames, expectedNames);
    EXPECT_EQ(shownSizes, expectedSizes);

    // The one moved file goes first and the rest keep their relative order. This gives {2, 0, 1}
    // with a prioritised count of 1.
    EXPECT_EQ(torrent_->GetFileOrder(), std::vector<uint32_t>({2, 0, 1}));
    EXPECT_EQ(torrent_->GetPrioritizedFileCount(), 1U);
    EXPECT_TRUE(torrent_->PrioritiesEnabled());
    // The ranks follow the new order: the pieces of "tres.bin" (3 to 5) come first.
    EXPECT_EQ(torrent_->Pieces().GetFileRank(3), 0U);
    EXPECT_EQ(torrent_->Pieces().GetFileRank(5), 0U);
    // uno.bin's pieces 0 to 1 take rank 1, and dos.bin's piece 2 takes rank 2.
    EXPECT_EQ(torrent_->Pieces().GetFileRank(0), 1U);
    EXPECT_EQ(torrent_->Pieces().GetFileRank(2), 2U);

    // The next time the dialog starts from what the torrent took.
    ASSERT_TRUE(EditPriorities([&](PriorityDlg& dialog) {
        // On reopening, tres.bin is back in the priority list and only the other two files remain
        // on the left.
        EXPECT_TRUE(dialog.EnableBox()->isChecked());
        EXPECT_EQ(dialog.PriorityList()->topLevelItemCount(), 1);
        EXPECT_EQ(dialog.FileList()->topLevelItemCount(), 2);
        dialog.reject();
    }));
}

// The same edits as in the accepted case, but rejected, must leave the order, count and flag at
// their starting values.
TEST_F(PriorityDlgTorrentTest, CancelLeavesTheTorrentAlone) {
    ASSERT_TRUE(EditPriorities([](PriorityDlg& dialog) {
        SelectRow(*dialog.FileList(), 1);
        dialog.MoveRight();
        dialog.EnableBox()->setChecked(true);
        dialog.reject();
    }));
    EXPECT_EQ(torrent_->GetFileOrder(), std::vector<uint32_t>({0, 1, 2}));
    EXPECT_EQ(torrent_->GetPrioritizedFileCount(), 0U);
    EXPECT_FALSE(torrent_->PrioritiesEnabled());
}

}  // namespace
}  // namespace zelvora
