/*
 * Drives the live-test hooks end to end over a private D-Bus, with the app and its driver as two
 * connections. Insecure run configurations are tried first, then one valid installation stays in
 * place for the rest of the test. Each later section posts signals and waits for a log line, a
 * file or a store value, because signals carry no reply. Sections build on each other: the replay
 * needs a new call, the decision prompt needs the finished replay, and log counts run on from the
 * last clear.
 */
#include "App/LiveTestHookRegistration.h"

#include "App/LiveTestSettings.h"
#include "AppState/AppState.h"
#include "AppState/AppStateDependencies.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/Composer/Composer.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/StoreTestSeam.h"
#include "AppState/SyntheticReplay/SyntheticReplay.h"
#include "BuildSettings.h"
#include "Config/Config.h"
#include "Config/LLMModel.h"
#include "Dev/LiveTestHooks.h"
#include "Dev/SyntheticCallReplayService.h"
#include "MCP/MCPConnectionManager.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "Platform/Settings/UserDefaults.h"

#include "support/ArtifactRoot.h"
#include "support/CapturedLog.h"
#include "support/PrivateBus.h"
#include "support/RunAsync.h"
#include "support/ScriptedTranscriptionService.h"
#include "support/TestPaths.h"

#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// The letters matter: toUpper() turns this into a different string of the same length, which is
// how the test shows that the nonce is compared with regard to case.
const QString nonce = u"00112233445566778899aabbccddeeff00112233"_s;

// Sends one hook command as a signal with a single map argument. A successful send only means the
// message was queued, so callers have to wait for an effect. A failed assertion here leaves this
// helper, not the calling test.
void post(QDBusConnection &driver, const QString &hook, const QVariantMap &payload)
{
    QDBusMessage signal = QDBusMessage::createSignal(u"/driver"_s, u"ai.brindove.livetest"_s, hook);
    signal << payload;
    ASSERT_TRUE(driver.send(signal));
}

} // namespace

