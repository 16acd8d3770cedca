/*
 * Tests TorrentWindow, the per-torrent status window. Some tests call its static helpers for the
 * tray icon and tip directly. The others use a fixture that gets a window from
 * CalbrexWnd::CreateTorrentView and cover its menus, views, detail rows, the peer list's sorting
 * and context menu, the main-list row it writes, the tray state and its message boxes.
 * PeerList::CompareAddresses is tested on its own for IPv4 and IPv6 cells, and the last test
 * cancels a loaded torrent through the window's command.
 */
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QTreeWidget>

#include "MainWindowTestSupport.h"
#include "ui/Artwork.h"
#include "ui/BlockMap.h"
#include "ui/CalbrexWnd.h"
#include "ui/PeerList.h"
#include "ui/ProgressBar.h"
#include "ui/TorrentList.h"
#include "ui/TorrentWindow.h"

namespace zelvora {
namespace {

// Fully opaque red and green as ARGB QRgb values, compared with whole pixels.
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kGreen = 0xFF00FF00;

// Subtracting 7.5 measures from the pixel's centre to the middle of a 16 × 16 image. The test is
// true when that distance is under 7, so pixel (0, 7) with dx = -7.5 is outside.
bool InDisc(int column, int row) {
    const double dx = column - 7.5;
    const double dy = row - 7.5;
    return dx * dx + dy * dy < 49.0;
}

TEST(TorrentWindowIcon, EmptyIconIsARedDiscOnTransparency) {
    // At zero progress the disc is all red and everything outside it is transparent.
    const QImage icon = TorrentWindow::MakeProgressIcon(0.0);
    ASSERT_EQ(icon.size(), QSize(16, 16));
    int red = 0;
    for (int row = 0; row < 16; ++row) {
        for (int column = 0; column < 16; ++column) {
            const QRgb pixel = icon.pixel(column, row);
            if (InDisc(column, row)) {
                EXPECT_EQ(pixel, kRed) << column << "," << row;
                ++red;
            } else {
                EXPECT_EQ(qAlpha(pixel), 0) << column << "," << row;
            }
        }
    }
    // 156 is the number of pixels that InDisc accepts in the 16 × 16 grid.
    EXPECT_EQ(red, 156);  // every pixel centre closer than 7 to the middle
}

TEST(TorrentWindowIcon, HalfDoneIsGreenOnTheLeftFromTopToBottom) {
    // Half done fills the left half. The checks allow pixels on the sector's edge rays to be
    // either colour.
    const QImage icon = TorrentWindow::MakeProgressIcon(0.5);
    for (int row = 0; row < 16; ++row) {
        for (int column = 0; column < 16; ++column) {
            const QRgb pixel = icon.pixel(column, row);
            // The sector's rays are rounded to pixels and may stick out of the disc by one.
            if (InDisc(column, row)) {
                EXPECT_TRUE(pixel == kRed || pixel == kGreen) << column << "," << row;
            } else {
                EXPECT_TRUE(qAlpha(pixel) == 0 || pixel == kGreen) << column << "," << row;
            }
            // The sector runs from the top ray (column 8) round the left side.
            if (column > 8) {
                EXPECT_NE(pixel, kGreen) << column << "," << row;
            }
        }
    }
    EXPECT_EQ(icon.pixel(8, 1), kGreen);   // top
    EXPECT_EQ(icon.pixel(1, 8), kGreen);   // left
    EXPECT_EQ(icon.pixel(7, 14), kGreen);  // nearly at the bottom
    EXPECT_EQ(icon.pixel(14, 8), kRed);    // right
    EXPECT_EQ(icon.pixel(4, 4), kGreen);   // upper left quarter
    EXPECT_EQ(icon.pixel(11, 11), kRed);   // lower right quarter
}

TEST(TorrentWindowIcon, FullIconHasTheSectorAllRound) {
    const QImage quarter = TorrentWindow::MakeProgressIcon(0.25);
    const QImage full = TorrentWindow::MakeProgressIcon(1.0);
    // The sector grows counter-clockwise from the top, so a quarter covers only the upper-left
    // quadrant.
    EXPECT_EQ(quarter.pixel(4, 4), kGreen);  // counter-clockwise: the upper left first
    EXPECT_EQ(quarter.pixel(4, 11), kRed);
    EXPECT_EQ(quarter.pixel(11, 4), kRed);
    for (const QPoint& point : {QPoint(8, 1), QPoint(1, 8), QPoint(8, 14), QPoint(14, 8),
                                QPoint(11, 11), QPoint(4, 11), QPoint(11, 4), QPoint(8, 8)}) {
        EXPECT_EQ(full.pixel(point), kGreen) << point.x() << "," << point.y();
    }
    // Even the smallest share shows the top ray.
    const QImage tiny = TorrentWindow::MakeProgressIcon(0.001);
    EXPECT_EQ(tiny.pixel(8, 1), kGreen);
    EXPECT_EQ(tiny.pixel(1, 8), kRed);
}

TEST(TorrentWindowTip, PercentThenNameCutToTheTipLength) {
    struct Case {
        double percent;
        QString name;
        QString expected;
    };
    const QString longName(200, u'x');
    const std::vector<Case> cases = {
        {100.0 / 3.0, "ubuntu.iso", "33.33% ubuntu.iso"},
        {0.0, "a", "0.00% a"},
        {100.0, QString(56, u'n'), "100.00% " + QString(55, u'n')},
        {50.0, longName, "50.00% " + QString(56, u'x')},
    };
    for (const Case& c : cases) {
        // The tip is the percent with two decimals, a space, then the name, cut to 63 characters
        // in all. "100.00% " is 8 characters and leaves 55 for the name, and "50.00% " leaves 56.
        const QString tip = TorrentWindow::MakeTrayTip(c.percent, c.name);
        EXPECT_EQ(tip, c.expected);
        EXPECT_LE(tip.size(), 63);
    }
}

class TorrentWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        view_ = main_.CreateTorrentView();
        // CreateTorrentView returns the interface type, and the tests need the concrete window, so
        // any other type fails SetUp.
        window_ = dynamic_cast<TorrentWindow*>(view_.get());
        ASSERT_NE(window_, nullptr);
    }
    // The view is destroyed here, while main_ and the application still exist.
    void TearDown() override { view_.reset(); }

