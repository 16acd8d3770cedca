/*
 * Tests for the options sheet: three tabbed pages that read the settings store only when first
 * shown, check numbers and folder lengths before anything is written, and write on Apply or OK. An
 * Answers helper polls for the active modal window and answers message boxes, folder pickers and
 * any other dialog, recording what they said. The fixture gives each test a private settings home
 * with the defaults registered, and Open builds and shows a fresh sheet. FileText and
 * ReloadFromFile show what reached the settings file as opposed to what sits in memory, and
 * WriteSettingsFile prepares a file by hand before the store reads it. The last test drives the
 * sheet through the main window.
 */
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTimer>
#include <QValidator>
#include <functional>
#include <memory>

#include "core/Settings.h"
#include "support/TempDir.h"
#include "ui/CalbrexWnd.h"
#include "ui/ConnectionSettingsPage.h"
#include "ui/FileSettingsPage.h"
#include "ui/IntegerSpinEdit.h"
#include "ui/MainWindowTestSupport.h"
#include "ui/OptionsSheet.h"
#include "ui/UiTestSupport.h"
#include "ui/WindowSettingsPage.h"

namespace zelvora {
namespace {

// Prompt expected for text that is not an integer, including one too large for an int.
const QString kNotAnInteger = QStringLiteral("Please enter an integer.");

// For example, Between(1, 9999) gives "Please enter an integer between 1 and 9999.".
QString Between(int minimum, int maximum) {
    return QStringLiteral("Please enter an integer between %1 and %2.").arg(minimum).arg(maximum);
}

// Answers what the sheet asks while it runs: every message box with OK (remembering its text),
// every folder picker with `folder` (or Cancel when it is empty), and any other modal window
// with `other` when one is given.
class Answers {
  public:
    // A modal dialog runs its own event loop, and this timer still fires inside it, so a dialog
    // opened by the code under test is answered every 5 ms.
    Answers() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
        timer_.start(5);
    }

    // Message box texts in the order they appeared; tests clear it before the step they check.
    QStringList prompts;
    QStringList promptTitles;
    QStringList pickerTitles;
    // Folder to pick; when empty the picker is cancelled.
    QString folder;
    // One-shot handler for any other modal window.
    std::function<void(QWidget&)> other;

  private:
    void Answer() {
        QWidget* modal = QApplication::activeModalWidget();
        // qobject_cast of a null pointer gives null, so with no modal window open each branch is
        // skipped.
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            prompts << box->text();
            promptTitles << box->windowTitle();
            box->button(QMessageBox::Ok)->click();
        } else if (auto* picker = qobject_cast<QFileDialog*>(modal)) {
            pickerTitles << picker->windowTitle();
            if (folder.isEmpty()) {
                picker->reject();
            } else {
                picker->setDirectory(folder);
                static_cast<QDialog*>(picker)->accept();  // the picker's own check runs
            }
        } else if (modal != nullptr && other) {
            // Cleared before the call, so a later timer tick while the handler runs, or a dialog
            // the handler opens, cannot run it a second time.
            auto answer = std::exchange(other, nullptr);
            answer(*modal);
        }
    }

    QTimer timer_;
};

