/*
 * Checks generated artwork pixel by pixel: the row icons, the progress tiles, the splash image and
 * the application icon. It also checks that the splash window appears and disappears during
 * start-up. Most tests also save an enlarged or full picture through SavePicture for inspection.
 * The fixture only makes sure an application object exists before each test.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

#include "ui/Artwork.h"
#include "ui/Splash.h"
#include "ui/UiTestSupport.h"

namespace zelvora {
namespace {

using test::ColourAt;

class ArtworkTest : public ::testing::Test {
  protected:
    void SetUp() override { test::EnsureApp(); }
};

TEST_F(ArtworkTest, RowIconsAreDistinctRoundThirteenPixelIcons) {
    // Lays out one 16-pixel slot per icon, and each 13-pixel icon is drawn one pixel into its
    // slot.
    QImage sheet(Artwork::kRowIconCount * 16, 16, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    std::set<std::string> seen;
    for (int index = 0; index < Artwork::kRowIconCount; ++index) {
        const QImage icon = Artwork::RowIconPixmap(index).toImage();
        ASSERT_EQ(icon.size(), QSize(13, 13)) << "icon " << index;
        // A transparent corner and an opaque middle show the icon is round rather than square.
        EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << "corner of icon " << index << " shows through";
        EXPECT_EQ(qAlpha(icon.pixel(6, 6)), 255) << "middle of icon " << index;
        // Uses the raw pixel bytes as a set key; the size check at the end proves no two icons are
        // identical.
        seen.insert(std::string(reinterpret_cast<const char*>(icon.constBits()),
                                static_cast<std::size_t>(icon.sizeInBytes())));
        painter.drawImage(index * 16 + 1, 1, icon);
        EXPECT_FALSE(Artwork::RowIconFor(index).isNull());
    }
    painter.end();
    test::SavePicture(sheet.scaled(sheet.size() * 4), QStringLiteral("row-icons-x4"));
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(Artwork::kRowIconCount));
    // Indices outside 0 to kRowIconCount - 1 give a null pixmap instead of failing.
    EXPECT_TRUE(Artwork::RowIconPixmap(Artwork::kRowIconCount).isNull());
    EXPECT_TRUE(Artwork::RowIconPixmap(-1).isNull());
}

// White first and last rows, a darker shade under and over the body, and a highlight band that
// climbs one pixel per column so that neighbouring tiles join into one stripe.
TEST_F(ArtworkTest, ProgressTilesFollowTheStripedDesign) {
    struct Case {
        int id;
        QColor body;
    };
    const Case cases[] = {{Artwork::kTileComplete, QColor(255, 206, 143)},
                          {Artwork::kTileInitial, QColor(142, 142, 255)},
                          {Artwork::kTileIncoming, QColor(143, 255, 151)},
                          {Artwork::kTileProblem, QColor(255, 143, 172)},
                          {Artwork::kTileOutgoingOnly, QColor(243, 255, 143)}};
    // Each of the five 14-pixel tiles is drawn three times side by side, to show the stripe
    // continuing across tile edges.
    QImage strip(5 * 3 * 14, 12, QImage::Format_RGB32);
    QPainter painter(&strip);
    int slot = 0;
    for (const Case& c : cases) {
        const QImage tile = Artwork::ProgressTile(c.id);
        SCOPED_TRACE("tile " + std::to_string(c.id));
        ASSERT_EQ(tile.size(), QSize(14, 12));
        EXPECT_EQ(tile.depth(), 24);
        // The row-1 colour becomes the reference edge for rows 1 and 10 and must be darker than
        // the body.
        const QColor edge = ColourAt(tile, 0, 1);
        EXPECT_LT(edge.lightness(), c.body.lightness());
        for (int x = 0; x < 14; ++x) {
            EXPECT_EQ(ColourAt(tile, x, 0), QColor(Qt::white));
            EXPECT_EQ(ColourAt(tile, x, 11), QColor(Qt::white));
            EXPECT_EQ(ColourAt(tile, x, 1), edge);
            EXPECT_EQ(ColourAt(tile, x, 10), edge);
        }
        for (int y = 2; y <= 9; ++y) {
            int body = 0;
            int lighter = 0;
            for (int x = 0; x < 14; ++x) {
                const QColor pixel = ColourAt(tile, x, y);
                body += pixel == c.body ? 1 : 0;
                lighter += pixel.lightness() > c.body.lightness() ? 1 : 0;
                if (y > 2) {
                    // Each pixel equals the one a column to the right on the row above, wrapping
                    // at 14. The band therefore shifts one pixel per row, and a tile's right edge
                    // continues into the next tile's left edge.
                    EXPECT_EQ(pixel, ColourAt(tile, (x + 1) % 14, y - 1))
                        << "band breaks at " << x << ", " << y;
                }
            }
            // Out of 14 pixels, each of rows 2 to 9 must hold more than 6 of the body colour and
            // more than 2 lighter ones.
            EXPECT_GT(body, 6) << "row " << y;
            EXPECT_GT(lighter, 2) << "row " << y;
        }
        for (int copy = 0; copy < 3; ++copy)
            painter.drawImage((slot * 3 + copy) * 14, 0, tile);
        ++slot;
    }
    painter.end();
    test::SavePicture(strip.scaled(strip.size() * 4), QStringLiteral("progress-tiles-x4"));
    // An id outside the known tiles gives a null image.
    EXPECT_TRUE(Artwork::ProgressTile(146).isNull());
}

// A light disc with a dark symbol inside a grey ring.
TEST_F(ArtworkTest, EmblemAndSplash) {
    Splash splash;
    EXPECT_EQ(splash.size(), QSize(256, 256));
    EXPECT_EQ(splash.windowTitle(), QStringLiteral("Zelvora"));
    const QImage image = test::Snapshot(splash);
    test::SavePicture(image, QStringLiteral("splash"));
    // Samples down the vertical centre line of the 256-pixel splash, at y = 10 for the ring, 30
    // for the disc and 138 for the symbol.
    const QColor ring = ColourAt(image, 128, 10);
    const QColor disc = ColourAt(image, 128, 30);
    const QColor symbol = ColourAt(image, 128, 138);
    // Greyness is judged by red and blue differing by less than 8.
    EXPECT_LT(std::abs(ring.red() - ring.blue()), 8) << "the ring is grey";
    EXPECT_GT(disc.lightness(), 200);
    EXPECT_LT(symbol.lightness(), 80);
    EXPECT_GT(ring.lightness(), symbol.lightness());
    EXPECT_LT(ring.lightness(), disc.lightness());

    const QIcon icon = Artwork::ApplicationIcon();
    EXPECT_FALSE(icon.isNull());
    EXPECT_EQ(icon.pixmap(32, 32).size(), QSize(32, 32));
    test::SavePicture(icon.pixmap(32, 32).toImage(), QStringLiteral("application-icon-32"));
    test::SavePicture(icon.pixmap(16, 16).toImage(), QStringLiteral("application-icon-16"));
}

TEST_F(ArtworkTest, SplashComesAndGoesDuringStartup) {
    const auto splashes = [] {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            count += qobject_cast<Splash*>(widget) != nullptr ? 1 : 0;
        }
        return count;
    };
    bool shown = false;
    // The timer can fire only if ShowDuringStartup processes events during its 100 ms. The test
    // expects exactly one splash window at 20 ms and none after the call returns.
    QTimer::singleShot(20, [&] { shown = splashes() == 1; });
    Splash::ShowDuringStartup(std::chrono::milliseconds(100));
    EXPECT_TRUE(shown);
    EXPECT_EQ(splashes(), 0);
}

}  // namespace
}  // namespace zelvora
