#include "BrindoveBinary.h"
#include "BuildSettings.h"
#include "Config/ConfigSelection.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Whisper/WhisperModelGenerator.h"
#include "Platform/Whisper/WhisperModelSources.h"

#include "support/LoopbackHttpServer.h"
#include "support/ModelHubMirror.h"
#include "support/RealWhisperModels.h"
#include "support/RequiredPeers.h"
#include "support/RunAsync.h"
#include "support/SpeechFixture.h"
#include "support/TestPaths.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

bool onPath(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// What these tests wait on is other processes': the app's replies over the bus (each a round trip
// to it), its output and files, the display, sound server and bus starting. They move at the pace
// of timers, downloads and real-time audio: asked every 20 ms, not every millisecond, which kept
// the app, the bus and the test busy for the whole of the calls they wait through.
template<typename Condition> bool waitForApp(Condition condition, std::chrono::milliseconds guard = 10s)
{
    return test::waitUntil(std::move(condition), guard, 20ms);
}

// A microphone of its own: the pipe of a pipe source of the sound server, fed at real time with
// silence between what it is given to say. No sink carries it, so the far side's capture never
// hears it.
class MicrophonePipe final
{
public:
    static constexpr int kRate = 16000;

    // Opens the pipe of a module-pipe-source that reads `fifo`.
    bool open(const QString &fifo)
    {
        // The server holds the pipe open for reading, so this open never waits.
        m_fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] { feed(); });
        m_timer.start(10);
        return true;
    }
    ~MicrophonePipe()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    void say(const QString &wav)
    {
        const test::PcmAudio audio = test::SpeechFixture::readWav(wav);
        for (float sample : audio.samples)
            m_queue.push_back(qint16(std::lrint(std::clamp(sample, -1.0f, 1.0f) * 32767.0f)));
    }
    bool saidEverything() const { return m_queue.empty(); }

private:
    void feed()
    {
        const qint64 due = m_clock.elapsed() * kRate / 1000 - m_written;
        if (due <= 0)
            return;
        std::vector<qint16> block(size_t(due), 0);
        const size_t spoken = std::min(block.size(), m_queue.size());
        std::copy_n(m_queue.begin(), spoken, block.begin());
        const ssize_t wrote = ::write(m_fd, block.data(), block.size() * sizeof(qint16));
        if (wrote <= 0)
            return;
        const qint64 samples = qint64(wrote) / qint64(sizeof(qint16));
        m_queue.erase(m_queue.begin(), m_queue.begin() + std::min<qint64>(samples, qint64(spoken)));
        m_written += samples;
    }

    int m_fd = -1;
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_written = 0;
    std::deque<qint16> m_queue;
};

// The real app, in a world of its own: a home, an X display, a sound server whose default sink
// is the far side and whose default source hears what is played into a second sink, and a bus.
class EndToEnd : public testing::Test
{
protected:
    void SetUp() override
    {
        for (const QString &program : { u"Xvfb"_s, u"pulseaudio"_s, u"paplay"_s, u"pactl"_s, u"dbus-daemon"_s })
            if (!onPath(program))
                VELMORA_SKIP_OR_FAIL(program.toStdString() << " is needed for the end-to-end test");
        VELMORA_REQUIRE_SPEECH();
        ASSERT_TRUE(root.isValid());
        home = root.filePath(u"home"_s);
        runtime = root.filePath(u"run"_s);
        QDir().mkpath(home);
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, home);
        environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
        for (const char *variable : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" })
            environment.remove(QString::fromLatin1(variable));
        environment.remove(u"QT_QPA_PLATFORM"_s);

        startDisplay();
        startSoundServer();
        startBus();
    }

    void TearDown() override
    {
        // The named connection outlives its bus otherwise, and the next test would get it back dead.
        if (connection) {
            const QString name = connection->name();
            connection.reset();
            QDBusConnection::disconnectFromBus(name);
        }
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
        if (pulse.state() != QProcess::NotRunning) {
            pulse.terminate();
            pulse.waitForFinished(5000);
        }
        bus.kill();
        bus.waitForFinished(2000);
        QFile pid(hangingKeyringPid);
        if (!hangingKeyringPid.isEmpty() && pid.open(QIODevice::ReadOnly))
            ::kill(pid_t(pid.readAll().trimmed().toLongLong()), SIGKILL);
        display.kill();
        display.waitForFinished(2000);
    }