// sendEvent delivers the press and the release straight to the widget and at once, without needing
// window activation.
void TypeKey(QWidget& widget, Qt::Key key, const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(&widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(&widget, &release);
}

class OptionsSheetTest : public ::testing::Test {
  protected:
    // Runs after all members are built, so the private settings home is already in place when the
    // defaults are registered.
    OptionsSheetTest() { RegisterAllSettings(); }

    // A sheet as the main window builds it, shown: the first page reads the store.
    void Open() {
        // Replaces any previous sheet, destroying it, so each Open starts with fresh, unread
        // pages.
        sheet_ = std::make_unique<OptionsSheet>();
        sheet_->show();
    }

    ConnectionSettingsPage& Connections() const { return sheet_->Connections(); }
    FileSettingsPage& Files() const { return sheet_->Files(); }
    WindowSettingsPage& Windows() const { return sheet_->Windows(); }

    // What the settings file holds now, and the store as the next start would read it.
    static std::string FileText() { return test::TempDir::ReadWholeFile(SettingsFilePath()); }
    // Drops the store in memory and registers again, so later reads come from the file: checks
    // after it prove what was written, not just what was held.
    static void ReloadFromFile() {
        ResetSettingsForTesting();
        RegisterAllSettings();
    }

    // A settings file written by hand before the store reads it.
    static void WriteSettingsFile(const std::string& values) {
        ResetSettingsForTesting();
        test::TempDir::WriteWholeFile(SettingsFilePath(),
                                      "Windows Registry Editor Version 5.00\n\n"
                                      "[HKEY_CURRENT_USER\\Software\\Olvendi\\Zelvora]\n" +
                                          values);
        RegisterAllSettings();
    }

    // First member, so the application exists before the timer, the settings home and the sheet.
    QApplication& app_ = test::EnsureApp();
    test::ScopedSettingsHome home_;
    Answers answers_;
    std::unique_ptr<OptionsSheet> sheet_;
};

// The sheet is built without Open here, so it can be inspected before and after its first show.
TEST_F(OptionsSheetTest, ThreePagesAndOnlyTheShownOneReadsTheStore) {
    SetInt("MaxUploadRate", 25);
    SetInt("MaxUploads", 7);
    SetInt("Port", 6882);
    SetInt("MaxConnections", 60);
    SetBool("UnlimitedUploadRate", false);
    SetString("ForcedIP", "10.0.0.1");
    SetBool("ForceIP", true);
    sheet_ = std::make_unique<OptionsSheet>();
    EXPECT_EQ(sheet_->windowTitle(), "Opciones");
    ASSERT_EQ(sheet_->Tabs()->count(), 3);
    EXPECT_EQ(sheet_->Tabs()->tabText(0), "Conexiones");
    EXPECT_EQ(sheet_->Tabs()->tabText(1), "Archivos");
    EXPECT_EQ(sheet_->Tabs()->tabText(2), "Ventanas");
    EXPECT_EQ(sheet_->OkButton()->text(), "Aceptar");
    EXPECT_EQ(sheet_->CancelButton()->text(), "Cancelar");
    EXPECT_EQ(sheet_->ApplyButton()->text(), "&Aplicar");
    // Before the first show no page has read the store and there is nothing to apply.
    EXPECT_FALSE(Connections().IsInitialised());
    EXPECT_FALSE(sheet_->ApplyButton()->isEnabled());

    sheet_->show();
    EXPECT_EQ(sheet_->Tabs()->currentIndex(), 0);
    EXPECT_TRUE(Connections().IsInitialised());
    EXPECT_FALSE(Files().IsInitialised());
    EXPECT_FALSE(Windows().IsInitialised());
    // Showing the page runs its check-box handlers, which count as a change.
    EXPECT_TRUE(sheet_->ApplyButton()->isEnabled());
    EXPECT_EQ(Connections().UploadRateEdit()->Text(), "25");
    EXPECT_EQ(Connections().MaxUploadsEdit()->Text(), "7");
    EXPECT_EQ(Connections().PortEdit()->Text(), "6882");
    EXPECT_EQ(Connections().MaxConnectionsEdit()->Text(), "60");
    EXPECT_FALSE(Connections().UnlimitedRateBox()->isChecked());
    // UnlimitedConnections is not set in this test, so this checked box comes from the registered
    // default.
    EXPECT_TRUE(Connections().UnlimitedConnectionsBox()->isChecked());
    EXPECT_TRUE(Connections().ForceAddressBox()->isChecked());
    EXPECT_EQ(Connections().AddressEdit()->text(), "10.0.0.1");
    EXPECT_TRUE(answers_.prompts.isEmpty());
}

// OK writes only pages that were shown: the Files and Windows keys keep their hand-written "TRUE"
// spelling in the file, while the port changes.
TEST_F(OptionsSheetTest, OkOnTheFirstPageWritesThatPageOnly) {
    // A boolean spelt in capitals reads as true; writing it again would spell it "true".
    WriteSettingsFile("\"AskToSave\"=\"TRUE\"\n\"MinimizeToSystray\"=\"TRUE\"\n");
    ASSERT_TRUE(GetBool("AskToSave"));
    Open();
    Connections().PortEdit()->SetText(QStringLiteral("7001"));
    sheet_->accept();
    EXPECT_EQ(sheet_->result(), QDialog::Accepted);
    const std::string file = FileText();
    EXPECT_NE(file.find("\"AskToSave\"=\"TRUE\""), std::string::npos) << file;
    EXPECT_NE(file.find("\"MinimizeToSystray\"=\"TRUE\""), std::string::npos) << file;
    ReloadFromFile();
    EXPECT_EQ(GetInt("Port"), 7001);
}

// Upload rate and max uploads take 1 to 9999, the port 0 to 65535, max connections 5 to 9999; text
// that is not an integer, or too large for one, gets the plain prompt instead of the range.
TEST_F(OptionsSheetTest, NumbersAreCheckedStoppingAtTheFirstBadOne) {
    struct Case {
        IntegerSpinEdit* (ConnectionSettingsPage::*edit)() const;
        const char* text;
        QString prompt;
    };
    const Case cases[] = {
        {&ConnectionSettingsPage::UploadRateEdit, "", kNotAnInteger},
        {&ConnectionSettingsPage::UploadRateEdit, "0", Between(1, 9999)},
        {&ConnectionSettingsPage::UploadRateEdit, "10000", Between(1, 9999)},
        {&ConnectionSettingsPage::MaxUploadsEdit, "abc", kNotAnInteger},
        {&ConnectionSettingsPage::MaxUploadsEdit, "0", Between(1, 9999)},
        {&ConnectionSettingsPage::PortEdit, "-1", Between(0, 65535)},
        {&ConnectionSettingsPage::PortEdit, "65536", Between(0, 65535)},
        {&ConnectionSettingsPage::PortEdit, "6.5", kNotAnInteger},
        {&ConnectionSettingsPage::PortEdit, "99999999999", kNotAnInteger},
        {&ConnectionSettingsPage::MaxConnectionsEdit, "4", Between(5, 9999)},
        {&ConnectionSettingsPage::MaxConnectionsEdit, "12abc", kNotAnInteger},
    };
    for (const Case& c : cases) {
        Open();
        const std::string before = FileText();
        // Calls the page accessor the case names through its member-function pointer.
        IntegerSpinEdit& edit = *(Connections().*c.edit)();
        edit.SetText(QString::fromLatin1(c.text));
        // A good change elsewhere is not written either.
        Connections().ForceAddressBox()->click();
        answers_.prompts.clear();

        // Apply reports the bad number once and OK reports it again, so each case records two
        // identical prompts and the sheet stays open.
        EXPECT_FALSE(sheet_->Apply()) << c.text;
        sheet_->accept();
        EXPECT_TRUE(sheet_->isVisible()) << c.text;
        EXPECT_EQ(answers_.prompts, QStringList({c.prompt, c.prompt})) << c.text;
        // A disabled edit cannot take the focus: its "Sin límite" box gets it.
        QWidget* focus = &edit;
        if (&edit == Connections().UploadRateEdit())
            focus = Connections().UnlimitedRateBox();
        if (&edit == Connections().MaxConnectionsEdit())
            focus = Connections().UnlimitedConnectionsBox();
        // With the default store both edits are disabled, which is why the focus goes to their
        // boxes.
        ASSERT_FALSE(Connections().UploadRateEdit()->isEnabled());
        ASSERT_FALSE(Connections().MaxConnectionsEdit()->isEnabled());
        EXPECT_EQ(sheet_->focusWidget(), focus) << c.text;
        // The file is byte-for-byte unchanged: a failed check writes none of the page.
        EXPECT_EQ(FileText(), before) << c.text;
        sheet_->reject();
    }
    EXPECT_EQ(answers_.promptTitles.value(0), "Zelvora");

    // Two bad numbers: only the first in the page's order is reported.
    Open();
    // The page checks max uploads before the port, so only the max-uploads prompt appears and that
    // edit gets the focus.
    answers_.prompts.clear();
    Connections().PortEdit()->SetText(QStringLiteral("x"));
    Connections().MaxUploadsEdit()->SetText(QStringLiteral("0"));
    EXPECT_FALSE(sheet_->Apply());
    EXPECT_EQ(answers_.prompts, QStringList({Between(1, 9999)}));
    EXPECT_EQ(sheet_->focusWidget(), Connections().MaxUploadsEdit());
}

// Unlimited rate is on by default, so the rate edit is disabled, yet its text is still checked and
// written.
TEST_F(OptionsSheetTest, DisabledUploadRateIsStillCheckedAndWritten) {
    ASSERT_TRUE(GetBool("UnlimitedUploadRate"));
    Open();
    IntegerSpinEdit& rate = *Connections().UploadRateEdit();
    EXPECT_FALSE(rate.isEnabled());
    rate.SetText(QString());
    EXPECT_FALSE(sheet_->Apply());
    EXPECT_EQ(answers_.prompts, QStringList({kNotAnInteger}));
    rate.SetText(QStringLiteral("77"));
    EXPECT_TRUE(sheet_->Apply());
    ReloadFromFile();
    EXPECT_EQ(GetInt("MaxUploadRate"), 77);
    EXPECT_TRUE(GetBool("UnlimitedUploadRate"));
}

// A stored 2 is below the minimum of 5, so showing the page prompts at once and puts the focus on
// that edit.
TEST_F(OptionsSheetTest, StoredNumberOutOfRangeKeepsTheUserOnThePage) {
    SetInt("MaxConnections", 2);
    SetBool("UnlimitedConnections", false);
    Open();
    EXPECT_EQ(answers_.prompts, QStringList({Between(5, 9999)}));
    EXPECT_EQ(sheet_->focusWidget(), Connections().MaxConnectionsEdit());

    // Leaving the page is refused while the number is bad: the tab stays, Files is not read, and a
    // second prompt appears.
    sheet_->Tabs()->setCurrentIndex(1);
    EXPECT_EQ(sheet_->Tabs()->currentIndex(), 0);
    EXPECT_FALSE(Files().IsInitialised());
    EXPECT_EQ(answers_.prompts.size(), 2);
    // OK is refused as well, adding a third prompt; the store keeps 2.
    sheet_->accept();
    EXPECT_TRUE(sheet_->isVisible());
    EXPECT_EQ(GetInt("MaxConnections"), 2);

    Connections().MaxConnectionsEdit()->SetText(QStringLiteral("30"));
    sheet_->Tabs()->setCurrentIndex(1);
    EXPECT_EQ(sheet_->Tabs()->currentIndex(), 1);
    EXPECT_TRUE(Files().IsInitialised());
    sheet_->accept();
    EXPECT_EQ(sheet_->result(), QDialog::Accepted);
    EXPECT_EQ(GetInt("MaxConnections"), 30);
    // After the fix, changing tab and OK add no prompt, so the count stays at three.
    EXPECT_EQ(answers_.prompts.size(), 3);
}

// Each box's dependent controls are enabled exactly when the box's state equals enabledWhenTicked;
// the Unlimited boxes disable their edits when ticked.
TEST_F(OptionsSheetTest, CheckBoxesEnableTheirControls) {
    struct Case {
        int tab;
        std::function<QCheckBox*()> box;
        std::function<std::vector<QWidget*>()> dependents;
        bool enabledWhenTicked;
    };
    const std::vector<Case> cases = {
        {0, [&] { return Connections().UnlimitedRateBox(); },
         [&] { return std::vector<QWidget*>{Connections().UploadRateEdit()}; }, false},
        {0, [&] { return Connections().UnlimitedConnectionsBox(); },
         [&] { return std::vector<QWidget*>{Connections().MaxConnectionsEdit()}; }, false},
        {0, [&] { return Connections().ForceAddressBox(); },
         [&] { return std::vector<QWidget*>{Connections().AddressEdit()}; }, true},
        {1, [&] { return Files().UseDefaultSaveDirBox(); },
         [&] {
             return std::vector<QWidget*>{Files().DefaultSaveDirEdit(),
                                          Files().DefaultSaveDirButton()};
         },
         true},
        {1, [&] { return Files().AutoLoadBox(); },
         [&] {
             return std::vector<QWidget*>{Files().AutoLoadDirEdit(), Files().AutoLoadDirButton()};
         },
         true},
        {1, [&] { return Files().HistoryBox(); },
         [&] {
             return std::vector<QWidget*>{Files().HistoryDirEdit(), Files().HistoryDirButton()};
         },
         true},
    };
    // Runs once with every box stored cleared and once with every box stored ticked.
    for (const bool stored : {false, true}) {
        for (const char* key : {"UnlimitedUploadRate", "UnlimitedConnections", "ForceIP",
                                "UseDefaultSaveDir", "AutoLoad", "History"}) {
            SetBool(key, stored);
        }
        Open();
        // Shows the Files page as well, so both pages are read before their boxes are checked.
        sheet_->Tabs()->setCurrentIndex(1);
        for (const Case& c : cases) {
            QCheckBox& box = *c.box();
            const std::string what = box.text().toStdString();
            EXPECT_EQ(box.isChecked(), stored) << what;
            for (int click = 0; click < 3; ++click) {
                // For example, a ticked Unlimited rate box gives (true == false) = false: its edit
                // must be disabled.
                const bool expected = box.isChecked() == c.enabledWhenTicked;
                for (QWidget* dependent : c.dependents())
                    EXPECT_EQ(dependent->isEnabled(), expected) << what << " click " << click;
                // After an Apply, a click makes Apply available again.
                ASSERT_TRUE(sheet_->Apply());
                ASSERT_FALSE(sheet_->ApplyButton()->isEnabled());
                box.click();
                EXPECT_TRUE(sheet_->ApplyButton()->isEnabled()) << what;
            }
        }
        EXPECT_TRUE(answers_.prompts.isEmpty());
        sheet_->reject();
    }
}

// Apply writes everything and keeps the sheet open; Cancel and the close box write nothing
// further.
TEST_F(OptionsSheetTest, ApplyWritesAndKeepsTheSheetOpenCancelWritesNothingMore) {
    Open();
    Connections().PortEdit()->SetText(QStringLiteral("7000"));
    Connections().ForceAddressBox()->click();
    Connections().AddressEdit()->setText(QStringLiteral("192.168.1.9"));
    // UnlimitedConnections is ticked by default, so this click clears it and enables the
    // max-connections edit.
    Connections().UnlimitedConnectionsBox()->click();
    Connections().MaxConnectionsEdit()->SetText(QStringLiteral("80"));
    sheet_->ApplyButton()->click();
    EXPECT_TRUE(sheet_->isVisible());
    EXPECT_FALSE(sheet_->ApplyButton()->isEnabled());
    EXPECT_EQ(GetInt("Port"), 7000);

    // Apply again writes again, even with nothing changed on the page.
    SetInt("Port", 1234);
    EXPECT_TRUE(sheet_->Apply());
    EXPECT_EQ(GetInt("Port"), 7000);

    // Cancel after Apply keeps what was applied and drops the rest.
    const std::string applied = FileText();
    Connections().PortEdit()->SetText(QStringLiteral("7001"));
    EXPECT_TRUE(sheet_->ApplyButton()->isEnabled());
    sheet_->CancelButton()->click();
    EXPECT_EQ(sheet_->result(), QDialog::Rejected);
    EXPECT_FALSE(sheet_->isVisible());
    EXPECT_EQ(FileText(), applied);
    ReloadFromFile();
    EXPECT_EQ(GetInt("Port"), 7000);
    EXPECT_TRUE(GetBool("ForceIP"));
    EXPECT_EQ(GetString("ForcedIP"), "192.168.1.9");
    EXPECT_FALSE(GetBool("UnlimitedConnections"));
    EXPECT_EQ(GetInt("MaxConnections"), 80);

    // Closed by its close box: nothing written either.
    Open();
    Connections().PortEdit()->SetText(QStringLiteral("7002"));
    sheet_->close();
    EXPECT_EQ(FileText(), applied);
}

// Every Files-page control is set from the store, most are changed, and after OK and a reload the
// store must hold the new values.
TEST_F(OptionsSheetTest, FilesPageShowsAndWritesItsSettings) {
    test::TempDir folders;
    SetBool("AskToSave", false);
    SetBool("CreateSubDirs", true);
    SetBool("RemoveUnderscores", false);
    SetBool("UseDefaultSaveDir", true);
    SetString("DefaultSaveDir", folders.Folder());
    SetInt("DownloadAlgorithm", 2);
    SetBool("AutoLoad", true);
    // A folder that does not exist is shown as stored, with no complaint.
    SetString("AutoLoadDir", "/no/such/folder");
    SetBool("History", false);
    SetString("HistoryDir", "");
    Open();
    sheet_->Tabs()->setCurrentIndex(1);
    EXPECT_FALSE(Files().AskToSaveBox()->isChecked());
    EXPECT_TRUE(Files().CreateSubDirsBox()->isChecked());
    EXPECT_FALSE(Files().RemoveUnderscoresBox()->isChecked());
    EXPECT_TRUE(Files().UseDefaultSaveDirBox()->isChecked());
    EXPECT_EQ(Files().DefaultSaveDirEdit()->text().toStdString(), folders.Folder());
    EXPECT_EQ(Files().DefaultSaveDirEdit()->cursorPosition(), 0);  // shows the path's start
    EXPECT_EQ(Files().AlgorithmGroup()->checkedId(), 2);
    EXPECT_TRUE(Files().AutoLoadBox()->isChecked());
    EXPECT_EQ(Files().AutoLoadDirEdit()->text(), "/no/such/folder");
    EXPECT_FALSE(Files().HistoryBox()->isChecked());
    EXPECT_EQ(Files().HistoryDirEdit()->text(), "");

    Files().AskToSaveBox()->click();
    Files().CreateSubDirsBox()->click();
    Files().RemoveUnderscoresBox()->click();
    Files().AlgorithmGroup()->button(1)->click();
    Files().HistoryBox()->click();
    // Folders are stored as typed, whether they exist or not.
    Files().HistoryDirEdit()->setText(QStringLiteral("relativa/historial"));
    // An empty default folder is written as empty even though UseDefaultSaveDir stays on.
    Files().DefaultSaveDirEdit()->setText(QString());
    sheet_->accept();
    ReloadFromFile();
    EXPECT_TRUE(GetBool("AskToSave"));
    EXPECT_FALSE(GetBool("CreateSubDirs"));
    EXPECT_TRUE(GetBool("RemoveUnderscores"));
    EXPECT_TRUE(GetBool("UseDefaultSaveDir"));
    EXPECT_EQ(GetString("DefaultSaveDir"), "");
    EXPECT_EQ(GetInt("DownloadAlgorithm"), 1);
    EXPECT_TRUE(GetBool("AutoLoad"));
    EXPECT_EQ(GetString("AutoLoadDir"), "/no/such/folder");
    EXPECT_TRUE(GetBool("History"));
    EXPECT_EQ(GetString("HistoryDir"), "relativa/historial");
    // The Ventanas page was never opened.
    EXPECT_FALSE(Windows().IsInitialised());
}

// A folder the store could not read back would be lost at the next start (and downloads go
// elsewhere): the page refuses it, naming the field, counting bytes as the store does.
TEST_F(OptionsSheetTest, FolderLongerThanTheStoreReadsBackIsRefused) {
    // One folder field: its edit, the check box that enables it, its store key and the field name
    // the refusal message uses.
    struct Field {
        std::function<QLineEdit*()> edit;
        std::function<QCheckBox*()> box;
        const char* key;
        QString name;
    };
    const std::vector<Field> fields = {
        {[&] { return Files().DefaultSaveDirEdit(); },
         [&] { return Files().UseDefaultSaveDirBox(); }, "DefaultSaveDir",
         "Directorio de descarga por defecto"},
        {[&] { return Files().AutoLoadDirEdit(); }, [&] { return Files().AutoLoadBox(); },
         "AutoLoadDir", "Autocargar de"},
        {[&] { return Files().HistoryDirEdit(); }, [&] { return Files().HistoryBox(); },
         "HistoryDir", "Almacenar historial"},
    };
    // "ñ" takes two bytes of UTF-8: a slash and 127 of them fill the 255 bytes.
    const QString wide = "/" + QString(127, u'ñ');
    // fits is true when the UTF-8 byte count is at most 255: "/" plus 254 letters is 255 bytes and
    // fits, "/" plus 255 is 256 and is refused.
    const struct {
        QString folder;
        bool fits;
    } lengths[] = {
        {"/" + QString(254, u'a'), true},
        {"/" + QString(255, u'a'), false},
        {wide, true},
        {wide + "b", false},  // 129 characters, 256 bytes
    };
    for (const Field& field : fields) {
        for (const auto& length : lengths) {
            // A known prior value, so the test can see whether anything was written.
            SetString(field.key, "antes");
            Open();
            sheet_->Tabs()->setCurrentIndex(1);
            ASSERT_EQ(sheet_->Tabs()->currentIndex(), 1);
            field.edit()->setText(length.folder);
            answers_.prompts.clear();
            const std::string before = FileText();

            // OK checks the folder: if it fits it is written, otherwise the refusal is shown and
            // nothing reaches the file.
            sheet_->accept();
            if (length.fits) {
                EXPECT_TRUE(answers_.prompts.isEmpty()) << field.key;
                ReloadFromFile();
                EXPECT_EQ(GetString(field.key), length.folder.toStdString()) << field.key;
                continue;
            }
            EXPECT_TRUE(sheet_->isVisible()) << field.key;
            EXPECT_EQ(answers_.prompts.join(u'|').toStdString(),
                      FileSettingsPage::FolderTooLongText(field.name).toStdString())
                << field.key;
            EXPECT_EQ(FileText(), before) << field.key;
            // The box is clear, so its edit is disabled: the box leads back to it.
            EXPECT_EQ(sheet_->focusWidget(),
                      field.edit()->isEnabled() ? static_cast<QWidget*>(field.edit()) : field.box())
                << field.key;
            // Nor can the user leave the page with it.
            sheet_->Tabs()->setCurrentIndex(2);
            EXPECT_EQ(sheet_->Tabs()->currentIndex(), 1) << field.key;
            EXPECT_FALSE(Windows().IsInitialised());
            sheet_->reject();
        }
    }
}

// A stored 3 matches no radio button, so none is checked, and OK writes -1, which the file shows
// as dword ffffffff.
TEST_F(OptionsSheetTest, AlgorithmOutsideTheChoicesShowsNoneAndWritesMinusOne) {
    SetInt("DownloadAlgorithm", 3);
    Open();
    sheet_->Tabs()->setCurrentIndex(1);
    EXPECT_EQ(Files().AlgorithmGroup()->checkedButton(), nullptr);
    sheet_->accept();
    EXPECT_EQ(GetInt("DownloadAlgorithm"), -1);
    EXPECT_NE(FileText().find("\"DownloadAlgorithm\"=dword:ffffffff"), std::string::npos);
}

// The reservation choices are disabled; clicking a disabled button does nothing, so none can ever
// become checked.
TEST_F(OptionsSheetTest, ReservationMethodsCanNeverBeChosen) {
    Open();
    sheet_->Tabs()->setCurrentIndex(1);
    const QList<QAbstractButton*> methods = Files().ReservationGroup()->buttons();
    ASSERT_EQ(methods.size(), 3);
    QStringList texts;
    for (QAbstractButton* method : methods) {
        texts << method->text();
        EXPECT_FALSE(method->isEnabled());
        method->click();
        EXPECT_FALSE(method->isChecked());
    }
    EXPECT_EQ(texts, QStringList({"Anti-&fragmentación", "&Bajo demanda", "Archivo '&sparse'"}));
    bool groupFound = false;
    for (const QGroupBox* group : Files().findChildren<QGroupBox*>()) {
        if (group->title() == "Metodo de reserva de espacio") {
            groupFound = true;
            EXPECT_FALSE(group->isEnabled());
        }
    }
    EXPECT_TRUE(groupFound);
}

// Partial input such as "192.168." is accepted as intermediate while typing; a part above 255, a
// fifth part or a leading space is rejected.
TEST_F(OptionsSheetTest, AddressTakesDottedNumbersAndKeepsAnyStoredText) {
    Open();
    const QValidator& validator = *Connections().AddressEdit()->validator();
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {"", true},
        {"192.168.1.10", true},
        {"192.168.", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"256.1.1.1", false},
        {"1.2.3.4.5", false},
        {"abc", false},
        {"1.2.3.1000", false},
        {" 1.2.3.4", false},
    };
    for (const Case& c : cases) {
        QString text = QString::fromLatin1(c.text);
        // The cursor sits at the end, as after typing the text.
        int position = static_cast<int>(text.size());
        // Intermediate counts as accepted; only Invalid is a rejection.
        EXPECT_EQ(validator.validate(text, position) != QValidator::Invalid, c.accepted) << c.text;
    }
    sheet_->reject();

    // Whatever the store holds goes back unchanged, also when it is no address at all.
    for (const char* stored : {"hola", ""}) {
        SetString("ForcedIP", stored);
        SetBool("ForceIP", true);
        Open();
        EXPECT_EQ(Connections().AddressEdit()->text(), stored);
        sheet_->accept();
        ReloadFromFile();
        EXPECT_EQ(GetString("ForcedIP"), stored);
    }
}