    QStringList PeerAddresses() const {
        QStringList addresses;
        const PeerList& peers = *window_->Peers();
        for (int i = 0; i < peers.topLevelItemCount(); ++i)
            addresses << peers.topLevelItem(i)->text(0);
        return addresses;
    }

    // Peers are told apart by their address here; the Client pointers are only keys.
    const Client* Key(int n) const { return reinterpret_cast<const Client*>(&keys_[n]); }

    void AddPeer(int n, const std::string& address, int32_t downloadRate, const char* percent = "0",
                 uint64_t downloaded = 0) {
        window_->AddPeerRow(Key(n), address);
        PeerRow row;
        row.texts[0] = address;
        row.texts[8] = percent;
        row.downloadRate = downloadRate;
        row.downloaded = downloaded;
        window_->SetPeerRow(Key(n), row);
    }

    // The header's signal is emitted directly, without mouse events, as a user's click would emit
    // it.
    void Click(int column) { emit window_->Peers()->header()->sectionClicked(column); }

    QApplication& app_ = test::EnsureApp();  // before any widget
    test::QuietSettings settings_;
    CalbrexWnd main_;
    std::unique_ptr<TorrentView> view_;
    TorrentWindow* window_ = nullptr;
    // These are only storage whose addresses serve as peer keys. The contents are never read.
    std::array<char, 16> keys_{};
};

