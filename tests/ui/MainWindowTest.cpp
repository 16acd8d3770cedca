/*
 * Tests for the main window and its torrent list, run against a real application object. Menus,
 * column layout, the bandwidth graph toggle, status-bar rates, the socket warning for a taken
 * port, saved window placement, the free-place search for status windows, list sorting,
 * progress-bar overlays, auto-loading, dropped files, removal, the handover file, the priority
 * commands, tracker failure text and the tray are all covered. Most tests use a fixture whose
 * QuietSettings member gives each test a fresh private settings store. A ModalWatcher answers any
 * message box or dialog the window opens, so code that asks the user can run unattended, and
 * records what each one said.
 */
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QTcpServer>
#include <QTreeWidget>
#include <QUrl>
#include <atomic>

#include "MainWindowTestSupport.h"
#include "engine/Torrent.h"
#include "support/MiniHttpServer.h"
#include "ui/CalbrexWnd.h"
#include "ui/DataGraph.h"
#include "ui/ProgressBar.h"
#include "ui/TorrentList.h"
#include "ui/TorrentListItem.h"
#include "ui/TorrentWindow.h"

namespace zelvora {
namespace {

// Fixture for tests that build a whole main window: the application exists and a private settings
// store is in place before the test body runs.
class MainWindowTest : public ::testing::Test {
  protected:
    // Widgets cannot be built before the application object exists, so this runs ahead of every
    // test body.
    void SetUp() override { test::EnsureApp(); }

    // Expected placements are computed from the real primary screen, so these tests hold on any
    // display size.
    static QRect PrimaryScreen() { return QGuiApplication::primaryScreen()->geometry(); }

