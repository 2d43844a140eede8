/*
 * Builds AppState objects from different dependency bundles and checks what each store shows once
 * it is up: which settings it reads, which transcriber it holds, which saved calls it lists and
 * which startup errors it raises. The fixture supplies a notification center and a session store
 * rooted in a temporary home. Tests put their settings, calls or deletion journal in place before
 * constructing the store, because construction is when these are taken up. The list of saved calls
 * arrives later than the constructor returns, so tests that read its contents wait for isListed
 * first.
 */
#include "AppState/AppState.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreTestSeam.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Audio/SessionAudioRecorder.h"
#include "Models/AI/PromptOriginContext.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Persistence/SessionStore.h"
#include "Transcription/ParakeetLiveTranscription.h"
#include "Transcription/PromptDictation.h"
#include "Transcription/RecordingSettingsSnapshot.h"
#include "Transcription/TranscriptionService.h"

#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Returns an empty transcript at once, because the tests only care which object the store holds or
// how often one was built. The using declaration keeps the base class's transcribe overloads
// visible; the override below would otherwise hide them.
class NamedService final : public TranscriptionService
{
public:
    using TranscriptionService::transcribe;
    QCoro::Task<QString> transcribe(TaskContext, QByteArray) override { co_return QString(); }
};

// The owner decides whether a signed-out store lists the call, with nullopt for a call that has no
// owner. hoursAgo decides its place in the list: 5 puts the start 18,000 seconds back and the save
// one minute after it.
SavedSession call(std::optional<QString> owner, int hoursAgo)
{
    SavedSession session;
    session.id = QUuid::createUuid();
    session.title = u"Call"_s;
    session.startedAt = QDateTime::currentDateTimeUtc().addSecs(-3600 * hoursAgo);
    session.savedAt = session.startedAt.addSecs(60);
    session.ownerAccountID = std::move(owner);
    return session;
}

// A store over its own folders and notification center, signed out (the device owns history).
class AppStateConstruction : public ::testing::Test
{
protected:
    // The store receives the center as a plain pointer into the fixture. Tests therefore keep
    // their AppState inside the test body, so that it is gone before the fixture is.
    AppStateDependencies dependencies()
    {
        AppStateDependencies d;
        d.notificationCenter = &center;
        d.sessionStore = sessions;
        return d;
    }

    // Must stay above sessions, whose initializer reads the home's data folder. Members are built
    // in this order and destroyed in reverse, so the temporary home also outlives the fixture's
    // hold on the session store.
    test::TempHome home;
    NotificationCenter center;
    std::shared_ptr<SessionStore> sessions = std::make_shared<SessionStore>(home.dataHome() + u"/calls"_s);
};

} // namespace

TEST_F(AppStateConstruction, readsAndWritesTheSettingsItIsGivenAndNoOthers)
{
    // The copy handed to the store shares its contents with this variable, which is how the
    // store's later write can be read back through it.
    UserDefaults given = UserDefaults::inMemory();
    given.setString(u"skills.userRole"_s, u"pm"_s);
    AppStateDependencies d = dependencies();
    d.defaults = given;
    AppState state(std::move(d));
    EXPECT_EQ(state.assistant().userRoleID.value(), u"pm"_s);

    appstate::StoreTestSeam::setUserCustomRole(state, u"Head of growth"_s);
    EXPECT_EQ(given.string(u"skills.userCustomRole"_s), u"Head of growth"_s);
    EXPECT_FALSE(UserDefaults::standard().contains(u"skills.userCustomRole"_s));
    // The role was only ever put into the given settings, so finding it here would mean the store
    // had copied it across.
    EXPECT_FALSE(UserDefaults::standard().contains(u"skills.userRole"_s));
}

