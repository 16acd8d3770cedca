#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "ui/DataGraph.h"
#include "ui/UiTestSupport.h"

namespace zelvora {
namespace {

using test::ColourAt;
using test::Describe;

const QColor kBackground(79, 87, 145);
const QColor kGrid(64, 64, 64);
const QColor kGreen(0, 255, 0);
const QColor kRed(255, 0, 0);
const QColor kWhite(255, 255, 255);

constexpr int kWidth = 200;
constexpr int kHeight = 50;
constexpr int kBaseline = kHeight - 1;
// Right of the scale text and the legend, left of the last segment.
constexpr int kQuietColumn = 120;

class DataGraphTest : public ::testing::Test {
  protected:
    void SetUp() override { test::EnsureApp(); }

    // The plot area (inside the sunken edge) as an image of width x height.
    static QImage Plot(DataGraph& graph, int width = kWidth, int height = kHeight) {
        const QSize edge = graph.size() - graph.contentsRect().size();
        graph.resize(QSize(width, height) + edge);
        EXPECT_EQ(graph.contentsRect().size(), QSize(width, height));
        return test::Snapshot(graph).copy(graph.contentsRect());
    }

    static void Fill(DataGraph& graph, uint32_t download, uint32_t upload) {
        for (int i = 0; i < DataGraph::kSampleCount; ++i)
            graph.AddSample(download, upload);
    }

    static bool ColumnHas(const QImage& image, int x, int top, int bottom, const QColor& colour) {
        for (int y = top; y < bottom; ++y) {
            if (ColourAt(image, x, y) == colour)
                return true;
        }
        return false;
    }
};

TEST_F(DataGraphTest, NewGraphShowsOnlyBackgroundScaleAndLegend) {
    DataGraph graph;
    const QImage plot = Plot(graph);
    test::SavePicture(plot, QStringLiteral("datagraph-empty"));
    for (int y = 14; y < kHeight - 22; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            ASSERT_EQ(ColourAt(plot, x, y), kBackground) << x << ", " << y;
        }
    }
    EXPECT_EQ(ColourAt(plot, 20, kHeight - 15), kGreen) << "download legend stroke";
    EXPECT_EQ(ColourAt(plot, 20, kHeight - 5), kRed) << "upload legend stroke";
    bool scaleText = false;
    for (int y = 0; y < 13 && !scaleText; ++y) {
        for (int x = 0; x < 60 && !scaleText; ++x)
            scaleText = ColourAt(plot, x, y) == kWhite;
    }
    EXPECT_TRUE(scaleText) << "the rate text of the scale";
}

// Grid lines every 10240 bytes per second strictly below the largest sample, at
// y = c - c * k * 10240 / M with c = 49.
TEST_F(DataGraphTest, GridLinesEveryTenKilobytes) {
    struct Case {
        uint32_t largest;
        std::set<int> rows;
    };
    const Case cases[] = {
        {10240, {}},
        {10241, {1}},       // 49 - 48
        {20480, {25}},      // 49 - 24: exactly one line
        {30720, {33, 17}},  // 49 - 16, 49 - 32
    };
    for (const Case& c : cases) {
        DataGraph graph;
        graph.AddSample(c.largest, 0);
        const QImage plot = Plot(graph);
        for (int y = 0; y < kBaseline; ++y) {
            const QColor expected = c.rows.count(y) ? kGrid : kBackground;
            EXPECT_EQ(ColourAt(plot, kQuietColumn, y), expected)
                << "largest " << c.largest << ", row " << y;
        }
    }
}

// Only the newest sample is non-zero: both lines lie on the baseline and the series holding
// the largest value climbs to the top in the last segment.
TEST_F(DataGraphTest, NewestSampleRisesAtTheRightEdge) {
    struct Case {
        uint32_t download;
        uint32_t upload;
        QColor rising;
    };
    for (const Case& c : {Case{5000, 0, kGreen}, Case{0, 5000, kRed}}) {
        DataGraph graph;
        graph.AddSample(c.download, c.upload);
        const QImage plot = Plot(graph);
        EXPECT_EQ(ColourAt(plot, kQuietColumn, kBaseline), kGreen) << "download drawn last";
        EXPECT_TRUE(ColumnHas(plot, kWidth - 1, 0, 20, c.rising) ||
                    ColumnHas(plot, kWidth - 2, 0, 20, c.rising))
            << "rising " << Describe(c.rising);
        EXPECT_EQ(ColourAt(plot, kQuietColumn, 0), kBackground);
    }
}

// Steady rates give flat lines across the full width, whatever the width.
TEST_F(DataGraphTest, SteadyRatesSpanTheWidth) {
    for (int width : {kWidth, 301}) {
        DataGraph graph;
        Fill(graph, 1000, 2000);
        const QImage plot = Plot(graph, width, kHeight);
        test::SavePicture(plot, QStringLiteral("datagraph-steady-%1").arg(width));
        // Upload holds the largest value: the top row. Download: 49 - 49 * 1000 / 2000 = 25.
        for (int x : {width / 2, width - 1}) {
            EXPECT_EQ(ColourAt(plot, x, 0), kRed) << "width " << width << ", x " << x;
            EXPECT_EQ(ColourAt(plot, x, 25), kGreen) << "width " << width << ", x " << x;
        }
    }
}

TEST_F(DataGraphTest, OldestSampleIsDropped) {
    DataGraph graph;
    graph.AddSample(5000, 0);
    Fill(graph, 1000, 0);
    const QImage plot = Plot(graph);
    // Were the 5000 still there, the line would lie at 49 - 49 / 5 = 40.
    EXPECT_EQ(ColourAt(plot, kQuietColumn, 0), kGreen);
    EXPECT_NE(ColourAt(plot, kQuietColumn, 40), kGreen);
}

TEST_F(DataGraphTest, ScalesFullRangeUnsignedRates) {
    DataGraph graph;
    Fill(graph, 0xFFFFFFFFU, 0x80000000U);
    const QImage plot = Plot(graph);
    // 49 * 2^31 / (2^32 - 1) is just above 24.5.
    EXPECT_EQ(ColourAt(plot, kQuietColumn, 0), kGreen);
    EXPECT_EQ(ColourAt(plot, kQuietColumn, 25), kRed);
}

TEST_F(DataGraphTest, PictureOfARealisticHistory) {
    DataGraph graph;
    for (int i = 0; i < DataGraph::kSampleCount; ++i) {
        const auto wave = [i](double period, double base) {
            return static_cast<uint32_t>(base * (1.2 + std::sin(i / period)));
        };
        graph.AddSample(wave(9.0, 30000.0), wave(14.0, 9000.0));
    }
    const QImage plot = Plot(graph, 240, 90);
    test::SavePicture(plot, QStringLiteral("datagraph-history"));
    EXPECT_TRUE(ColumnHas(plot, 239, 0, 89, kGreen));
}

}  // namespace
}  // namespace zelvora