    // Constructed per test and destroyed after it, so settings written in one test never leak into
    // the next; it sets a system-chosen port and turns off the save-location question.
    test::QuietSettings settings_;
};

// MenuTexts turns separators into "—", so each expected list spells out where separators sit as
// well as the accelerator letters.
TEST_F(MainWindowTest, MenusShowTheirEntriesWithAccessKeysAndSeparators) {
    CalbrexWnd window;
    const QList<QAction*> menus = window.menuBar()->actions();
    // Asserting the count first keeps the indexing below within range.
    ASSERT_EQ(menus.size(), 4);
    const std::vector<std::pair<QString, QStringList>> expected = {
        {"&Archivo", {"&Abrir torrente o URL...", "—", "Sa&lir"}},
        {"&Ver", {"&Gráfica de ancho de banda", "—", "&Ver columnas..."}},
        {"&Herramientas", {"&Opciones..."}},
        {"A&yuda", {"A&cerca de Zelvora...."}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QAction* menu = menus[static_cast<int>(i)];
        EXPECT_EQ(menu->text(), expected[i].first);
        // Stops the test before a missing submenu would be dereferenced.
        ASSERT_NE(menu->menu(), nullptr);
        EXPECT_EQ(test::MenuTexts(*menu->menu()), expected[i].second);
    }
    // The torrent menu is not one of the four menu-bar entries, so it is reached through its own
    // accessor.
    EXPECT_EQ(window.TorrentMenu()->title(), "&Torrente");
    EXPECT_EQ(test::MenuTexts(*window.TorrentMenu()),
              QStringList({"&Detalles...", "—", "&Cancelar/Finalizar", "—", "&Buscar más usuarios",
                           "&Prioridades...", "&Pausa", "&Retomar"}));
    EXPECT_EQ(window.windowTitle(), "Zelvora");
}

// Checks every header text with its pixel width in display order, and that the header can be
// clicked (clicks drive the sort keys tested below).
TEST_F(MainWindowTest, ListHasElevenColumnsWithTheirWidths) {
    CalbrexWnd window;
    const TorrentList& list = window.List();
    const std::vector<std::pair<QString, int>> expected = {
        {"Archivo", 150},       {"Progreso", 150},
        {"Estado", 150},        {"Bajada", 75},
        {"Subida", 75},         {"Semillas", 25},
        {"Chupones", 25},       {"Media disponible por usuario", 75},
        {"Finalizado en", 200}, {"Bajados", 150},
        {"Subidos", 150},
    };
    ASSERT_EQ(list.columnCount(), static_cast<int>(expected.size()));
    for (int i = 0; i < list.columnCount(); ++i) {
        EXPECT_EQ(list.headerItem()->text(i), expected[static_cast<std::size_t>(i)].first);
        EXPECT_EQ(list.header()->sectionSize(i), expected[static_cast<std::size_t>(i)].second);
    }
    EXPECT_TRUE(list.header()->sectionsClickable());
    // Extended selection lets several rows be chosen at once, which the Cancel and Details
    // commands act on.
    EXPECT_EQ(list.selectionMode(), QAbstractItemView::ExtendedSelection);
}

TEST_F(MainWindowTest, GraphToggleFollowsAndStoresTheSetting) {
    // Written before the window is built, because the window reads it when it is constructed.
    SetBool("ShowBandwidthMonitor", false);
    CalbrexWnd window;
    // A widget inside a hidden window always reports itself invisible, so the window must be shown
    // for the visibility checks to mean anything.
    window.show();
    EXPECT_FALSE(window.Graph().isVisible());
    EXPECT_FALSE(window.GraphAction()->isChecked());

    window.GraphAction()->trigger();
    // Gives the layout a short spell of event processing to reposition the graph before its
    // geometry is read.
    test::ProcessEventsFor(20);
    EXPECT_TRUE(window.Graph().isVisible());
    EXPECT_TRUE(GetBool("ShowBandwidthMonitor"));
    EXPECT_EQ(window.Graph().height(), CalbrexWnd::kGraphHeight);
    // The graph sits right under the list.
    EXPECT_EQ(window.Graph().y(), window.List().geometry().bottom() + 1);

    // A second trigger must both hide the graph and write false back to the store.
    window.GraphAction()->trigger();
    test::ProcessEventsFor(20);
    EXPECT_FALSE(window.Graph().isVisible());
    EXPECT_FALSE(GetBool("ShowBandwidthMonitor"));
}

TEST_F(MainWindowTest, StatusBarShowsTheTotalsOfEveryTick) {
    CalbrexWnd window;
    // The rates pane is sized from the screen: on a 1920-pixel-wide screen it must be at least 480
    // pixels wide.
    EXPECT_GE(window.CurrentRatesPane().width(), PrimaryScreen().width() / 4);
    // The panes stay empty until the first tick fills them, so the test waits up to three seconds
    // for that.
    ASSERT_TRUE(test::ProcessEventsUntil(
        [&] { return !window.CurrentRatesPane().text().isEmpty(); }, 3000));
    EXPECT_EQ(window.CurrentRatesPane().text(), "0 Bps Bajado / 0 Bps Subido");
    EXPECT_EQ(window.AverageRatesPane().text(), "0 Bps Media bajado / 0 Bps Media subido");
    // Wide totals still fit their pane.
    window.SetTotals("1023.99 KBps Bajado / 1023.99 KBps Subido", "x");
    // Compares the rendered pixel width of the text with the pane width, so a long total is not
    // clipped.
    EXPECT_LE(
        window.CurrentRatesPane().fontMetrics().horizontalAdvance(window.CurrentRatesPane().text()),
        window.CurrentRatesPane().width());
}

TEST_F(MainWindowTest, PortInUseShowsTheSocketWarningAtStartAndAfterTheOptions) {
    // Listening on port 0 lets the system pick a free port; this server then keeps it taken for
    // the window.
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::AnyIPv4, 0));
    // The window will try to listen on the occupied port and fail.
    SetInt("Port", occupant.serverPort());
    // Built before the window so the warning shown during construction is answered and recorded.
    test::ModalWatcher watcher;
    CalbrexWnd window;
    ASSERT_EQ(watcher.SeenDialogs().size(), 1U);
    const auto box = watcher.SeenDialogs().front();
    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.text,
              "Error al abrir el socket.\nNo será posible aceptar conexiones entrantes, lo que "
              "reducirá tu velocidad de bajada.\nIntenta cambiar el puerto en las opciones.");

    // Cancelled options still reopen the socket: the port is still taken, so the box again.
    window.ShowOptions();
    ASSERT_EQ(watcher.SeenDialogs().size(), 3U);
    EXPECT_EQ(watcher.SeenDialogs()[1].title, "Opciones");
    EXPECT_EQ(watcher.SeenDialogs()[2].text, box.text);

    // A free port after the options: listening, no box.
    const quint16 port = occupant.serverPort();
    // Closing frees the port, so the next reopen succeeds and only the options dialog is added.
    occupant.close();
    window.ShowOptions();
    EXPECT_EQ(watcher.SeenDialogs().size(), 4U);
    EXPECT_EQ(window.GetSession().ListeningPort(), port);
}