    void startDisplay()
    {
        display.start(
            u"Xvfb"_s, { u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-screen"_s, u"0"_s, u"1280x900x24"_s });
        ASSERT_TRUE(display.waitForStarted(5000));
        ASSERT_TRUE(waitForApp([&] { return display.canReadLine() || display.state() == QProcess::NotRunning; }));
        environment.insert(u"DISPLAY"_s, u":"_s + QString::fromLatin1(display.readLine().trimmed()));
    }

    void startSoundServer()
    {
        const QString config = root.filePath(u"pa.conf"_s);
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("load-module module-native-protocol-unix auth-anonymous=1 socket=" + runtime.toUtf8()
            + "/pulse.sock\n"
              "load-module module-null-sink sink_name=far_side\n"
              "load-module module-null-sink sink_name=voice\n"
              "set-default-sink far_side\n"
              "set-default-source voice.monitor\n");
        file.close();
        pulse.setProcessEnvironment(environment);
        pulse.start(u"pulseaudio"_s,
            { u"-n"_s, u"-F"_s, config, u"--daemonize=no"_s, u"--exit-idle-time=-1"_s, u"--use-pid-file=no"_s,
                u"--log-target=file:"_s + runtime + u"/pa.log"_s });
        ASSERT_TRUE(pulse.waitForStarted(5000));
        environment.insert(u"PULSE_SERVER"_s, u"unix:"_s + runtime + u"/pulse.sock"_s);
        ASSERT_TRUE(waitForApp([&] { return QFile::exists(runtime + u"/pulse.sock"_s); }, 10s)) << "no sound server";
    }

    void startBus() { startBus({ u"--session"_s }); }

    // A bus of the test's own whose Secret Service never answers: asking for it starts a program
    // that only sleeps, so every keyring call waits for the bus's whole time-out.
    void startBusWithAHangingKeyring()
    {
        bus.kill();
        bus.waitForFinished(2000);
        const QString services = root.filePath(u"services"_s);
        QDir().mkpath(services);
        hangingKeyringPid = root.filePath(u"keyring.pid"_s);
        const QString script = root.filePath(u"keyring.sh"_s);
        QFile hang(script);
        ASSERT_TRUE(hang.open(QIODevice::WriteOnly));
        hang.write("#!/bin/sh\necho $$ > '" + hangingKeyringPid.toUtf8() + "'\nexec sleep 120\n");
        hang.close();
        hang.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile service(services + u"/org.freedesktop.secrets.service"_s);
        ASSERT_TRUE(service.open(QIODevice::WriteOnly));
        service.write("[D-BUS Service]\nName=org.freedesktop.secrets\nExec=" + script.toUtf8() + "\n");
        service.close();
        const QString config = root.filePath(u"bus.conf"_s);
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir="
            + runtime.toUtf8() + "</listen><auth>EXTERNAL</auth><servicedir>" + services.toUtf8()
            + "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        startBus({ u"--config-file="_s + config });
    }

    void startBus(const QStringList &configuration)
    {
        bus.start(u"dbus-daemon"_s, configuration + QStringList { u"--nofork"_s, u"--print-address=1"_s });
        ASSERT_TRUE(bus.waitForStarted(5000));
        ASSERT_TRUE(waitForApp([&] { return bus.canReadLine(); }));
        busAddress = QString::fromLatin1(bus.readLine().trimmed());
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, busAddress);
    }

    // A random-weight model in a catalogue of the test's own, placed where the app looks for it.
    void placeModel()
    {
        const QString folder = home + u"/Documents/huggingface/models/tests/models/micro"_s;
        QDir().mkpath(folder);
        const QString path = folder + u"/model.bin"_s;
        // A short text context keeps the random decoder from looping into text that every quality
        // gate drops; this seed's output passes them, the confidence gate over each segment's own
        // words included, on every chunk of the tests' speech.
        whisper::WhisperModelShape shape = whisper::WhisperModelShape::micro();
        shape.hyper.textContext = 24;
        whisper::WhisperModelGenerator::write(path, shape, 194);
        QFile model(path);
        ASSERT_TRUE(model.open(QIODevice::ReadOnly));
        useCatalogue(model.readAll(), u"tests/models"_s, u"micro"_s, u"model.bin"_s);
    }

    // A catalogue of the test's own naming one "base" model of these bytes.
    void useCatalogue(const QByteArray &bytes, const QString &repository, const QString &folder, const QString &file)
    {
        const QJsonObject entry { { u"id"_s, u"base"_s }, { u"repository"_s, repository }, { u"folder"_s, folder },
            { u"file"_s, file },
            { u"sha1"_s, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()) },
            { u"size"_s, qint64(bytes.size()) } };
        const QJsonObject catalogue { { u"models"_s, QJsonArray { entry } } };
        const QString path = root.filePath(u"catalogue.json"_s);
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QJsonDocument(catalogue).toJson());
        environment.insert(u"BRINDOVE_WHISPER_CATALOGUE"_s, path);
    }

    void writeSettings()
    {
        const QString folder = home + u"/.config/Brindove"_s;
        QDir().mkpath(folder);
        UserDefaults settings = UserDefaults::fileBacked(folder + u"/defaults.json"_s);
        settings.setString(u"transcription.engine"_s, u"local"_s);
        settings.setString(u"transcription.localModel"_s, u"base"_s);
        settings.setBool(u"transcription.localModelUserChosen"_s, true);
        settings.setBool(u"consent.recording"_s, true);
        // A random-weight model names a random language; a pinned one keeps its text.
        settings.setString(u"transcription.language"_s, u"en"_s);
        settings.setString(u"appearance.mode"_s, u"light"_s);
        // A secure run of a new install starts as a new user and sets what it finds aside: this
        // seed is the install's own state.
        settings.setBool(u"dev.keepInstallState"_s, true);
        ASSERT_TRUE(settings.synchronize());
    }

    void launch()
    {
        environment.insert(u"BRINDOVE_UI_AUTOMATION"_s, u"1"_s);
        environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
        environment.insert(u"QT_LOGGING_RULES"_s, u"ai.kestrom.velmora.transcription.debug=true"_s);
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(velmora::test::brindoveBinary(), {});
        ASSERT_TRUE(app.waitForStarted(10000));
        connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(busAddress, u"e2e"_s));
        ASSERT_TRUE(connection->isConnected());
        ASSERT_TRUE(waitForApp([&] { return call<bool>(u"Exists"_s, { u"recording.record"_s }); }, 60s))
            << "the window never showed its record control\n"
            << output().toStdString();
    }

    template<typename T> T call(const QString &method, const QVariantList &arguments)
    {
        QDBusInterface automation(u"ai.kestrom.Brindove"_s, u"/ai/kestrom/Brindove/Automation"_s,
            u"ai.kestrom.Brindove.Automation"_s, *connection);
        if (!automation.isValid())
            return T {};
        const QDBusReply<T> reply = automation.callWithArgumentList(QDBus::Block, method, arguments);
        return reply.isValid() ? reply.value() : T {};
    }
    bool click(const QString &identifier) { return call<bool>(u"Click"_s, { identifier }); }
    QString text(const QString &identifier) { return call<QString>(u"Text"_s, { identifier }); }

    // Starts a call from the window and waits until it runs.
    void startACall()
    {
        ASSERT_TRUE(click(u"recording.record"_s)) << output().toStdString();
        ASSERT_TRUE(waitForApp([&] { return call<bool>(u"Exists"_s, { u"recording.pauseResume"_s }); }, 60s))
            << "the call never started\n"
            << output().toStdString();
    }

    // Starts a call from the window and plays one sentence on the far side until a chunk of it
    // was decoded.
    void startACallAndSpeakTheFarSide()
    {
        startACall();
        if (testing::Test::HasFatalFailure())
            return;
        const QString far
            = test::SpeechFixture::make(u"The budget review moves to Thursday afternoon."_s, { .padSeconds = 0.5 });
        ASSERT_FALSE(far.isEmpty());
        for (int round = 0; round < 2; ++round)
            play(u"far_side"_s, far);
        ASSERT_TRUE(waitForApp([&] { return output().contains(u"event=chunk_decoded track=system"_s); }, 60s))
            << output().toStdString();
    }

    QString listing() const
    {
        QString files;
        QDirIterator all(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (all.hasNext())
            files += all.next() + u'\n';
        return files;
    }

    QString output()
    {
        log += QString::fromUtf8(app.readAll());
        return log;
    }

    // The saved call of the session store, once one is on disk; empty when none came.
    QJsonObject savedCall()
    {
        QJsonObject saved;
        waitForApp(
            [&] {
                QDirIterator files(home + u"/.local/share/Brindove/Sessions"_s, { u"*.json"_s }, QDir::Files);
                while (files.hasNext()) {
                    QFile file(files.next());
                    if (file.open(QIODevice::ReadOnly)) {
                        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
                        if (document.isObject() && document.object().contains(u"entries"_s))
                            saved = document.object();
                    }
                }
                return !saved.isEmpty();
            },
            30s);
        return saved;
    }

    bool pactl(const QStringList &arguments)
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(u"pactl"_s, arguments);
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    void play(const QString &sink, const QString &wav) { play({ { sink, wav } }); }

    // Plays each file into its sink, all at the same time, and waits until every one has ended.
    void play(const QList<std::pair<QString, QString>> &sinksAndFiles)
    {
        std::vector<std::unique_ptr<QProcess>> players;
        for (const auto &[sink, wav] : sinksAndFiles) {
            auto &player = players.emplace_back(std::make_unique<QProcess>());
            player->setProcessEnvironment(environment);
            player->start(u"paplay"_s, { u"--device="_s + sink, wav });
        }
        // The event loop runs meanwhile: a microphone pipe is fed from it.
        for (const auto &player : players) {
            ASSERT_TRUE(waitForApp([&] { return player->state() == QProcess::NotRunning; }, 30s));
            ASSERT_EQ(player->exitCode(), 0) << player->readAllStandardError().toStdString();
        }
    }

    QTemporaryDir root;
    QString home, runtime, busAddress, log, hangingKeyringPid;
    QProcessEnvironment environment;
    QProcess display, pulse, bus, app;
    std::unique_ptr<QDBusConnection> connection;
};

