/*
 * Builds the file settings page and keeps its values in member fields that sit between the
 * controls and the settings store. ReadSettings fills the fields from the store, PushFields shows
 * them, PullControls reads the controls back, and Apply pulls once more and writes all ten fields.
 * The three folder check boxes decide which edits and browse buttons can be used. PullFields
 * checks each folder text against the byte limit the store reads back, whether its box is ticked
 * or not, and stops at the first one that is too long.
 */
#include "ui/FileSettingsPage.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>

#include "core/SettingKeys.h"
#include "core/Settings.h"

namespace zelvora {

namespace {

// Where a picker opens: the folder already typed when there is one, else the desktop.
QString StartFolder(const QString& typed) {
    // An empty or nonexistent typed folder falls back to the desktop, and to the home folder when
    // the desktop path is not an existing folder.
    if (!typed.isEmpty() && QDir(typed).exists())
        return typed;
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return QDir(desktop).exists() ? desktop : QDir::homePath();
}

}  // namespace

FileSettingsPage::FileSettingsPage(QWidget* parent)
    : SettingsPage(QStringLiteral("FileSettingsPage"), parent) {
    BuildControls();
}

QString FileSettingsPage::DefaultSaveDirTitle() {
    return QStringLiteral("Escoge la carpeta en la que descargar por defecto.");
}

QString FileSettingsPage::AutoLoadDirTitle() {
    return QStringLiteral("Escoge la carpeta en la que almacenar los torrentes.");
}

QString FileSettingsPage::HistoryDirTitle() {
    return QStringLiteral("Escoge la carpeta en la que guardar el historial de torrentes.");
}

void FileSettingsPage::BuildControls() {
    BuildOptionsGroup();
    BuildAlgorithmGroup();
    BuildAutoLoadGroup();
    BuildReservationGroup();
    // This runs last because it connects to the controls the builders create, and those pointers
    // are null before that.
    ConnectChangeNotifications();
}

void FileSettingsPage::BuildOptionsGroup() {
    AddGroup(QStringLiteral("Opciones"), QRect(6, 6, 234, 109));
    askToSaveBox_ = AddCheckBox(QStringLiteral("&Preguntar destino de descargas"),
                                QStringLiteral("askToSave"), QRect(12, 19, 217, 12));
    createSubDirsBox_ =
        AddCheckBox(QStringLiteral("&Crear un directorio con el nombre de torrentes multiarchivo"),
                    QStringLiteral("createSubDirs"), QRect(12, 36, 215, 12));
    removeUnderscoresBox_ =
        AddCheckBox(QStringLiteral("&Reemplazar subrayados '_' con espacios"),
                    QStringLiteral("removeUnderscores"), QRect(12, 54, 216, 12));
    useDefaultSaveDirBox_ =
        AddCheckBox(QStringLiteral("&Directorio de descarga por defecto:"),
                    QStringLiteral("useDefaultSaveDir"), QRect(12, 72, 166, 12));
    defaultSaveDirEdit_ = AddEdit(QStringLiteral("defaultSaveDir"), QRect(12, 91, 162, 12));
    defaultSaveDirButton_ =
        AddButton(QStringLiteral("&Examinar..."), QStringLiteral("browseDefaultSaveDir"),
                  QRect(180, 91, 50, 12));
}

void FileSettingsPage::BuildAlgorithmGroup() {
    AddGroup(QStringLiteral("Algoritmo de descarga"), QRect(6, 121, 114, 54));
    // Button ids 0, 1 and 2 are the values stored for the algorithm, so checkedId and button(id)
    // convert directly between the setting and the button.
    algorithmGroup_ = new QButtonGroup(this);
    algorithmGroup_->addButton(AddRadio(QStringLiteral("El &menos común primero"),
                                        QStringLiteral("rarestFirst"), QRect(12, 133, 93, 10)),
                               0);
    algorithmGroup_->addButton(
        AddRadio(QStringLiteral("&Aleatorio"), QStringLiteral("random"), QRect(12, 145, 45, 10)),
        1);
    algorithmGroup_->addButton(AddRadio(QStringLiteral("Sec&uencial"), QStringLiteral("sequential"),
                                        QRect(12, 157, 49, 10)),
                               2);
}

void FileSettingsPage::BuildAutoLoadGroup() {
    AddGroup(QStringLiteral("Autocarga"), QRect(6, 181, 234, 54));
    autoLoadBox_ = AddCheckBox(QStringLiteral("Autocargar &de"), QStringLiteral("autoLoad"),
                               QRect(12, 193, 63, 12));
    autoLoadDirEdit_ = AddEdit(QStringLiteral("autoLoadDir"), QRect(96, 193, 78, 12));
    autoLoadDirButton_ = AddButton(QStringLiteral("E&xaminar..."),
                                   QStringLiteral("browseAutoLoadDir"), QRect(180, 193, 50, 12));
    historyBox_ = AddCheckBox(QStringLiteral("Almacenar &historial"), QStringLiteral("history"),
                              QRect(12, 211, 78, 12));
    historyDirEdit_ = AddEdit(QStringLiteral("historyDir"), QRect(96, 211, 78, 12));
    historyDirButton_ = AddButton(QStringLiteral("Exam&inar..."),
                                  QStringLiteral("browseHistoryDir"), QRect(180, 211, 50, 12));
}

// The space reservation method is fixed (files are extended sparsely); the group only shows
// that there is no choice to make.
void FileSettingsPage::BuildReservationGroup() {
    QGroupBox* group =
        AddGroup(QStringLiteral("Metodo de reserva de espacio"), QRect(126, 121, 114, 54));
    // The three choices stay visible but cannot be clicked. No method here checks a button of this
    // group, reads the group or stores it.
    group->setEnabled(false);
    reservationGroup_ = new QButtonGroup(this);
    const struct {
        const char* text;
        const char* name;
        QRect units;
    } methods[] = {
        {"Anti-&fragmentación", "antiFragmentation", QRect(135, 133, 77, 10)},
        {"&Bajo demanda", "onDemand", QRect(135, 145, 61, 10)},
        {"Archivo '&sparse'", "sparseFile", QRect(135, 157, 66, 10)},
    };
    for (const auto& method : methods) {
        QRadioButton* radio = AddRadio(QString::fromUtf8(method.text),
                                       QString::fromLatin1(method.name), method.units);
        radio->setEnabled(false);
        reservationGroup_->addButton(radio);
    }
}

void FileSettingsPage::ConnectChangeNotifications() {
    // These three boxes only mark the page as changed. The three folder boxes also decide which
    // controls are enabled, so they go to OnCheckBoxClicked instead.
    for (QCheckBox* box : {askToSaveBox_, createSubDirsBox_, removeUnderscoresBox_})
        connect(box, &QCheckBox::clicked, this, &FileSettingsPage::MarkModified);
    connect(algorithmGroup_, &QButtonGroup::buttonClicked, this, &FileSettingsPage::MarkModified);
    // Unlike textEdited, textChanged also fires on setText, so text that code puts into an edit
    // marks the page as changed too.
    for (QLineEdit* edit : {defaultSaveDirEdit_, autoLoadDirEdit_, historyDirEdit_})
        connect(edit, &QLineEdit::textChanged, this, &FileSettingsPage::MarkModified);
    for (QCheckBox* box : {useDefaultSaveDirBox_, autoLoadBox_, historyBox_})
        connect(box, &QCheckBox::clicked, this, &FileSettingsPage::OnCheckBoxClicked);

    connect(defaultSaveDirButton_, &QPushButton::clicked, this, [this] {
        BrowseForFolder(DefaultSaveDirTitle(), *defaultSaveDirEdit_, defaultSaveDir_);
    });
    connect(autoLoadDirButton_, &QPushButton::clicked, this,
            [this] { BrowseForFolder(AutoLoadDirTitle(), *autoLoadDirEdit_, autoLoadDir_); });
    connect(historyDirButton_, &QPushButton::clicked, this,
            [this] { BrowseForFolder(HistoryDirTitle(), *historyDirEdit_, historyDir_); });
}

void FileSettingsPage::ReadSettings() {
    askToSave_ = GetBool(setting::kAskToSave);
    createSubDirs_ = GetBool(setting::kCreateSubDirs);
    removeUnderscores_ = GetBool(setting::kRemoveUnderscores);
    useDefaultSaveDir_ = GetBool(setting::kUseDefaultSaveDir);
    defaultSaveDir_ = QString::fromStdString(GetString(setting::kDefaultSaveDir));
    // Any stored integer is kept as it is; ShowAlgorithm handles one that matches no button.
    downloadAlgorithm_ = GetInt(setting::kDownloadAlgorithm);
    autoLoad_ = GetBool(setting::kAutoLoad);
    autoLoadDir_ = QString::fromStdString(GetString(setting::kAutoLoadDir));
    history_ = GetBool(setting::kHistory);
    historyDir_ = QString::fromStdString(GetString(setting::kHistoryDir));
}

void FileSettingsPage::PushFields() {
    askToSaveBox_->setChecked(askToSave_);
    createSubDirsBox_->setChecked(createSubDirs_);
    removeUnderscoresBox_->setChecked(removeUnderscores_);
    useDefaultSaveDirBox_->setChecked(useDefaultSaveDir_);
    defaultSaveDirEdit_->setText(defaultSaveDir_);
    ShowAlgorithm(downloadAlgorithm_);
    autoLoadBox_->setChecked(autoLoad_);
    autoLoadDirEdit_->setText(autoLoadDir_);
    historyBox_->setChecked(history_);
    historyDirEdit_->setText(historyDir_);
    // A long path shows its beginning, where the folders are told apart.
    for (QLineEdit* edit : {defaultSaveDirEdit_, autoLoadDirEdit_, historyDirEdit_})
        edit->setCursorPosition(0);
}

// A value that names no algorithm leaves every button clear.
void FileSettingsPage::ShowAlgorithm(int32_t algorithm) {
    // button(id) returns null for an id outside 0 to 2, such as the -1 stored when no button was
    // selected.
    if (QAbstractButton* button = algorithmGroup_->button(algorithm)) {
        button->setChecked(true);
        return;
    }
    // An exclusive group will not let its checked button be unchecked, so exclusivity is lifted
    // while every button is cleared and then restored.
    algorithmGroup_->setExclusive(false);
    for (QAbstractButton* button : algorithmGroup_->buttons())
        button->setChecked(false);
    algorithmGroup_->setExclusive(true);
}

void FileSettingsPage::PullControls() {
    askToSave_ = askToSaveBox_->isChecked();
    createSubDirs_ = createSubDirsBox_->isChecked();
    removeUnderscores_ = removeUnderscoresBox_->isChecked();
    useDefaultSaveDir_ = useDefaultSaveDirBox_->isChecked();
    defaultSaveDir_ = defaultSaveDirEdit_->text();
    downloadAlgorithm_ = algorithmGroup_->checkedId();  // -1 when none is selected
    autoLoad_ = autoLoadBox_->isChecked();
    autoLoadDir_ = autoLoadDirEdit_->text();
    history_ = historyBox_->isChecked();
    historyDir_ = historyDirEdit_->text();
}

// Running the three check-box handlers once: the page counts as changed from the start.
void FileSettingsPage::AfterInitialise() {
    OnCheckBoxClicked();
}

// It pulls before updating because UpdateEnabledStates reads the fields, not the boxes.
void FileSettingsPage::OnCheckBoxClicked() {
    MarkModified();
    PullControls();
    UpdateEnabledStates();
}

void FileSettingsPage::UpdateEnabledStates() {
    // Each folder's edit and browse button follow that folder's box. Disabling them keeps the
    // text, and Apply still writes it.
    defaultSaveDirEdit_->setEnabled(useDefaultSaveDir_);
    defaultSaveDirButton_->setEnabled(useDefaultSaveDir_);
    autoLoadDirEdit_->setEnabled(autoLoad_);
    autoLoadDirButton_->setEnabled(autoLoad_);
    historyDirEdit_->setEnabled(history_);
    historyDirButton_->setEnabled(history_);
}

void FileSettingsPage::BrowseForFolder(const QString& title, const QLineEdit& edit,
                                       QString& field) {
    // The picker opens at the folder typed in the edit, not at the stored field.
    QFileDialog picker(this, title, StartFolder(edit.text()));
    picker.setFileMode(QFileDialog::Directory);
    picker.setOption(QFileDialog::ShowDirsOnly);
    // Cancelling, or a dialog that returns no path, leaves both the field and the page unchanged.
    if (picker.exec() != QDialog::Accepted)
        return;
    const QStringList chosen = picker.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty())
        return;
    // Pulling first keeps what the user changed in the other controls. The field is then replaced
    // and PushFields redraws every control, so the chosen folder appears in its edit.
    PullControls();
    field = chosen.front();
    PushFields();
    MarkModified();
}