// Each case stores a saved rectangle, builds a window, restores it, then moves and resizes the
// window so that destruction must save the new rectangle over the stored one.
TEST_F(MainWindowTest, StartPositionIsTheSavedOneWhenItIsOnAScreen) {
    const QRect screen = PrimaryScreen();
    struct Case {
        const char* what;
        QRect saved;
        QRect expected;
    };
    // A zero-sized saved rectangle counts as nothing saved; the window then takes this default
    // size, centred on the primary screen.
    const QSize fallback(CalbrexWnd::kDefaultWidth, CalbrexWnd::kDefaultHeight);
    // For the gone-screen case the saved size is kept but the window is centred: on a 1920x1080
    // screen at the origin, 600x300 lands at ((1920-600)/2, (1080-300)/2) = (660, 390).
    const std::vector<Case> cases = {
        {"nothing saved", QRect(40, 50, 0, 0),
         QRect(screen.x() + (screen.width() - fallback.width()) / 2,
               screen.y() + (screen.height() - fallback.height()) / 2, fallback.width(),
               fallback.height())},
        {"saved on the screen", QRect(30, 40, 600, 300), QRect(30, 40, 600, 300)},
        {"saved on a screen that is gone", QRect(5000, 4000, 600, 300),
         QRect(screen.x() + (screen.width() - 600) / 2, screen.y() + (screen.height() - 300) / 2,
               600, 300)},
    };
    for (const Case& c : cases) {
        // Written before the window is built, since the store is read at construction.
        SetInt("WindowPosX", c.saved.x());
        SetInt("WindowPosY", c.saved.y());
        SetInt("WindowPosW", c.saved.width());
        SetInt("WindowPosH", c.saved.height());
        {
            CalbrexWnd window;
            // Restoring is an explicit call, separate from construction.
            window.RestorePosition();
            EXPECT_EQ(QRect(window.pos(), window.size()), c.expected) << c.what;
            window.move(12, 34);
            window.resize(500, 250);
        }
        // Destruction saved where the window was last.
        EXPECT_EQ(QRect(GetInt("WindowPosX"), GetInt("WindowPosY"), GetInt("WindowPosW"),
                        GetInt("WindowPosH")),
                  QRect(12, 34, 500, 250))
            << c.what;
    }
}

// FindFreePlace is static and only does geometry, so it is tested without any widgets.
TEST(MainWindowPlacement, FirstFreePlaceRowByRowOrNone) {
    const QSize window(500, 200);
    struct Case {
        const char* what;
        QRect screen;
        std::vector<QRect> taken;
        std::optional<QPoint> expected;
    };
    // Rows are scanned top to bottom and left to right: in the fourth case the first row is filled
    // by a 1280-wide window and the second row holds 0..300, so the first free spot is (300, 200);
    // a window as wide or as high as the screen gets no place at all.
    const std::vector<Case> cases = {
        {"empty screen", QRect(0, 0, 1280, 1024), {}, QPoint(0, 0)},
        {"beside the first", QRect(0, 0, 1280, 1024), {QRect(0, 0, 500, 200)}, QPoint(500, 0)},
        {"below when no room beside",
         QRect(0, 0, 800, 600),
         {QRect(0, 0, 500, 200)},
         QPoint(0, 200)},
        {"after a window in the next row",
         QRect(0, 0, 1280, 1024),
         {QRect(0, 0, 1280, 200), QRect(0, 200, 300, 200)},
         QPoint(300, 200)},
        {"second screen origin",
         QRect(100, 50, 1280, 1024),
         {QRect(100, 50, 500, 200)},
         QPoint(600, 50)},
        {"as wide as the screen", QRect(0, 0, 500, 1024), {}, std::nullopt},
        {"as high as the screen", QRect(0, 0, 1280, 200), {}, std::nullopt},
        {"screen full", QRect(0, 0, 800, 400), {QRect(0, 0, 800, 400)}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CalbrexWnd::FindFreePlace(window, c.screen, c.taken), c.expected) << c.what;
    }
}

