/*
 * Builds and runs the connection options page: upload rate limit, upload count, listening port,
 * connection limit, two unlimited boxes and a forced tracker address. ReadSettings loads the
 * stored values into member fields and sets each number edit's range. PushFields copies the fields
 * into the controls. PullFields checks each number against its edit's range and copies the
 * controls back into the fields. Apply writes the fields to the settings store as they stand, so
 * after a refused number the fields keep their earlier values.
 */
#include "ui/ConnectionSettingsPage.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "core/SettingKeys.h"
#include "core/Settings.h"
#include "ui/IntegerSpinEdit.h"

namespace zelvora {

namespace {

// Inclusive bounds handed to an edit's SetRange.
struct Range {
    int32_t minimum;
    int32_t maximum;
};

// Upload rate and upload count start at 1, the port spans every 16-bit value including 0, and at
// least 5 connections are required.
constexpr Range kUploadRateRange{1, 9999};
constexpr Range kUploadsRange{1, 9999};
constexpr Range kPortRange{0, 65535};
constexpr Range kConnectionsRange{5, 9999};

// Every number edit starts 130 pixels from the left, is 40 wide and sits on a 12 pixel row.
constexpr int kNumberLeft = 130;
constexpr int kNumberWidth = 40;
constexpr int kRowHeight = 12;

// Up to four dotted numbers of 0 to 255, any of them still empty while the user types.
const char* const kAddressPattern =
    R"((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)?(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)?){0,3})";

void ApplyRange(IntegerSpinEdit& edit, Range range) {
    edit.SetRange(range.minimum, range.maximum);
}

}  // namespace

ConnectionSettingsPage::ConnectionSettingsPage(QWidget* parent)
    : SettingsPage(QStringLiteral("ConnectionSettingsPage"), parent) {
    BuildControls();
}

void ConnectionSettingsPage::BuildControls() {
    // Control rectangles are fixed coordinates; the number rows at tops 18, 36, 54 and 72 step by
    // 18 inside this group.
    AddGroup(QStringLiteral("Opciones de conexión"), QRect(6, 6, 234, 129));

    uploadRateEdit_ = AddNumber(QStringLiteral("&Limitar velocidad de subida (KBps)"),
                                QStringLiteral("maxUploadRate"), 18, 109);
    uploadRateEdit_->SetDigitsOnly(true);
    unlimitedRateBox_ = AddCheckBox(QStringLiteral("&Sin límite"),
                                    QStringLiteral("unlimitedUploadRate"), QRect(178, 18, 54, 12));
    maxUploadsEdit_ = AddNumber(QStringLiteral("Máximo &número de subidas"),
                                QStringLiteral("maxUploads"), 36, 113);
    portEdit_ = AddNumber(QStringLiteral("&Puerto de escucha"), QStringLiteral("port"), 54, 113);
    maxConnectionsEdit_ = AddNumber(QStringLiteral("Número má&ximo de conexiones"),
                                    QStringLiteral("maxConnections"), 72, 113);
    unlimitedConnectionsBox_ =
        AddCheckBox(QStringLiteral("S&in límite"), QStringLiteral("unlimitedConnections"),
                    QRect(178, 72, 42, 12));
    forceAddressBox_ = AddCheckBox(QStringLiteral("&Usar esta IP al conectar al Tracker"),
                                   QStringLiteral("forceIP"), QRect(16, 93, 130, 12));
    addressEdit_ = AddEdit(QStringLiteral("forcedIP"), QRect(73, 108, 100, 13));
    // The validator is parented to the edit, which deletes it. Text the pattern cannot match, even
    // as a partial entry, is refused while typing.
    addressEdit_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QString::fromLatin1(kAddressPattern)), addressEdit_));

    // Any edit to a number or the address marks the page changed; numbers are checked only when a
    // box is clicked or PullFields runs.
    for (IntegerSpinEdit* edit : {uploadRateEdit_, maxUploadsEdit_, portEdit_, maxConnectionsEdit_})
        connect(edit, &IntegerSpinEdit::TextChanged, this, &ConnectionSettingsPage::MarkModified);
    connect(addressEdit_, &QLineEdit::textChanged, this, &ConnectionSettingsPage::MarkModified);
    // clicked fires only on user action, not on setChecked, so PushFields does not trigger the
    // handler.
    for (QCheckBox* box : {unlimitedRateBox_, unlimitedConnectionsBox_, forceAddressBox_})
        connect(box, &QCheckBox::clicked, this, &ConnectionSettingsPage::OnCheckBoxClicked);
}

// The label's access key leads to the number beside it; the arrows sit inside the edit's right
// edge, so the pair keeps the edit's width.
IntegerSpinEdit* ConnectionSettingsPage::AddNumber(const QString& label, const QString& name,
                                                   int top, int labelWidth) {
    QLabel* caption = AddLabel(label, QRect(12, top, labelWidth, kRowHeight));
    IntegerSpinEdit* edit = AddSpinEdit(name, QRect(kNumberLeft, top, kNumberWidth, kRowHeight));
    // setBuddy makes the caption's & access key move the focus to the edit.
    caption->setBuddy(edit);
    return edit;
}