// Arrow steps clamp to the edit's range: 65535 plus one stays 65535, 1 minus five gives 0, 70000
// minus one comes back to 9999, and spaces around " 40 " are ignored.
TEST_F(OptionsSheetTest, SpinArrowsStepFromTheTextWithinTheRange) {
    Open();
    IntegerSpinEdit& port = *Connections().PortEdit();
    IntegerSpinEdit& uploads = *Connections().MaxUploadsEdit();
    struct Case {
        IntegerSpinEdit* edit;
        const char* text;
        int steps;
        const char* expected;
    };
    const Case cases[] = {
        {&port, "65534", 1, "65535"},  {&port, "65535", 1, "65535"},     // no wrapping at the end
        {&port, "1", -5, "0"},         {&port, "12000", 1, "12001"},     // no thousands separator
        {&uploads, "9998", 1, "9999"}, {&uploads, "70000", -1, "9999"},  // back into the range
        {&uploads, " 40 ", 1, "41"},
    };
    for (const Case& c : cases) {
        c.edit->SetText(QString::fromLatin1(c.text));
        c.edit->stepBy(c.steps);
        EXPECT_EQ(c.edit->Text(), c.expected) << c.text << " " << c.steps;
    }
    // Letters: the arrows go on from the last number the edit held.
    port.SetText(QStringLiteral("500"));
    // Text that is not a number leaves the arrows stepping from the last number the edit held,
    // here 500.
    port.SetText(QStringLiteral("abc"));
    port.stepBy(1);
    EXPECT_EQ(port.Text(), "501");
    // The arrow keys step too.
    TypeKey(port, Qt::Key_Up);
    EXPECT_EQ(port.Text(), "502");
    TypeKey(port, Qt::Key_Down);
    TypeKey(port, Qt::Key_Down);
    EXPECT_EQ(port.Text(), "500");
}

