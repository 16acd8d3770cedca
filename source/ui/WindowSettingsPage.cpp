/*
 * Builds a settings page with four check boxes in two groups and moves their values between the
 * settings store and the dialog through four bool fields. ReadSettings loads the fields from the
 * store, PushFields copies them into the boxes, PullControls reads the boxes back into the fields,
 * and Apply writes the fields out. Apply stores whatever the fields hold, so a change made in a
 * box reaches the store only after PullControls has run.
 */
#include "ui/WindowSettingsPage.h"

#include <QCheckBox>

#include "core/SettingKeys.h"
#include "core/Settings.h"

namespace zelvora {

WindowSettingsPage::WindowSettingsPage(QWidget* parent)
    : SettingsPage(QStringLiteral("WindowSettingsPage"), parent) {
    // Each box lies inside its group's rectangle. The first group spans y 6 to 72 and holds boxes
    // at y 18, 36 and 54. The second spans y 78 to 108 and holds one box at y 90.
    AddGroup(QStringLiteral("Comportamiento"), QRect(6, 6, 234, 66));
    // The returned box pointer is kept, so PushFields and PullControls can set and read the box
    // directly.
    minimizeToSystrayBox_ =
        AddCheckBox(QStringLiteral("&Minimizar a la barra de notificación"),
                    QStringLiteral("minimizeToSystray"), QRect(12, 18, 125, 10));
    statusMinimizeToSystrayBox_ =
        AddCheckBox(QStringLiteral("M&inimizar las ventanas de estado a la barra de notificación"),
                    QStringLiteral("statusMinimizeToSystray"), QRect(12, 36, 202, 10));
    statusOnLoadBox_ = AddCheckBox(QStringLiteral("&Mostrar ventana de estado al cargar"),
                                   QStringLiteral("statusOnLoad"), QRect(12, 54, 133, 10));
    AddGroup(QStringLiteral("Mapa de bloques"), QRect(6, 78, 234, 30));
    doubleBlockMapBox_ = AddCheckBox(QStringLiteral("&Duplicar el tamaño del mapa de bloques"),
                                     QStringLiteral("doubleBlockMap"), QRect(12, 90, 142, 10));

    // Only the clicked signal marks the page modified, and Qt doesn't emit clicked from
    // setChecked, so PushFields filling the boxes leaves the page unmodified.
    for (QCheckBox* box : {minimizeToSystrayBox_, statusMinimizeToSystrayBox_, statusOnLoadBox_,
                           doubleBlockMapBox_}) {
        connect(box, &QCheckBox::clicked, this, &WindowSettingsPage::MarkModified);
    }
}

void WindowSettingsPage::ReadSettings() {
    // The order of the reads doesn't matter, because each key goes to its own field.
    minimizeToSystray_ = GetBool(setting::kMinimizeToSystray);
    statusOnLoad_ = GetBool(setting::kStatusOnLoad);
    statusMinimizeToSystray_ = GetBool(setting::kStatusMinimizeToSystray);
    doubleBlockMap_ = GetBool(setting::kDoubleBlockMap);
}

void WindowSettingsPage::PushFields() {
    minimizeToSystrayBox_->setChecked(minimizeToSystray_);
    statusMinimizeToSystrayBox_->setChecked(statusMinimizeToSystray_);
    statusOnLoadBox_->setChecked(statusOnLoad_);
    doubleBlockMapBox_->setChecked(doubleBlockMap_);
}

void WindowSettingsPage::PullControls() {
    minimizeToSystray_ = minimizeToSystrayBox_->isChecked();
    statusMinimizeToSystray_ = statusMinimizeToSystrayBox_->isChecked();
    statusOnLoad_ = statusOnLoadBox_->isChecked();
    doubleBlockMap_ = doubleBlockMapBox_->isChecked();
}

void WindowSettingsPage::Apply() {
    SetBool(setting::kMinimizeToSystray, minimizeToSystray_);
    SetBool(setting::kStatusMinimizeToSystray, statusMinimizeToSystray_);
    SetBool(setting::kStatusOnLoad, statusOnLoad_);
    SetBool(setting::kDoubleBlockMap, doubleBlockMap_);
}

}  // namespace zelvora