TEST_F(AppStateConstruction, theStoreAndTheServicesItBuildsReadOnlyTheSettingsItIsGiven)
{
    // Each setting differs from its built-in default and is stored only in the given settings.
    struct Case
    {
        const char *name;
        QString key;
        QVariant value;
        // Answers true when the store shows the value written under key, so a setting that was
        // ignored fails under its case's name.
        std::function<bool(const AppState &)> seen;
    };
    const Case cases[] = {
        { "the agenda checker switch", u"agendacheck.enabled"_s, false,
            [](const AppState &s) { return !s.liveWatches().agendaCheckingEnabled().value(); } },
        { "the muted apps", u"apps.muted"_s, QStringList { u"mcp:linear"_s },
            [](const AppState &s) { return s.assistant().mutedAppIDs.value() == QSet<QString> { u"mcp:linear"_s }; } },
        { "the model selection", u"llm.selectedProvider"_s, u"orchestrate:team"_s,
            [](const AppState &s) { return s.assistant().selectedModelID.value() == u"orchestrate:team"_s; } },
        // The engine factory's own switches, read when it builds the first transcriber.
        { "the live Parakeet switch", u"transcription.parakeetLive"_s, true,
            [](const AppState &s) {
                return std::dynamic_pointer_cast<ParakeetLiveTranscription>(s.transcriptionRoute().transcriber())
                    != nullptr;
            } },
    };
    // The engine, language and Granite values are not cases of their own. They prepare the last
    // case, where the transcriber built from them and the Parakeet switch has to be a
    // ParakeetLiveTranscription.
    UserDefaults given = UserDefaults::inMemory();
    given.setString(u"transcription.engine"_s, u"local"_s);
    given.setString(u"transcription.language"_s, u"en"_s);
    given.setBool(u"transcription.graniteLive"_s, false);
    for (const Case &c : cases)
        ASSERT_TRUE(given.setObject(c.key, c.value)) << c.name;
    AppStateDependencies d = dependencies();
    d.defaults = given;
    AppState state(std::move(d));
    for (const Case &c : cases) {
        EXPECT_TRUE(c.seen(state)) << c.name;
        EXPECT_FALSE(UserDefaults::standard().contains(c.key)) << c.name;
    }
}

TEST_F(AppStateConstruction, defaultsWithNothingStored)
{
    AppState state(dependencies());
    EXPECT_TRUE(state.savedCalls().savedSessions().value().isEmpty());
    EXPECT_FALSE(state.contextState().lastError.value());
    // With neither a transcriber nor a factory injected, the store builds the transcriber itself
    // and so manages its lifecycle. The injected cases below turn one or the other of these
    // answers around.
    EXPECT_TRUE(state.transcriptionRoute().managesTranscriberLifecycle());
    EXPECT_TRUE(state.transcriptionRoute().usesDefaultTranscriptionServiceFactory());
    EXPECT_TRUE(state.usesDefaultGateway());
    EXPECT_EQ(state.recording().status().value(), appstate::RecordingStatus::idle);
    // Stops the test on a null recorder, since the next line dereferences it.
    ASSERT_NE(state.retainedAudio().recorder(), nullptr);
    EXPECT_EQ(state.retainedAudio().recorder()->cap(), 57'600'000);
    EXPECT_NE(state.recordingState().dictation, nullptr);
    EXPECT_EQ(state.sessionObserverTokens().size(), 4);
}

TEST_F(AppStateConstruction, injectedTranscriberIsUsedAndTheFactoryIsNotCalled)
{
    auto service = std::make_shared<NamedService>();
    int factoryCalls = 0;
    auto d = dependencies();
    d.transcriber = service;
    // A working factory is supplied beside the ready service, so a count of zero shows that the
    // service wins and not merely that there was nothing to call.
    d.transcriptionServiceFactory = [&](TranscriptionEngine, QString, QString, QString, std::optional<QString>) {
        ++factoryCalls;
        return std::shared_ptr<TranscriptionService>(std::make_shared<NamedService>());
    };
    AppState state(std::move(d));
    EXPECT_EQ(state.transcriptionRoute().transcriber(), service);
    EXPECT_FALSE(state.transcriptionRoute().managesTranscriberLifecycle());
    // transcriberBuild records what a transcriber was built from. The store built nothing here, so
    // each of its fields stays empty.
    EXPECT_FALSE(state.transcriptionRoute().transcriberBuild().engine);
    EXPECT_FALSE(state.transcriptionRoute().transcriberBuild().language);
    EXPECT_FALSE(state.transcriptionRoute().transcriberBuild().glossary);
    EXPECT_FALSE(state.transcriptionRoute().transcriberBuild().localModel);
    EXPECT_FALSE(state.transcriptionRoute().transcriberBuild().russianDriftGuardEnabled);
    EXPECT_EQ(factoryCalls, 0);
}

