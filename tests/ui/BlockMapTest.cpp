/*
 * Renders BlockMap into images and checks cell geometry, colours per drawing mode, label
 * placement, scroll range and steps, and colouring from another thread. Each parameterised test
 * runs at both size factors. The settings home member is built before SetUp, which sets
 * DoubleBlockMap from the scale, because the map reads that setting when it paints. ShowWithView
 * sizes the widget so its viewport is exactly the wanted size. CellOrigin gives where a cell's
 * frame starts in a map without labels, and ExpectCell samples the frame and inner pixels of one
 * cell. Expected positions follow cells 8s wide at a pitch of 8s - 1, in rows 13s apart.
 */
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QWheelEvent>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "core/Settings.h"
#include "support/TempDir.h"
#include "ui/BlockMap.h"
#include "ui/UiTestSupport.h"

namespace zelvora {
namespace {

using test::ColourAt;
using test::Describe;

// Viewport size used by most tests; a width of 100 gives 14 cells a row at s = 1 and 6 at s = 2.
constexpr int kViewWidth = 100;
constexpr int kViewHeight = 200;
const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);

// Reads red from bits 0-7, green from 8-15 and blue from 16-23; any higher bits are ignored.
QColor FromRef(uint32_t reference) {
    return QColor(static_cast<int>(reference & 0xFF), static_cast<int>((reference >> 8) & 0xFF),
                  static_cast<int>((reference >> 16) & 0xFF));
}

// Geometry of one size factor for a view 100 pixels wide, worked out by hand: cells are
// 8s wide at a pitch of 8s - 1 starting at x = 1, and a row takes cells while the next one
// would still end inside the view.
struct SizeCase {
    int scale;
    int cellsPerRow;  // s = 1: 1 + 13 * 7 + 8 = 100 fits, a 15th would not; s = 2: 6 at 15
    // Height in pixels of one label line, 14 at s = 1 and 20 at s = 2 by the instantiation below.
    int lineAdvance;
};

class BlockMapTest : public ::testing::TestWithParam<SizeCase> {
  protected:
    void SetUp() override {
        test::EnsureApp();
        RegisterAllSettings();
        // Written after registration, into the private store that settingsHome_ set up before
        // SetUp ran.
        SetBool("DoubleBlockMap", Scale() == 2);
    }

    int Scale() const { return GetParam().scale; }
    int PerRow() const { return GetParam().cellsPerRow; }

    // Sizes the map so that its drawing area is exactly width x height.
    static void ShowWithView(BlockMap& map, int width, int height) {
        // First shows the map at a generous size so its frame and scroll bar exist, then measures
        // what they take. It then resizes so the viewport alone is width x height.
        map.resize(300, 300);
        map.show();
        QCoreApplication::processEvents();
        const QSize chrome = map.size() - map.viewport()->size();
        map.resize(QSize(width, height) + chrome);
        QCoreApplication::processEvents();
        ASSERT_EQ(map.viewport()->size(), QSize(width, height));
    }

    static QImage ViewImage(BlockMap& map) { return test::Snapshot(*map.viewport()); }

    // Top-left corner of cell `index` in a map without labels, scrolled to `scroll`.
    QPoint CellOrigin(int index, int scroll = 0) const {
        const int s = Scale();
        // At s = 1 with 14 cells a row, cell 15 is column 1 of row 1, so its origin is (1 + 7, 1 +
        // 13) = (8, 14).
        return QPoint(1 + (index % PerRow()) * (8 * s - 1),
                      1 + (index / PerRow()) * 13 * s - scroll);
    }

    // Checks the frame corners and the inner area's top and bottom colours of one cell.
    void ExpectCell(const QImage& image, QPoint origin, const QColor& top, const QColor& bottom,
                    const std::string& what) const {
        const int s = Scale();
        const int x = origin.x();
        const int y = origin.y();
        // The frame is s pixels thick and the cell ends at x + 8s - 1, y + 12s - 1. The inner area
        // runs from s to 7s - 1 across and from s to 11s - 1 down, and its four corners are
        // sampled.
        EXPECT_EQ(ColourAt(image, x, y), kBlack) << what << ": outer top-left";
        EXPECT_EQ(ColourAt(image, x + s - 1, y + s - 1), kBlack) << what << ": frame thickness";
        EXPECT_EQ(ColourAt(image, x + 8 * s - 1, y + 12 * s - 1), kBlack) << what << ": outer end";
        EXPECT_EQ(ColourAt(image, x + 7 * s, y + 11 * s), kBlack) << what << ": frame inside end";
        EXPECT_EQ(ColourAt(image, x + s, y + s), top)
            << what << ": inner top is " << Describe(ColourAt(image, x + s, y + s));
        EXPECT_EQ(ColourAt(image, x + 7 * s - 1, y + s), top) << what << ": inner top right";
        EXPECT_EQ(ColourAt(image, x + s, y + 11 * s - 1), bottom)
            << what << ": inner bottom is " << Describe(ColourAt(image, x + s, y + 11 * s - 1));
        EXPECT_EQ(ColourAt(image, x + 7 * s - 1, y + 11 * s - 1), bottom)
            << what << ": inner bottom right";
    }

