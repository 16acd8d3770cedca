/*
 * Tests the ProgressBar widget by rendering it to images and reading pixels. The helpers find the
 * fill's right edge along inner row 2, compare pixel columns to find the tile period, and render a
 * completely filled bar. The cases cover how wide the fill is for a position within a range,
 * including 64-bit extremes, plus tile stretching and colours, the animation's phase and
 * scrolling, a tile change that waits for a repaint, and updates from a worker thread.
 */
#include <gtest/gtest.h>

#include <QEvent>
#include <QObject>
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ui/Artwork.h"
#include "ui/ProgressBar.h"
#include "ui/UiTestSupport.h"

namespace zelvora {
namespace {

using test::ColourAt;

// The one-pixel frame is expected in this grey at the corners and along the right edge.
const QColor kFrame(192, 192, 192);
// The unfilled inner area is white, so the first white pixel on the measuring row ends the fill.
const QColor kWhite(255, 255, 255);

class ProgressBarTest : public ::testing::Test {
  protected:
    void SetUp() override { test::EnsureApp(); }

    // The second row of every tile is one darker shade from end to end, so the fill shows on
    // the image row 2 (with an inner height of 12) as an unbroken run from x = 1.
    static int MeasuredFill(const QImage& image) {
        // The scan starts inside the frame and stops before the right frame column. A full
        // 102-wide image ends at x = 101 and gives 100.
        int x = 1;
        while (x < image.width() - 1 && ColourAt(image, x, 2) != kWhite)
            ++x;
        return x - 1;
    }

    static bool SameColumn(const QImage& image, int a, int b) {
        // Only rows 1 to height-2 are compared, so the frame rows never make two columns look
        // different.
        for (int y = 1; y < image.height() - 1; ++y) {
            if (image.pixel(a, y) != image.pixel(b, y))
                return false;
        }
        return true;
    }

