#include <gtest/gtest.h>

#include <QFile>
#include <QLocalSocket>
#include <QProcess>

#include "MainWindowTestSupport.h"
#include "SanitizerSuppressions.h"
#include "engine/NamedLock.h"
#include "engine/RuntimeDir.h"
#include "ui/HandoverChannel.h"
#include "ui/MainApp.h"

namespace zelvora {
namespace {

// The single-instance rule seen from a second start, inside this process: the test holds the
// instance lock as a running program would.
class MainAppSecondStartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::EnsureApp();
        ASSERT_FALSE(RuntimeDir::Path().empty());
        ASSERT_TRUE(running_.TryAcquire());
    }

    test::TempDir runtime_{"zelvora-runtime"};
    test::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.Path()};
    NamedLock running_{NamedLock::kSingleInstance};
};

TEST_F(MainAppSecondStartTest, WithoutExactlyOneFileSaysItIsAlreadyRunning) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"a.torrent", "b.torrent"}}) {
        test::ModalWatcher watcher;
        MainApp app(arguments);
        EXPECT_EQ(app.Run(), 0);
        ASSERT_EQ(watcher.SeenDialogs().size(), 1U);
        EXPECT_EQ(watcher.SeenDialogs()[0].title, "Error");
        EXPECT_EQ(watcher.SeenDialogs()[0].icon, QMessageBox::Critical);
        EXPECT_EQ(watcher.SeenDialogs()[0].text, "Ya se está ejecutando.");
    }
}

TEST_F(MainAppSecondStartTest, WithAFileButNoAnsweringInstanceSaysSo) {
    const std::string file = runtime_.WriteFile("x.torrent", "d4:name1:xe");
    test::ModalWatcher watcher;
    MainApp app({file});
    EXPECT_EQ(app.Run(), 0);
    ASSERT_EQ(watcher.SeenDialogs().size(), 1U);
    EXPECT_EQ(watcher.SeenDialogs()[0].title, "Error");
    EXPECT_EQ(watcher.SeenDialogs()[0].text, "Error buscando la instancia de la aplicación.");
}

// Two real program processes on the offscreen platform with private folders.
class MainAppProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::EnsureApp();
        const QString buildFolder = qEnvironmentVariable("ZELVORA_TEST_BINARY_DIR");
        binary_ = buildFolder + QStringLiteral("/source/ui/zelvora");
        ASSERT_FALSE(buildFolder.isEmpty()) << "ZELVORA_TEST_BINARY_DIR names the build folder";
        ASSERT_TRUE(QFile::exists(binary_)) << binary_.toStdString();

        // The settings the programs will read: no questions, a private history folder.
        SetBool("History", true);
        SetString("HistoryDir", history_.Folder());

        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                            QString::fromStdString(runtime_.Path()));
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"),
                            qEnvironmentVariable("XDG_CONFIG_HOME"));
        environment_.remove(QStringLiteral("ZELVORA_SCREENSHOT_DIR"));
        PassSanitizerSuppressions();
        runtimeFolder_ = QString::fromStdString(runtime_.Path()) + QStringLiteral("/zelvora/");
    }

    void TearDown() override {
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
        processes_.push_back(std::make_unique<QProcess>());
        QProcess& process = *processes_.back();
        process.setProcessEnvironment(environment_);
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
        probe.abort();
        return connected;
    }

    bool WaitForInstance() {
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

    const QString torrent = settings_.WriteTorrent("handed over.torrent", "handed.bin", 5);
    QProcess& second = Start({torrent});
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
    EXPECT_FALSE(InstanceAnswers());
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
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(pictures.Exists("main-window.png"));
    EXPECT_TRUE(pictures.Exists("splash.png"));
    EXPECT_TRUE(pictures.Exists("about.png"));

    ResetSettingsForTesting();
    RegisterAllSettings();
    EXPECT_EQ(GetInt("WindowPosW"), 790);
    EXPECT_EQ(GetInt("WindowPosH"), 400);

    test::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime_.Path());
    NamedLock again(NamedLock::kSingleInstance);
    EXPECT_TRUE(again.TryAcquire());
}

}  // namespace
}  // namespace zelvora