    // Constructed before SetUp, so settings already point at a private folder with an empty cache
    // when SetUp writes DoubleBlockMap.
    test::ScopedSettingsHome settingsHome_;
};

struct CellCase {
    std::string name;
    // An apply that does nothing leaves the cell as SetBlockCount made it: white inside a black
    // frame.
    std::function<void(BlockMap&, uint32_t)> apply;  // left alone: as SetBlockCount made it
    QColor top;
    QColor bottom;
};

std::vector<CellCase> CellCases() {
    const uint32_t missing = BlockMap::Rgb(255, 128, 128);
    const uint32_t rareFrom = BlockMap::Rgb(64, 0, 64);
    const uint32_t rareTo = BlockMap::Rgb(255, 192, 255);
    const uint32_t partial = BlockMap::Rgb(128, 128, 255);
    const uint32_t done = BlockMap::Rgb(192, 255, 192);
    // Builds a setter that gives cell i both colours, the fraction and the mode together.
    const auto cell = [](uint32_t c0, uint32_t c1, float fraction, int32_t mode) {
        return [=](BlockMap& map, uint32_t i) {
            map.SetBlockColors(i, c0, c1);
            map.SetBlockFraction(i, fraction);
            map.SetBlockMode(i, mode);
        };
    };
    // top and bottom are the expected inner colours. They differ only for the part-filled bar,
    // which fills from the bottom in colour1. Unknown and negative modes draw black.
    return {
        {"fresh", [](BlockMap&, uint32_t) {}, kWhite, kWhite},
        {"solid missing", cell(missing, 0, 0.0F, BlockMap::kSolid), FromRef(missing),
         FromRef(missing)},
        {"blend at 0 is colour0", cell(rareFrom, rareTo, 0.0F, BlockMap::kBlend), FromRef(rareFrom),
         FromRef(rareFrom)},
        {"blend at 1 is colour1", cell(rareFrom, rareTo, 1.0F, BlockMap::kBlend), FromRef(rareTo),
         FromRef(rareTo)},
        // (64 + 255) / 2 = 159.5 and 192 / 2 = 96: channels are cut, not rounded.
        {"blend half", cell(rareFrom, rareTo, 0.5F, BlockMap::kBlend), QColor(159, 96, 159),
         QColor(159, 96, 159)},
        // 0.75 * 64 + 0.25 * 255 = 111.75
        {"blend quarter", cell(BlockMap::Rgb(0, 64, 0), done, 0.25F, BlockMap::kBlend),
         QColor(48, 111, 48), QColor(48, 111, 48)},
        {"bar empty", cell(partial, done, 0.0F, BlockMap::kBar), FromRef(partial),
         FromRef(partial)},
        {"bar half", cell(partial, done, 0.5F, BlockMap::kBar), FromRef(partial), FromRef(done)},
        {"bar full", cell(partial, done, 1.0F, BlockMap::kBar), FromRef(done), FromRef(done)},
        {"bar past full stays inside the frame", cell(partial, done, 3.0F, BlockMap::kBar),
         FromRef(done), FromRef(done)},
        {"unknown mode is black", cell(missing, done, 0.5F, 7), kBlack, kBlack},
        {"negative mode is black", cell(missing, done, 0.5F, -1), kBlack, kBlack},
    };
}

TEST_P(BlockMapTest, DrawsEachModeInsideItsFrame) {
    const std::vector<CellCase> cases = CellCases();
    BlockMap map;
    // Makes one cell per case in case order, so CellOrigin(i) finds case i; the 12 cases fill one
    // row at s = 1 and two rows at s = 2.
    map.SetBlockCount(static_cast<uint32_t>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i)
        cases[i].apply(map, static_cast<uint32_t>(i));
    ShowWithView(map, kViewWidth, kViewHeight);
    const QImage image = ViewImage(map);
    test::SavePicture(image, QStringLiteral("blockmap-modes-s%1").arg(Scale()));

    for (std::size_t i = 0; i < cases.size(); ++i) {
        ExpectCell(image, CellOrigin(static_cast<int>(i)), cases[i].top, cases[i].bottom,
                   cases[i].name);
    }
    // The half bar rises from the bottom of the inner area: 5s rows of colour1.
    const int s = Scale();
    // Cell 7 is the half bar; its colour0 part ends at inner y = 6s - 1, and colour1 starts at 6s.
    const QPoint half = CellOrigin(7);
    EXPECT_EQ(ColourAt(image, half.x() + s, half.y() + 6 * s - 1), QColor(128, 128, 255));
    EXPECT_EQ(ColourAt(image, half.x() + s, half.y() + 6 * s), QColor(192, 255, 192));
    // s rows of background separate the first row from the second.
    const QPoint first = CellOrigin(0);
    // The row pitch 13s minus the cell height 12s leaves s white rows under cell 0.
    for (int gap = 0; gap < s; ++gap) {
        EXPECT_EQ(ColourAt(image, first.x() + 2, first.y() + 12 * s + gap), kWhite);
    }
}

TEST_P(BlockMapTest, PlacesLabelsBetweenCells) {
    const int s = Scale();
    const int advance = GetParam().lineAdvance;
    BlockMap map;
    map.SetBlockCount(10);
    map.AddLabel(0, QStringLiteral("Primer archivo"));
    map.AddLabel(3, QStringLiteral("Segundo"));
    map.AddLabel(3, QStringLiteral("Tercero"));
    map.AddLabel(10, QStringLiteral("Nunca"));  // at the cell count: never reached
    for (uint32_t i = 0; i < 10; ++i)
        map.SetBlockColors(i, BlockMap::Rgb(255, 128, 128), 0);
    ShowWithView(map, kViewWidth, kViewHeight);
    const QImage image = ViewImage(map);
    test::SavePicture(image, QStringLiteral("blockmap-labels-s%1").arg(s));

    // Label 0 has no gap and its text starts at y = 2; cells 0-2 follow one line below.
    const int firstRow = 1 + advance;
    // At cell 3: one gap of 12s for the first of its two labels, then two text lines.
    const int secondRow = firstRow + 12 * s + 2 * advance;
    const QColor red(255, 128, 128);
    // At s = 1, firstRow = 15 and secondRow = 15 + 12 + 28 = 55; at s = 2, 21 and 21 + 24 + 40 =
    // 85.
    ExpectCell(image, QPoint(1, firstRow), red, red, "cell 0");
    ExpectCell(image, QPoint(1 + 2 * (8 * s - 1), firstRow), red, red, "cell 2");
    ExpectCell(image, QPoint(1, secondRow), red, red, "cell 3 starts a row after its labels");

    // True when any pixel in rows top to bottom - 1, from x = 1 across, has an HSV value under
    // 128, that is, when text or frame is drawn there.
    const auto hasInk = [&](int top, int bottom) {
        for (int y = top; y < bottom; ++y) {
            for (int x = 1; x < kViewWidth; ++x) {
                if (ColourAt(image, x, y).value() < 128)
                    return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(hasInk(2, firstRow)) << "first label";
    // The space between the two cell rows is split into one text line per label, so each label
    // must appear in its own line.
    EXPECT_TRUE(hasInk(firstRow + 12 * s + 1, firstRow + 12 * s + advance)) << "second label";
    EXPECT_TRUE(hasInk(firstRow + 12 * s + advance + 1, secondRow)) << "third label";

    // Cells 3-9 take two rows at s = 2 and one at s = 1; nothing is drawn below them.
    const int rowsAfter = (7 + PerRow() - 1) / PerRow();
    // At s = 1 the 7 cells fit one row, so contentBottom = 55 + 12 = 67; at s = 2 they take two
    // rows, so 85 + 26 + 24 = 135.
    const int contentBottom = secondRow + (rowsAfter - 1) * 13 * s + 12 * s;
    EXPECT_FALSE(hasInk(contentBottom, kViewHeight)) << "a label past the last cell is drawn";
}

TEST_P(BlockMapTest, NarrowViewStacksOneCellPerRow) {
    const int s = Scale();
    BlockMap map;
    map.SetBlockCount(4);
    const uint32_t colours[] = {BlockMap::Rgb(255, 0, 0), BlockMap::Rgb(0, 255, 0),
                                BlockMap::Rgb(0, 0, 255), BlockMap::Rgb(255, 255, 0)};
    for (uint32_t i = 0; i < 4; ++i)
        map.SetBlockColors(i, colours[i], 0);
    // A 5-pixel viewport is narrower than one cell, yet each row still takes one cell, so cell i's
    // inner pixel sits at y = 1 + 13s * i + s.
    ShowWithView(map, 5, kViewHeight);
    const QImage image = ViewImage(map);
    for (int i = 0; i < 4; ++i) {
        const QColor expected = FromRef(colours[i]);
        EXPECT_EQ(ColourAt(image, 1 + s, 1 + 13 * s * i + s), expected) << "cell " << i;
    }
}

TEST_P(BlockMapTest, SettersIgnoreIndicesPastTheEnd) {
    BlockMap map;
    map.SetBlockCount(4);
    ASSERT_FALSE(map.HasChanges()) << "SetBlockCount is not a change";
    // Indices at and past the count, up to the largest uint32_t, must be ignored and must not mark
    // a change.
    for (uint32_t index : {4U, 5U, 0xFFFFFFFFU}) {
        map.SetBlockColors(index, 0, 0);
        map.SetBlockFraction(index, 0.5F);
        map.SetBlockMode(index, BlockMap::kBar);
    }
    EXPECT_FALSE(map.HasChanges());
    ShowWithView(map, kViewWidth, kViewHeight);
    const QImage image = ViewImage(map);
    for (int i = 0; i < 4; ++i)
        ExpectCell(image, CellOrigin(i), kWhite, kWhite, "untouched");

    // Any setter on an in-range cell marks a change.
    map.SetBlockMode(3, BlockMap::kSolid);
    EXPECT_TRUE(map.HasChanges());
}

// How far the content reaches decides the scroll range; content that fits leaves the bar
// visible but disabled over 0..1000.
TEST_P(BlockMapTest, ScrollRangeFollowsContentHeight) {
    const int s = Scale();
    const int perRow = PerRow();
    // Works out the expected content height: rows of 13s after the top pixel, plus an empty row
    // when the count is an exact multiple of perRow. At s = 1, 0 or 10 cells give 14, 14 cells
    // give 27, and 1000 cells give 1 + 71 * 13 + 13 = 937.
    const auto contentHeight = [&](int cells) {
        const int rows = (cells + perRow - 1) / perRow;
        const int lastRowTop = 1 + (cells % perRow == 0 ? rows : rows - 1) * 13 * s;
        return lastRowTop + 13 * s;
    };
    struct Case {
        int cells;
        int viewHeight;
    };
    // No cells: one empty row of 13s plus the top pixel; fits exactly at 14 / 27 pixels.
    const Case cases[] = {{0, 1 + 13 * s}, {0, 13 * s}, {10, kViewHeight}, {1000, kViewHeight}};
    for (const Case& c : cases) {
        BlockMap map;
        map.SetBlockCount(static_cast<uint32_t>(c.cells));
        ShowWithView(map, kViewWidth, c.viewHeight);
        // Takes a snapshot so the map paints before the scroll bar is read.
        ViewImage(map);
        const QScrollBar* bar = map.verticalScrollBar();
        const int content = contentHeight(c.cells);
        SCOPED_TRACE("cells " + std::to_string(c.cells) + ", height " +
                     std::to_string(c.viewHeight));
        EXPECT_TRUE(bar->isVisible());
        if (content <= c.viewHeight) {
            EXPECT_FALSE(bar->isEnabled());
            EXPECT_EQ(bar->maximum(), 1000);
            EXPECT_EQ(bar->value(), 0);
        } else {
            EXPECT_TRUE(bar->isEnabled());
            // At s = 1 with 1000 cells the content reaches 937, so the maximum is 737.
            EXPECT_EQ(bar->maximum(), content - c.viewHeight);
        }
    }
}

TEST_P(BlockMapTest, ScrollStepsAndWheelMoveFixedDistances) {
    const int s = Scale();
    BlockMap map;
    map.SetBlockCount(1000);
    // Colours the first cell of the second row, so a scroll of one row can be checked in the
    // picture.
    map.SetBlockColors(static_cast<uint32_t>(PerRow()), BlockMap::Rgb(0, 0, 255), 0);
    ShowWithView(map, kViewWidth, kViewHeight);
    ViewImage(map);
    QScrollBar* bar = map.verticalScrollBar();
    const int maximum = bar->maximum();
    ASSERT_TRUE(bar->isEnabled());
    // Leaves enough range that no step before the bottom step reaches the end; the largest
    // expected position before then is 130.
    ASSERT_GT(maximum, 200);

    const auto wheel = [&](int distance) {
        // Sends a wheel event with only a vertical angle delta, where positive means up.
        QWheelEvent event(QPointF(10, 10), map.viewport()->mapToGlobal(QPointF(10, 10)), QPoint(),
                          QPoint(0, distance), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QCoreApplication::sendEvent(map.viewport(), &event);
    };
    struct Step {
        std::string name;
        std::function<void()> act;
        int expected;
    };
    // Each expectation depends on the position the previous step left. A line step is 13 pixels
    // and a page 39, at both scales. Each wheel event moves 39 whatever its delta, except that a
    // zero delta does nothing.
    const std::vector<Step> steps = {
        {"line up at the top", [&] { bar->triggerAction(QAbstractSlider::SliderSingleStepSub); },
         0},
        {"wheel up at the top", [&] { wheel(120); }, 0},
        {"line down", [&] { bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); }, 13},
        {"page down", [&] { bar->triggerAction(QAbstractSlider::SliderPageStepAdd); }, 52},
        {"wheel notch down", [&] { wheel(-120); }, 91},
        {"tiny wheel down is a whole step", [&] { wheel(-1); }, 130},
        {"fast wheel up is one step", [&] { wheel(480); }, 91},
        {"zero wheel does nothing", [&] { wheel(0); }, 91},
        {"page up", [&] { bar->triggerAction(QAbstractSlider::SliderPageStepSub); }, 52},
        {"bottom", [&] { bar->triggerAction(QAbstractSlider::SliderToMaximum); }, maximum},
        {"wheel down at the bottom", [&] { wheel(-120); }, maximum},
        {"top", [&] { bar->triggerAction(QAbstractSlider::SliderToMinimum); }, 0},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(bar->value(), step.expected) << step.name;
    }

    // Scrolled by one row, the first cell of the second row sits at the top.
    bar->setValue(13 * s);
    const QImage image = ViewImage(map);
    // (1 + s, 1 + s) is the inner top-left of the topmost visible cell.
    EXPECT_EQ(ColourAt(image, 1 + s, 1 + s), QColor(0, 0, 255));
    EXPECT_TRUE(map.HasChanges());
}

TEST_P(BlockMapTest, CellsColouredFromAnotherThreadWhilePainting) {
    // 100000 cells give far more scroll range than the 19 * 997 pixels the paint loop scrolls to.
    constexpr uint32_t kCells = 100000;
    BlockMap map;
    map.SetBlockCount(kCells);
    ShowWithView(map, kViewWidth, kViewHeight);
    std::atomic<bool> stop{false};
    // The other thread rewrites every cell in three passes while this thread scrolls and paints.
    // The last pass leaves each cell solid (192, 255, 192).
    std::thread checker([&] {
        for (int pass = 0; pass < 3 && !stop; ++pass) {
            const uint32_t colour =
                pass == 2 ? BlockMap::Rgb(192, 255, 192) : BlockMap::Rgb(255, 128, 128);
            for (uint32_t i = 0; i < kCells && !stop; ++i) {
                map.SetBlockColors(i, colour, 0);
                map.SetBlockFraction(i, 0.5F);
                map.SetBlockMode(i, pass == 1 ? BlockMap::kBar : BlockMap::kSolid);
            }
        }
    });
    QScrollBar* bar = map.verticalScrollBar();
    for (int frame = 0; frame < 20; ++frame) {
        // Scrolls to a new place before each of the 20 paints, so painting reads different cells
        // while they change.
        bar->setValue(frame * 997);
        ViewImage(map);
    }
    checker.join();
    bar->setValue(0);
    const QImage image = ViewImage(map);
    const QColor done(192, 255, 192);
    // After join every pass is complete, so each sampled cell must show its final state.
    ExpectCell(image, CellOrigin(0), done, done, "first cell");
    ExpectCell(image, CellOrigin(PerRow() * 3 - 1), done, done, "a later cell");
}

TEST_P(BlockMapTest, TogglingDoubleSizeTakesEffectAtNextPaint) {
    BlockMap map;
    map.SetBlockCount(3);
    map.SetBlockColors(1, BlockMap::Rgb(0, 0, 255), 0);
    ShowWithView(map, kViewWidth, kViewHeight);
    const QImage before = ViewImage(map);
    const int other = Scale() == 1 ? 2 : 1;
    // The setting changes without any call on the map; the next paint picks up the new size.
    SetBool("DoubleBlockMap", other == 2);
    const QImage after = ViewImage(map);
    // Cell 1's inner top-left is x = 1 + (8s - 1) + s and y = 1 + s: (9, 2) at s = 1 and (18, 3)
    // at s = 2.
    EXPECT_EQ(ColourAt(before, 1 + 8 * Scale() - 1 + Scale(), 1 + Scale()), QColor(0, 0, 255));
    EXPECT_EQ(ColourAt(after, 1 + 8 * other - 1 + other, 1 + other), QColor(0, 0, 255));
    EXPECT_EQ(ColourAt(after, 1 + 8 * other - 1 + 6 * other - 1, 1 + 10 * other), QColor(0, 0, 255))
        << "inner area at the new size";
}

// With s = 1 a row holds 14 cells and a label line takes 14 pixels; with s = 2 a row holds 6 cells
// and a line takes 20. The name function makes test names end in s1 or s2.
INSTANTIATE_TEST_SUITE_P(Sizes, BlockMapTest,
                         ::testing::Values(SizeCase{1, 14, 14}, SizeCase{2, 6, 20}),
                         [](const ::testing::TestParamInfo<SizeCase>& param) {
                             return "s" + std::to_string(param.param.scale);
                         });

// 100 000 pieces with a file starting in the middle of a row: the end of the map is found
// and drawn where hand arithmetic puts it.
TEST(BlockMapLargeTest, LastCellOfALargeMapWithLabels) {
    // Runs at single size only, with a private settings home as in the fixture.
    test::EnsureApp();
    test::ScopedSettingsHome settingsHome;
    RegisterAllSettings();
    SetBool("DoubleBlockMap", false);

    BlockMap map;
    map.SetBlockCount(100000);
    map.AddLabel(0, QStringLiteral("uno.bin"));
    map.AddLabel(50000, QStringLiteral("dos.bin"));
    map.SetBlockColors(50000, BlockMap::Rgb(255, 0, 0), 0);
    map.SetBlockColors(99999, BlockMap::Rgb(0, 0, 255), 0);
    map.resize(300, 300);
    map.show();
    QCoreApplication::processEvents();
    // Makes the same two-step sizing as ShowWithView, done here because this test has no fixture.
    map.resize(QSize(100, 200) + map.size() - map.viewport()->size());
    QCoreApplication::processEvents();
    ASSERT_EQ(map.viewport()->size(), QSize(100, 200));
    test::Snapshot(*map.viewport());

    // 14 cells a row. Label 0: cells start at y = 15. Cells 0..49999 are 3571 full rows and 6
    // more, so the row with cell 49999 starts at 15 + 3571 * 13 = 46438. Label at 50000:
    // gap 12 and one line of 14 give y = 46464. Cells 50000..99999 again fill 3571 rows and 6,
    // so cell 99999 sits in column 5 of the row at 46464 + 3571 * 13 = 92887, x = 1 + 5 * 7.
    QScrollBar* bar = map.verticalScrollBar();
    // The content ends at the bottom of the last row, 92887 + 13, less the 200-pixel view.
    EXPECT_EQ(bar->maximum(), 92887 + 13 - 200);

    bar->setValue(bar->maximum());
    QImage image = test::Snapshot(*map.viewport());
    test::SavePicture(image, QStringLiteral("blockmap-large-end"));
    // At the maximum the view top is 92700, so the last row starts at y = 187 and cell 99999 at x
    // = 36, and (37, 188) lies inside it.
    EXPECT_EQ(ColourAt(image, 36 + 1, 187 + 1), QColor(0, 0, 255));
    // x = 43 is 36 + 7, the first column of the next cell's frame.
    EXPECT_EQ(ColourAt(image, 36 + 7, 187 + 1), kBlack) << "frame shared with the next cell";

    // Scrolling to one pixel above the row start puts cell 50000's frame at y = 1, so (2, 2) is
    // its inner top-left.
    bar->setValue(46464 - 1);
    image = test::Snapshot(*map.viewport());
    EXPECT_EQ(ColourAt(image, 2, 2), QColor(255, 0, 0)) << "first cell after the label";
}

}  // namespace
}  // namespace zelvora
