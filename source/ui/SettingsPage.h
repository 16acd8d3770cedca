#pragma once

#include <QString>
#include <QWidget>

#include "ui/DialogUnits.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace zelvora {

class IntegerSpinEdit;

// One page of the options sheet. A page copies its settings into fields the first time it is
// shown, keeps them in its controls while the user edits, and writes them back to the settings
// store when the sheet applies; a page that was never shown reads and writes nothing.
class SettingsPage : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kTemplateWidth = 244;
    static constexpr int kTemplateHeight = 250;

    explicit SettingsPage(const QString& objectName, QWidget* parent = nullptr);

    bool IsInitialised() const { return initialised_; }
    // Reads the page's settings, shows them and sets which controls are available. Once only.
    void Initialise();
    // Copies the controls into the fields. A page that checks its fields stops at the first bad
    // one, tells the user, focuses it and returns false.
    virtual bool PullFields();
    // Writes the fields to the settings store.
    virtual void Apply() = 0;

  signals:
    // The user changed something: the sheet's Apply button becomes available.
    void Modified();

  protected:
    virtual void ReadSettings() = 0;
    virtual void PushFields() = 0;
    virtual void PullControls() = 0;
    // What the page does once its controls hold the stored values (enabled states, ...).
    virtual void AfterInitialise() {}

    void MarkModified() { emit Modified(); }

    // Controls at their template positions, in dialog units of this page's font. They are
    // created in the order the Tab key is to follow.
    QGroupBox* AddGroup(const QString& title, const QRect& units);
    QLabel* AddLabel(const QString& text, const QRect& units);
    QCheckBox* AddCheckBox(const QString& text, const QString& name, const QRect& units);
    QRadioButton* AddRadio(const QString& text, const QString& name, const QRect& units);
    QLineEdit* AddEdit(const QString& name, const QRect& units);
    IntegerSpinEdit* AddSpinEdit(const QString& name, const QRect& units);
    QPushButton* AddButton(const QString& text, const QString& name, const QRect& units);

  private:
    QRect ToPixels(const QRect& units) const;
    void PlaceText(QWidget& control, const QRect& units) const;

    DialogUnits units_;
    bool initialised_ = false;
};

}  // namespace zelvora
