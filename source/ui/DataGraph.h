#pragma once

#include <QFrame>
#include <QImage>
#include <cstdint>

#include "core/Tracked.h"

class QPainter;

namespace zelvora {

// The bandwidth history of the last 100 seconds: total download and upload rate, one sample a
// second, drawn as two line graphs over a grid every 10 KBps. The main window feeds it from
// its one-second tick, also while the graph is hidden.
class DataGraph : public QFrame {
    Q_OBJECT

  public:
    static constexpr int kSampleCount = 100;
    static constexpr uint32_t kGridStep = 10240;

    explicit DataGraph(QWidget* parent = nullptr);
    ~DataGraph() override;

    // Drops the oldest pair and appends this one. Does not repaint: the caller does.
    void AddSample(uint32_t downloadRate, uint32_t uploadRate);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    enum Series : int { kDownload = 0, kUpload = 1 };

    uint32_t Sample(int index, Series series) const;
    uint32_t LargestSample() const;
    void DrawGrid(QPainter& painter, int width, int baseline, uint32_t largest) const;
    void DrawSeries(QPainter& painter, Series series, int width, int baseline,
                    uint32_t largest) const;
    void DrawTexts(QPainter& painter, int height, uint32_t largest) const;

    // Pairs of (download, upload) in bytes per second, oldest first.
    TrackedArray<uint32_t> samples_;
    QImage buffer_;
};

}  // namespace zelvora
