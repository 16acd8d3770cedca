#pragma once

#include <QString>
#include <cstdint>

#include "ui/SettingsPage.h"

class QCheckBox;
class QLineEdit;

namespace zelvora {

class IntegerSpinEdit;

// "Conexiones": upload limit, upload slots, listening port, connection limit and the address
// reported to the tracker. Its four numbers are checked whenever the page reads its controls.
class ConnectionSettingsPage : public SettingsPage {
    Q_OBJECT
  public:
    explicit ConnectionSettingsPage(QWidget* parent = nullptr);

    bool PullFields() override;
    void Apply() override;

    IntegerSpinEdit* UploadRateEdit() const { return uploadRateEdit_; }
    IntegerSpinEdit* MaxUploadsEdit() const { return maxUploadsEdit_; }
    IntegerSpinEdit* PortEdit() const { return portEdit_; }
    IntegerSpinEdit* MaxConnectionsEdit() const { return maxConnectionsEdit_; }
    QCheckBox* UnlimitedRateBox() const { return unlimitedRateBox_; }
    QCheckBox* UnlimitedConnectionsBox() const { return unlimitedConnectionsBox_; }
    QCheckBox* ForceAddressBox() const { return forceAddressBox_; }
    QLineEdit* AddressEdit() const { return addressEdit_; }

  protected:
    void ReadSettings() override;
    void PushFields() override;
    void PullControls() override;
    void AfterInitialise() override;

  private:
    void BuildControls();
    IntegerSpinEdit* AddNumber(const QString& label, const QString& name, int top, int labelWidth);
    // What a click on one of the three check boxes does: the page counts as changed, reads its
    // controls (which checks the numbers) and sets which controls can be used.
    void OnCheckBoxClicked();
    void UpdateEnabledStates();
    // Reads one number into `field`; on a bad one the user is told and the edit gets the focus
    // (or `focusWhenDisabled` when the edit is disabled).
    bool PullNumber(IntegerSpinEdit& edit, int32_t& field, QWidget& focusWhenDisabled);

    IntegerSpinEdit* uploadRateEdit_ = nullptr;
    QCheckBox* unlimitedRateBox_ = nullptr;
    IntegerSpinEdit* maxUploadsEdit_ = nullptr;
    IntegerSpinEdit* portEdit_ = nullptr;
    IntegerSpinEdit* maxConnectionsEdit_ = nullptr;
    QCheckBox* unlimitedConnectionsBox_ = nullptr;
    QCheckBox* forceAddressBox_ = nullptr;
    QLineEdit* addressEdit_ = nullptr;

    int32_t maxUploadRate_ = 0;
    int32_t maxUploads_ = 0;
    int32_t port_ = 0;
    int32_t maxConnections_ = 0;
    bool unlimitedUploadRate_ = false;
    bool unlimitedConnections_ = false;
    bool forceIP_ = false;
    QString forcedIP_;
};

}  // namespace zelvora
