#pragma once

#include <QDialog>
#include <array>

class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace zelvora {

class ConnectionSettingsPage;
class FileSettingsPage;
class SettingsPage;
class WindowSettingsPage;

// "Opciones": the tabbed options sheet with the pages "Conexiones", "Archivos" and "Ventanas".
// A page reads the settings store when it is first shown; Apply and OK write every page shown
// so far, after the page in front has accepted its fields; Cancel and the close box write
// nothing that was not applied. A page whose fields are refused cannot be left.
class OptionsSheet : public QDialog {
    Q_OBJECT
  public:
    explicit OptionsSheet(QWidget* parent = nullptr);
    ~OptionsSheet() override;

    // Returns false, with the sheet left as it is, when the page in front refused a field.
    bool Apply();
    void accept() override;

    ConnectionSettingsPage& Connections() const { return *connections_; }
    FileSettingsPage& Files() const { return *files_; }
    WindowSettingsPage& Windows() const { return *windows_; }
    QTabWidget* Tabs() const { return tabs_; }
    QPushButton* OkButton() const { return okButton_; }
    QPushButton* CancelButton() const { return cancelButton_; }
    QPushButton* ApplyButton() const { return applyButton_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void BuildButtons(QVBoxLayout& layout);
    void OnTabChanged(int index);
    // Switches the tab without running the page-change checks.
    void ShowTab(int index);
    SettingsPage& PageAt(int index) const;

    QTabWidget* tabs_ = nullptr;
    ConnectionSettingsPage* connections_ = nullptr;
    FileSettingsPage* files_ = nullptr;
    WindowSettingsPage* windows_ = nullptr;
    std::array<SettingsPage*, 3> pages_{};
    QPushButton* okButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* applyButton_ = nullptr;
    int frontIndex_ = 0;  // the page the user is on, as far as the checks are concerned
    bool switching_ = false;
};

}  // namespace zelvora