TEST_F(TorrentWindowTest, StartsHiddenWithTheBlockMapAndItsMenus) {
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(window_->size(), QSize(500, 200));
    EXPECT_EQ(window_->windowTitle(), "Torrent");
    EXPECT_EQ(window_->CurrentPage(), TorrentWindow::Page::Blocks);
    EXPECT_TRUE(window_->PageAction(TorrentWindow::Page::Blocks)->isChecked());

    const QList<QAction*> menus = window_->menuBar()->actions();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->text(), "&Archivo");
    EXPECT_EQ(test::MenuTexts(*menus[0]->menu()),
              QStringList({"&Ocultar", "&Cancelar descarga", "&Buscar más usuarios",
                           "&Prioridad de archivos..."}));
    EXPECT_EQ(menus[1]->text(), "&Ver");
    EXPECT_EQ(test::MenuTexts(*menus[1]->menu()),
              QStringList({"&Detalles", "&Bloques", "&Usuarios"}));
    // The priorities command starts greyed out until EnablePrioritiesCommand turns it on.
    EXPECT_FALSE(window_->PrioritiesAction()->isEnabled());

    window_->SetTitle("Película_1");
    EXPECT_EQ(window_->windowTitle(), "Película_1");
    window_->SetFinishCommandText("&Finalizar descarga");
    EXPECT_EQ(window_->FinishAction()->text(), "&Finalizar descarga");
    window_->EnablePrioritiesCommand(true);
    EXPECT_TRUE(window_->PrioritiesAction()->isEnabled());
}

TEST_F(TorrentWindowTest, ViewCommandsShowOneViewWithTheCheckMark) {
    window_->show();
    const std::vector<std::pair<TorrentWindow::Page, QWidget*>> pages = {
        {TorrentWindow::Page::Details, static_cast<QWidget*>(window_->Details())},
        {TorrentWindow::Page::Peers, static_cast<QWidget*>(window_->Peers())},
        {TorrentWindow::Page::Blocks, static_cast<QWidget*>(window_->Blocks())},
    };
    // Each command must show only its own widget and move the check mark to its own action.
    for (const auto& [page, widget] : pages) {
        window_->PageAction(page)->trigger();
        EXPECT_EQ(window_->CurrentPage(), page);
        EXPECT_TRUE(widget->isVisible());
        for (const auto& [other, otherWidget] : pages) {
            EXPECT_EQ(window_->PageAction(other)->isChecked(), other == page);
            if (other != page) {
                EXPECT_FALSE(otherWidget->isVisible());
            }
        }
    }
}

// Neither closing nor the hide command destroys the window, and the main window still lists it.
TEST_F(TorrentWindowTest, ClosingAndHideOnlyHide) {
    window_->show();
    window_->close();
    EXPECT_FALSE(window_->isVisible());
    window_->ShowStatusWindow();
    EXPECT_TRUE(window_->isVisible());
    window_->HideAction()->trigger();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(main_.StatusWindows().size(), 1U);
}

TEST_F(TorrentWindowTest, DetailsAndPeerListHaveTheirColumns) {
    QTreeWidget& details = *window_->Details();
    ASSERT_EQ(details.columnCount(), 2);
    EXPECT_EQ(details.headerItem()->text(0), "Info");
    EXPECT_EQ(details.headerItem()->text(1), "Valor");
    EXPECT_EQ(details.header()->sectionSize(0), 150);
    EXPECT_EQ(details.header()->sectionSize(1), 350);
    EXPECT_FALSE(details.header()->sectionsClickable());
    window_->AddDetailsRow("Nombre", "datos.bin");
    ASSERT_EQ(details.topLevelItemCount(), 1);
    EXPECT_EQ(details.topLevelItem(0)->text(1), "datos.bin");

    const PeerList& peers = *window_->Peers();
    const std::vector<std::pair<QString, int>> expected = {
        {"Ip", 150},     {"Estado", 100},  {"Deteniendo", 30}, {"Interesado", 30},
        {"Bajando", 75}, {"Subiendo", 75}, {"Detenido", 30},   {"Interesado In", 30},
        {"%", 60},       {"Bajados", 150}, {"Subidos", 150},   {"Cliente", 150},
    };
    ASSERT_EQ(peers.columnCount(), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(peers.headerItem()->text(i), expected[static_cast<std::size_t>(i)].first);
        EXPECT_EQ(peers.header()->sectionSize(i), expected[static_cast<std::size_t>(i)].second);
    }
}

