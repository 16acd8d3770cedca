/*
 * Puts Qt's Spanish catalogue in force for as long as the object lives, whatever the system
 * locale, and takes it out again when the object is destroyed.
 */
#include "ui/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

namespace zelvora {

QtTranslations::QtTranslations() {
    if (translator_.load(QLocale(QLocale::Spanish, QLocale::Spain), QStringLiteral("qtbase"),
                         QStringLiteral("_"), CatalogueFolder())) {
        installed_ = QCoreApplication::installTranslator(&translator_);
    }
}

QtTranslations::~QtTranslations() {
    // Only a translator that was actually installed is removed.
    if (installed_)
        QCoreApplication::removeTranslator(&translator_);
}

QString QtTranslations::CatalogueFolder() {
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

}  // namespace zelvora