// A new user's first run, from a fresh profile to the first call's words.
class EndToEndFirstRun : public EndToEnd
{
protected:
    // The on-device model the app picks for this machine on a fresh profile.
    static QString defaultLocalModel()
    {
        UserDefaults fresh = UserDefaults::inMemory();
        return Config::localWhisperModel(fresh);
    }

    // The built-in catalogue as a catalogue file, each entry as the code lists it, with `endpoint`
    // as the hub its files come from.
    void useTheBuiltInCatalogueFrom(const QUrl &endpoint)
    {
        ASSERT_TRUE(qEnvironmentVariableIsEmpty("BRINDOVE_WHISPER_CATALOGUE"))
            << "the test reads the built-in catalogue";
        const QList<WhisperModelSource> &builtIn = WhisperModelSource::catalogue();
        QJsonArray models;
        for (const WhisperModelSource &source : builtIn) {
            ASSERT_EQ(source.format, WhisperModelSource::Format::checkpoint) << source.model.toStdString();
            QJsonArray files;
            for (const WhisperModelFile &file : source.manifest.files) {
                QJsonObject entry { { u"path"_s, file.path }, { u"size"_s, file.size.value_or(-1) } };
                if (!file.sha256.isEmpty())
                    entry.insert(u"sha256"_s, QString::fromLatin1(file.sha256));
                else
                    entry.insert(u"gitBlobSha1"_s, QString::fromLatin1(file.gitBlobSha1));
                files.append(entry);
            }
            models.append(QJsonObject { { u"id"_s, source.model }, { u"repository"_s, source.manifest.repository },
                { u"folder"_s, source.manifest.folder }, { u"revision"_s, source.manifest.revision },
                { u"checkpoint"_s, files } });
        }
        const QByteArray bytes
            = QJsonDocument(QJsonObject { { u"endpoint"_s, endpoint.toString() }, { u"models"_s, models } }).toJson();
        // Read back as the app reads it: the same models, only the hub is another.
        const QString path = root.filePath(u"catalogue.json"_s);
        QString error;
        const QList<WhisperModelSource> read = WhisperModelSource::readCatalogue(bytes, path, &error);
        ASSERT_EQ(read.size(), builtIn.size()) << error.toStdString();
        for (qsizetype index = 0; index < read.size(); ++index) {
            EXPECT_EQ(read[index].model, builtIn[index].model);
            EXPECT_EQ(read[index].format, builtIn[index].format);
            EXPECT_EQ(read[index].manifest, builtIn[index].manifest) << builtIn[index].model.toStdString();
            EXPECT_EQ(read[index].endpoint, endpoint);
        }
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        environment.insert(u"BRINDOVE_WHISPER_CATALOGUE"_s, path);
    }

    // Starts a call as a new user does: the record control, then the consent it asks for.
    void startTheFirstCall()
    {
        ASSERT_TRUE(click(u"recording.record"_s)) << output().toStdString();
        ASSERT_TRUE(waitForApp(
            [&] { return click(u"consent.confirm"_s) || call<bool>(u"Exists"_s, { u"recording.pauseResume"_s }); },
            30s))
            << "the call neither asked for consent nor started\n"
            << output().toStdString();
        ASSERT_TRUE(waitForApp([&] { return call<bool>(u"Exists"_s, { u"recording.pauseResume"_s }); }, 60s))
            << "the call never started\n"
            << output().toStdString();
    }