// Bytes are counted, not characters: 255 ASCII characters fit, while 128 characters of two UTF-8
// bytes each make 256 bytes and are refused.
bool FileSettingsPage::FolderFits(const QString& folder) {
    // What the store is given: the UTF-8 bytes of the text.
    return folder.toStdString().size() <= kLongestFolderBytes;
}

QString FileSettingsPage::FolderTooLongText(const QString& field) {
    // %1 takes the field name and %2 the byte limit of 255.
    return QStringLiteral("La carpeta de \"%1\" es demasiado larga: admite como mucho %2 bytes.")
        .arg(field)
        .arg(kLongestFolderBytes);
}

bool FileSettingsPage::PullFields() {
    // The boxes' texts without their access keys name the fields.
    const struct {
        QLineEdit* edit;
        QCheckBox* box;
    } folders[] = {
        {defaultSaveDirEdit_, useDefaultSaveDirBox_},
        {autoLoadDirEdit_, autoLoadBox_},
        {historyDirEdit_, historyBox_},
    };
    // The folders are checked in list order and the loop stops at the first one that is too long,
    // so only one message appears. Nothing is pulled on a failure, so the fields keep their
    // earlier values.
    for (const auto& folder : folders) {
        if (!FolderFits(folder.edit->text())) {
            // For example, "&Directorio de descarga por defecto:" becomes "Directorio de descarga
            // por defecto".
            QString field = folder.box->text().remove(u'&');
            if (field.endsWith(u':'))
                field.chop(1);
            RefuseFolder(field, *folder.edit, *folder.box);
            return false;
        }
    }
    PullControls();
    return true;
}

