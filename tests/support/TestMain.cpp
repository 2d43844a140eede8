// The one main of every test binary: a Qt application on the offscreen platform, so widget,
// network and coroutine tests all have an event loop.
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Executor.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

// Work a test cancelled on its way out (a store's timers and loops) finishes on the event loop;
// run what is queued after each test so that it unwinds there and never counts as a leak.
class DrainPostedWork final : public testing::EmptyTestEventListener
{
    void OnTestEnd(const testing::TestInfo &) override
    {
        for (int round = 0; round < 5; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
};

// A thread that has just finished still frees its Qt thread data on its way out; a process that
// exits meanwhile has the leak checker report that data. This runs at exit, after the statics made
// during the run are destroyed (Qt's D-Bus and proxy services stop their threads there, just
// before the leak check), and waits until the main thread is the only one
// left, or else the thread count has held still for 50 ms: on a loaded 2-core machine a finishing
// thread can stay off a core for longer than 10 ms.
void letFinishingThreadsExit()
{
    const auto threadCount = [] {
        std::error_code error;
        std::ptrdiff_t count = 0;
        for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error))
            ++count;
        return count;
    };
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 1000ms;
    auto count = threadCount();
    auto steadySince = std::chrono::steady_clock::now();
    while (count > 1 && std::chrono::steady_clock::now() < deadline
        && std::chrono::steady_clock::now() - steadySince < 50ms) {
        std::this_thread::sleep_for(1ms);
        if (const auto now = threadCount(); now != count) {
            count = now;
            steadySince = std::chrono::steady_clock::now();
        }
    }
}

// The process's own folder, made in the temporary folder it was given and removed at its exit
// (also one through exit()); a forked child, which shares its memory, leaves it to its parent.
std::string processFolder;
pid_t processFolderOwner = 0;

void removeProcessFolder()
{
    if (processFolder.empty() || ::getpid() != processFolderOwner)
        return;
    std::error_code error;
    std::filesystem::remove_all(processFolder, error);
}

} // namespace

int main(int argc, char **argv)
{
    // Registered before any static a test makes, so it runs after their destructors.
    std::atexit(letFinishingThreadsExit);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The store skips call detection, reminders and automation hooks inside a test host.
    qputenv("VELMORA_UNDER_TEST", "1");
    // Settings, data and caches of the whole run go to a throw-away folder, never the user's, and
    // so do the temporary files of the run and of every process it starts: the folder is the
    // temporary folder of them all, so that what one of them leaves (a child killed, a death
    // test's, one that never returned from main) goes with it. Removed after the statics made
    // during the run are destroyed, so that nothing they write at exit stays behind.
    QTemporaryDir own(QDir::tempPath() + QStringLiteral("/brindove-tests-XXXXXX"));
    if (own.isValid()) {
        own.setAutoRemove(false);
        processFolder = QFile::encodeName(own.path()).toStdString();
        processFolderOwner = ::getpid();
        std::atexit(removeProcessFolder);
        for (const char *variable : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" }) {
            const QString folder = own.filePath(QString::fromLatin1(variable));
            QDir().mkpath(folder);
            qputenv(variable, QFile::encodeName(folder));
        }
        qputenv("TMPDIR", QFile::encodeName(own.path()));
        qputenv(velmora::test::TempHome::runFolderVariable, QFile::encodeName(own.path()));
    }
    testing::InitGoogleMock(&argc, argv);
    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Brindove"));
        QApplication::setOrganizationName(QStringLiteral("Brindove"));
        // Exactly what the app does: the main executor is bound before any other thread starts.
        velmora::initializeMainExecutor();

        // A continuation resumed twice is a bug; fail the test that did it. Tests that provoke it
        // on purpose install their own handler.
        velmora::async::setContinuationMisuseHandler(
            [](const char *name) { ADD_FAILURE() << "continuation '" << name << "' resumed more than once"; });
        testing::UnitTest::GetInstance()->listeners().Append(new DrainPostedWork);
        result = RUN_ALL_TESTS();
        // Settings still on their way reach the run's folder before it is removed.
        velmora::UserDefaults::flushAll();
    }
    return result;
}
