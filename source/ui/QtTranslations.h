#pragma once

#include <QString>
#include <QTranslator>

namespace zelvora {

// Qt's own texts in Spanish (the buttons of message boxes, the file and folder dialogs, the
// context menus of edits), whatever the user's locale: every text of the program itself is
// Spanish, and a dialog that says "Cancel" beside it reads as a fault. Installed while this
// object lives; needs the application object.
class QtTranslations {
  public:
    QtTranslations();
    ~QtTranslations();
    QtTranslations(const QtTranslations&) = delete;
    QtTranslations& operator=(const QtTranslations&) = delete;

    // False when Qt's Spanish catalogue is not installed; Qt then speaks English.
    bool IsInstalled() const { return installed_; }
    static QString CatalogueFolder();

  private:
    QTranslator translator_;
    bool installed_ = false;
};

}  // namespace zelvora