TEST_F(AppStateConstruction, injectedFactoryBuildsTheTranscriberOnceFromTheSnapshot)
{
    // Keeps one factory call's arguments in the order they arrive.
    struct Call
    {
        TranscriptionEngine engine;
        QString language, glossary, model;
        std::optional<QString> hint;
    };
    // Declared before the store because the factory writes into it by reference while the store is
    // being constructed.
    std::vector<Call> calls;
    RecordingSettingsSnapshot snapshot;
    // The server engine is paired with a local model and the drift guard on purpose: those two
    // matter only on the device, so the checks can tell what is passed along from what is
    // recorded.
    snapshot.engine = TranscriptionEngine::server;
    snapshot.language = u"ru"_s;
    snapshot.glossary = u"Kafka, Acme"_s;
    snapshot.localModel = u"small"_s;
    snapshot.parakeetRussianDriftGuardEnabled = true;
    auto d = dependencies();
    d.initialTranscriptionSettings = std::make_shared<RecordingSettingsSnapshot>(snapshot);
    d.transcriptionServiceFactory = [&](TranscriptionEngine engine, QString language, QString glossary, QString model,
                                        std::optional<QString> hint) {
        calls.push_back({ engine, language, glossary, model, hint });
        return std::shared_ptr<TranscriptionService>(std::make_shared<NamedService>());
    };
    AppState state(std::move(d));
    // Exactly one call is expected, and the checks below index into it.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].engine, TranscriptionEngine::server);
    EXPECT_EQ(calls[0].language, u"ru"_s);
    EXPECT_EQ(calls[0].glossary, u"Kafka, Acme"_s);
    // The factory still gets the model name from the snapshot, although the build record further
    // down leaves it out for this engine.
    EXPECT_EQ(calls[0].model, u"small"_s);
    EXPECT_FALSE(calls[0].hint);
    EXPECT_FALSE(state.transcriptionRoute().usesDefaultTranscriptionServiceFactory());
    EXPECT_EQ(state.transcriptionRoute().selectedTranscriptionEngine().value(), TranscriptionEngine::server);
    EXPECT_EQ(state.transcriptionRoute().transcriberBuild().engine, TranscriptionEngine::server);
    // Not the on-device engine: no local model, no drift guard, dictation borrows nothing.
    EXPECT_FALSE(state.transcriptionRoute().transcriberBuild().localModel);
    EXPECT_FALSE(state.transcriptionRoute().transcriberBuild().russianDriftGuardEnabled);
    EXPECT_FALSE(state.recordingState().dictation->borrowingLocalProvider());
}

TEST_F(AppStateConstruction, savedCallsOfOtherOwnersAndUnreadableFilesAreNotListed)
{
    // Saved in the opposite order to the one expected in the list, so the order must come from the
    // start times (one hour ago before five) and not from the order of saving.
    const SavedSession mine = call(u"local-device"_s, 1);
    const SavedSession older = call(u"local-device"_s, 5);
    sessions->save(older);
    sessions->save(mine);
    sessions->save(call(u"account:someone-else"_s, 2));
    sessions->save(call(std::nullopt, 3)); // a recovery copy belongs to nobody
    QDir().mkpath(sessions->root());
    // A fresh UUID as the name keeps the broken file from overwriting one of the calls saved
    // above.
    const QString broken
        = sessions->root() + u"/"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u".json"_s;
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"id\": 12, truncated");
    file.close();

    AppState state(dependencies());
    ASSERT_TRUE(test::waitUntil([&] { return state.savedCalls().isListed(); }));
    const auto listed = state.savedCalls().savedSessions().value();
    // Five files lie in the folder, but only the two owned by local-device may appear: the other
    // account's call, the ownerless one and the truncated one are left out.
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].session.id, mine.id); // newest first
    EXPECT_EQ(listed[1].session.id, older.id);
    QFile again(broken);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("{\"id\": 12, truncated")) << "an unreadable call is left as it was";
}