// The rate edit drops the typed letter, while the port edit keeps it and leaves the error to the
// page check.
TEST_F(OptionsSheetTest, TypedTextStaysAsTypedAndTheRateTakesDigitsOnly) {
    Open();
    IntegerSpinEdit& rate = *Connections().UploadRateEdit();
    IntegerSpinEdit& port = *Connections().PortEdit();
    // Unlimited rate is on by default; this click clears it so the rate edit takes input.
    Connections().UnlimitedRateBox()->click();
    ASSERT_TRUE(rate.isEnabled());
    rate.SetText(QStringLiteral("1"));
    port.SetText(QStringLiteral("1"));
    for (IntegerSpinEdit* edit : {&rate, &port}) {
        edit->setFocus();
        TypeKey(*edit, Qt::Key_End);
        TypeKey(*edit, Qt::Key_A, QStringLiteral("a"));
        TypeKey(*edit, Qt::Key_5, QStringLiteral("5"));
    }
    EXPECT_EQ(rate.Text(), "15");
    EXPECT_EQ(port.Text(), "1a5");
    // Leaving the edit does not correct it: the page reports it instead.
    QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(&port, &leave);
    EXPECT_EQ(port.Text(), "1a5");
    EXPECT_FALSE(sheet_->Apply());
    EXPECT_EQ(answers_.prompts, QStringList({kNotAnInteger}));
}

