#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>

class QLabel;
class QPushButton;

namespace zelvora {

// "Acerca de...": the credits, and the memory the program has recorded in its allocation
// registry, refreshed every second while the box is open.
class AboutDlg : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kMemoryRefreshMs = 1000;

    explicit AboutDlg(QWidget* parent = nullptr);
    ~AboutDlg() override;

    QString MemoryText() const { return memoryText_; }
    // "Uso de memoria: %s (%d Bytes)" for a registry total.
    static QString MemoryTextFor(int32_t totalBytes);

  private:
    void RefreshMemoryText();
    // Dialog template units to pixels of the dialog font.
    QRect FromDialogUnits(int x, int y, int width, int height) const;

    QString memoryText_;
    QLabel* memoryLabel_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QTimer refreshTimer_;
};

}  // namespace zelvora