// The "Tracker" row follows the tracker in use; the swarm's counts get one pair of rows,
// updated in place by later scrapes.
TEST_F(TorrentWindowTest, TrackerInUseAndSwarmCountsUpdateTheirRows) {
    QTreeWidget& details = *window_->Details();
    window_->AddDetailsRow("Tracker", "http://a/announce");
    window_->AddDetailsRow("Tracker (nivel 1)", "http://a/announce");
    // Only the first row, "Tracker", follows the tracker in use. The tiered row keeps its text.
    window_->SetTrackerInUse("udp://b:1");
    EXPECT_EQ(details.topLevelItem(0)->text(1), "udp://b:1");
    EXPECT_EQ(details.topLevelItem(1)->text(1), "http://a/announce");
    // The second call rewrites the same two rows, so there are 2 detail rows plus 2 swarm rows.
    window_->SetSwarmCounts(3, 4);
    window_->SetSwarmCounts(5, 6);
    ASSERT_EQ(details.topLevelItemCount(), 4);
    EXPECT_EQ(details.topLevelItem(2)->text(0), "Semillas (tracker)");
    EXPECT_EQ(details.topLevelItem(2)->text(1), "5");
    EXPECT_EQ(details.topLevelItem(3)->text(0), "Descargadores (tracker)");
    EXPECT_EQ(details.topLevelItem(3)->text(1), "6");
}

TEST_F(TorrentWindowTest, PeerListSortsByTheClickedColumnThenThePreviousOnes) {
    AddPeer(0, "10.0.0.10", 500);
    AddPeer(1, "10.0.0.9", 100);
    AddPeer(2, "10.0.0.10", 900);
    AddPeer(3, "9.255.0.1", 300);
    // The rates are 900, 500, 300 and 100, and the largest comes first, so key 2's row is on top.
    Click(PeerList::kDownloading);
    EXPECT_EQ(PeerAddresses(), QStringList({"10.0.0.10", "10.0.0.10", "9.255.0.1", "10.0.0.9"}));
    EXPECT_EQ(window_->Peers()->topLevelItem(0)->text(0), "10.0.0.10");
    EXPECT_EQ(window_->Peers()->FindPeer(Key(2)), window_->Peers()->topLevelItem(0));

    Click(PeerList::kIp);
    EXPECT_EQ(PeerAddresses(), QStringList({"9.255.0.1", "10.0.0.9", "10.0.0.10", "10.0.0.10"}));
    // Equal addresses keep the download rate order of the previous click.
    EXPECT_EQ(window_->Peers()->FindPeer(Key(2)), window_->Peers()->topLevelItem(2));
    // The latest clicked column is first in the sort order, and the earlier one breaks ties.
    EXPECT_EQ(window_->Peers()->SortOrder()[0], PeerList::kIp);
    EXPECT_EQ(window_->Peers()->SortOrder()[1], PeerList::kDownloading);
}

TEST_F(TorrentWindowTest, PeerListSortsPercentAndTotalsLargestFirst) {
    AddPeer(0, "1.1.1.1", 0, "5.50", 10);
    // The percent cells are compared as numbers: as text, "5.50" would sort above "50.00". The
    // downloaded total of 3000000000 does not fit in 32 bits, and it still sorts highest.
    AddPeer(1, "1.1.1.2", 0, "50.00", 3000000000ULL);
    AddPeer(2, "1.1.1.3", 0, "100.00", 20);
    Click(PeerList::kPercent);
    EXPECT_EQ(PeerAddresses(), QStringList({"1.1.1.3", "1.1.1.2", "1.1.1.1"}));
    Click(PeerList::kDownloaded);
    EXPECT_EQ(PeerAddresses(), QStringList({"1.1.1.2", "1.1.1.3", "1.1.1.1"}));
}