// One test: observers are installed at most once per process. After the registration a driver
// replays the Falcon call over the bus, runs its decision prompt and reads the files.
TEST(LiveTestHookRegistration, OnlyASecureDeveloperRunRegistersAndOnlyItsNonceActs)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection app = bus.connect(u"app"_s);
    QDBusConnection driver = bus.connect(u"driver"_s);
    const test::ArtifactRoot artifacts;
    // Mode 0755 lets group and others read and enter this directory, which makes it the root that
    // a run must not be given.
    const test::ArtifactRoot open(0755);
    const QString &root = artifacts.root;
    const QString &shared = open.root;

    // The replay's recognizer answers each chunk with a line of the call.
    auto recognizer = std::make_shared<test::ScriptedTranscriptionService>();
    // The index starts at zero, so the first chunk yields "step 1" and the transcript lines differ
    // from each other.
    recognizer->reply = [](int index, const test::ScriptedTranscriptionService::Call &) {
        return u"Falcon ramps in step %1 of the rollout."_s.arg(index + 1);
    };
    AppStateDependencies dependencies;
    // Whatever engine, model or language is asked for, the factory returns the same scripted
    // recognizer, so no real transcription takes place.
    dependencies.transcriptionServiceFactory
        = [recognizer](TranscriptionEngine, QString, QString, QString, std::optional<QString>) { return recognizer; };
    AppState store { std::move(dependencies) };
    // This build may be one without the hooks: the run itself is what is under test here.
    appstate::StoreTestSeam::setSyntheticReplayGateOpen(store, true);
    store.userDefaults().setString(u"transcription.engine"_s, u"local"_s);
    // The decision prompt needs a call grounded in nothing but itself.
    store.assistantSettings().setUseConnectedAppsInPrompts(false);
    appstate::StoreTestSeam::setGroundLedger(store, false);
    MCPConnectionManager::Dependencies connectorDependencies;
    connectorDependencies.tokenStore = std::make_shared<InMemoryKeychainStore>();
    connectorDependencies.defaults = UserDefaults::inMemory();
    MCPConnectionManager connectors(std::move(connectorDependencies));
    // Declared after the bus, the store and the connectors, so it is destroyed before them.
    QObject owner;

    using Run = LiveTestHookRegistration::Run;
    const Run valid { .isDevBuild = true, .expectedNonce = nonce, .artifactRoot = root };
    // Each row spoils one field of the valid run and keeps the others, so a refusal can be traced
    // to that field. They go before the valid run, because after a successful installation a null
    // result would prove nothing about the configuration.
    const std::pair<const char *, Run> refused[] = {
        { "release build", { .isDevBuild = false, .expectedNonce = nonce, .artifactRoot = root } },
        { "no nonce", { .isDevBuild = true, .expectedNonce = u""_s, .artifactRoot = root } },
        { "shared root", { .isDevBuild = true, .expectedNonce = nonce, .artifactRoot = shared } },
        { "no root", { .isDevBuild = true, .expectedNonce = nonce, .artifactRoot = std::nullopt } },
    };
    for (const auto &[name, run] : refused) {
        test::CapturedLog log;
        EXPECT_EQ(LiveTestHookRegistration::install(app, store, &connectors, run, &owner), nullptr) << name;
        EXPECT_TRUE(log.text().contains(u"livetest: hooks disabled (missing secure run configuration)"_s)) << name;
    }
    {
        test::CapturedLog log;
        // The first valid call takes the one installation the process allows. The identical call
        // below then returns null, although its configuration is just as good.
        ASSERT_NE(LiveTestHookRegistration::install(app, store, &connectors, valid, &owner), nullptr);
        EXPECT_TRUE(log.text().contains(u"livetest: hooks installed (dev build)"_s));
        EXPECT_EQ(LiveTestHookRegistration::install(app, store, &connectors, valid, &owner), nullptr)
            << "a second store gets no observers";
    }
    // The baseline is the configuration at installation, before any command.
    ASSERT_TRUE(LiveTestSettings::baseline());
    // The store's switch was turned off before installation, so the captured value must be false.
    // The settings section later relies on it when it restores.
    EXPECT_FALSE(LiveTestSettings::baseline()->useConnectedAppsInPrompts);

    // Refused commands write nothing; the authorized one after them lands.
    const QString tools = root + u"/tools.json"_s;
    // Two of these five commands fail on the nonce, one in the wrong case and one absent. The next
    // has a number for a path, and the fourth points into the shared root.
    post(driver, u"dumpToolInventory"_s, { { u"nonce"_s, nonce.toUpper() }, { u"path"_s, tools } });
    post(driver, u"dumpToolInventory"_s, { { u"path"_s, tools } });
    post(driver, u"dumpToolInventory"_s, { { u"nonce"_s, nonce }, { u"path"_s, 7 } });
    post(driver, u"dumpToolInventory"_s, { { u"nonce"_s, nonce }, { u"path"_s, QString(shared + u"/tools.json"_s) } });
    // The accepted path contains "sub/..", which reduces to elsewhere.json at the top level of the
    // root, so the file lands there without a directory named sub.
    post(driver, u"dumpToolInventory"_s,
        { { u"nonce"_s, nonce }, { u"path"_s, QString(root + u"/sub/../elsewhere.json"_s) } });
    // The bus delivers one sender's signals in order. Once the last command's file exists, the
    // four before it have been handled, and the missing files below mean refusal and not delay.
    EXPECT_TRUE(test::waitUntil([&] { return QFileInfo::exists(root + u"/elsewhere.json"_s); }));
    EXPECT_FALSE(QFileInfo::exists(tools));
    EXPECT_FALSE(QFileInfo::exists(shared + u"/tools.json"_s));
    struct stat status
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(root + u"/elsewhere.json"_s).constData(), &status), 0);
    // The mask drops the file type bits and leaves the permissions. 0600 means that only the owner
    // can read or write the dump.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // A driver outside the process, as a developer would post: gdbus on the same bus.
    // gdbus joins the bus as a bus client only through --session; --address would send before its hello.
    QProcess gdbus;
    // Starts from the current environment so gdbus is still found on the path, and replaces only
    // the session bus address.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, bus.address());
    gdbus.setProcessEnvironment(environment);
    // In GVariant text the angle brackets wrap each value in a variant. The argument therefore has
    // the string-to-variant map type that a QVariantMap has on the wire, the same shape that post
    // sends.
    gdbus.start(u"gdbus"_s,
        { u"emit"_s, u"--session"_s, u"--object-path"_s, u"/driver"_s, u"--signal"_s,
            u"ai.brindove.livetest.dumpToolInventory"_s, u"{'nonce': <'%1'>, 'path': <'%2'>}"_s.arg(nonce, tools) });
    ASSERT_TRUE(gdbus.waitForFinished(10000));
    // Exit code zero only says that gdbus sent the signal. That the hook received it is shown by
    // tools.json, which the refused commands above had left absent.
    EXPECT_EQ(gdbus.exitCode(), 0) << gdbus.readAllStandardError().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(tools); }));
    QFile written(tools);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QJsonDocument::fromJson(written.readAll()).isObject());

    // The driver's synthetic call: a clean call, the fixture replayed into it, its status read.
    const QString fixture = root + u"/falcon.wav"_s;
    ASSERT_TRUE(QFile::copy(test::testsSourceDir() + u"/fixtures/falcon-ramp-review-20260115.wav"_s, fixture));
    // A copied file takes over the permissions of its source, so they are narrowed to the owner
    // explicitly and don't depend on how the fixture was checked out.
    ASSERT_TRUE(QFile::setPermissions(fixture, QFile::ReadOwner | QFile::WriteOwner));
    // The command ID "replay-1" is used again by the decision prompt further down, which names the
    // replay it belongs to.
    const QVariantMap replay { { u"nonce"_s, nonce }, { u"path"_s, fixture },
        { u"fixtureID"_s, QString::fromLatin1(SyntheticCallReplayService::fixtureID) },
        { u"commandID"_s, u"replay-1"_s } };
    test::CapturedLog log;
    // Without the run's nonce a replay is refused, and says so.
    QVariantMap otherNonce = replay;
    otherNonce[u"nonce"_s] = nonce.toUpper();
    QVariantMap noNonce = replay;
    noNonce.remove(u"nonce"_s);
    // Counting starts from an empty log here, so exactly two rejections must come from the two
    // payloads below.
    test::CapturedLog::clear();
    for (const QVariantMap &unauthorized : { otherNonce, noNonce })
        post(driver, u"replaySyntheticAudio"_s, unauthorized);
    ASSERT_TRUE(test::waitUntil([&] { return log.text().count(u"livetest: synthetic audio replay rejected"_s) == 2; }))
        << log.text().toStdString();
    EXPECT_FALSE(store.syntheticReplay().active());
    // The next wait looks for the same rejection text. Without clearing, the two earlier lines
    // would satisfy it before the new command was handled.
    test::CapturedLog::clear();
    // Before any new call there is no call to replay into.
    LiveTestHooks::hookRecords().syntheticNewCallID.reset();
    post(driver, u"replaySyntheticAudio"_s, replay);
    ASSERT_TRUE(test::waitUntil([&] { return log.text().contains(u"livetest: synthetic audio replay rejected"_s); }));
    post(driver, u"newCall"_s, { { u"nonce"_s, nonce } });
    // The hook records the call it opened. The replay refused a moment ago is accepted once this
    // record exists and names the store's current session.
    ASSERT_TRUE(test::waitUntil([&] { return LiveTestHooks::hookRecords().syntheticNewCallID.has_value(); }));
    EXPECT_EQ(*LiveTestHooks::hookRecords().syntheticNewCallID, store.contextState().currentSessionID);
    post(driver, u"replaySyntheticAudio"_s, replay);
    // Acceptance is awaited before the end of the replay. The replay is also inactive before it
    // starts, so waiting for inactivity alone could succeed at once.
    ASSERT_TRUE(test::waitUntil([&] { return log.text().contains(u"livetest: synthetic audio replay accepted"_s); }));
    ASSERT_TRUE(test::waitUntil([&] { return !store.syntheticReplay().active(); }, std::chrono::seconds(60)));

    const QString statusPath = root + u"/status.json"_s;
    // The evidence flag travels as the string "true", not as a boolean.
    const QVariantMap statusRequest { { u"nonce"_s, nonce }, { u"path"_s, statusPath },
        { u"requestID"_s, u"status-1"_s }, { u"includeEvidence"_s, u"true"_s } };
    post(driver, u"dumpSyntheticCallStatus"_s, statusRequest);
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(statusPath); }));
    QFile statusFile(statusPath);
    ASSERT_TRUE(statusFile.open(QIODevice::ReadOnly));
    // Kept as raw bytes so that the repeated request below can be checked for leaving the content
    // exactly as it was.
    const QByteArray statusBytes = statusFile.readAll();
    const QJsonObject document = QJsonDocument::fromJson(statusBytes).object();
    EXPECT_EQ(document[u"requestID"_s], u"status-1"_s);
    EXPECT_EQ(document[u"replay"_s][u"outcome"_s], u"completed"_s);
    const QString callID = document[u"replay"_s][u"callID"_s].toString();
    // The status writes the call ID without braces, so the session ID is formatted the same way
    // before comparing. The string is used again for the decision prompt.
    EXPECT_EQ(callID, store.contextState().currentSessionID.toString(QUuid::WithoutBraces));
    EXPECT_EQ(document[u"evidence"_s][u"transcript"_s].toArray().size(),
        qsizetype(store.recordingState().transcript.value().size()));
    ASSERT_EQ(::stat(QFile::encodeName(statusPath).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // A status is never written over an existing file.
    post(driver, u"dumpSyntheticCallStatus"_s, statusRequest);
    ASSERT_TRUE(test::waitUntil([&] { return log.text().contains(u"livetest: synthetic metadata dump rejected"_s); }));
    // The first readAll left the position at the end of the file, so without going back the second
    // read would return nothing.
    statusFile.seek(0);
    EXPECT_EQ(statusFile.readAll(), statusBytes);

    // The state dump: refused outside the root's top level or without the nonce, replaced when asked again.
    const QString statePath = root + u"/state.json"_s;
    // The first request lacks the nonce and the second names a subdirectory. Both produce the same
    // log line, hence the count of two.
    post(driver, u"dumpState"_s, { { u"path"_s, statePath } });
    post(driver, u"dumpState"_s, { { u"nonce"_s, nonce }, { u"path"_s, QString(root + u"/sub/state.json"_s) } });
    ASSERT_TRUE(test::waitUntil([&] { return log.text().count(u"livetest: rejected state dump"_s) == 2; }));
    // Both requests write to the same path. Waiting for each request ID in the log keeps them in
    // step, and finding "state-2" in the file afterwards shows that the first dump was replaced,
    // unlike the status file.
    for (const QString &request : { u"state-1"_s, u"state-2"_s }) {
        post(driver, u"dumpState"_s, { { u"nonce"_s, nonce }, { u"path"_s, statePath }, { u"requestID"_s, request } });
        ASSERT_TRUE(
            test::waitUntil([&] { return log.text().contains(u"livetest: state dumped request=%1"_s.arg(request)); }));
    }
    QFile stateFile(statePath);
    ASSERT_TRUE(stateFile.open(QIODevice::ReadOnly));
    const QJsonObject state = QJsonDocument::fromJson(stateFile.readAll()).object();
    EXPECT_EQ(state[u"dumpRequestID"_s], u"state-2"_s);
    EXPECT_EQ(state[u"transcriptFull"_s].toArray().size(), qsizetype(store.recordingState().transcript.value().size()));
    // The size comparison above would also hold for two empty lists, so this makes sure the replay
    // really produced a transcript.
    EXPECT_GT(state[u"transcriptCount"_s].toInt(), 0);
    ASSERT_EQ(::stat(QFile::encodeName(statePath).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // The refused path must not have created its parent directory on the way.
    EXPECT_FALSE(QDir(root).exists(u"sub"_s));

    // The decision prompt: malformed synthetic keys do nothing; the replay grants it once.
    post(driver, u"runPrompt"_s,
        { { u"nonce"_s, nonce }, { u"id"_s, u"logdecision"_s }, { u"syntheticCallID"_s, callID } });
    // Unlike the request above, this one carries both synthetic keys: the replayed call and the
    // command that replayed it.
    const QVariantMap decision { { u"nonce"_s, nonce }, { u"id"_s, u"logdecision"_s }, { u"syntheticCallID"_s, callID },
        { u"syntheticCommandID"_s, u"replay-1"_s } };
    // Posted twice on purpose. The first uses up the grant, and the number of runs is checked only
    // after a later command has been seen, when the second must have been handled too.
    post(driver, u"runPrompt"_s, decision);
    post(driver, u"runPrompt"_s, decision);
    ASSERT_TRUE(test::waitUntil([&] { return log.text().contains(u"livetest: runPrompt logdecision"_s); }));
    // A fresh UUID matches no exchange. It is put in upper case because that is the form the hook
    // accepts, so the refusal concerns the exchange and not the spelling.
    const QString otherExchange = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    post(driver, u"cancelPrompt"_s, { { u"nonce"_s, nonce }, { u"exchangeID"_s, otherExchange } });
    post(driver, u"cancelPrompt"_s,
        { { u"nonce"_s, nonce }, { u"exchangeID"_s, otherExchange }, { u"modelID"_s, u"gpt-4o"_s } });
    // The ask comes last and has no text, so its log line reports 0 chars. Seeing it means both
    // cancel commands were handled, and their two different refusals can be checked without
    // further waiting.
    post(driver, u"ask"_s, { { u"nonce"_s, nonce }, { u"surfaceID"_s, u"s-1"_s } });
    ASSERT_TRUE(test::waitUntil([&] { return log.text().contains(u"livetest: ask (0 chars)"_s); }));
    EXPECT_TRUE(log.text().contains(u"livetest: cancelPrompt rejected stale exchange"_s));
    EXPECT_TRUE(log.text().contains(u"livetest: cancelPrompt rejected model snapshot transaction"_s));
    // An ask without a type is recorded as "freeform", together with the surface ID it came with.
    EXPECT_EQ(LiveTestHooks::hookRecords().lastInjectedSurfaceType, u"freeform"_s);
    EXPECT_EQ(LiveTestHooks::hookRecords().lastInjectedSurfaceID, u"s-1"_s);
    // Surfaces the driver puts on screen and takes down again.
    const auto surface = [&](const QString &hook, const QString &type, const QString &id) {
        QVariantMap payload { { u"nonce"_s, nonce }, { u"surfaceID"_s, id } };
        if (!type.isEmpty())
            payload.insert(u"type"_s, type);
        post(driver, hook, payload);
    };
    // The poll without an ID is not shown, poll-1 is, and poll-2 collides with it. The banner is
    // an unknown type. The final clear names poll-2, which never got on screen, so poll-1 has to
    // survive it.
    surface(u"promptSurface"_s, u"poll"_s, QString());
    surface(u"promptSurface"_s, u"poll"_s, u"poll-1"_s);
    surface(u"promptSurface"_s, u"poll"_s, u"poll-2"_s);
    surface(u"promptSurface"_s, u"mandatory"_s, u"notice-1"_s);
    surface(u"promptSurface"_s, u"banner"_s, u"banner-1"_s);
    surface(u"clearPromptSurface"_s, u"poll"_s, u"poll-2"_s);
    ASSERT_TRUE(
        test::waitUntil([&] { return log.text().contains(u"livetest: clearPromptSurface poll instance=poll-2"_s); }));
    const std::optional<PendingClarification> poll = store.composer().pendingClarification().value();
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->prompt, u"How should the Falcon rollout proceed?"_s);
    ASSERT_EQ(poll->questions.size(), 1);
    EXPECT_EQ(poll->questions.first().options.size(), 3);
    // Three polls were posted and one was shown. The clear command doesn't add to this count,
    // since its log line has another word after the prefix.
    EXPECT_EQ(log.text().count(u"livetest: promptSurface poll"_s), 1);
    EXPECT_TRUE(log.text().contains(u"livetest: poll surface collision"_s));
    EXPECT_TRUE(log.text().contains(u"livetest: unknown prompt surface 'banner'"_s));
    // Only a build with the hooks shows the notice.
    EXPECT_EQ(store.callContext().liveTestMandatoryNotice().value().has_value(), BuildSettings::liveTestHooksEnabled);
    EXPECT_EQ(log.text().contains(u"livetest: mandatory surface collision"_s), !BuildSettings::liveTestHooksEnabled);
    // Without a type both the poll and the notice of that id go.
    surface(u"clearPromptSurface"_s, QString(), u"poll-1"_s);
    ASSERT_TRUE(test::waitUntil([&] { return !store.composer().pendingClarification().value(); }));
    EXPECT_FALSE(LiveTestHooks::hookRecords().activePollSurfaceID);

    // A reference to the process-wide records, so the IDs set here are the ones the next new call
    // finds.
    LiveTestHooks::HookRecords &steering = LiveTestHooks::hookRecords();
    steering.lastSyntheticGoalCommandID = u"goal-1"_s;
    steering.lastBlindSpotRefreshCommandID = u"refresh-1"_s;
    steering.lastGlossarySuggestionCommandID = u"g-1"_s;
    // The wrong nonce makes this a command that must leave no trace. The new call after it shows
    // that it has been handled.
    post(driver, u"toggleRecording"_s, { { u"nonce"_s, nonce.toUpper() } });
    post(driver, u"newCall"_s, { { u"nonce"_s, nonce } });
    // The log was last cleared before the first new call, so this second one brings the count to
    // two.
    ASSERT_TRUE(test::waitUntil([&] { return log.text().count(u"livetest: newCall"_s) == 2; }));
    // By now the repeated decision prompt has been handled as well, and it ran only once.
    EXPECT_EQ(log.text().count(u"livetest: runPrompt logdecision"_s), 1);
    EXPECT_FALSE(log.text().contains(u"livetest: toggleRecording"_s));
    // A new call forgets what the hooks put on screen and the steering it had, not the glossary's.
    EXPECT_FALSE(LiveTestHooks::hookRecords().lastInjectedSurfaceType);
    EXPECT_FALSE(steering.lastSyntheticGoalCommandID);
    EXPECT_FALSE(steering.lastBlindSpotRefreshCommandID);
    EXPECT_EQ(steering.lastGlossarySuggestionCommandID, u"g-1"_s);

    // Settings through the whitelist only; the value is never logged, a restore goes back.
    const LiveTestHooks::HookRecords &records = LiveTestHooks::hookRecords();
    // The unknown setting is not counted, the applied one adds one and the restore adds one, which
    // gives the two expected below.
    const qint64 revision = records.settingMutationRevision;
    // The value is a distinctive word so that a search of the whole log can show it never got
    // there, even though the refusal names the setting.
    post(driver, u"applySetting"_s,
        { { u"nonce"_s, nonce }, { u"id"_s, u"privacy.telemetry"_s }, { u"value"_s, u"secret-value"_s } });
    post(driver, u"applySetting"_s,
        { { u"nonce"_s, nonce }, { u"id"_s, u"connected-apps.grounding"_s }, { u"value"_s, u"on"_s } });
    ASSERT_TRUE(
        test::waitUntil([&] { return log.text().contains(u"livetest: applySetting id=connected-apps.grounding"_s); }));
    EXPECT_TRUE(log.text().contains(u"livetest: rejected setting id=privacy.telemetry"_s));
    EXPECT_FALSE(log.text().contains(u"secret-value"_s));
    EXPECT_TRUE(store.assistant().useConnectedAppsInPrompts.value());
    post(driver, u"restoreSettings"_s, { { u"nonce"_s, nonce } });
    ASSERT_TRUE(test::waitUntil([&] { return records.lastSettingMutationID == u"restore"_s; }));
    EXPECT_EQ(records.settingMutationRevision, revision + 2);
    // The switch went from false to true by command, and the restore returned it to the false
    // captured at installation.
    EXPECT_FALSE(store.assistant().useConnectedAppsInPrompts.value());

    // A model snapshot transaction: only for the streaming answer of exactly that exchange id.
    const QUuid streaming = QUuid::createUuid();
    // Starts from the store's current answer and changes only its ID and status, then marks it as
    // streaming. This gives the cancel hook an exchange with a known ID and no model has to run.
    appstate::LiveAnswerValue answer = store.liveAnswer().answer().value();
    answer.id = streaming;
    answer.status = AIExchangeStatus::inProgress;
    appstate::StoreTestSeam::setLiveAnswer(store, answer);
    appstate::StoreTestSeam::setAnswerStreaming(store, true);
    const QString model = LLMCatalog::all(store.userDefaults()).back().id;
    const QString exchange = streaming.toString(QUuid::WithoutBraces);
    // An earlier cancel with a random exchange already logged this refusal, so only the increase
    // is checked.
    const int refusedBefore = log.text().count(u"livetest: cancelPrompt rejected model snapshot transaction"_s);
    // Lower case with a known model is refused, upper case with an unknown model is refused, and
    // upper case with a known model goes through. The last one shows that exchange and model are
    // both needed.
    post(driver, u"cancelPrompt"_s, { { u"nonce"_s, nonce }, { u"exchangeID"_s, exchange }, { u"modelID"_s, model } });
    post(driver, u"cancelPrompt"_s,
        { { u"nonce"_s, nonce }, { u"exchangeID"_s, exchange.toUpper() }, { u"modelID"_s, u"no-model"_s } });
    post(driver, u"cancelPrompt"_s,
        { { u"nonce"_s, nonce }, { u"exchangeID"_s, exchange.toUpper() }, { u"modelID"_s, model } });
    // The last recorded ID was "restore", so seeing "ai.model" can only come from the accepted
    // transaction.
    ASSERT_TRUE(test::waitUntil([&] { return records.lastSettingMutationID == u"ai.model"_s; }));
    EXPECT_EQ(store.assistant().selectedModelID.value(), model);
    EXPECT_EQ(log.text().count(u"livetest: cancelPrompt rejected model snapshot transaction"_s), refusedBefore + 2)
        << "a lower-case id and an unknown model are refused";

    // The settings window: an unknown tab does nothing; a known one is selected, then the window found.
    QWidget settingsWindow;
    settingsWindow.setWindowTitle(u"Settings"_s);
    settingsWindow.resize(640, 480);
    // The opener refers to a local widget, so it has to be cleared before the test returns.
    // Otherwise the process-wide records would keep a reference to a destroyed window.
    LiveTestHooks::hookRecords().settingsOpener = [&settingsWindow] { settingsWindow.show(); };
    // There is no open window yet, so this close has nothing to do and must not be logged. The
    // count of one further down depends on that.
    post(driver, u"closeSettings"_s, { { u"nonce"_s, nonce } });
    post(driver, u"openSettings"_s, { { u"nonce"_s, nonce }, { u"tab"_s, u"privacy"_s } });
    post(driver, u"openSettings"_s, { { u"nonce"_s, nonce }, { u"tab"_s, u"connectedApps"_s } });
    // The number appears only after the window has been shown and found, which is later than the
    // command itself, so it is awaited.
    ASSERT_TRUE(test::waitUntil([&] { return records.settingsWindowNumber.has_value(); }));
    EXPECT_EQ(store.navigation().selectedSettingsTab().value(), SettingsTab::connectedApps);
    // A widget has a native window handle only after it was created for showing, so this must stay
    // behind the wait above.
    EXPECT_EQ(*records.settingsWindowNumber, qint64(settingsWindow.windowHandle()->winId()));
    // The unknown tab "privacy" leaves no such line, so one entry means that only connectedApps
    // was taken.
    EXPECT_EQ(log.text().count(u"livetest: openSettings tab="_s), 1);
    post(driver, u"closeSettings"_s, { { u"nonce"_s, nonce } });
    ASSERT_TRUE(test::waitUntil([&] { return !settingsWindow.isVisible(); }));
    EXPECT_FALSE(records.settingsWindowNumber);
    EXPECT_EQ(log.text().count(u"livetest: closeSettings"_s), 1);
    LiveTestHooks::hookRecords().settingsOpener = nullptr;
}

} // namespace VELMORA_UNITY_ID
