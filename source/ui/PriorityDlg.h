#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <span>
#include <vector>

#include "core/Tracked.h"

class QCheckBox;
class QPushButton;
class QTreeWidget;

namespace zelvora {

// "Prioridades": the download order of one torrent's files. The left list holds the files
// without priority, the right list the prioritised ones, highest first; buttons and double
// clicks move the selected entries across. On OK the caller's order array receives the right
// list then the left list, top to bottom; on Cancel nothing is written.
class PriorityDlg : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kNameColumnPixels = 150;
    static constexpr int kSizeColumnPixels = 75;
    static constexpr int kFileIndexRole = Qt::UserRole;

    explicit PriorityDlg(QWidget* parent = nullptr);
    ~PriorityDlg() override;

    // Inputs, set before the dialog is shown. Names and sizes are indexed by file index; the
    // number of names is the file count.
    void SetFiles(std::vector<QString> names, std::vector<uint64_t> sizes);
    // The caller's array, one file index per file; it must outlive the dialog, which writes the
    // new order into it in place on OK.
    void SetOrder(std::span<uint32_t> order) { order_ = order; }
    void SetPrioritizedCount(uint32_t count) { prioritizedCount_ = count; }
    void SetPrioritiesEnabled(bool enabled) { enabled_ = enabled; }

    // Outputs after OK (the inputs unchanged after Cancel).
    uint32_t PrioritizedCount() const { return prioritizedCount_; }
    bool PrioritiesEnabled() const { return enabled_; }

    // The selected entries of one list go, in their top-to-bottom order, to the end of the other.
    void MoveRight();
    void MoveLeft();

    void accept() override;

    QTreeWidget* FileList() const { return fileList_; }
    QTreeWidget* PriorityList() const { return priorityList_; }
    QPushButton* RightButton() const { return rightButton_; }
    QPushButton* LeftButton() const { return leftButton_; }
    QCheckBox* EnableBox() const { return enableBox_; }

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildControls();
    QTreeWidget* MakeList(const QString& objectName, const QRect& geometry);
    void Initialise();
    void TakeWorkingCopy();
    void AppendItem(QTreeWidget& list, uint32_t file) const;
    void MoveSelected(QTreeWidget& from, QTreeWidget& to) const;
    std::size_t WriteList(const QTreeWidget& list, std::size_t position);
    uint32_t FileCount() const { return static_cast<uint32_t>(names_.size()); }

    QCheckBox* enableBox_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* rightButton_ = nullptr;
    QPushButton* leftButton_ = nullptr;
    QTreeWidget* fileList_ = nullptr;
    QTreeWidget* priorityList_ = nullptr;

    bool enabled_ = false;
    std::vector<QString> names_;
    std::vector<uint64_t> sizes_;
    std::span<uint32_t> order_;
    uint32_t prioritizedCount_ = 0;
    TrackedArray<uint32_t> workingCopy_;
    bool initialised_ = false;
};

}  // namespace zelvora