    // The far side's sentence of the first-run tests, and whether the transcript shows it: two of
    // its words, wherever a chunk fell, as synthetic speech through the sound server is heard wrong
    // in some words of a copy. It is one the model hears surely: a shorter one's copies came out
    // near the confidence gate, either side of it by where they fell, and were left out as unsure.
    static QString farSentence()
    {
        return test::SpeechFixture::make(
            u"Please send the budget review to the whole team before Thursday afternoon."_s,
            { .wordsPerMinute = 130, .padSeconds = 0.5 });
    }
    bool showsTheFarSentence(QString *transcript)
    {
        *transcript = text(u"transcript.text"_s).toLower();
        int heard = 0;
        for (const QString &word : { u"budget"_s, u"review"_s, u"thursday"_s, u"afternoon"_s })
            heard += transcript->contains(word) ? 1 : 0;
        return heard >= 2;
    }
};

// The files of a model's manifest, as the mirror serves them.
static QStringList fileNames(const WhisperModelSource &source)
{
    QStringList paths;
    for (const WhisperModelFile &file : source.manifest.files)
        paths.append(file.path);
    return paths;
}

// A new user's first call, every setting at its default, on the published weights: the model the
// app picks for this machine downloads from the setup panel with its share and bytes shown, is
// converted with its own progress shown, and speech played on the far side shows its words in the
// live transcript. The checkpoint comes from the real hub into the tests' model cache (once per
// machine) and from there through a mirror at the hub's layout, named as a mirror's catalogue names
// it, so that the app's download is the one a user's is, file by file.
TEST_F(EndToEndFirstRun, aFirstRunWithEverySettingAtItsDefaultConvertsTheDefaultModelAndShowsTheWordsOfPlayedSpeech)
{
    const QString chosen = defaultLocalModel();
    const std::optional<WhisperModelSource> source = WhisperModelSource::find(WhisperModelSource::catalogue(), chosen);
    ASSERT_TRUE(source) << chosen.toStdString();
    VELMORA_REQUIRE_REAL_WHISPER(model, chosen);
    const QStringList paths = fileNames(*source);
    // About five seconds for the whole download, whichever the model: long enough to be watched.
    const qint64 total = source->manifest.totalSize();
    test::ModelHubMirror mirror(total / 5);
    mirror.serve(source->manifest.repository, source->manifest.revision, model.checkpoint, paths);
    ASSERT_NO_FATAL_FAILURE(useTheBuiltInCatalogueFrom(mirror.url()));
    ASSERT_FALSE(QFile::exists(home + u"/.config/Brindove/defaults.json"_s));
    launch();

    // The setup panel offers the model; its progress shows the share and, on hover, the bytes so
    // far, then the conversion's own progress.
    ASSERT_TRUE(waitForApp([&] { return click(u"setup.model.download"_s); }, 60s)) << output().toStdString();
    // Each seen at some moment: the share and the bytes are polled apart, and the row may move on
    // between the two reads. The share is one on its way, neither the start nor the end.
    static const QRegularExpression share(u"^(\\d+)%"_s);
    QString shown, hovered, moving, bytes, converting, failure;
    const bool ready = waitForApp(
        [&] {
            shown = text(u"setup.model.progress"_s);
            hovered = call<QString>(u"Property"_s, { u"setup.model.progress"_s, u"toolTip"_s });
            if (shown.startsWith(u"Converting the model… "_s) && shown.endsWith(u'%'))
                converting = shown;
            else if (const int percent = share.match(shown).captured(1).toInt(); percent > 0 && percent < 100)
                moving = shown;
            if (hovered.contains(u" of "_s))
                bytes = hovered;
            failure = text(u"setup.model.failure"_s);
            return output().contains(u"local Whisper model ready"_s) || !failure.isEmpty();
        },
        300s);
    ASSERT_TRUE(ready && failure.isEmpty())
        << "shown \"" << shown.toStdString() << "\", on hover \"" << hovered.toStdString() << "\", failed \""
        << failure.toStdString() << "\"\n"
        << output().toStdString();
    EXPECT_FALSE(moving.isEmpty()) << "the download's share was never shown on its way";
    EXPECT_TRUE(bytes.endsWith(u" of "_s + QLocale().formattedDataSize(total, 1, QLocale::DataSizeSIFormat)))
        << "on hover \"" << bytes.toStdString() << "\"";
    EXPECT_FALSE(converting.isEmpty()) << "the conversion's progress was never shown";
    EXPECT_TRUE(output().contains(u"installing the Whisper model \"%1\""_s.arg(source->model)))
        << output().toStdString();
    // Each file fetched once, nothing else asked for.
    for (const QString &path : paths)
        EXPECT_EQ(mirror.requestsByPath().value(
                      test::ModelHubMirror::filePath(source->manifest.repository, source->manifest.revision, path)),
            1)
            << path.toStdString();
    EXPECT_EQ(mirror.requestCount(), paths.size());

    // The call: the far side says a sentence; its words reach the live transcript.
    ASSERT_NO_FATAL_FAILURE(startTheFirstCall());
    const QString far = farSentence();
    ASSERT_FALSE(far.isEmpty());
    // Three times: the live chunks are cut every few seconds wherever the speech is, and a word
    // cut in two is rarely heard right; whole copies fall inside some chunk.
    for (int round = 0; round < 3; ++round)
        play(u"far_side"_s, far);
    QString transcript;
    EXPECT_TRUE(waitForApp([&] { return showsTheFarSentence(&transcript); }, 90s))
        << "the live transcript reads \"" << transcript.toStdString() << "\"\n"
        << output().toStdString();
    ASSERT_TRUE(click(u"recording.stop"_s));
}