// Two status windows in a row: the first goes to the screen's top-left corner, the second wherever
// FindFreePlace finds room beside the first.
TEST_F(MainWindowTest, NewStatusWindowsArePlacedWithoutOverlap) {
    CalbrexWnd window;
    auto first = window.CreateTorrentView();
    auto second = window.CreateTorrentView();
    // CreateTorrentView returns the base type; the placement checks need the concrete window.
    auto& a = dynamic_cast<TorrentWindow&>(*first);
    auto& b = dynamic_cast<TorrentWindow&>(*second);
    EXPECT_EQ(a.size(), QSize(TorrentWindow::kWidth, TorrentWindow::kHeight));
    EXPECT_EQ(a.pos(), PrimaryScreen().topLeft());
    // The frame geometry includes the window decorations, so the expected spot avoids the whole
    // frame and not just the client area.
    const auto expected = CalbrexWnd::FindFreePlace(a.size(), PrimaryScreen(), {a.frameGeometry()});
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(b.pos(), *expected);
    EXPECT_FALSE(a.frameGeometry().intersects(b.frameGeometry()));
    EXPECT_EQ(window.List().topLevelItemCount(), 2);
    // Releasing a view removes its row, so each list row lives exactly as long as its view.
    second.reset();
    EXPECT_EQ(window.List().topLevelItemCount(), 1);
}

// Sorts a list built directly, without a main window; rows are added by hand and header clicks are
// simulated.
class TorrentListSortTest : public ::testing::Test {
  protected:
    // One row's test data: rate values go in as signed 32-bit numbers and the seeds cell as text.
    struct Row {
        const char* name;
        int32_t down = 0;
        int32_t up = 0;
        const char* seeds = "";
        uint64_t downloaded = 0;
    };

    void Fill(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            TorrentListItem* item = list_.AddRow(nullptr);
            item->setText(kColumnName, row.name);
            item->setText(kColumnSeeds, row.seeds);
            // The numeric values are set apart from the cell texts; the rate and downloaded
            // columns sort by these.
            item->SetValues({row.down, row.up, row.downloaded, 0});
        }
    }

    QStringList Names() const {
        QStringList names;
        for (const TorrentListItem* row : list_.Rows())
            names << row->text(kColumnName);
        return names;
    }

    // Emitting the header signal has the same effect as a user click and needs no visible widget.
    void Click(int column) { emit list_.header()->sectionClicked(column); }

    // Members initialise in declaration order, so placing this before list_ is what makes the
    // application exist first.
    QApplication& app_ = test::EnsureApp();  // before any widget
    TorrentList list_;
};