// Each browse button opens a folder picker with its own title; a cancel leaves the edit alone, and
// a chosen folder goes into the edit and, on OK, into the store.
TEST_F(OptionsSheetTest, BrowseButtonsPutTheChosenFolderInTheirEdit) {
    struct Case {
        std::function<QCheckBox*()> box;
        std::function<QPushButton*()> button;
        std::function<QLineEdit*()> edit;
        QString title;
        const char* key;
    };
    const std::vector<Case> cases = {
        {[&] { return Files().UseDefaultSaveDirBox(); },
         [&] { return Files().DefaultSaveDirButton(); },
         [&] { return Files().DefaultSaveDirEdit(); },
         "Escoge la carpeta en la que descargar por defecto.", "DefaultSaveDir"},
        {[&] { return Files().AutoLoadBox(); }, [&] { return Files().AutoLoadDirButton(); },
         [&] { return Files().AutoLoadDirEdit(); },
         "Escoge la carpeta en la que almacenar los torrentes.", "AutoLoadDir"},
        {[&] { return Files().HistoryBox(); }, [&] { return Files().HistoryDirButton(); },
         [&] { return Files().HistoryDirEdit(); }, FileSettingsPage::HistoryDirTitle(),
         "HistoryDir"},
    };
    test::TempDir chosen;
    for (const Case& c : cases) {
        SetString(c.key, "antes");
        Open();
        sheet_->Tabs()->setCurrentIndex(1);
        // Clicking the box must leave the browse button enabled, which the next assertion checks
        // before the button is used.
        c.box()->click();
        ASSERT_TRUE(c.button()->isEnabled());

        // Cancelled: nothing changes.
        answers_.folder.clear();
        answers_.pickerTitles.clear();
        c.button()->click();
        EXPECT_EQ(answers_.pickerTitles, QStringList({c.title}));
        EXPECT_EQ(c.edit()->text(), "antes");

        // The picker is pointed at this folder and accepted, so it returns this path.
        answers_.folder = QString::fromStdString(chosen.Path());
        c.button()->click();
        EXPECT_EQ(answers_.pickerTitles.size(), 2);
        EXPECT_EQ(c.edit()->text().toStdString(), chosen.Path()) << c.key;
        EXPECT_TRUE(c.box()->isChecked()) << "browsing leaves the check box alone";
        sheet_->accept();
        EXPECT_EQ(GetString(c.key), chosen.Path());
    }
}

