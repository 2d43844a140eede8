/*
 * Launches the real application binary against a throwaway home folder and watches what its
 * start-up removes from disk. The test plants folders to be swept and look-alikes to be kept,
 * builds an environment that leads the app to that home, then polls until the first group is gone.
 * The app is stopped before the final checks, so these see the state it left behind.
 */
#include "BrindoveBinary.h"

#include "support/RunAsync.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

// What a model download or conversion killed in the last run left beside the models (the
// installer's and the converter's staging folders) is gone once the app has started again; the
// partial downloads the next attempt resumes, and whatever else stands there, stay.
TEST(AppShellLaunch, sweepsTheStagingAKilledInstallLeftAndNothingElse)
{
    QTemporaryDir root;
    const QString home = root.filePath(u"home"_s);
    const QString parakeet = home + u"/.local/share/Brindove/Parakeet"_s;
    const QString whisper = home + u"/Documents/huggingface/models/openai/whisper-base"_s;
    const QString uuid = u"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"_s;
    const QStringList swept { parakeet + u"/.archive.partial-"_s + uuid, parakeet + u"/.parakeet-tdt-0.6b-v3-Ab12Cd"_s,
        whisper + u"/.ggml-base.partial-"_s + uuid };
    // Near misses: v2 instead of v3, names without the partial suffix, and a .partial- folder that
    // lies outside the model folders.
    const QStringList kept { parakeet + u"/.downloads"_s, parakeet + u"/archive"_s,
        parakeet + u"/.parakeet-tdt-0.6b-v2-Ab12Cd"_s, whisper + u"/ggml-base"_s,
        home + u"/Documents/.notes.partial-"_s + uuid };
    for (const QString &folder : swept + kept) {
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + u"/model.bin"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'w'));
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Inherited XDG folders would take precedence over HOME and could send the app to the user's
    // real files.
    for (const char *variable : { "VELMORA_UNDER_TEST", "BRINDOVE_LIVETEST_NONCE", "BRINDOVE_LIVETEST_ARTIFACT_ROOT",
             "BRINDOVE_LIVETEST_STARTED_AT", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
             "XDG_DOCUMENTS_DIR" })
        environment.remove(QString::fromLatin1(variable));
    environment.insert(u"HOME"_s, home);
    environment.insert(u"XDG_RUNTIME_DIR"_s, root.path());
    // Nothing listens at this path, so the app cannot reach the desktop's session bus.
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + root.filePath(u"no-bus"_s));
    environment.remove(u"DISPLAY"_s);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(test::brindoveBinary(), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    // The result is stored, not asserted, so that the app is still stopped when the sweep does not
    // finish within 60 seconds.
    const bool gone = test::waitUntil(
        [&] {
            return std::none_of(
                swept.cbegin(), swept.cend(), [](const QString &path) { return QFileInfo::exists(path); });
        },
        std::chrono::seconds(60));
    app.terminate();
    // Falls back to kill() if the polite request goes unanswered for 30 seconds.
    if (!app.waitForFinished(30000)) {
        app.kill();
        app.waitForFinished(5000);
    }
    const std::string output = app.readAll().toStdString();
    EXPECT_TRUE(gone) << output;
    for (const QString &path : swept)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    for (const QString &path : kept)
        EXPECT_TRUE(QFileInfo::exists(path + u"/model.bin"_s)) << path.toStdString();
}

} // namespace VELMORA_UNITY_ID