// A first run that can't reach the hub: the mirror is stopped, so its port refuses. The setup
// panel says the model couldn't be had, the live screen says so where the transcript would be,
// and the app keeps running.
TEST_F(EndToEndFirstRun, aFirstRunThatCannotReachTheHubSaysSoAndKeepsRunning)
{
    QUrl refused;
    {
        test::ModelHubMirror mirror;
        refused = mirror.url();
        mirror.stop();
    }
    ASSERT_NO_FATAL_FAILURE(useTheBuiltInCatalogueFrom(refused));
    launch();
    ASSERT_TRUE(waitForApp([&] { return click(u"setup.model.download"_s); }, 60s)) << output().toStdString();
    // The setup panel says that the hub can't be reached and that the model downloads once, not
    // the resolver's or the socket's words.
    QString failure;
    ASSERT_TRUE(waitForApp(
        [&] {
            failure = text(u"setup.model.failure"_s);
            return !failure.isEmpty();
        },
        60s))
        << output().toStdString();
    EXPECT_TRUE(failure.contains(u"can't be reached"_s) && failure.contains(u"needs to download once"_s))
        << failure.toStdString();
    EXPECT_FALSE(failure.contains(u"Connection refused"_s)) << failure.toStdString();

    // A call started anyway says, where its transcript would be, that there is none and why.
    ASSERT_NO_FATAL_FAILURE(startTheFirstCall());
    QString title, message;
    EXPECT_TRUE(waitForApp(
        [&] {
            title = text(u"transcript.emptyState"_s);
            message = call<QString>(u"Property"_s, { u"transcript.emptyState"_s, u"accessibleDescription"_s });
            return title == u"Transcription unavailable"_s;
        },
        60s))
        << "the transcript reads \"" << title.toStdString() << "\"\n"
        << output().toStdString();
    EXPECT_TRUE(message.startsWith(failure)) << message.toStdString();
    ASSERT_TRUE(click(u"recording.stop"_s));
    ASSERT_TRUE(waitForApp([&] { return call<bool>(u"Exists"_s, { u"recording.record"_s }); }, 60s))
        << "the call never stopped\n"
        << output().toStdString();

    // Still running, and it ends as asked.
    ASSERT_EQ(app.state(), QProcess::Running) << output().toStdString();
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(20000)) << output().toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << output().toStdString();
}

// A first call made while the hub can't be reached: it is saved with its audio and says it has
// no transcript yet; once the hub answers and the user retries from the setup panel, the model
// downloads and the saved call's words are made from the audio it kept.
TEST_F(EndToEndFirstRun, aCallMadeBeforeTheModelCouldDownloadIsKeptAndTranscribedOnceItArrives)
{
    const QString chosen = defaultLocalModel();
    const std::optional<WhisperModelSource> source = WhisperModelSource::find(WhisperModelSource::catalogue(), chosen);
    ASSERT_TRUE(source) << chosen.toStdString();
    VELMORA_REQUIRE_REAL_WHISPER(model, chosen);
    const QStringList paths = fileNames(*source);
    test::ModelHubMirror mirror;
    mirror.serve(source->manifest.repository, source->manifest.revision, model.checkpoint, paths);
    // Down until the call is over: its port refuses.
    mirror.stop();
    ASSERT_NO_FATAL_FAILURE(useTheBuiltInCatalogueFrom(mirror.url()));
    launch();
    ASSERT_TRUE(waitForApp([&] { return click(u"setup.model.download"_s); }, 60s)) << output().toStdString();
    ASSERT_TRUE(waitForApp([&] { return !text(u"setup.model.failure"_s).isEmpty(); }, 60s)) << output().toStdString();

    ASSERT_NO_FATAL_FAILURE(startTheFirstCall());
    const QString far = farSentence();
    ASSERT_FALSE(far.isEmpty());
    for (int round = 0; round < 2; ++round)
        play(u"far_side"_s, far);
    ASSERT_TRUE(click(u"recording.stop"_s));
    QString title;
    ASSERT_TRUE(waitForApp(
        [&] {
            title = text(u"transcript.emptyState"_s);
            return title == u"No transcript yet"_s;
        },
        60s))
        << "the stopped call reads \"" << title.toStdString() << "\"\n"
        << output().toStdString();
    // Its audio waits on disk, beside the saved calls.
    const QString kept = home + u"/.local/share/Brindove/Sessions Audio"_s;
    EXPECT_FALSE(QDir(kept).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()) << kept.toStdString();

    // The hub answers again; the user retries, and the call's words come from its audio.
    ASSERT_TRUE(mirror.listenAgain());
    ASSERT_TRUE(waitForApp([&] { return click(u"setup.model.retry"_s) || click(u"setup.model.download"_s); }, 60s))
        << output().toStdString();
    // Once the model is in, the kept call is decoded; what came of it is in the app's log.
    static const QRegularExpression decoded(u"event=kept_audio_transcribed lines=(\\d+)"_s);
    ASSERT_TRUE(waitForApp(
        [&] { return decoded.match(output()).hasMatch() || output().contains(u"event=kept_audio_decode_failed"_s); },
        300s))
        << "the kept call was never decoded\n"
        << output().toStdString();
    ASSERT_GT(decoded.match(output()).captured(1).toInt(), 0) << "the kept call's audio gave no words\n"
                                                              << output().toStdString();
    QString transcript;
    EXPECT_TRUE(waitForApp([&] { return showsTheFarSentence(&transcript); }, 30s))
        << "the saved call reads \"" << transcript.toStdString() << "\"\n"
        << output().toStdString();
    EXPECT_TRUE(waitForApp([&] { return QDir(kept).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(); }, 30s))
        << "the call's audio stayed once its words were saved";
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(20000)) << output().toStdString();
}