TEST_F(TorrentListSortTest, ClickedColumnBecomesTheFirstKey) {
    // Every click moves the clicked column to the front and keeps the others in order: clicking 3
    // gives {3,0,1,2,4,...}, then 0 gives {0,3,1,2,...}, then 10 gives {10,0,3,1,2,4,...,9}.
    EXPECT_EQ(list_.SortOrder(), (TorrentList::SortKeys{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    Click(3);
    Click(0);
    Click(10);
    EXPECT_EQ(list_.SortOrder(), (TorrentList::SortKeys{10, 0, 3, 1, 2, 4, 5, 6, 7, 8, 9}));
    // Clicking the column that is already first changes nothing: there is no direction toggle.
    Click(10);
    EXPECT_EQ(list_.SortOrder(), (TorrentList::SortKeys{10, 0, 3, 1, 2, 4, 5, 6, 7, 8, 9}));
}

TEST_F(TorrentListSortTest, FastestFirstWithTiesInThePreviouslyClickedOrder) {
    // Rate columns sort from fastest to slowest. After the upload click, gamma and Delta (30) come
    // before alpha and beta (10), each tie settled by name; the download click then puts beta
    // (500) first, and the three rows at 100 fall back to the upload order.
    Fill({{"alpha", 100, 10}, {"beta", 500, 10}, {"gamma", 100, 30}, {"Delta", 100, 30}});
    Click(kColumnUpRate);
    EXPECT_EQ(Names(), QStringList({"Delta", "gamma", "alpha", "beta"}));
    Click(kColumnDownRate);
    EXPECT_EQ(Names(), QStringList({"beta", "Delta", "gamma", "alpha"}));
}

// Names compare without regard to case: plain code-point order would put "C" before "b".
TEST_F(TorrentListSortTest, NameColumnSortsAscendingOnEveryClick) {
    Fill({{"b"}, {"C"}, {"a"}});
    Click(kColumnName);
    EXPECT_EQ(Names(), QStringList({"a", "b", "C"}));
    Click(kColumnName);
    EXPECT_EQ(Names(), QStringList({"a", "b", "C"}));
}

// The seeds texts read as 12.5, 3, 0.5, 0 and 0, sorted largest first; "" and "abc" both count as
// zero, so later keys put b before d.
TEST_F(TorrentListSortTest, NumberColumnsReadTheLeadingNumberAndCountNoneAsZero) {
    Fill({{"d", 0, 0, "abc"},
          {"c", 0, 0, "3"},
          {"b", 0, 0, ""},
          {"a", 0, 0, "12.5%"},
          {"e", 0, 0, "0.5"}});
    Click(kColumnSeeds);
    EXPECT_EQ(Names(), QStringList({"a", "c", "e", "b", "d"}));
}

// -1 stored as a 32-bit value compares as 4294967295, above 2000 and 1000; in the downloaded
// column 2^40 > 5 > 1.
TEST_F(TorrentListSortTest, ValuesCompareAsUnsignedNumbers) {
    // A rate that reads as negative is a huge unsigned one.
    Fill(
        {{"small", 1000, 0, "", 5}, {"wrapped", -1, 0, "", 1}, {"large", 2000, 0, "", 1ULL << 40}});
    Click(kColumnDownRate);
    EXPECT_EQ(Names(), QStringList({"wrapped", "large", "small"}));
    Click(kColumnDownloaded);
    EXPECT_EQ(Names(), QStringList({"large", "small", "wrapped"}));
}

// Leading spaces and a plus sign are skipped, and text with no leading number reads as zero.
TEST(TorrentListLeadingNumber, ReadsTheNumberATextStartsWith) {
    EXPECT_EQ(TorrentList::LeadingNumber("12.50%"), 12.5);
    EXPECT_EQ(TorrentList::LeadingNumber("  7"), 7.0);
    EXPECT_EQ(TorrentList::LeadingNumber("+3 peers"), 3.0);
    EXPECT_EQ(TorrentList::LeadingNumber(""), 0.0);
    EXPECT_EQ(TorrentList::LeadingNumber("n/a"), 0.0);
}

// Each row's progress bar is a widget laid over the progress cell; it must follow the cell when
// rows move, columns widen and the view scrolls.
TEST_F(MainWindowTest, ProgressBarsStayOverTheirCellsThroughSortingResizingAndScrolling) {
    CalbrexWnd window;
    // Thirty rows do not fit 300 pixels, so some rows start off screen and scrolling has an
    // effect.
    window.resize(790, 300);
    window.show();
    std::vector<std::unique_ptr<TorrentView>> views;
    for (int i = 0; i < 30; ++i) {
        views.push_back(window.CreateTorrentView());
        // Names run from "torrent 100" down to "torrent 71"; text order puts "torrent 100" first,
        // because '1' sorts before '7'.
        views.back()->SetRowCell(kColumnName, "torrent " + std::to_string(100 - i));
    }
    TorrentList& list = window.List();
    auto checkBars = [&](const char* when) {
        test::ProcessEventsFor(30);
        int checked = 0;
        for (const auto& view : views) {
            auto& status = dynamic_cast<TorrentWindow&>(*view);
            const QRect cell = list.visualRect(list.indexFromItem(status.Row(), kColumnProgress));
            // Bars for rows outside the viewport are not checked.
            if (!list.viewport()->rect().intersects(cell))
                continue;
            EXPECT_EQ(status.Bar()->parentWidget(), list.viewport()) << when;
            EXPECT_EQ(status.Bar()->geometry(), cell) << when;
            ++checked;
        }
        // Guards against a pass in which no visible bar was checked at all.
        EXPECT_GT(checked, 0) << when;
    };
    checkBars("as created");
    list.SortByColumn(kColumnName);
    EXPECT_EQ(list.Rows().front()->text(kColumnName), "torrent 100");
    checkBars("after sorting");
    list.header()->resizeSection(kColumnName, 260);
    checkBars("after resizing a column");
    list.scrollToBottom();
    checkBars("after scrolling");
    views.clear();
    EXPECT_EQ(list.topLevelItemCount(), 0);
}

// Run twice, with the folder given once through Folder() and once through Path(), so that both
// forms give the same result.
TEST_F(MainWindowTest, AutoLoadOpensEveryMetainfoFileOnceQuietly) {
    for (bool trailingSlash : {false, true}) {
        test::TempDir folder("zelvora-autoload");
        const std::string torrent = test::MetainfoWriter::SingleFile(
            "same.bin", test::MetainfoWriter::PatternData(30000, 7));
        folder.WriteFile("a.torrent", torrent);
        // Same contents as a.torrent, so it is the same torrent and must be loaded only once.
        folder.WriteFile("b.torrent", torrent);  // the same torrent again
        folder.WriteFile("c.torrent",
                         test::MetainfoWriter::SingleFile(
                             "other.bin", test::MetainfoWriter::PatternData(20000, 8)));
        folder.WriteFile("notes.txt", "not a torrent");
        SetBool("AutoLoad", true);
        SetString("AutoLoadDir", trailingSlash ? folder.Folder() : folder.Path());

        test::ModalWatcher watcher;
        CalbrexWnd window;
        // a/b count once, plus c; notes.txt is skipped. Auto-loading reports the duplicate without
        // any box.
        EXPECT_EQ(window.GetSession().Torrents().size(), 2U) << trailingSlash;
        EXPECT_EQ(window.List().topLevelItemCount(), 2) << trailingSlash;
        EXPECT_TRUE(watcher.SeenDialogs().empty()) << watcher.Texts().join('|').toStdString();

        // The same file from the command line afterwards is a duplicate the user hears of.
        EXPECT_FALSE(
            window.OpenTorrent(QString::fromStdString(folder.Join("a.torrent")), true, false));
        ASSERT_EQ(watcher.SeenDialogs().size(), 1U);
        EXPECT_TRUE(watcher.SeenDialogs()[0].text.contains("ya está cargado"));
        EXPECT_EQ(window.List().topLevelItemCount(), 2);
    }
}

// An empty folder setting with auto-load on loads nothing and raises no message.
TEST_F(MainWindowTest, AutoLoadWithoutAFolderOpensNothing) {
    SetBool("AutoLoad", true);
    SetString("AutoLoadDir", "");
    test::ModalWatcher watcher;
    CalbrexWnd window;
    EXPECT_TRUE(window.GetSession().Torrents().empty());
    EXPECT_TRUE(watcher.SeenDialogs().empty());
}

// Counts add up across the cases: a folder gives one error, a plain text file a second, and a good
// torrent adds a row without a new message.
TEST_F(MainWindowTest, DroppedFilesOpenAndBadOnesLeaveTheListAsItWas) {
    const QString good = settings_.WriteTorrent("good.torrent", "good.bin");
    const QString text = QString::fromStdString(settings_.Files().WriteFile("plain.txt", "hello"));
    const QString folder = QString::fromStdString(settings_.Files().MakeFolder("sub"));
    struct Case {
        QString path;
        int rowsAfter;
        std::size_t messages;
    };
    CalbrexWnd window;
    test::ModalWatcher watcher;
    for (const Case& c : {Case{folder, 0, 1}, Case{text, 0, 2}, Case{good, 1, 2}}) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(c.path)});
        window.OpenDroppedFiles(data);
        EXPECT_EQ(window.List().topLevelItemCount(), c.rowsAfter) << c.path.toStdString();
        EXPECT_EQ(watcher.SeenDialogs().size(), c.messages) << c.path.toStdString();
    }
    for (const auto& box : watcher.SeenDialogs())
        EXPECT_EQ(box.title, "Error");
}