void ConnectionSettingsPage::ReadSettings() {
    maxUploadRate_ = GetInt(setting::kMaxUploadRate);
    // Each range is set just after its value is read. A stored number outside the range is still
    // shown by PushFields, and the first PullFields reports it.
    ApplyRange(*uploadRateEdit_, kUploadRateRange);
    maxUploads_ = GetInt(setting::kMaxUploads);
    ApplyRange(*maxUploadsEdit_, kUploadsRange);
    port_ = GetInt(setting::kPort);
    ApplyRange(*portEdit_, kPortRange);
    maxConnections_ = GetInt(setting::kMaxConnections);
    ApplyRange(*maxConnectionsEdit_, kConnectionsRange);
    unlimitedUploadRate_ = GetBool(setting::kUnlimitedUploadRate);
    unlimitedConnections_ = GetBool(setting::kUnlimitedConnections);
    forcedIP_ = QString::fromStdString(GetString(setting::kForcedIP));
    forceIP_ = GetBool(setting::kForceIP);
}

void ConnectionSettingsPage::PushFields() {
    // Shows the fields as they stand, so ReadSettings must have run first.
    uploadRateEdit_->SetNumber(maxUploadRate_);
    maxUploadsEdit_->SetNumber(maxUploads_);
    portEdit_->SetNumber(port_);
    maxConnectionsEdit_->SetNumber(maxConnections_);
    unlimitedRateBox_->setChecked(unlimitedUploadRate_);
    unlimitedConnectionsBox_->setChecked(unlimitedConnections_);
    addressEdit_->setText(forcedIP_);
    forceAddressBox_->setChecked(forceIP_);
}

// Running the three check-box handlers once: the page counts as changed from the start. One
// reading of the controls serves all three, so a stored number out of range is reported once.
void ConnectionSettingsPage::AfterInitialise() {
    OnCheckBoxClicked();
}

void ConnectionSettingsPage::OnCheckBoxClicked() {
    // MarkModified runs first, so the page counts as changed even when PullFields refuses a
    // number; the enabled states follow from the boxes.
    MarkModified();
    PullFields();
    UpdateEnabledStates();
}

// The boxes themselves decide, not their fields: a refused number stops the reading before
// the boxes are read.
void ConnectionSettingsPage::UpdateEnabledStates() {
    uploadRateEdit_->setEnabled(!unlimitedRateBox_->isChecked());
    maxConnectionsEdit_->setEnabled(!unlimitedConnectionsBox_->isChecked());
    addressEdit_->setEnabled(forceAddressBox_->isChecked());
}

// Numbers are pulled in order, and the first refusal stops the rest. With port 70000 the complaint
// names 0 and 65535, port_ keeps its old value, the connections number is not read and
// PullControls does not run.
bool ConnectionSettingsPage::PullFields() {
    // Disabled numbers are checked too: they are written all the same.
    if (!PullNumber(*uploadRateEdit_, maxUploadRate_, *unlimitedRateBox_) ||
        !PullNumber(*maxUploadsEdit_, maxUploads_, *maxUploadsEdit_) ||
        !PullNumber(*portEdit_, port_, *portEdit_) ||
        !PullNumber(*maxConnectionsEdit_, maxConnections_, *unlimitedConnectionsBox_)) {
        return false;
    }
    // The boxes and the address are copied only after every number has passed.
    PullControls();
    return true;
}

void ConnectionSettingsPage::PullControls() {
    unlimitedUploadRate_ = unlimitedRateBox_->isChecked();
    unlimitedConnections_ = unlimitedConnectionsBox_->isChecked();
    forcedIP_ = addressEdit_->text();
    forceIP_ = forceAddressBox_->isChecked();
}

bool ConnectionSettingsPage::PullNumber(IntegerSpinEdit& edit, int32_t& field,
                                        QWidget& focusWhenDisabled) {
    const std::optional<int32_t> number = edit.Number();
    QString complaint;
    // Empty or non-numeric text gives no number and the first complaint.
    if (!number) {
        complaint = QStringLiteral("Please enter an integer.");
    } else if (*number < edit.Minimum() || *number > edit.Maximum()) {
        complaint = QStringLiteral("Please enter an integer between %1 and %2.")
                        .arg(edit.Minimum())
                        .arg(edit.Maximum());
    } else {
        field = *number;
        return true;
    }
    QMessageBox prompt(QMessageBox::Warning, QStringLiteral("Zelvora"), complaint, QMessageBox::Ok,
                       this);
    // The box is modal; the focus moves only after it closes.
    prompt.exec();
    // A disabled edit cannot take the focus; the box that disabled it is the way back to it.
    if (edit.isEnabled()) {
        edit.setFocus(Qt::OtherFocusReason);
        edit.selectAll();
    } else {
        focusWhenDisabled.setFocus(Qt::OtherFocusReason);
    }
    return false;
}

void ConnectionSettingsPage::Apply() {
    // Writes every field as it stands, whether or not the controls have been pulled since
    // ReadSettings.
    SetInt(setting::kMaxUploadRate, maxUploadRate_);
    SetInt(setting::kMaxUploads, maxUploads_);
    SetInt(setting::kPort, port_);
    SetInt(setting::kMaxConnections, maxConnections_);
    SetBool(setting::kUnlimitedUploadRate, unlimitedUploadRate_);
    SetBool(setting::kUnlimitedConnections, unlimitedConnections_);
    SetBool(setting::kForceIP, forceIP_);
    // The address is stored as typed, including a partial entry the validator allowed.
    SetString(setting::kForcedIP, forcedIP_.toStdString());
}

}  // namespace zelvora
