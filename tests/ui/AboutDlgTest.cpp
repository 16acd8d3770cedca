/*
 * Checks that the about dialog's memory line shows the total that AllocationRegistry records, both
 * when the dialog opens and while it stays open, and checks the MemoryTextFor formatting. The
 * fixture refuses to run unless the registry starts at zero, because every expected number counts
 * only objects made in the test.
 */
#include <gtest/gtest.h>

#include <QLabel>

#include "core/AllocationRegistry.h"
#include "core/Tracked.h"
#include "ui/AboutDlg.h"
#include "ui/DataGraph.h"
#include "ui/UiTestSupport.h"

namespace zelvora {
namespace {

class AboutDlgTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::EnsureApp();
        ASSERT_EQ(AllocationRegistry::Instance().TotalBytes(), 0)
            << "these tests need a registry with nothing else recorded";
    }

    static QString ShownMemoryText(const AboutDlg& dialog) {
        // Finds the label by object name; gives an empty string when the dialog has no such child.
        const auto* label = dialog.findChild<QLabel*>(QStringLiteral("memoryText"));
        return label == nullptr ? QString() : label->text();
    }
};

// Right after start-up only the bandwidth graph's samples are recorded: 200 values of 4 bytes.
TEST_F(AboutDlgTest, ShowsTheRecordedTotalWhenOpened) {
    DataGraph graph;
    AboutDlg dialog;
    EXPECT_EQ(ShownMemoryText(dialog), QStringLiteral("Uso de memoria: 800 Bytes (800 Bytes)"));
    EXPECT_EQ(dialog.MemoryText(), ShownMemoryText(dialog));
    dialog.show();
    test::SavePicture(test::Snapshot(dialog), QStringLiteral("aboutdlg"));
}

TEST_F(AboutDlgTest, MemoryLineFollowsTheRegistryWhileOpen) {
    DataGraph graph;
    AboutDlg dialog;
    dialog.show();
    TrackedArray<char> buffer(TrackTag("char"), 3000);
    // 3000 one-byte chars plus the graph's 800 bytes make 3800, and 3800 / 1024 = 3.71 KB.
    const QString expected = QStringLiteral("Uso de memoria: 3.71 KB (3800 Bytes)");
    // Waits up to three refresh periods for the dialog's timer to pick up the new total.
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return ShownMemoryText(dialog) == expected; },
                                         3 * AboutDlg::kMemoryRefreshMs))
        << ShownMemoryText(dialog).toStdString();
}

TEST(AboutDlgTextTest, MemoryTextForTotals) {
    struct Case {
        int32_t total;
        const char* text;
    };
    // 1023 still shows in bytes, 1536 = 1.5 * 1024 shows as 1.50 KB, and 1073741824 = 1024^3 shows
    // as exactly 1.00 GB.
    const Case cases[] = {
        {0, "Uso de memoria: 0 Bytes (0 Bytes)"},
        {1023, "Uso de memoria: 1023 Bytes (1023 Bytes)"},
        {1536, "Uso de memoria: 1.50 KB (1536 Bytes)"},
        {1073741824, "Uso de memoria: 1.00 GB (1073741824 Bytes)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AboutDlg::MemoryTextFor(c.total).toStdString(), c.text);
    }
}

}  // namespace
}  // namespace zelvora