TEST_F(EndToEnd, aCallRecordedFromTheWindowReachesTheRuntimeOnBothTracksAndIsSaved)
{
    placeModel();
    writeSettings();
    // A headset: the far side in its ears (an output the app takes for one that no microphone
    // hears), the user's voice from a microphone of its own.
    const QString pipe = runtime + u"/microphone.pipe"_s;
    ASSERT_TRUE(pactl({ u"load-module"_s, u"module-null-sink"_s, u"sink_name=headset"_s,
        u"sink_properties=device.bus=bluetooth"_s }));
    ASSERT_TRUE(pactl({ u"load-module"_s, u"module-pipe-source"_s, u"source_name=microphone"_s, u"file="_s + pipe,
        u"format=s16le"_s, u"rate=16000"_s, u"channels=1"_s }));
    ASSERT_TRUE(pactl({ u"set-default-sink"_s, u"headset"_s }));
    ASSERT_TRUE(pactl({ u"set-default-source"_s, u"microphone"_s }));
    MicrophonePipe microphone;
    ASSERT_TRUE(microphone.open(pipe)) << "the microphone's pipe did not open";
    // Every recording stream the app opens on the sound server, its setup checks' probes included.
    QProcess streams;
    streams.setProcessEnvironment(environment);
    streams.start(u"pactl"_s, { u"subscribe"_s });
    ASSERT_TRUE(streams.waitForStarted(5000));
    launch();

    ASSERT_NO_FATAL_FAILURE(startACall());

    const QString far
        = test::SpeechFixture::make(u"The budget review moves to Thursday afternoon."_s, { .padSeconds = 0.5 });
    const QString near
        = test::SpeechFixture::make(u"I will send the numbers before the meeting."_s, { .padSeconds = 0.5 });
    ASSERT_FALSE(far.isEmpty());
    ASSERT_FALSE(near.isEmpty());
    // Both sides speak at once, as in a call: each track still hears its sentence three times.
    for (int round = 0; round < 3; ++round) {
        microphone.say(near);
        play(u"headset"_s, far);
        ASSERT_TRUE(waitForApp([&] { return microphone.saidEverything(); }, 30s));
    }

    // Pause and resume from the same control.
    ASSERT_TRUE(click(u"recording.pauseResume"_s));
    ASSERT_TRUE(waitForApp([&] { return text(u"recording.pauseResume"_s).contains(u"Resume"_s); }, 10s));
    ASSERT_TRUE(click(u"recording.pauseResume"_s));
    ASSERT_TRUE(waitForApp([&] { return text(u"recording.pauseResume"_s).contains(u"Pause"_s); }, 10s));
    play(u"headset"_s, far);

    // Both tracks' chunks reach the runtime.
    ASSERT_TRUE(waitForApp(
        [&] {
            const QString seen = output();
            return seen.contains(u"event=chunk_decoded track=mic"_s)
                && seen.contains(u"event=chunk_decoded track=system"_s);
        },
        60s))
        << output().toStdString();

    ASSERT_TRUE(click(u"recording.stop"_s));
    ASSERT_TRUE(waitForApp([&] { return call<bool>(u"Exists"_s, { u"recording.record"_s }); }, 60s))
        << "the call never stopped\n"
        << output().toStdString();

    // The call is saved, with what the runtime returned on each track.
    const QJsonObject saved = savedCall();
    ASSERT_FALSE(saved.isEmpty()) << listing().toStdString() << output().toStdString();
    QSet<QString> sources;
    for (const QJsonValue &line : saved.value(u"entries"_s).toArray())
        sources.insert(line.toObject().value(u"source"_s).toString());
    // What the runtime returned on each track lands in the saved call: over a headset the
    // microphone's text is never taken for an echo of the far side's.
    EXPECT_TRUE(sources.contains(u"system"_s)) << output().toStdString();
    EXPECT_TRUE(sources.contains(u"mic"_s)) << output().toStdString();
    sources.subtract({ u"mic"_s, u"system"_s });
    EXPECT_TRUE(sources.isEmpty());

    // The microphone is opened for the call and a few checks, never in a loop: a probe's own
    // stream once changed the source and so asked for the next probe, hundreds a second.
    streams.kill();
    streams.waitForFinished(5000);
    const qsizetype opened = QString::fromUtf8(streams.readAllStandardOutput()).count(u"'new' on source-output"_s);
    EXPECT_GE(opened, 1);
    EXPECT_LE(opened, 25) << "recording streams opened while the app ran";

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(20000)) << output().toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << output().toStdString();
}

// Quitting never waits on the keyring: with every keyring call held by a Secret Service that never
// answers (the launch's credential read, the setup panel's probe, the account deletion's recovery),
// the app still ends at once when told to.
TEST_F(EndToEnd, theAppQuitsAtOnceWhileItsKeyringReadsHang)
{
    ASSERT_NO_FATAL_FAILURE(startBusWithAHangingKeyring());
    placeModel();
    writeSettings();
    launch();
    ASSERT_TRUE(waitForApp([&] { return QFile::exists(hangingKeyringPid); }, 30s))
        << "the app never asked for the keyring\n"
        << output().toStdString();

    ::kill(pid_t(app.processId()), SIGTERM);
    // Far below the bus's 25 s time-out that each held call waits.
    ASSERT_TRUE(app.waitForFinished(10000)) << output().toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << output().toStdString();
}

// A call recorded and stopped is on the home screen after a relaunch, and opens from its row there.
TEST_F(EndToEnd, aCallSavedBeforeARelaunchOpensFromTheHomeScreensHistory)
{
    if (!onPath(u"xdotool"_s))
        VELMORA_SKIP_OR_FAIL("xdotool is needed to reach the home screen");
    placeModel();
    writeSettings();
    launch();
    ASSERT_NO_FATAL_FAILURE(startACallAndSpeakTheFarSide());
    ASSERT_TRUE(click(u"recording.stop"_s));
    ASSERT_TRUE(waitForApp([&] { return call<bool>(u"Exists"_s, { u"recording.record"_s }); }, 60s))
        << "the call never stopped\n"
        << output().toStdString();
    const QJsonObject saved = savedCall();
    ASSERT_FALSE(saved.isEmpty()) << listing().toStdString() << output().toStdString();
    const QString row = u"history.row."_s + saved.value(u"id"_s).toString().toUpper();
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(20000)) << output().toStdString();

    log.clear();
    launch();
    // Home is the Go menu's fourth screen. No window manager runs: the window is given the focus
    // and the keys go to it.
    QProcess keys;
    keys.setProcessEnvironment(environment);
    const auto goHome = [&] {
        keys.start(u"xdotool"_s,
            { u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"Brindove"_s, u"windowfocus"_s, u"%1"_s, u"key"_s,
                u"ctrl+4"_s });
        keys.waitForFinished(10000);
    };
    ASSERT_TRUE(waitForApp(
        [&] {
            goHome();
            return call<bool>(u"Exists"_s, { row });
        },
        60s))
        << "the saved call is not on the home screen: home " << call<bool>(u"Exists"_s, { u"screen.home"_s })
        << ", history " << call<bool>(u"Exists"_s, { u"history"_s }) << ", keys "
        << keys.readAllStandardError().toStdString() << "\n"
        << output().toStdString();
    EXPECT_FALSE(call<bool>(u"Exists"_s, { u"home.newCall"_s }));
    // The relaunch starts the tour, which can take the window off the home screen just after the
    // row showed: the user goes home again and clicks the row.
    ASSERT_TRUE(waitForApp(
        [&] {
            goHome();
            return click(row);
        },
        30s))
        << output().toStdString();
    // Opened where a call is shown, the live surface, with the lines it was saved with.
    QStringList lines;
    for (const QJsonValue &line : saved.value(u"entries"_s).toArray())
        lines.append(line.toObject().value(u"text"_s).toString().trimmed());
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(waitForApp(
        [&] {
            const QString shown = text(u"transcript.view"_s);
            return std::all_of(lines.cbegin(), lines.cend(), [&](const QString &line) { return shown.contains(line); });
        },
        30s))
        << "on screen: " << text(u"transcript.view"_s).toStdString()
        << "\nsaved: " << lines.join(u" | "_s).toStdString() << "\n"
        << output().toStdString();
    EXPECT_FALSE(call<bool>(u"Exists"_s, { u"home.body"_s })) << "the home screen made way for the call";
}