TEST(PeerListAddresses, CompareNumberByNumber) {
    EXPECT_LT(PeerList::CompareAddresses("10.0.0.9", "10.0.0.10"), 0);
    EXPECT_GT(PeerList::CompareAddresses("192.168.1.2", "34.1.1.1"), 0);
    EXPECT_EQ(PeerList::CompareAddresses("127.0.0.1", "127.0.0.1"), 0);
    // A shorter address equal to the start of a longer one sorts first.
    EXPECT_LT(PeerList::CompareAddresses("1.2", "1.2.0.1"), 0);
    // The cell shows the port after the address.
    EXPECT_LT(PeerList::CompareAddresses("127.0.0.9:6881", "127.0.0.10:1"), 0);
    // Ports do not affect the order, so these two cells compare equal.
    EXPECT_EQ(PeerList::CompareAddresses("127.0.0.1:6881", "127.0.0.1:6882"), 0);
}

// IPv6 cells ("[addr]:port") follow every IPv4 cell and sort by address, not by text.
TEST(PeerListAddresses, Ipv6AfterIpv4InAddressOrder) {
    EXPECT_LT(PeerList::CompareAddresses("255.255.255.1:1", "[::1]:6881"), 0);
    EXPECT_GT(PeerList::CompareAddresses("[::1]:6881", "1.1.1.1:1"), 0);
    EXPECT_LT(PeerList::CompareAddresses("[::9]:1", "[::10]:1"), 0);
    EXPECT_GT(PeerList::CompareAddresses("[fe80::1]:1", "[2001:db8::1]:1"), 0);
    // "::1" and "0:0::1" are the same address written two ways, so they compare equal despite
    // different text and ports.
    EXPECT_EQ(PeerList::CompareAddresses("[::1]:6881", "[0:0::1]:6882"), 0);
}

TEST_F(TorrentWindowTest, DisconnectIsGreyedWithoutASelection) {
    AddPeer(0, "127.0.0.1", 0);
    auto disconnectEnabled = [this] {
        // The menu is built afresh on each call, so it shows the selection at that moment.
        QMenu holder;
        window_->FillPeerMenu(holder);
        const QList<QAction*> popups = holder.actions();
        EXPECT_EQ(popups.size(), 1);
        EXPECT_EQ(popups[0]->text(), "&Cliente");
        const QList<QAction*> entries = popups[0]->menu()->actions();
        EXPECT_EQ(entries.size(), 1);
        EXPECT_EQ(entries[0]->text(), "&Desconectar");
        return entries[0]->isEnabled();
    };
    EXPECT_FALSE(disconnectEnabled());
    window_->Peers()->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(disconnectEnabled());
    // Removing a row by its key takes it out of the list.
    window_->RemovePeerRow(Key(0));
    EXPECT_EQ(window_->Peers()->topLevelItemCount(), 0);
}

TEST_F(TorrentWindowTest, RowCallsWriteTheMainListRow) {
    // These calls write the window's row in the main list rather than the window itself. The
    // progress bar is the widget placed in that row's progress column.
    window_->SetRowCell(kColumnName, "película.iso");
    window_->SetRowCell(kColumnStatus, "Bajando... (12.50%)");
    window_->SetRowIcon(kIconComplete);
    window_->SetProgressTile(kTileComplete);
    window_->SetProgressRange(1000);
    window_->SetProgressPosition(250);
    const TorrentListItem& row = *window_->Row();
    EXPECT_EQ(row.text(kColumnName), "película.iso");
    EXPECT_EQ(row.text(kColumnStatus), "Bajando... (12.50%)");
    EXPECT_EQ(row.icon(kColumnName).pixmap(13, 13).toImage(),
              Artwork::RowIconFor(kIconComplete).pixmap(13, 13).toImage());
    EXPECT_EQ(window_->Bar()->Tile(), kTileComplete);
    EXPECT_EQ(window_->Bar()->Range(), 1000U);
    EXPECT_EQ(window_->Bar()->Position(), 250U);
    EXPECT_EQ(main_.List().itemWidget(window_->Row(), kColumnProgress), window_->Bar());
}