// Apply first greys its button out, so it can be seen that reading the Windows page does not make
// Apply available again.
TEST_F(OptionsSheetTest, WindowsPageShowsAndWritesItsSettings) {
    SetBool("MinimizeToSystray", true);
    SetBool("StatusMinimizeToSystray", false);
    SetBool("StatusOnLoad", true);
    SetBool("DoubleBlockMap", false);
    Open();
    ASSERT_TRUE(sheet_->Apply());
    sheet_->Tabs()->setCurrentIndex(2);
    ASSERT_TRUE(Windows().IsInitialised());
    // Reading the page is no change.
    EXPECT_FALSE(sheet_->ApplyButton()->isEnabled());
    EXPECT_TRUE(Windows().MinimizeToSystrayBox()->isChecked());
    EXPECT_FALSE(Windows().StatusMinimizeToSystrayBox()->isChecked());
    EXPECT_TRUE(Windows().StatusOnLoadBox()->isChecked());
    EXPECT_FALSE(Windows().DoubleBlockMapBox()->isChecked());
    // Each click follows a fresh Apply, so each box on its own must make Apply available again;
    // all four end up inverted.
    for (QCheckBox* box : {Windows().MinimizeToSystrayBox(), Windows().StatusMinimizeToSystrayBox(),
                           Windows().StatusOnLoadBox(), Windows().DoubleBlockMapBox()}) {
        ASSERT_TRUE(sheet_->Apply());
        box->click();
        EXPECT_TRUE(sheet_->ApplyButton()->isEnabled()) << box->text().toStdString();
    }
    sheet_->OkButton()->click();
    EXPECT_EQ(sheet_->result(), QDialog::Accepted);
    ReloadFromFile();
    EXPECT_FALSE(GetBool("MinimizeToSystray"));
    EXPECT_TRUE(GetBool("StatusMinimizeToSystray"));
    EXPECT_FALSE(GetBool("StatusOnLoad"));
    EXPECT_TRUE(GetBool("DoubleBlockMap"));
}

