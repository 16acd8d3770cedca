#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

#include "ui/SettingsPage.h"

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace zelvora {

// "Archivos": where downloads go, how names are shown, the piece selection algorithm, and the
// auto-load and history folders. Folders are stored as typed, as long as the settings store
// can read them back.
class FileSettingsPage : public SettingsPage {
    Q_OBJECT
  public:
    static constexpr int kNoAlgorithm = -1;

    explicit FileSettingsPage(QWidget* parent = nullptr);

    // Refuses a folder the settings store could not read back at the next start.
    bool PullFields() override;
    void Apply() override;

    // The longest folder text the store reads back: its read buffer holds 256 bytes of UTF-8
    // with the terminating NUL.
    static constexpr std::size_t kLongestFolderBytes = 255;
    static bool FolderFits(const QString& folder);
    static QString FolderTooLongText(const QString& field);

    // Titles of the three folder pickers.
    static QString DefaultSaveDirTitle();
    static QString AutoLoadDirTitle();
    static QString HistoryDirTitle();

    QCheckBox* AskToSaveBox() const { return askToSaveBox_; }
    QCheckBox* CreateSubDirsBox() const { return createSubDirsBox_; }
    QCheckBox* RemoveUnderscoresBox() const { return removeUnderscoresBox_; }
    QCheckBox* UseDefaultSaveDirBox() const { return useDefaultSaveDirBox_; }
    QLineEdit* DefaultSaveDirEdit() const { return defaultSaveDirEdit_; }
    QPushButton* DefaultSaveDirButton() const { return defaultSaveDirButton_; }
    QButtonGroup* AlgorithmGroup() const { return algorithmGroup_; }
    QCheckBox* AutoLoadBox() const { return autoLoadBox_; }
    QLineEdit* AutoLoadDirEdit() const { return autoLoadDirEdit_; }
    QPushButton* AutoLoadDirButton() const { return autoLoadDirButton_; }
    QCheckBox* HistoryBox() const { return historyBox_; }
    QLineEdit* HistoryDirEdit() const { return historyDirEdit_; }
    QPushButton* HistoryDirButton() const { return historyDirButton_; }
    QButtonGroup* ReservationGroup() const { return reservationGroup_; }

  protected:
    void ReadSettings() override;
    void PushFields() override;
    void PullControls() override;
    void AfterInitialise() override;

  private:
    void BuildControls();
    void BuildOptionsGroup();
    void BuildAlgorithmGroup();
    void BuildAutoLoadGroup();
    void BuildReservationGroup();
    void ConnectChangeNotifications();
    void OnCheckBoxClicked();
    void UpdateEnabledStates();
    void ShowAlgorithm(int32_t algorithm);
    // The folder picker for one folder field; the field changes only when a folder is chosen.
    void BrowseForFolder(const QString& title, const QLineEdit& edit, QString& field);
    // Tells the user and leads back to the edit (or to the box that disabled it).
    void RefuseFolder(const QString& field, QLineEdit& edit, QCheckBox& box);

    QCheckBox* askToSaveBox_ = nullptr;
    QCheckBox* createSubDirsBox_ = nullptr;
    QCheckBox* removeUnderscoresBox_ = nullptr;
    QCheckBox* useDefaultSaveDirBox_ = nullptr;
    QLineEdit* defaultSaveDirEdit_ = nullptr;
    QPushButton* defaultSaveDirButton_ = nullptr;
    QButtonGroup* algorithmGroup_ = nullptr;
    QCheckBox* autoLoadBox_ = nullptr;
    QLineEdit* autoLoadDirEdit_ = nullptr;
    QPushButton* autoLoadDirButton_ = nullptr;
    QCheckBox* historyBox_ = nullptr;
    QLineEdit* historyDirEdit_ = nullptr;
    QPushButton* historyDirButton_ = nullptr;
    QButtonGroup* reservationGroup_ = nullptr;

    bool askToSave_ = false;
    bool createSubDirs_ = false;
    bool removeUnderscores_ = false;
    bool useDefaultSaveDir_ = false;
    QString defaultSaveDir_;
    int32_t downloadAlgorithm_ = 0;
    bool autoLoad_ = false;
    QString autoLoadDir_;
    bool history_ = false;
    QString historyDir_;
};

}  // namespace zelvora