// Each torrent gets its own pattern seed (i + 1), so the contents differ and none counts as a
// duplicate.
TEST_F(MainWindowTest, CancelRemovesEverySelectedTorrent) {
    CalbrexWnd window;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "t" + std::to_string(i);
        ASSERT_TRUE(window.OpenTorrent(
            settings_.WriteTorrent(name + ".torrent", name + ".bin", static_cast<uint32_t>(i + 1)),
            false, false));
    }
    TorrentList& list = window.List();
    ASSERT_EQ(list.topLevelItemCount(), 4);
    for (int i = 0; i < 3; ++i)
        list.topLevelItem(i)->setSelected(true);
    const QString kept = list.topLevelItem(3)->text(kColumnName);

    // The session drops the torrents at once; the list rows may go later through queued events,
    // hence the wait below.
    window.RemoveSelected();
    EXPECT_EQ(window.GetSession().Torrents().size(), 1U);
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return list.topLevelItemCount() == 1; }));
    EXPECT_EQ(list.topLevelItem(0)->text(kColumnName), kept);
    EXPECT_EQ(window.StatusWindows().size(), 1U);
}

// The handover file is deleted after it is read whether or not it loads; the second copy is a
// duplicate and brings the already-loaded message.
TEST_F(MainWindowTest, HandedOverFileIsOpenedAndAlwaysDeleted) {
    test::TempDir runtime("zelvora-runtime");
    const std::string torrent =
        test::MetainfoWriter::SingleFile("handed.bin", test::MetainfoWriter::PatternData(25000, 3));
    CalbrexWnd window;
    test::ModalWatcher watcher;

    const QString handover = QString::fromStdString(runtime.WriteFile("Temp.torrent", torrent));
    window.OpenHandoverFile(handover);
    EXPECT_EQ(window.GetSession().Torrents().size(), 1U);
    EXPECT_FALSE(QFile::exists(handover));
    EXPECT_TRUE(watcher.SeenDialogs().empty());

    runtime.WriteFile("Temp.torrent", torrent);
    window.OpenHandoverFile(handover);
    EXPECT_EQ(window.GetSession().Torrents().size(), 1U);
    EXPECT_FALSE(QFile::exists(handover));
    ASSERT_EQ(watcher.SeenDialogs().size(), 1U);
    EXPECT_TRUE(watcher.SeenDialogs()[0].text.contains("ya está cargado"));
}