// Texts are not cut and controls do not overlap, in the desktop's font; one picture per page.
TEST_F(OptionsSheetTest, PagesLayOutTheirControlsCleanly) {
    Open();
    // File names for the pictures saved of each page.
    const char* names[] = {"options-conexiones", "options-archivos", "options-ventanas"};
    for (int tab = 0; tab < 3; ++tab) {
        sheet_->Tabs()->setCurrentIndex(tab);
        ASSERT_EQ(sheet_->Tabs()->currentIndex(), tab);
        QWidget& page = *sheet_->Tabs()->widget(tab);
        test::SavePicture(test::Snapshot(*sheet_), QString::fromLatin1(names[tab]));
        std::vector<QWidget*> controls;
        // Only direct children are compared, and group boxes are left out of the list.
        for (QWidget* child : page.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (qobject_cast<QGroupBox*>(child) == nullptr)
                controls.push_back(child);
        }
        for (QWidget* control : controls) {
            const std::string what = control->objectName().toStdString() + " " +
                                     control->property("text").toString().toStdString();
            // Each control must lie wholly inside its page.
            EXPECT_TRUE(page.rect().contains(control->geometry())) << what;
            if (qobject_cast<QLabel*>(control) || qobject_cast<QAbstractButton*>(control)) {
                // A label or button narrower than its size hint would cut its text.
                EXPECT_GE(control->width(), control->sizeHint().width()) << what;
            }
            // Every pair is checked in both directions, so each overlap is reported twice.
            for (QWidget* other : controls) {
                if (other != control) {
                    EXPECT_FALSE(control->geometry().intersects(other->geometry()))
                        << what << " / " << other->objectName().toStdString() << " "
                        << other->property("text").toString().toStdString();
                }
            }
        }
    }
}

// Goes through the main window: the sheet runs as a modal dialog, and OK must both store the new
// port and make the session listen on it.
TEST(OptionsFromTheMainWindow, OkPutsTheNewPortInForce) {
    test::EnsureApp();
    test::QuietSettings settings;
    QTcpServer probe;
    // A free port found by listening on port 0 and then closing, so it is free again when the
    // window listens.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    CalbrexWnd window;
    Answers answers;
    bool shown = false;
    // The sheet is neither a message box nor a folder picker, so this handler answers it: it sets
    // the port and presses OK.
    answers.other = [&](QWidget& modal) {
        auto* sheet = qobject_cast<OptionsSheet*>(&modal);
        ASSERT_NE(sheet, nullptr);
        shown = true;
        sheet->Connections().PortEdit()->SetNumber(port);
        sheet->OkButton()->click();
    };
    window.ShowOptions();
    EXPECT_TRUE(shown);
    EXPECT_EQ(GetInt("Port"), port);
    EXPECT_EQ(window.GetSession().ListeningPort(), port);
    // No message box, so no socket error appeared after the port change.
    EXPECT_TRUE(answers.prompts.isEmpty());
}

}  // namespace
}  // namespace zelvora