void FileSettingsPage::RefuseFolder(const QString& field, QLineEdit& edit, QCheckBox& box) {
    // The message box is modal, so the focus moves only after the user closes it.
    QMessageBox prompt(QMessageBox::Warning, QStringLiteral("Zelvora"), FolderTooLongText(field),
                       QMessageBox::Ok, this);
    prompt.exec();
    // A folder is written whether its box is ticked or not, so it is checked either way.
    if (edit.isEnabled()) {
        edit.setFocus(Qt::OtherFocusReason);
        // Selecting the whole path lets the user retype it at once.
        edit.selectAll();
    } else {
        box.setFocus(Qt::OtherFocusReason);
    }
}

void FileSettingsPage::Apply() {
    // It pulls again so that values changed since the last pull are written. Each folder is
    // written even when its box is clear.
    PullControls();
    SetBool(setting::kAskToSave, askToSave_);
    SetBool(setting::kCreateSubDirs, createSubDirs_);
    SetBool(setting::kRemoveUnderscores, removeUnderscores_);
    SetBool(setting::kUseDefaultSaveDir, useDefaultSaveDir_);
    SetString(setting::kDefaultSaveDir, defaultSaveDir_.toStdString());
    // The checked button id, or -1 when none is checked, goes to the store unchanged.
    SetInt(setting::kDownloadAlgorithm, downloadAlgorithm_);
    SetBool(setting::kAutoLoad, autoLoad_);
    SetString(setting::kAutoLoadDir, autoLoadDir_.toStdString());
    SetBool(setting::kHistory, history_);
    SetString(setting::kHistoryDir, historyDir_.toStdString());
}

}  // namespace zelvora
