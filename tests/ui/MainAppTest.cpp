/*
 * Tests how MainApp starts, shows the "already running" dialogs and sets the language, and how it
 * behaves as a second start handing a torrent to a running instance. MainAppSecondStartTest holds
 * the instance lock in a private runtime folder, so a MainApp built inside the test acts as a
 * second start. MainAppProcessTest runs the built program as child processes on the offscreen
 * platform. Each child gets the test's runtime folder, config folder and sanitizer suppressions.
 * The test sees a child as ready once its hand-over socket accepts a connection. After a child has
 * ended, the test reloads the saved settings and takes the lock again to check what the child left
 * behind.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLocalSocket>
#include <QProcess>
#include <QPushButton>

#include "MainWindowTestSupport.h"
#include "SanitizerSuppressions.h"
#include "engine/NamedLock.h"
#include "engine/RuntimeDir.h"
#include "engine/Session.h"
#include "ui/CalbrexWnd.h"
#include "ui/HandoverChannel.h"
#include "ui/MainApp.h"
#include "ui/QtTranslations.h"

namespace zelvora {
namespace {

// The single-instance rule seen from a second start, inside this process: the test holds the
// instance lock as a running program would.
class MainAppSecondStartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::EnsureApp();
        // The runtime folder must resolve to something, or the lock below would have no place to
        // live.
        ASSERT_FALSE(RuntimeDir::Path().empty());
        // With the lock held here, every MainApp built in these tests finds another instance
        // already running.
        ASSERT_TRUE(running_.TryAcquire());
    }

    // Members are built in declaration order. The private folder exists and XDG_RUNTIME_DIR points
    // at it before the lock is created. In reverse order, the lock goes away before the variable
    // is restored.
    test::TempDir runtime_{"zelvora-runtime"};
    test::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.Path()};
    NamedLock running_{NamedLock::kSingleInstance};
};

TEST_F(MainAppSecondStartTest, WithoutExactlyOneFileSaysItIsAlreadyRunning) {
    // Both no file and two files lead to the same refusal; only exactly one file is handed over.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"a.torrent", "b.torrent"}}) {
        test::ModalWatcher watcher;
        MainApp app(arguments);
        // The refusal is not a failure: Run still returns 0 after the dialog.
        EXPECT_EQ(app.Run(), 0);
        ASSERT_EQ(watcher.SeenDialogs().size(), 1U);
        EXPECT_EQ(watcher.SeenDialogs()[0].title, "Error");
        EXPECT_EQ(watcher.SeenDialogs()[0].icon, QMessageBox::Critical);
        EXPECT_EQ(watcher.SeenDialogs()[0].text, "Ya se está ejecutando.");
    }
}

TEST_F(MainAppSecondStartTest, WithAFileButNoAnsweringInstanceSaysSo) {
    // Only the lock is held here and nothing listens on the hand-over socket, so the second start
    // finds no instance to answer it.
    const std::string file = runtime_.WriteFile("x.torrent", "d4:name1:xe");
    test::ModalWatcher watcher;
    MainApp app({file});
    EXPECT_EQ(app.Run(), 0);
    ASSERT_EQ(watcher.SeenDialogs().size(), 1U);
    EXPECT_EQ(watcher.SeenDialogs()[0].title, "Error");
    EXPECT_EQ(watcher.SeenDialogs()[0].text, "Error buscando la instancia de la aplicación.");
}

// Qt's own texts follow the program's language, not the user's locale.
TEST(MainAppLanguage, StandardButtonsOfMessageBoxesAreSpanish) {
    test::EnsureApp();
    ASSERT_TRUE(QFile::exists(QtTranslations::CatalogueFolder() + "/qtbase_es.qm"))
        << "Debian's qt6-translations-l10n holds Qt's Spanish texts";
    // The buttons are checked only after MainApp is built, so building it must install Qt's
    // Spanish catalogue.
    MainApp app({});
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Aviso"), QStringLiteral("?"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text().toStdString(), "Cancelar");
    EXPECT_EQ(box.button(QMessageBox::Ok)->text().toStdString(), "Aceptar");
}

// Two real program processes on the offscreen platform with private folders.
class MainAppProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::EnsureApp();
        const QString buildFolder = qEnvironmentVariable("ZELVORA_TEST_BINARY_DIR");
        binary_ = buildFolder + QStringLiteral("/source/ui/zelvora");
        // The binary path is built before this check, but it is used only after both assertions
        // pass.
        ASSERT_FALSE(buildFolder.isEmpty()) << "ZELVORA_TEST_BINARY_DIR names the build folder";
        ASSERT_TRUE(QFile::exists(binary_)) << binary_.toStdString();

        // The settings the programs will read: no questions, a private history folder.
        SetBool("History", true);
        // These settings are written through this process's settings store. The children read the
        // same store because XDG_CONFIG_HOME is passed on below.
        SetString("HistoryDir", history_.Folder());

        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                            QString::fromStdString(runtime_.Path()));
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"),
                            qEnvironmentVariable("XDG_CONFIG_HOME"));
        // Without the variable the child takes no pictures; tests that want pictures insert it
        // again afterwards.
        environment_.remove(QStringLiteral("ZELVORA_SCREENSHOT_DIR"));
        PassSanitizerSuppressions();
        // The program keeps its socket and hand-over file in this subfolder; the tests use it to
        // probe and to check for leftovers.
        runtimeFolder_ = QString::fromStdString(runtime_.Path()) + QStringLiteral("/zelvora/");
    }

    void TearDown() override {
        // A child still running when a test ends is killed, so it never outlives the test and
        // holds no lock.
        for (auto& process : processes_) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // A sanitizer build of the program reads the same suppressions as this test program.
    void PassSanitizerSuppressions() {
        const std::vector<std::pair<const char*, const char*>> options = {
            {"LSAN_OPTIONS", test::kLeakSuppressions}, {"TSAN_OPTIONS", test::kThreadSuppressions}};
        // Each suppression text is written to its own file and appended to any options already
        // set. For example, LSAN_OPTIONS="detect_leaks=1" becomes
        // "detect_leaks=1:suppressions=<folder>/LSAN_OPTIONS.supp".
        for (const auto& [variable, suppressions] : options) {
            const std::string file =
                runtime_.WriteFile(std::string(variable) + ".supp", suppressions);
            const QString name = QString::fromLatin1(variable);
            QString value = environment_.value(name);
            if (!value.isEmpty())
                value += u':';
            environment_.insert(name, value + "suppressions=" + QString::fromStdString(file));
        }
    }

    QProcess& Start(const QStringList& arguments) {
        // Each process lives on the heap, so references handed out earlier stay valid when the
        // vector grows.
        processes_.push_back(std::make_unique<QProcess>());
        QProcess& process = *processes_.back();
        process.setProcessEnvironment(environment_);
        // The child's output goes straight to the test's own output, so program messages appear in
        // the test log.
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(binary_, arguments);
        EXPECT_TRUE(process.waitForStarted(5000));
        return process;
    }

    // True once a running instance accepts hand-over connections.
    bool InstanceAnswers() const {
        QLocalSocket probe;
        probe.connectToServer(HandoverChannel::SocketPath(runtimeFolder_));
        const bool connected = probe.waitForConnected(200);
        // Aborting drops the probe at once, without waiting for an orderly close.
        probe.abort();
        return connected;
    }

    bool WaitForInstance() {
        // Events keep being processed while polling, for up to 20 seconds.
        return test::ProcessEventsUntil([this] { return InstanceAnswers(); }, 20000);
    }

    test::QuietSettings settings_;
    test::TempDir runtime_{"zelvora-runtime"};
    test::TempDir history_{"zelvora-history"};
    QString binary_;
    QString runtimeFolder_;
    QProcessEnvironment environment_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(MainAppProcessTest, SecondStartHandsItsFileToTheRunningInstance) {
    QProcess& first = Start({});
    ASSERT_TRUE(WaitForInstance());

    // The written torrent names its data file "handed.bin"; the history check below relies on that
    // name.
    const QString torrent = settings_.WriteTorrent("handed over.torrent", "handed.bin", 5);
    QProcess& second = Start({torrent});
    // The second start ends by itself once the running instance has taken the file.
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // The running instance loaded it (its history copy is named after the torrent) and the
    // hand-over file is gone.
    EXPECT_TRUE(history_.Exists("handed.bin.torrent"));
    EXPECT_FALSE(QFile::exists(HandoverChannel::HandoverFilePath(runtimeFolder_)));
    EXPECT_EQ(first.state(), QProcess::Running);

    // A killed instance leaves its lock and socket behind; the next start runs normally.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(5000));
    // The socket file may still exist, but nothing answers on it any longer.
    EXPECT_FALSE(InstanceAnswers());
    // A normal start must succeed despite the stale lock and socket left by the killed instance.
    QProcess& third = Start({});
    ASSERT_TRUE(WaitForInstance());
    const QString another = settings_.WriteTorrent("another.torrent", "another.bin", 6);
    QProcess& fourth = Start({another});
    ASSERT_TRUE(fourth.waitForFinished(20000));
    EXPECT_EQ(fourth.exitCode(), 0);
    EXPECT_TRUE(history_.Exists("another.bin.torrent"));
    EXPECT_EQ(third.state(), QProcess::Running);
}

TEST_F(MainAppProcessTest, OrderlyEndSavesThePositionAndReleasesTheInstance) {
    test::TempDir pictures("zelvora-pictures");
    environment_.insert(QStringLiteral("ZELVORA_SCREENSHOT_DIR"),
                        QString::fromStdString(pictures.Path()));
    environment_.insert(QStringLiteral("ZELVORA_SCREENSHOT_DELAY"), QStringLiteral("0"));
    QProcess& first = Start({});
    // With pictures requested, the program takes them and then ends on its own.
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(pictures.Exists("main-window.png"));
    EXPECT_TRUE(pictures.Exists("splash.png"));
    EXPECT_TRUE(pictures.Exists("about.png"));

    // The settings are reloaded from the store, so the values checked are the ones the child saved
    // on exit.
    ResetSettingsForTesting();
    RegisterAllSettings();
    EXPECT_EQ(GetInt("WindowPosW"), 790);
    EXPECT_EQ(GetInt("WindowPosH"), 400);

    test::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime_.Path());
    NamedLock again(NamedLock::kSingleInstance);
    // Taking the lock here proves the child released it.
    EXPECT_TRUE(again.TryAcquire());
}

TEST_F(MainAppProcessTest, ExitEndsTheProgramWithStatusWindowsOpen) {
    // Two torrents loaded at start, each showing its status window at once.
    test::TempDir autoLoad("zelvora-autoload");
    for (const char* name : {"one", "two"}) {
        autoLoad.WriteFile(std::string(name) + ".torrent",
                           test::MetainfoWriter::SingleFile(
                               std::string(name) + ".bin",
                               test::MetainfoWriter::PatternData(30000, name[0] == 'o' ? 9 : 10)));
    }
    SetBool("AutoLoad", true);
    SetString("AutoLoadDir", autoLoad.Path());
    SetBool("StatusOnLoad", true);
    // The picture taker shows every view, then chooses "Sa&lir".
    test::TempDir pictures("zelvora-pictures");
    environment_.insert(QStringLiteral("ZELVORA_SCREENSHOT_DIR"),
                        QString::fromStdString(pictures.Path()));
    environment_.insert(QStringLiteral("ZELVORA_SCREENSHOT_DELAY"), QStringLiteral("0"));

    QProcess& first = Start({});
    // The longer limit allows for two torrents and their status windows being shown before the
    // exit.
    ASSERT_TRUE(first.waitForFinished(60000)) << "still running after Sa&lir";
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(pictures.Exists("status-peers.png"));  // the last picture before the end

    ResetSettingsForTesting();
    RegisterAllSettings();
    EXPECT_EQ(GetInt("WindowPosW"), 790);
    EXPECT_EQ(GetInt("WindowPosH"), 400);
    test::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime_.Path());
    NamedLock again(NamedLock::kSingleInstance);
    EXPECT_TRUE(again.TryAcquire());
}

// The running instance is this test process, so that its question can be answered from here;
// the sender is a real second start, killed while the running instance asks where to save.
TEST_F(MainAppProcessTest, HandOverIsOpenedAfterItsSenderWentAway) {
    // Asking where to save makes the running instance open a file dialog. This gives the test a
    // moment at which to kill the sender.
    SetBool("AskToSave", true);
    // The in-process MainApp and the child sender must share the private runtime folder to find
    // each other.
    test::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime_.Path());
    const QString torrent = settings_.WriteTorrent("abandoned.torrent", "abandoned.bin", 8);
    const QString target = QString::fromStdString(settings_.Downloads().Path()) + "/chosen.bin";

    // A polling state machine: start the sender, kill it when the dialog shows, answer after a
    // delay, then exit once the torrent is loaded.
    enum class Step { WaitForInstance, WaitForQuestion, Answer, WaitForTorrent, Done };
    Step step = Step::WaitForInstance;
    QProcess* sender = nullptr;
    QElapsedTimer sinceKill;
    auto mainWindow = [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<CalbrexWnd*>(widget))
                return window;
        }
        return static_cast<CalbrexWnd*>(nullptr);
    };
    QTimer driver;
    // This handler runs inside app.Run's event loop every 20 milliseconds. The timers are set up
    // before Run and only fire once its loop is running.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        switch (step) {
            case Step::WaitForInstance:
                if (InstanceAnswers()) {
                    sender = &Start({torrent});
                    step = Step::WaitForQuestion;
                }
                break;
            case Step::WaitForQuestion:
                // The sender is killed only once the question is on screen, so the hand-over has
                // already been received.
                if (qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr) {
                    sender->kill();
                    sender->waitForFinished(5000);
                    sinceKill.start();
                    step = Step::Answer;
                }
                break;
            case Step::Answer:
                // The user takes a while: the running instance sees the connection close first.
                if (sinceKill.elapsed() >= 1000) {
                    auto* question = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                    ASSERT_NE(question, nullptr);
                    question->selectFile(target);
                    static_cast<QDialog*>(question)->accept();  // its own check runs
                    step = Step::WaitForTorrent;
                }
                break;
            case Step::WaitForTorrent:
                // One torrent in the session means the abandoned hand-over was still opened.
                if (CalbrexWnd* window = mainWindow();
                    window != nullptr && window->GetSession().Torrents().size() == 1) {
                    step = Step::Done;
                    // Triggering exit ends app.Run, which the test expects to return 0.
                    window->ExitAction()->trigger();
                }
                break;
            case Step::Done:
                break;
        }
    });
    driver.start(20);
    // A run that gets stuck ends the test instead of hanging it.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    // Exiting with 1 makes Run return 1, so the expectation below fails instead of the test
    // hanging.
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    giveUp.start(120000);

    MainApp app({});
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(step, Step::Done);
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(sender->exitStatus(), QProcess::CrashExit);  // killed, as meant
    // The hand-over file is removed even though its sender went away before the answer.
    EXPECT_FALSE(QFile::exists(HandoverChannel::HandoverFilePath(runtimeFolder_)));
}

}  // namespace
}  // namespace zelvora
