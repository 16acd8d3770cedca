/*
 * Base for option pages laid out from fixed templates. Geometry is given in dialog units and
 * converted with the page font's DialogUnits, and the Add helpers create children of the page in
 * Tab order. Initialise runs the subclass hooks once, in the order read, show, adjust; PullFields
 * by default just copies the controls.
 */
#include "ui/SettingsPage.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

#include "ui/IntegerSpinEdit.h"

namespace zelvora {

SettingsPage::SettingsPage(const QString& objectName, QWidget* parent)
    : QWidget(parent), units_(font()) {
    setObjectName(objectName);
    // The page is the template's 244 by 250 units in pixels of this font, so it grows with the
    // font.
    setFixedSize(units_.ToSize(kTemplateWidth, kTemplateHeight));
}

void SettingsPage::Initialise() {
    if (initialised_)
        return;
    initialised_ = true;
    // Settings are read into the fields before PushFields copies them into the controls, and
    // AfterInitialise runs last so it sees the stored values.
    ReadSettings();
    PushFields();
    AfterInitialise();
}

bool SettingsPage::PullFields() {
    // With no field checks here, the base never refuses.
    PullControls();
    return true;
}

QRect SettingsPage::ToPixels(const QRect& units) const {
    return units_.ToRect(units.x(), units.y(), units.width(), units.height());
}

// A text control gets at least the width its text needs: the desktop's font may run wider
// than the one the template was drawn with, and the templates leave room to the right.
void SettingsPage::PlaceText(QWidget& control, const QRect& units) const {
    QRect pixels = ToPixels(units);
    // Only widening, never narrowing: if the template gives 80 pixels and the text needs 95, the
    // control gets 95.
    pixels.setWidth(std::max(pixels.width(), control.sizeHint().width()));
    control.setGeometry(pixels);
}

QGroupBox* SettingsPage::AddGroup(const QString& title, const QRect& units) {
    auto* group = new QGroupBox(title, this);
    group->setGeometry(ToPixels(units));
    return group;
}

QLabel* SettingsPage::AddLabel(const QString& text, const QRect& units) {
    auto* label = new QLabel(text, this);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    PlaceText(*label, units);
    return label;
}

QCheckBox* SettingsPage::AddCheckBox(const QString& text, const QString& name, const QRect& units) {
    auto* box = new QCheckBox(text, this);
    box->setObjectName(name);
    PlaceText(*box, units);
    return box;
}

QRadioButton* SettingsPage::AddRadio(const QString& text, const QString& name, const QRect& units) {
    auto* radio = new QRadioButton(text, this);
    radio->setObjectName(name);
    // Groups are made explicit with QButtonGroup: every control of a page shares one parent.
    radio->setAutoExclusive(false);
    PlaceText(*radio, units);
    return radio;
}

QLineEdit* SettingsPage::AddEdit(const QString& name, const QRect& units) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    // Edits keep the template width exactly; only text controls are widened.
    edit->setGeometry(ToPixels(units));
    return edit;
}

IntegerSpinEdit* SettingsPage::AddSpinEdit(const QString& name, const QRect& units) {
    auto* edit = new IntegerSpinEdit(this);
    edit->setObjectName(name);
    edit->setGeometry(ToPixels(units));
    return edit;
}

QPushButton* SettingsPage::AddButton(const QString& text, const QString& name, const QRect& units) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(name);
    // An auto-default button would become the default when focused and answer the Enter key; these
    // never do.
    button->setAutoDefault(false);
    button->setGeometry(ToPixels(units));
    return button;
}

}  // namespace zelvora