// The default build names no backend: with the local model server on and its model selected, a
// prompt run from the window streams its answer from that server, every auxiliary call of the
// answer goes there too, and the answer is saved with the call.
TEST_F(EndToEnd, aPromptOfALocalModelStreamsFromTheLocalServerAndIsSavedWithTheCall)
{
    const QByteArray modelID = "local/echo-1";
    const QList<QByteArray> pieces { "Confirm who owns ", "the budget review ", "before Thursday." };
    test::LoopbackHttpServer localServer;
    localServer.on("GET", "/v1/models", test::Response::json(R"({"data":[{"id":")" + modelID + R"("}]})"));
    QList<test::SseEvent> stream;
    for (const QByteArray &piece : pieces)
        stream.append({ .data = R"({"choices":[{"delta":{"content":")" + piece + R"("}}]})" });
    stream.append({ .data = R"({"choices":[{"delta":{},"finish_reason":"stop"}]})" });
    stream.append({ .data = "[DONE]" });
    localServer.on("POST", "/v1/chat/completions", test::Response::sse(stream));

    placeModel();
    writeSettings();
    {
        UserDefaults settings = UserDefaults::fileBacked(home + u"/.config/Brindove/defaults.json"_s);
        settings.setBool(u"lmstudio.enabled"_s, true);
        settings.setString(u"lmstudio.baseURL"_s, localServer.url("/").toString());
        settings.setStringList(u"lmstudio.models"_s, { QString::fromUtf8(modelID) });
        settings.setString(u"llm.selectedProvider"_s, u"lmStudio"_s);
        settings.setString(u"llm.selectedVersion"_s, QString::fromUtf8(modelID));
        ASSERT_TRUE(settings.synchronize());
    }
    // The app's own model chain, not the stand-in that a test host gets.
    environment.remove(u"VELMORA_UNDER_TEST"_s);
    launch();

    ASSERT_NO_FATAL_FAILURE(startACallAndSpeakTheFarSide());

    ASSERT_TRUE(waitForApp([&] { return click(u"prompt.chip.whattoask"_s); }, 30s)) << "no quick prompt to run\n"
                                                                                    << output().toStdString();
    const QString answer = QString::fromUtf8(pieces.join());
    ASSERT_TRUE(waitForApp([&] { return text(u"answer.live"_s).contains(answer); }, 60s))
        << text(u"answer.live"_s).toStdString() << "\n"
        << text(u"answer.failure.message"_s).toStdString() << "\n"
        << localServer.requestCount() << " requests to the local server\n"
        << output().toStdString();

    // The answer's follow-up chips come from a second call, after the answer.
    const auto chatRequests = [&] {
        QList<test::RecordedRequest> chats;
        for (const test::RecordedRequest &request : localServer.requests())
            if (request.path == "/v1/chat/completions")
                chats.append(request);
        return chats;
    };
    ASSERT_TRUE(waitForApp([&] { return chatRequests().size() >= 2; }, 60s))
        << "the follow-ups never reached the local server\n"
        << output().toStdString();

    ASSERT_TRUE(click(u"recording.stop"_s));
    ASSERT_TRUE(waitForApp([&] { return call<bool>(u"Exists"_s, { u"recording.record"_s }); }, 60s))
        << "the call never stopped\n"
        << output().toStdString();
    const QJsonObject saved = savedCall();
    ASSERT_FALSE(saved.isEmpty()) << listing().toStdString() << output().toStdString();
    EXPECT_TRUE(QJsonDocument(saved).toJson(QJsonDocument::Compact).contains(answer.toUtf8()))
        << QJsonDocument(saved).toJson().toStdString();

    // Every model call went to the local server and named its model; no backend was spoken to.
    for (const test::RecordedRequest &request : chatRequests())
        EXPECT_EQ(QJsonDocument::fromJson(request.body).object().value(u"model"_s).toString().toUtf8(), modelID);

    EXPECT_FALSE(output().contains(u"event=backend_"_s)) << output().toStdString();
}

