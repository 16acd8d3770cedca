#pragma once

#include "ui/SettingsPage.h"

class QCheckBox;

namespace zelvora {

// "Ventanas": the notification-area behaviour of the main and status windows, showing a
// status window on load, and the block map's size.
class WindowSettingsPage : public SettingsPage {
    Q_OBJECT
  public:
    explicit WindowSettingsPage(QWidget* parent = nullptr);

    void Apply() override;

    QCheckBox* MinimizeToSystrayBox() const { return minimizeToSystrayBox_; }
    QCheckBox* StatusMinimizeToSystrayBox() const { return statusMinimizeToSystrayBox_; }
    QCheckBox* StatusOnLoadBox() const { return statusOnLoadBox_; }
    QCheckBox* DoubleBlockMapBox() const { return doubleBlockMapBox_; }

  protected:
    void ReadSettings() override;
    void PushFields() override;
    void PullControls() override;

  private:
    QCheckBox* minimizeToSystrayBox_ = nullptr;
    QCheckBox* statusMinimizeToSystrayBox_ = nullptr;
    QCheckBox* statusOnLoadBox_ = nullptr;
    QCheckBox* doubleBlockMapBox_ = nullptr;

    bool minimizeToSystray_ = false;
    bool statusMinimizeToSystray_ = false;
    bool statusOnLoad_ = false;
    bool doubleBlockMap_ = false;
};

}  // namespace zelvora