TEST_F(AppStateConstruction, unfinishedDeletionsAreHiddenAndReported)
{
    // The journal says "account:other" deleted it, but the file belongs to someone else.
    const SavedSession stuck = call(u"account:third"_s, 1);
    sessions->save(stuck);
    // Queued in the standard settings because dependencies() names no others for the store to
    // read.
    ASSERT_TRUE(
        MeetingDeletionOutbox::enqueueLocalDeletion({ stuck.id }, u"account:other"_s, false, UserDefaults::standard()));
    AppState state(dependencies());
    // Hidden and deleted are different things here: the store treats the call as deleted, while
    // its file must still exist at the end of the test.
    EXPECT_TRUE(state.savedCalls().isDeleted(stuck.id));
    ASSERT_TRUE(state.contextState().lastError.value());
    // Only the opening is compared, which leaves the details after the colon free to change.
    EXPECT_TRUE(state.contextState().lastError.value()->startsWith(
        u"Some confirmed saved-call deletions are still pending: "_s));
    EXPECT_TRUE(QFile::exists(sessions->fileOf(stuck.id)));
}

TEST_F(AppStateConstruction, unreadableJournalIsReportedAndHidesHistory)
{
    sessions->save(call(u"local-device"_s, 1));
    const QString path = MeetingDeletionOutbox::productionLedgerURL();
    QDir().mkpath(QFileInfo(path).path());
    QFile ledger(path);
    ASSERT_TRUE(ledger.open(QIODevice::WriteOnly));
    // This is valid JSON, yet the store must treat it as unreadable instead of taking it for an
    // empty journal.
    ledger.write("{\"version\": 7}");
    ledger.close();
    AppState state(dependencies());
    EXPECT_EQ(state.contextState().lastError.value(),
        u"Saved-call deletion journal is unreadable. History and meeting sync are hidden until it can be "
        u"repaired: reset it in Settings → Account & Privacy."_s);
    EXPECT_TRUE(state.savedCalls().deletionJournalUnreadable().value());
    // Waiting first gives the empty list its meaning: the listing has finished and the saved call
    // was held back, not merely still loading.
    ASSERT_TRUE(test::waitUntil([&] { return state.savedCalls().isListed(); }));
    EXPECT_TRUE(state.savedCalls().savedSessions().value().isEmpty());

    // The confirmed reset keeps the unreadable journal beside the new one and shows the history.
    ASSERT_TRUE(state.savedCalls().resetUnreadableDeletionJournal());
    EXPECT_FALSE(state.savedCalls().deletionJournalUnreadable().value());
    EXPECT_EQ(state.contextState().lastError.value(), std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return state.savedCalls().isListed(); }));
    // The call saved at the top of the test was never lost, only hidden, and returns once the
    // journal can be read.
    EXPECT_EQ(state.savedCalls().savedSessions().value().size(), 1);
    // The pattern leaves the end of the name open, so the test depends on the prefix alone.
    const QStringList aside
        = QDir(QFileInfo(path).path()).entryList({ QFileInfo(path).fileName() + u".unreadable-*"_s }, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QFileInfo(path).dir().filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{\"version\": 7}"));
}

TEST_F(AppStateConstruction, promptOriginPredicateFollowsTheStoreAndAnswersYesWhenItIsGone)
{
    // Held by pointer so that the store can be destroyed halfway through the test while the shared
    // context lives on.
    auto state = std::make_unique<AppState>(dependencies());
    // The predicate is a callable held by a shared object, so the test makes sure one is installed
    // before calling it.
    ASSERT_TRUE(PromptOriginContext::shared().carriesGoogleData);
    EXPECT_FALSE(PromptOriginContext::shared().carriesGoogleData());
    ImportedContextFile file;
    file.name = u"Roadmap"_s;
    file.origin = ImportedContextOrigin::googleWorkspace;
    appstate::StoreTestSeam::setContextFiles(*state, QList<ImportedContextFile> { file });
    EXPECT_TRUE(PromptOriginContext::shared().carriesGoogleData());
    // Emptied before the store goes away, so the yes that follows can only come from the missing
    // store and not from the Google file.
    appstate::StoreTestSeam::setContextFiles(*state, QList<ImportedContextFile> {});
    state.reset();
    EXPECT_TRUE(PromptOriginContext::shared().carriesGoogleData());
}

} // namespace VELMORA_UNITY_ID