    static QImage FullBar(int width, int height, int tile = Artwork::kTileInitial) {
        ProgressBar bar;
        bar.resize(width, height);
        bar.SetTile(tile);
        // Position equal to range fills the whole inner width with the chosen tile.
        bar.SetRange(1);
        bar.SetPosition(1);
        return test::Snapshot(bar);
    }
};

TEST_F(ProgressBarTest, FillWidthFollowsPositionOverRange) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    struct Case {
        uint64_t position;
        uint64_t range;
        int fill;  // of an inner width of 100
    };
    // The bar is 102 wide, so the fill width equals the percentage. Fractions are cut, so 1 of 3
    // gives 33. A zero range draws nothing, and a position past the range draws a full bar. With
    // kMax / 4 and kMax, multiplying the position by the width would not fit in 64 bits, yet the
    // result must be 25 and 100.
    const Case cases[] = {
        {0, 100, 0},
        {50, 100, 50},
        {100, 100, 100},
        {1, 3, 33},
        {5, 0, 0},
        {1ULL << 40, 1ULL << 41, 50},
        {kMax - 1, kMax, 100},
        {kMax / 4, kMax, 25},
        {150, 100, 100},
    };
    for (const Case& c : cases) {
        ProgressBar bar;
        // 102 × 14 leaves an inner area of 100 × 12 inside the frame.
        bar.resize(102, 14);
        bar.SetRange(c.range);
        bar.SetPosition(c.position);
        const QImage image = test::Snapshot(bar);
        SCOPED_TRACE(std::to_string(c.position) + " of " + std::to_string(c.range));
        EXPECT_EQ(MeasuredFill(image), c.fill);
        EXPECT_EQ(ColourAt(image, 0, 0), kFrame);
        EXPECT_EQ(ColourAt(image, 101, 13), kFrame);
        // Even at 100% the fill on the measuring row stops at x = 100.
        EXPECT_EQ(ColourAt(image, 101, 2), kFrame) << "the fill never covers the frame";
        if (c.fill == 50)
            test::SavePicture(image, QStringLiteral("progressbar-half"));
    }
}

// Tiles are stretched to the inner height keeping their 14:12 proportions, repeat at exactly
// that width, and the last one is cut rather than squeezed.
TEST_F(ProgressBarTest, TilesRepeatAtTheirStretchedWidth) {
    struct Case {
        int innerHeight;
        int tileWidth;
    };
    // The tile width is the inner height × 14 / 12, cut to an integer: 18 gives 21 and 10 gives
    // 11.
    for (const Case& c : {Case{12, 14}, Case{24, 28}, Case{18, 21}, Case{10, 11}}) {
        // Four and a half tiles, so the last tile has to be cut off partway.
        const int innerWidth = 4 * c.tileWidth + c.tileWidth / 2;
        const QImage image = FullBar(innerWidth + 2, c.innerHeight + 2);
        test::SavePicture(image, QStringLiteral("progressbar-full-h%1").arg(c.innerHeight));
        SCOPED_TRACE("inner height " + std::to_string(c.innerHeight));
        // Each column must match the column one tile width further on, so the pattern repeats at
        // the stretched width.
        for (int x = 1; x + c.tileWidth <= innerWidth; ++x) {
            ASSERT_TRUE(SameColumn(image, x, x + c.tileWidth)) << "column " << x;
        }
        // No shorter shift may repeat the pattern as well, so each tile really is tileWidth
        // columns wide and not a smaller pattern.
        for (int period = 1; period < c.tileWidth; ++period) {
            bool differs = false;
            for (int x = 1; x + period <= innerWidth && !differs; ++x) {
                differs = !SameColumn(image, x, x + period);
            }
            EXPECT_TRUE(differs) << "also repeats every " << period;
        }
    }
}

TEST_F(ProgressBarTest, EachTileShowsItsColour) {
    struct Case {
        int tile;
        QColor body;
    };
    const Case cases[] = {{Artwork::kTileComplete, QColor(255, 206, 143)},
                          {Artwork::kTileInitial, QColor(142, 142, 255)},
                          {Artwork::kTileIncoming, QColor(143, 255, 151)},
                          {Artwork::kTileProblem, QColor(255, 143, 172)},
                          {Artwork::kTileOutgoingOnly, QColor(243, 255, 143)}};
    for (const Case& c : cases) {
        const QImage image = FullBar(44, 14, c.tile);
        int bodyPixels = 0;
        // Row 6 is the middle of the 12 inner rows. More than 20 of the 42 inner columns must show
        // the tile's body colour.
        for (int x = 1; x < 43; ++x)
            bodyPixels += ColourAt(image, x, 6) == c.body ? 1 : 0;
        EXPECT_GT(bodyPixels, 20) << "tile " << c.tile;
    }
    // For a tile number the bar does not know, the measuring row stays white from x = 1, so the
    // fill measures 0.
    EXPECT_EQ(MeasuredFill(FullBar(44, 14, 999)), 0) << "an unknown tile draws nothing";
}

// While animating, the whole inner width shows the static pattern moved left by a tenth of a
// tile per step, whatever the position; any new position stops it at once.
TEST_F(ProgressBarTest, AnimationScrollsThePatternAndStopsOnNewPosition) {
    for (int innerHeight : {12, 24}) {
        SCOPED_TRACE("inner height " + std::to_string(innerHeight));
        // This matches the stretching in the previous test: 12 gives 14 and 24 gives 28.
        const int tileWidth = innerHeight * 14 / 12;
        // The extra 5 columns keep the width from being a whole number of tiles, so the scrolled
        // image wraps within the last tile.
        const int innerWidth = 3 * tileWidth + 5;
        const QImage still = FullBar(innerWidth + 2, innerHeight + 2);

        ProgressBar bar;
        bar.resize(innerWidth + 2, innerHeight + 2);
        bar.show();
        bar.SetRange(1000);
        bar.SetPosition(0);
        bar.StartAnimation();
        // StartAnimation sets phase 0 at once. The end of this test shows that -1 means the bar is
        // not animating.
        ASSERT_EQ(bar.Phase(), 0);
        ASSERT_TRUE(test::ProcessEventsUntil([&] { return bar.Phase() == 3; }));
        const QImage moving = test::Snapshot(bar);
        if (innerHeight == 12)
            test::SavePicture(moving, QStringLiteral("progressbar-moving"));

        // Each phase moves the pattern a tenth of a tile, cut to an integer. Phase 3 with a
        // 14-wide tile moves it 4 pixels, and with a 28-wide tile 8 pixels.
        const int shift = 3 * tileWidth / 10;
        for (int x = 0; x < innerWidth; ++x) {
            // Column x of the moving bar shows column (x + shift) mod tileWidth of the still one.
            // With tile 14 and shift 4, x = 12 shows column 2.
            const int source = (x + shift) % tileWidth;
            for (int y = 1; y <= innerHeight; ++y) {
                ASSERT_EQ(moving.pixel(x + 1, y), still.pixel(source + 1, y))
                    << "x " << x << ", y " << y;
            }
        }

        // The same position as before is enough to stop the animation, and the bar then shows 0 of
        // 1000 as an empty fill.
        bar.SetPosition(0);
        EXPECT_EQ(bar.Phase(), -1);
        EXPECT_EQ(MeasuredFill(test::Snapshot(bar)), 0);
        // Waiting three intervals shows that no tick restarts the phase after the stop.
        test::ProcessEventsFor(3 * ProgressBar::kAnimationIntervalMs);
        EXPECT_EQ(bar.Phase(), -1) << "the timer was stopped";
    }
}

TEST_F(ProgressBarTest, AnimationPhaseWrapsAfterNine) {
    ProgressBar bar;
    bar.resize(60, 14);
    bar.show();
    bar.StartAnimation();
    std::vector<int> seen{bar.Phase()};
    // Only changes of phase are recorded. Twelve values from 0 must include the step from 9 back
    // to 0.
    ASSERT_TRUE(test::ProcessEventsUntil([&] {
        if (bar.Phase() != seen.back())
            seen.push_back(bar.Phase());
        return seen.size() >= 12;
    }));
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], (seen[i - 1] + 1) % 10) << "step " << i;
    }
}