// With StatusOnLoad off the status window exists but stays hidden until Details is used on its
// row.
TEST_F(MainWindowTest, DetailsCommandShowsTheSelectedStatusWindows) {
    SetBool("StatusOnLoad", false);
    CalbrexWnd window;
    ASSERT_TRUE(window.OpenTorrent(settings_.WriteTorrent("a.torrent", "a.bin"), false, false));
    ASSERT_EQ(window.StatusWindows().size(), 1U);
    TorrentWindow& status = *window.StatusWindows().front();
    EXPECT_FALSE(status.isVisible());
    // The title comes from the name inside the metainfo, not from the .torrent file name.
    EXPECT_EQ(status.windowTitle(), "a.bin");

    window.List().topLevelItem(0)->setSelected(true);
    window.ShowSelectedDetails();
    EXPECT_TRUE(status.isVisible());
}

TEST_F(MainWindowTest, PrioritiesCommandOpensTheDialogForMultiFileTorrentsOnly) {
    CalbrexWnd window;
    ASSERT_TRUE(
        window.OpenTorrent(settings_.WriteTorrent("single.torrent", "single.bin"), false, false));
    const std::string multi = test::MetainfoWriter::MultiFile(
        "album", {{{"a.bin"}, test::MetainfoWriter::PatternData(20000, 4), std::nullopt},
                  {{"b.bin"}, test::MetainfoWriter::PatternData(30000, 5), std::nullopt}});
    ASSERT_TRUE(window.OpenTorrent(
        QString::fromStdString(settings_.Files().WriteFile("album.torrent", multi)), false, false));
    TorrentList& list = window.List();
    ASSERT_EQ(list.topLevelItemCount(), 2);

    test::ModalWatcher watcher;
    // Each row is selected alone in turn, so only the multi-file torrent opens the dialog and
    // exactly one is recorded.
    for (TorrentListItem* row : list.Rows()) {
        list.clearSelection();
        row->setSelected(true);
        window.EditPrioritiesOfSelected();
    }
    ASSERT_EQ(watcher.SeenDialogs().size(), 1U);
    EXPECT_EQ(watcher.SeenDialogs()[0].title, "Prioridades");
}

// The status window's own command, as a user reaches it: through its "&Archivo" menu.
TEST_F(MainWindowTest, StatusWindowPriorityCommandIsAvailableForMultiFileTorrentsOnly) {
    // Opens one single-file and one multi-file torrent, then checks each status window's
    // file-priority action.
    CalbrexWnd window;
    ASSERT_TRUE(
        window.OpenTorrent(settings_.WriteTorrent("single.torrent", "single.bin"), false, false));
    const std::string multi = test::MetainfoWriter::MultiFile(
        "album", {{{"a.bin"}, test::MetainfoWriter::PatternData(20000, 4), std::nullopt},
                  {{"b.bin"}, test::MetainfoWriter::PatternData(30000, 5), std::nullopt}});
    ASSERT_TRUE(window.OpenTorrent(
        QString::fromStdString(settings_.Files().WriteFile("album.torrent", multi)), false, false));
    ASSERT_EQ(window.StatusWindows().size(), 2U);

    for (TorrentWindow* status : window.StatusWindows()) {
        const bool multiFile = status->GetTorrent()->IsMultiFile();
        QMenu* file = status->menuBar()->actions().value(0)->menu();
        ASSERT_NE(file, nullptr);
        QAction* priorities = nullptr;
        for (QAction* action : file->actions()) {
            // Matched by its exact text, accelerator marker included.
            if (action->text() == "&Prioridad de archivos...")
                priorities = action;
        }
        ASSERT_NE(priorities, nullptr);
        // Enabled exactly when the torrent has more than one file.
        EXPECT_EQ(priorities->isEnabled(), multiFile) << status->windowTitle().toStdString();

        test::ModalWatcher watcher;
        priorities->trigger();  // a greyed action does nothing
        if (multiFile) {
            ASSERT_EQ(watcher.SeenDialogs().size(), 1U);
            EXPECT_EQ(watcher.SeenDialogs()[0].title, "Prioridades");
        } else {
            EXPECT_TRUE(watcher.SeenDialogs().empty());
        }
    }
}