TEST_F(TorrentWindowTest, TrayIconFollowsTheProgressAndALeftClickRestores) {
    window_->SetTitle("datos");
    window_->show();
    // Before the tray icon exists, the percentage is only stored. It shows up when the window is
    // minimised.
    window_->UpdateTray(10.0);  // no icon yet: only remembered
    EXPECT_FALSE(window_->IsTrayShown());

    window_->MinimizeToTray();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(window_->IsTrayShown());
    EXPECT_EQ(window_->TrayPercent(), 10);
    EXPECT_EQ(window_->TrayTip(), "10.00% datos");

    window_->UpdateTray(100.0 / 3.0);
    EXPECT_EQ(window_->TrayPercent(), 33);
    EXPECT_EQ(window_->TrayTip(), "33.33% datos");
    // 49.5 rounds to 50, while 33.33 gives 33.
    window_->UpdateTray(49.5);  // halves round up
    EXPECT_EQ(window_->TrayPercent(), 50);

    window_->ShowStatusWindow();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(window_->IsTrayShown());
    // Restoring the window removes the tray icon and resets the shown percentage to -1.
    EXPECT_EQ(window_->TrayPercent(), -1);
}

TEST_F(TorrentWindowTest, QuestionsUseTheirCaptionsAndIcons) {
    {
        // The watcher records each message box's title, icon and text, and closes the box with the
        // answer given to it.
        test::ModalWatcher watcher;
        window_->ShowError("No se puede abrir.");
        ASSERT_EQ(watcher.SeenDialogs().size(), 1U);
        EXPECT_EQ(watcher.SeenDialogs()[0].title, "Error");
        EXPECT_EQ(watcher.SeenDialogs()[0].icon, QMessageBox::Critical);
        EXPECT_EQ(watcher.SeenDialogs()[0].text, "No se puede abrir.");
    }
    // The answer clicked is what AskYesNo returns: Yes gives true, No gives false.
    for (auto [answer, expected] : {std::pair{QMessageBox::Yes, true}, {QMessageBox::No, false}}) {
        test::ModalWatcher watcher(answer);
        EXPECT_EQ(window_->AskYesNo("¿Seguir?"), expected);
        ASSERT_EQ(watcher.SeenDialogs().size(), 1U);
        EXPECT_EQ(watcher.SeenDialogs()[0].title, "Aviso");
        EXPECT_EQ(watcher.SeenDialogs()[0].icon, QMessageBox::Warning);
    }
}

TEST_F(TorrentWindowTest, CancelCommandOfALoadedTorrentRemovesIt) {
    // Opening a torrent adds a second status window next to the fixture's own view.
    ASSERT_TRUE(main_.OpenTorrent(settings_.WriteTorrent("a.torrent", "a.bin"), false, false));
    TorrentWindow& status = *main_.StatusWindows().back();
    ASSERT_NE(status.GetTorrent(), nullptr);
    status.ShowStatusWindow();
    // For a loaded torrent, the finish command cancels the download, removes the torrent from the
    // session and hides the window.
    status.FinishAction()->trigger();
    EXPECT_TRUE(main_.GetSession().Torrents().empty());
    EXPECT_FALSE(status.isVisible());
    // The cancelled torrent's window leaves the main window's list only once events are processed,
    // which leaves the fixture's window.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return main_.StatusWindows().size() == 1; }));
}

}  // namespace
}  // namespace zelvora