// Counts paint events on a watched widget and still passes each event on to the normal handling.
class PaintCounter : public QObject {
  public:
    int paints = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

TEST_F(ProgressBarTest, SetTileWaitsForTheNextRepaint) {
    ProgressBar bar;
    bar.resize(60, 14);
    bar.SetRange(10);
    bar.SetPosition(10);
    bar.show();
    // The first paints after show() are let through before the counter is installed, so only later
    // repaints are counted.
    test::ProcessEventsFor(50);
    PaintCounter counter;
    bar.installEventFilter(&counter);

    bar.SetTile(Artwork::kTileProblem);
    test::ProcessEventsFor(50);
    // SetTile stores the new tile at once but asks for no repaint of its own.
    EXPECT_EQ(counter.paints, 0);
    EXPECT_EQ(bar.Tile(), Artwork::kTileProblem);

    bar.SetPosition(5);
    // A new position repaints the bar, and that repaint uses the stored tile.
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return counter.paints > 0; }));
    bar.removeEventFilter(&counter);
}

// The check thread reports progress while the window thread paints and animates.
TEST_F(ProgressBarTest, WorkerThreadUpdatesStopTheAnimation) {
    ProgressBar bar;
    bar.resize(102, 14);
    bar.show();
    bar.StartAnimation();
    std::atomic<bool> finished{false};
    // The setters are called from this non-GUI thread while the GUI thread below keeps rendering
    // and processing events, so updates handed across threads are delivered during the run.
    std::thread checker([&] {
        bar.SetRange(1000);
        for (uint64_t piece = 0; piece <= 1000; ++piece) {
            bar.SetPosition(piece);
            if (piece == 500)
                bar.SetTile(Artwork::kTileIncoming);
        }
        finished = true;
    });
    while (!finished) {
        test::Snapshot(bar);
        QCoreApplication::processEvents();
    }
    checker.join();
    // Updates still queued at join are delivered here, so the animation stops once the event loop
    // runs them.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return bar.Phase() == -1; }));
    test::ProcessEventsFor(3 * ProgressBar::kAnimationIntervalMs);
    EXPECT_EQ(bar.Phase(), -1);
    const QImage image = test::Snapshot(bar);
    // The last update was 1000 of 1000, so the fill covers the whole 100-pixel inner width with
    // the tile set at piece 500.
    EXPECT_EQ(MeasuredFill(image), 100);
    EXPECT_EQ(bar.Tile(), Artwork::kTileIncoming);
}

}  // namespace
}  // namespace zelvora
