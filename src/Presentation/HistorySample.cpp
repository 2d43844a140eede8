/*
 * Sets up a store with in-memory settings, puts a presentation over it and writes the state of one
 * chosen scene into it. The constructor does all the work: it waits for the store's own listing of
 * saved calls, builds a fixed table of calls dated back from now, adds what the scene needs and
 * hands the list over. The reference given out afterwards is valid only as long as the sample
 * lives.
 */
#include "HistorySample.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreTestSeam.h"
#include "AppState/Workspace/Workspace.h"
#include "Models/ImportedContextFile.h"
#include "Platform/Settings/UserDefaults.h"
#include "Presentation.h"

#include <QCoreApplication>
#include <QThread>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

AppStateDependencies historySampleDependencies()
{
    AppStateDependencies dependencies;
    dependencies.defaults = UserDefaults::inMemory();
    return dependencies;
}

} // namespace

// The presentation is built on the store, so the store is declared first: members are built in
// that order and destroyed in reverse.
struct HistorySample::Parts
{
    AppState store { historySampleDependencies() };
    Presentation presentation { store };
};

HistorySample::HistorySample(Scene scene, QObject *parent)
    : QObject(parent)
    , m_parts(std::make_unique<Parts>())
{
    using Seam = appstate::StoreTestSeam;
    AppState &store = m_parts->store;
    // The launch's listing of the folder would replace the sample's calls when it ends.
    for (int turn = 0; turn < 300 && !store.savedCalls().isListed(); ++turn) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // With 300 turns the sleeps add up to at most 1.5 s, plus the time spent on events. After
        // that the scene is built even if the listing has not ended.
        QThread::msleep(5);
    }
    if (scene == Scene::empty) {
        Seam::setSavedSessions(store, {});
        QCoreApplication::processEvents();
        return;
    }
    const QString owner = store.accountScope().historyOwnerID();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const struct
    {
        qint64 secondsAgo;
        const char16_t *title;
    } calls[] = {
        { 40 * 60, u"Launch readiness review" },
        { 5 * 3600, u"Pricing sync with finance" },
        { 26 * 3600, u"" },
        { 3 * 86'400, u"Q2 pricing retro" },
        { 9 * 86'400, u"Security review follow-up" },
        { 40 * 86'400, u"Hiring plan for the platform team with a title too long for the sidebar" },
    };
    QList<SavedSessionSummary> saved;
    // The order of the table matters: the scenes below pick calls by index, so a row added in
    // front shifts what they refer to.
    for (const auto &call : calls) {
        SavedSessionSummary summary;
        summary.session.id = QUuid::createUuid();
        summary.session.title = QString::fromUtf16(call.title);
        summary.session.startedAt = now.addSecs(-call.secondsAgo);
        // Each call lasts 30 minutes, so the newest, started 40 minutes ago, was saved 10 minutes
        // ago and no call ends in the future.
        summary.session.savedAt = summary.session.startedAt.addSecs(1800);
        summary.session.ownerAccountID = owner;
        // Only the call of 26 hours ago has no title; it carries a digest instead.
        if (summary.session.title.isEmpty())
            summary.session.digest = u"Agreed to move the onboarding launch to May. Anna owns the checklist."_s;
        saved.append(summary);
    }
    if (scene == Scene::live) {
        Seam::setCurrentSessionID(store, QUuid::createUuid());
        Seam::setCurrentSessionOwnerAccountID(store, owner);
        Seam::setStatus(store, appstate::RecordingStatus::recording);
        // Index 3 is "Q2 pricing retro", which the attached file and the first suggestion both
        // point to by its id.
        const SavedSessionSummary &retro = saved.at(3);
        ImportedContextFile attached;
        attached.id = QUuid::createUuid();
        attached.name = u"Past call · Q2 pricing retro"_s;
        attached.text = u"Keep the old tier until June."_s;
        attached.origin = ImportedContextOrigin::local;
        attached.sourceSessionID = retro.session.id;
        Seam::setContextFiles(store, { attached });
        Seam::setLiveHistorySuggestions(store,
            { { retro.session.id, retro.session.title, u"Same meeting thread · shared: pricing, tier"_s, 0.9 },
                { saved.at(1).session.id, saved.at(1).session.title, u"Matches this call · shared: finance"_s, 0.6 } });
    }
    // Set before the list goes to the store below; index 1 is the pricing sync of five hours ago.
    if (scene == Scene::awaitingWords)
        saved[1].session.pendingTranscript = PendingTranscript { PendingTranscript::Reason::modelNotReady };
    Seam::setSavedSessions(store, saved);
    if (scene == Scene::restored) {
        // The newest call is opened from a copy. Its single line, 4 s into the call, is added to
        // that copy, not to the entry in the saved list.
        SavedSession opened = saved.first().session;
        opened.entries = { TranscriptEntry(QUuid::createUuid(), TranscriptSource::system,
            u"Where does the launch date stand?"_s, opened.startedAt.addSecs(4)) };
        store.workspace().restoreSession(opened);
    }
    QCoreApplication::processEvents();
}

// Defined here, where Parts is complete, as the unique_ptr needs the full type to delete it.
HistorySample::~HistorySample() = default;

Presentation &HistorySample::presentation() const
{
    return m_parts->presentation;
}

} // namespace velmora

#include "moc_HistorySample.cpp"