// A driver outside the app, as a live test runner is: a developer build started for a secure
// run, the committed Falcon call replayed into it on the random-weight model, its decision prompt
// run, and the status, state, tool inventory and a call's diagnostics read from the run's root.
TEST_F(EndToEnd, aDriverReplaysTheFalconCallIntoTheRunningAppAndReadsItsFiles)
{
    if (!BuildSettings::liveTestHooksEnabled)
        VELMORA_SKIP_OR_FAIL("this build has no live test hooks");
    placeModel();
    writeSettings();
    {
        // The decision prompt is granted only to a call grounded in nothing but itself.
        UserDefaults settings = UserDefaults::fileBacked(home + u"/.config/Brindove/defaults.json"_s);
        settings.setBool(u"grounding.connectedApps"_s, false);
        settings.setBool(u"grounding.ledger"_s, false);
        ASSERT_TRUE(settings.synchronize());
    }
    const QString artifacts = root.filePath(u"artifacts"_s);
    ASSERT_TRUE(QDir().mkpath(artifacts));
    ASSERT_TRUE(QFile::setPermissions(artifacts, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString nonce = QUuid::createUuid().toString(QUuid::Id128) + QUuid::createUuid().toString(QUuid::Id128);
    environment.insert(u"BRINDOVE_LIVETEST_NONCE"_s, nonce);
    environment.insert(u"BRINDOVE_LIVETEST_ARTIFACT_ROOT"_s, artifacts);
    environment.insert(
        u"BRINDOVE_LIVETEST_STARTED_AT"_s, QString::number(QDateTime::currentMSecsSinceEpoch() / 1000.0, 'f', 3));
    environment.insert(u"BRINDOVE_DEV_CALL_LOGS"_s, u"1"_s);
    launch();
    ASSERT_TRUE(waitForApp([&] { return output().contains(u"livetest: hooks installed (dev build)"_s); }, 30s))
        << output().toStdString();

    const auto post = [&](const QString &hook, QVariantMap info) {
        info.insert(u"nonce"_s, nonce);
        QDBusMessage signal = QDBusMessage::createSignal(u"/driver"_s, u"ai.brindove.livetest"_s, hook);
        signal << info;
        ASSERT_TRUE(connection->send(signal));
    };
    const auto readJson = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    };
    const auto ownerOnly = [](const QString &path) {
        struct stat status
        {
        };
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 && (status.st_mode & 0777) == 0600;
    };

    post(u"newCall"_s, {});
    ASSERT_TRUE(waitForApp([&] { return output().contains(u"livetest: newCall"_s); }, 30s)) << output().toStdString();
    const QString fixture = artifacts + u"/falcon.wav"_s;
    ASSERT_TRUE(QFile::copy(test::testsSourceDir() + u"/fixtures/falcon-ramp-review-20260115.wav"_s, fixture));
    ASSERT_TRUE(QFile::setPermissions(fixture, QFile::ReadOwner | QFile::WriteOwner));
    post(u"replaySyntheticAudio"_s,
        { { u"path"_s, fixture }, { u"fixtureID"_s, u"falcon-ramp-review-20260115"_s },
            { u"commandID"_s, u"replay-1"_s } });
    ASSERT_TRUE(waitForApp([&] { return output().contains(u"livetest: synthetic audio replay accepted"_s); }, 30s))
        << output().toStdString();

    // The status is written once per request, never over a file: each poll asks for a new one.
    QJsonObject status;
    QString statusPath;
    int polls = 0;
    ASSERT_TRUE(waitForApp(
        [&] {
            const QString id = u"status-%1"_s.arg(++polls);
            const QString path = statusPath = artifacts + u"/"_s + id + u".json"_s;
            post(u"dumpSyntheticCallStatus"_s,
                { { u"path"_s, path }, { u"requestID"_s, id }, { u"includeEvidence"_s, u"true"_s } });
            if (!waitForApp([&] { return QFileInfo::exists(path); }, 10s))
                return false;
            status = readJson(path);
            return status[u"replay"_s][u"outcome"_s].toString() != u"running"_s
                && !status[u"replay"_s][u"outcome"_s].toString().isEmpty();
        },
        180s))
        << output().toStdString();
    EXPECT_EQ(status[u"replay"_s][u"outcome"_s], u"completed"_s) << QJsonDocument(status).toJson().toStdString();
    EXPECT_TRUE(ownerOnly(statusPath));
    const QString callID = status[u"replay"_s][u"callID"_s].toString();
    ASSERT_FALSE(callID.isEmpty());
    const QJsonArray evidence = status[u"evidence"_s][u"transcript"_s].toArray();
    EXPECT_FALSE(evidence.isEmpty()) << "the model's lines are the replay's evidence";

    // The decision prompt, granted to the replay's own call and command.
    post(u"runPrompt"_s,
        { { u"id"_s, u"logdecision"_s }, { u"syntheticCallID"_s, callID },
            { u"syntheticCommandID"_s, u"replay-1"_s } });
    ASSERT_TRUE(waitForApp([&] { return output().contains(u"livetest: runPrompt logdecision"_s); }, 30s))
        << output().toStdString();

    const QString statePath = artifacts + u"/state.json"_s;
    post(u"dumpState"_s, { { u"path"_s, statePath }, { u"requestID"_s, u"state-1"_s } });
    const QString toolsPath = artifacts + u"/tools.json"_s;
    post(u"dumpToolInventory"_s, { { u"path"_s, toolsPath } });
    ASSERT_TRUE(waitForApp([&] { return QFileInfo::exists(statePath) && QFileInfo::exists(toolsPath); }, 30s))
        << output().toStdString();
    const QJsonObject state = readJson(statePath);
    EXPECT_EQ(state[u"dumpRequestID"_s], u"state-1"_s);
    EXPECT_EQ(state[u"transcriptFull"_s].toArray().size(), evidence.size());
    EXPECT_TRUE(ownerOnly(statePath));
    EXPECT_TRUE(ownerOnly(toolsPath));
    EXPECT_FALSE(readJson(toolsPath).isEmpty());

    // A recording after the replay keeps a private diagnostics log of its call, begun and ended.
    const QDir logs(artifacts + u"/dev-call-diagnostics"_s);
    const auto logFile = [&] {
        const QStringList found = logs.entryList({ u"call-*.jsonl"_s }, QDir::Files);
        return found.size() == 1 ? logs.filePath(found.first()) : QString();
    };
    post(u"toggleRecording"_s, {});
    ASSERT_TRUE(waitForApp([&] { return QFileInfo(logFile()).size() > 0; }, 60s))
        << logs.entryList().join(u' ').toStdString() << output().toStdString();
    const qint64 begun = QFileInfo(logFile()).size();
    post(u"toggleRecording"_s, {});
    ASSERT_TRUE(waitForApp([&] { return QFileInfo(logFile()).size() > begun; }, 60s)) << output().toStdString();
    EXPECT_TRUE(ownerOnly(logFile()));
    QFile lines(logFile());
    ASSERT_TRUE(lines.open(QIODevice::ReadOnly));
    for (const QByteArray &line : lines.readAll().split('\n'))
        if (!line.isEmpty())
            EXPECT_TRUE(QJsonDocument::fromJson(line).isObject()) << line.toStdString();

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(30000)) << output().toStdString();
}

} // namespace

} // namespace VELMORA_UNITY_ID
