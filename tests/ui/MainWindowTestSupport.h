#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "core/Settings.h"
#include "support/MetainfoWriter.h"
#include "support/TempDir.h"

namespace zelvora::test {

// Answers every modal dialog that opens while it lives and remembers what each one said, so
// that code which asks the user can run inside a test.
class ModalWatcher {
  public:
    struct Seen {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };

    explicit ModalWatcher(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer_(answer) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
        timer_.start(10);
    }

    const std::vector<Seen>& SeenDialogs() const { return seen_; }
    QStringList Texts() const {
        QStringList texts;
        for (const Seen& dialog : seen_)
            texts << dialog.text;
        return texts;
    }

  private:
    void Answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr)
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen_.push_back({box->windowTitle(), box->text(), box->icon()});
            QAbstractButton* button = box->button(answer_);
            if (button == nullptr)
                button = box->buttons().value(0);
            if (button != nullptr)
                button->click();
            return;
        }
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            seen_.push_back({dialog->windowTitle(), QString(), QMessageBox::NoIcon});
            dialog->reject();
        }
    }

    QMessageBox::StandardButton answer_;
    QTimer timer_;
    std::vector<Seen> seen_;
};

// A private settings store with the defaults registered, no questions on load (data goes to a
// private download folder), and a listening port the system picks.
class QuietSettings {
  public:
    QuietSettings() {
        RegisterAllSettings();
        SetInt("Port", 0);
        SetBool("AskToSave", false);
        SetBool("UseDefaultSaveDir", true);
        SetString("DefaultSaveDir", downloads_.Folder());
    }
    const TempDir& Downloads() const { return downloads_; }
    const TempDir& Files() const { return files_; }

    // A small single-file metainfo file in the private files folder; returns its path.
    QString WriteTorrent(const std::string& fileName, const std::string& name, uint32_t seed = 1,
                         std::size_t size = 40000) const {
        const std::string contents = MetainfoWriter::PatternData(size, seed);
        return QString::fromStdString(
            files_.WriteFile(fileName, MetainfoWriter::SingleFile(name, contents)));
    }

  private:
    ScopedSettingsHome home_;
    TempDir downloads_{"zelvora-downloads"};
    TempDir files_{"zelvora-files"};
};

// The entries of a menu as their texts, separators as "—", submenus by their title.
inline QStringList MenuTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions()) {
        texts << (action->isSeparator() ? QStringLiteral("—") : action->text());
    }
    return texts;
}

}  // namespace zelvora::test