// "Fallo Tracker: ..." tells the user why nobody connects: the once-a-second refresh must not
// wipe it before the tracker has answered again.
TEST_F(MainWindowTest, TrackerFailureStaysInSightUntilAnAnnounceIsAccepted) {
    // Atomic because the server's handler reads the flag while the test sets it.
    std::atomic<bool> answering{false};
    // Until the flag is set, every announce gets an HTTP 500 answer.
    test::MiniHttpServer tracker([&answering](const test::MiniHttpServer::Request&) {
        return answering.load() ? test::MiniHttpServer::Bencoded("d8:intervali1800e5:peers0:e")
                                : test::MiniHttpServer::WithStatus(500, "");
    });
    const std::string metainfo = test::MetainfoWriter::SingleFile(
        "lonely.bin", test::MetainfoWriter::PatternData(40000, 7), 16384, tracker.Url());
    CalbrexWnd window;
    ASSERT_TRUE(window.OpenTorrent(
        QString::fromStdString(settings_.Files().WriteFile("lonely.torrent", metainfo)), false,
        false));
    TorrentWindow& status = *window.StatusWindows().front();
    TorrentListItem& row = *status.Row();
    const std::string failure = "Fallo Tracker: HTTP 500";
    // Waits up to thirty seconds for the first failed announce to reach the status cell.
    ASSERT_TRUE(test::ProcessEventsUntil(
        [&] { return row.text(kColumnStatus).toStdString() == failure; }, 30000))
        << row.text(kColumnStatus).toStdString();

    // Looks up a row of the details tree by its exact label and returns the second column; a
    // missing row also gives an empty string.
    auto detailsValue = [&status](const QString& label) {
        const QList<QTreeWidgetItem*> found =
            status.Details()->findItems(label, Qt::MatchExactly, 0);
        return found.isEmpty() ? std::string() : found.front()->text(1).toStdString();
    };
    // Three forced ticks: each refreshes the status and must keep the failure in the cell, its
    // tooltip and the details tree.
    for (int tick = 0; tick < 3; ++tick) {
        window.GetSession().OnTick();
        test::ProcessEventsFor(20);
        EXPECT_EQ(row.text(kColumnStatus).toStdString(), failure) << tick;
        EXPECT_EQ(row.toolTip(kColumnStatus).toStdString(), failure) << tick;
        EXPECT_EQ(detailsValue("Estado del Tracker"), failure) << tick;
    }

    answering = true;
    // Asks for a new announce now rather than waiting for the tracker interval.
    status.GetTorrent()->FindMorePeers();
    ASSERT_TRUE(test::ProcessEventsUntil(
        [&] { return !row.text(kColumnStatus).startsWith("Fallo Tracker"); }, 30000));
    window.GetSession().OnTick();
    // Nothing has been downloaded yet, so the percentage is zero.
    EXPECT_EQ(row.text(kColumnStatus).toStdString(), "Bajando... (0.00%)");
    EXPECT_TRUE(row.toolTip(kColumnStatus).isEmpty());
    EXPECT_TRUE(detailsValue("Estado del Tracker").empty());
    EXPECT_EQ(detailsValue("Tracker"), tracker.Url());
}

// The status window is already visible when OpenTorrent returns.
TEST_F(MainWindowTest, StatusOnLoadShowsTheWindowOnceLoaded) {
    SetBool("StatusOnLoad", true);
    CalbrexWnd window;
    ASSERT_TRUE(window.OpenTorrent(settings_.WriteTorrent("a.torrent", "a.bin"), false, false));
    EXPECT_TRUE(window.StatusWindows().front()->isVisible());
}

// Minimising hides the window and shows the tray icon; restoring reverses both, and a restore with
// no icon showing leaves the window as it was.
TEST_F(MainWindowTest, MinimisingIntoTheTrayHidesAndRestoringBringsItBack) {
    CalbrexWnd window;
    window.show();
    window.MinimizeToTray();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.IsTrayShown());
    window.RestoreFromTray();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    EXPECT_FALSE(window.IsTrayShown());
    // Without the tray icon nothing happens.
    window.RestoreFromTray();
    EXPECT_TRUE(window.isVisible());
}

}  // namespace
}  // namespace zelvora
