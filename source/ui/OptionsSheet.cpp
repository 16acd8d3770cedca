/*
 * Builds the options dialog from three settings pages in tabs and a row of OK, Cancel and Apply. A
 * Modified signal from any page enables Apply; every tab change goes through OnTabChanged, which
 * keeps frontIndex_ as the page the checks treat as current and uses switching_ to ignore the tab
 * changes it makes itself. Apply and OK pull the front page's fields first, then apply only the
 * pages that were initialised.
 */
#include "ui/OptionsSheet.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/ConnectionSettingsPage.h"
#include "ui/FileSettingsPage.h"
#include "ui/WindowSettingsPage.h"

namespace zelvora {

OptionsSheet::OptionsSheet(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("OptionsSheet"));
    setWindowTitle(QStringLiteral("Opciones"));
    setModal(true);

    tabs_ = new QTabWidget(this);
    connections_ = new ConnectionSettingsPage(tabs_);
    files_ = new FileSettingsPage(tabs_);
    windows_ = new WindowSettingsPage(tabs_);
    // Same order as the tabs, so PageAt turns a tab index into its page.
    pages_ = {connections_, files_, windows_};
    tabs_->addTab(connections_, QStringLiteral("Conexiones"));
    tabs_->addTab(files_, QStringLiteral("Archivos"));
    tabs_->addTab(windows_, QStringLiteral("Ventanas"));
    tabs_->setCurrentIndex(0);

    auto* layout = new QVBoxLayout(this);
    // The dialog takes its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(tabs_);
    BuildButtons(*layout);

    for (SettingsPage* page : pages_) {
        connect(page, &SettingsPage::Modified, this, [this] { applyButton_->setEnabled(true); });
    }
    connect(tabs_, &QTabWidget::currentChanged, this, &OptionsSheet::OnTabChanged);
}

OptionsSheet::~OptionsSheet() = default;

void OptionsSheet::BuildButtons(QVBoxLayout& layout) {
    okButton_ = new QPushButton(QStringLiteral("Aceptar"), this);
    okButton_->setObjectName(QStringLiteral("okButton"));
    okButton_->setDefault(true);
    cancelButton_ = new QPushButton(QStringLiteral("Cancelar"), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    applyButton_ = new QPushButton(QStringLiteral("&Aplicar"), this);
    applyButton_->setObjectName(QStringLiteral("applyButton"));
    applyButton_->setEnabled(false);  // until a page changes

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(okButton_);
    row->addWidget(cancelButton_);
    row->addWidget(applyButton_);
    layout.addLayout(row);

    connect(okButton_, &QPushButton::clicked, this, &OptionsSheet::accept);
    connect(cancelButton_, &QPushButton::clicked, this, &OptionsSheet::reject);
    connect(applyButton_, &QPushButton::clicked, this, [this] { Apply(); });
}

SettingsPage& OptionsSheet::PageAt(int index) const {
    // at() throws for an index outside 0 to 2.
    return *pages_.at(static_cast<std::size_t>(index));
}

void OptionsSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    PageAt(frontIndex_).Initialise();
}

void OptionsSheet::ShowTab(int index) {
    switching_ = true;
    // setCurrentIndex emits currentChanged at once; switching_ keeps OnTabChanged from treating
    // these switches as the user's.
    tabs_->setCurrentIndex(index);
    switching_ = false;
}

// The tab has already changed when we hear of it: it goes back to the page being left until
// that page has accepted its fields, so a refused field keeps the user where it is and the
// new page is neither shown nor read from the store.
void OptionsSheet::OnTabChanged(int index) {
    // For example, on page 0 the user picks tab 2: the sheet goes back to 0, and moves to 2 and
    // initialises it only if page 0 pulls its fields.
    if (switching_ || index < 0 || index == frontIndex_)
        return;
    ShowTab(frontIndex_);
    if (!PageAt(frontIndex_).PullFields())
        return;
    frontIndex_ = index;
    ShowTab(index);
    PageAt(index).Initialise();
}

bool OptionsSheet::Apply() {
    if (!PageAt(frontIndex_).PullFields())
        return false;
    for (SettingsPage* page : pages_) {
        // A page never shown was never read from the store, so it writes nothing.
        if (page->IsInitialised())
            page->Apply();
    }
    applyButton_->setEnabled(false);
    return true;
}

void OptionsSheet::accept() {
    if (Apply())
        QDialog::accept();
}

}  // namespace zelvora
