/*
 * Carries changes from the store to the summary service and the service's state back to bindable
 * properties. Store and settings changes go through one coalescer to storeChanged(), which
 * compares two key strings with the last ones and calls accountChanged() or runLifecycle() when
 * they differ. The service's changes go through a second coalescer to refresh(), which copies its
 * state out. The transcript takes a separate path: a listener keeps a joined copy up to date, and
 * makeSnapshot() reads it. A facade built without a store has just the refresh() half.
 */
#include "Presentation/LiveSummaryFacade.h"

#include "AI/LiveSummaryService.h"
#include "AppState/AppState.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/Research/Research.h"
#include "AppState/Workspace/Workspace.h"
#include "ChangeCoalescer.h"
#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "Models/Coding/JsonCoding.h"
#include "Models/PromptWorkflowGrounding.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Settings/UserDefaultsNotifier.h"
#include "Platform/Text/UnicodeText.h"
#include "Presentation/LiveSummaryRules.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The collaborators hold pointers and a reference into `store`, so the store must outlive the
// service.
std::unique_ptr<LiveSummaryService> makeLiveSummaryService(AppState &store)
{
    LiveSummaryService::Collaborators collaborators;
    collaborators.tokenProvider
        = [&store](TaskContext context) { return store.modelAccess().accessToken(context, false); };
    collaborators.clock = &store.storeClockRef();
    collaborators.sleeper = &store.storeSleeperRef();
    collaborators.redact = LiveSummaryService::outboundRedaction(store.userDefaults());
    return std::make_unique<LiveSummaryService>(std::move(collaborators));
}

// An unset key is read as an empty string, which takes the same fallback as any text that names no
// cadence.
LiveSummaryCadence storedLiveSummaryCadence(const UserDefaults &defaults)
{
    return LiveSummaryRules::cadence(defaults.string(QString(Config::Keys::liveSummaryCadence)).value_or(QString()));
}

} // namespace

LiveSummaryFacade::LiveSummaryFacade(AppState &store, QObject *parent)
    : LiveSummaryFacade(store, makeLiveSummaryService(store), parent)
{ }

LiveSummaryFacade::LiveSummaryFacade(AppState &store, std::unique_ptr<LiveSummaryService> service, QObject *parent)
    : QObject(parent)
    , m_store(&store)
    , m_service(std::move(service))
    , m_storeChanges(new ChangeCoalescer([this] { storeChanged(); }, this))
    , m_serviceChanges(new ChangeCoalescer([this] { refresh(); }, this))
{
    m_storeChanges->watch(store.recording().status());
    m_storeChanges->watch(store.assistant().callAnalysisProfileRevision);
    m_storeChanges->watch(store.workspace().callAnalysisProfile());
    m_storeChanges->watch(store.contextState().kestromConnected);
    m_storeChanges->watch(store.contextState().kestromEmail);
    m_storeChanges->watch(store.contextState().sessionEpoch);
    // The switch and the cadence are settings, not properties to watch, so their keys are picked
    // out of the notifier and fed into the same coalescer; other keys schedule nothing.
    connect(store.userDefaults().notifier(), &UserDefaultsNotifier::changed, this, [this](const QString &key) {
        if (key == Config::Keys::liveSummary || key == Config::Keys::liveSummaryCadence)
            m_storeChanges->schedule();
    });
    connect(m_service.get(), &LiveSummaryService::changed, m_serviceChanges, &ChangeCoalescer::schedule);
    // A live call grows by appended lines: those extend the joined text in place, and a change of
    // a line's other fields (its end time) leaves it alone; any other edit has it joined again at
    // the next snapshot.
    m_transcriptListener = store.recordingState().transcript.listen([this](const TranscriptEdit &edit) {
        // With no joined text yet there is nothing to keep up; makeSnapshot() will read the whole
        // transcript.
        if (!m_transcript)
            return;
        // Lines can be added in place just at the end: with 5 rows held, an insert at 5 extends
        // the text, while one at 3 falls through to the reset.
        if (edit.kind == TranscriptEdit::Kind::inserted && edit.first == m_transcript->rows.size()) {
            for (const TranscriptEntry &entry : edit.lines)
                m_transcript->append(entry);
            return;
        }
        // The bound keeps rows.at() in range. The comparison goes through rowOf(), so label and
        // trimmed words count and other fields do not.
        if (edit.kind == TranscriptEdit::Kind::changed && edit.first + edit.lines.size() <= m_transcript->rows.size()) {
            bool sameWords = true;
            for (qsizetype i = 0; i < edit.lines.size() && sameWords; ++i)
                sameWords = m_transcript->rows.at(edit.first + i) == TranscriptCache::rowOf(edit.lines.at(i));
            if (sameWords)
                return;
        }
        m_transcript.reset();
    });
    // Called directly rather than scheduled, so the service is configured and the properties are
    // filled before the constructor returns.
    storeChanged();
    refresh();
}

// m_store and m_storeChanges stay null here, which is what the store checks in the other methods
// test for.
LiveSummaryFacade::LiveSummaryFacade(std::unique_ptr<LiveSummaryService> service, QObject *parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_serviceChanges(new ChangeCoalescer([this] { refresh(); }, this))
{
    connect(m_service.get(), &LiveSummaryService::changed, m_serviceChanges, &ChangeCoalescer::schedule);
    refresh();
}

LiveSummaryFacade::~LiveSummaryFacade()
{
    // The service's tasks read the snapshot through this facade while they unwind; its
    // announcements then reach nothing.
    std::unique_ptr<LiveSummaryService> service = std::move(m_service);
    // The service is ended here, not by member destruction: m_transcript is declared after
    // m_service and would be gone first, though makeSnapshot() uses it. With m_service already
    // moved out, storeChanged() and refresh() return early if reached meanwhile.
    disconnect(service.get(), nullptr, this, nullptr);
    disconnect(service.get(), nullptr, m_serviceChanges, nullptr);
    service.reset();
    m_transcriptListener.reset();
}

LiveSummaryFacade::TranscriptCache::Row LiveSummaryFacade::TranscriptCache::rowOf(const TranscriptEntry &entry)
{
    return { entry.attributionLabel(), text::trimmed(entry.text()) };
}

// The row is recorded even when the words are empty, so that row numbers match the store's line
// numbers, which the listener relies on. Label "Dana" with " Hi " adds "Dana: Hi" to the
// transcript and "Hi" to the speech text.
void LiveSummaryFacade::TranscriptCache::append(const TranscriptEntry &entry)
{
    rows.append(rowOf(entry));
    const auto &[label, text] = rows.constLast();
    if (text.isEmpty())
        return;
    // One test serves both texts: they receive the same non-empty words together, so they are
    // empty or filled at the same time.
    if (!transcript.isEmpty()) {
        transcript.append(u'\n');
        speechText.append(u'\n');
    }
    if (label) {
        transcript.append(*label);
        transcript.append(u": "_s);
    }
    transcript.append(text);
    speechText.append(text);
}

// Joins call, recording state, switch, cadence and profile revision with colons, the last four
// reading for example "recording:on:adaptive:2". A part added here makes its changes run the
// lifecycle again; a part left out does not.
QString LiveSummaryFacade::lifecycleID() const
{
    if (!m_store)
        return {};
    const UserDefaults &defaults = m_store->userDefaults();
    const bool recording = m_store->recording().status().value().kind == appstate::RecordingStatus::recording;
    return QStringList {
        json::uuidString(m_store->contextState().currentSessionID),
        recording ? u"recording"_s : u"idle"_s,
        Config::liveSummaryEnabled(defaults) ? u"on"_s : u"off"_s,
        storedLiveSummaryCadence(defaults).rawValue(),
        QString::number(m_store->assistant().callAnalysisProfileRevision.value()),
    }
        .join(u':');
}

LiveSummarySnapshot LiveSummaryFacade::makeSnapshot() const
{
    if (!m_store)
        return {};
    // Built on first use and after a reset; the member is mutable so that this const method can
    // fill it. Between resets the listener keeps it current, which saves joining a long call for
    // each snapshot.
    if (!m_transcript) {
        m_transcript.emplace();
        for (const TranscriptEntry &entry : m_store->recordingState().transcript.value())
            m_transcript->append(entry);
    }
    LiveSummarySnapshot snapshot;
    snapshot.transcript = m_transcript->transcript;
    snapshot.speechText = m_transcript->speechText;
    const QString goal = m_store->assistant().effectiveCallGoal();
    // An empty goal leaves the field unset, though it is still passed to promptContext() below.
    if (!goal.isEmpty())
        snapshot.goal = goal;
    if (const QString context
        = PromptWorkflows::prefixKeepingUntrustedBlocksClosed(m_store->research().promptContext(goal), 3000);
        !context.isEmpty())
        snapshot.context = context;
    snapshot.callID = json::uuidString(m_store->contextState().currentSessionID);
    // Profile and revision are read in the same call, so the snapshot pairs the profile with its
    // own revision.
    snapshot.analysisProfile = m_store->workspace().callAnalysisProfile().value();
    snapshot.profileRevision = m_store->assistant().callAnalysisProfileRevision.value();
    return snapshot;
}

// Runs for any watched change, so it sorts out what the change means. The published profile is
// updated first, whether or not a key differs.
void LiveSummaryFacade::storeChanged()
{
    if (!m_service || !m_store)
        return;
    m_analysisProfile = m_store->workspace().callAnalysisProfile().value();
    // The unit separator keeps neighbouring fields from running together when one is empty or
    // changes length.
    const QString accountKey = QStringList {
        m_store->contextState().kestromConnected.value() ? u"in"_s : u"out"_s,
        m_store->contextState().kestromEmail.value().value_or(QString()),
        QString::number(m_store->contextState().sessionEpoch.value()),
    }
                                   .join(QChar(0x1F));
    if (accountKey != m_accountKey) {
        // The key starts with "in" or "out" and so is never empty once built; an empty one means
        // the first run, when there is no earlier account to change from.
        const bool first = m_accountKey.isEmpty();
        m_accountKey = accountKey;
        if (!first)
            m_service->accountChanged();
    }
    const QString id = lifecycleID();
    // A change outside the identity, such as a new account email, ends here without configuring
    // the service again.
    if (id == m_lifecycleID)
        return;
    m_lifecycleID = id;
    runLifecycle();
}

// The order matters: the service gets its settings, the provider and the current call before it is
// started or stopped, so start() does not run on the previous call's state.
void LiveSummaryFacade::runLifecycle()
{
    if (!m_store)
        return;
    const UserDefaults &defaults = m_store->userDefaults();
    const bool enabled = Config::liveSummaryEnabled(defaults);
    const LiveSummaryCadence cadence = storedLiveSummaryCadence(defaults);
    m_service->configure(enabled, cadence);
    // The provider builds a new snapshot at every call, so later passes see the lines added since.
    // It captures this facade, hence the order in the destructor.
    const LiveSummaryService::SnapshotProvider provider = [this] { return makeSnapshot(); };
    m_service->setSnapshotProvider(provider);
    m_service->synchronize(makeSnapshot());
    const bool recording = m_store->recording().status().value().kind == appstate::RecordingStatus::recording;
    // The manual cadence takes the stop() branch even while recording.
    if (recording && enabled && !(cadence == LiveSummaryCadence::manual))
        m_service->start(provider, enabled, cadence);
    else
        m_service->stop();
}

// Copies the service's state as it is now, so several announcements merged into one call lose
// nothing. The null check covers a call during destruction.
void LiveSummaryFacade::refresh()
{
    if (!m_service)
        return;
    const LiveSummaryService &service = *m_service;
    PropertyBatch batch;
    batch.set(m_phase, service.phase());
    batch.set(m_latest, service.latest());
    batch.set(m_recap, service.recap());
    batch.set(m_enabled, service.isEnabled());
    batch.set(m_selectedCadence, service.selectedCadence().rawValue());
    batch.set(m_usedBackupModel, service.usedBackupModel());
    batch.set(m_refreshPolicyVersion, service.refreshPolicyVersion());
    batch.set(m_refreshing, service.hasPassInFlight());
    // Raised on every call, even if no other value moved, because cadenceStatus() and
    // canRefreshNow() are plain methods that bindings cannot track.
    batch.set(m_stateRevision, m_stateRevision.value() + 1);
}

QString LiveSummaryFacade::cadenceStatus(const QDateTime &date) const
{
    return m_service->cadenceStatus(date);
}

bool LiveSummaryFacade::canRefreshNow(const QDateTime &date) const
{
    return m_service->canRefreshNow(date);
}

void LiveSummaryFacade::refreshNow()
{
    if (!m_store)
        return;
    m_service->refreshNow();
}

// Configuring directly lets the service take the choice at once. Starting or stopping is left to
// storeChanged(), which the settings notifier schedules: going from "adaptive" to "manual" alters
// the lifecycle identity.
void LiveSummaryFacade::chooseCadence(const QString &raw)
{
    const std::optional<LiveSummaryCadence> cadence = LiveSummaryCadence::fromRawValue(raw);
    if (!cadence || !m_store)
        return;
    UserDefaults &defaults = m_store->userDefaults();
    Config::setLiveSummaryCadence(*cadence, defaults);
    m_service->configure(Config::liveSummaryEnabled(defaults), *cadence);
}

// Edits a copy of the published profile, so the output language and the other fields keep their
// values.
void LiveSummaryFacade::chooseLens(CallAnalysisLens lens)
{
    CallAnalysisProfile profile = m_analysisProfile.value();
    profile.lens = lens;
    chooseProfile(profile);
}

void LiveSummaryFacade::chooseOutputLanguage(CallOutputLanguage language)
{
    CallAnalysisProfile profile = m_analysisProfile.value();
    profile.outputLanguage = language;
    chooseProfile(profile);
}

// Publishes what the store holds after the update rather than the argument, so the menus cannot
// show a profile the store did not keep.
void LiveSummaryFacade::chooseProfile(const CallAnalysisProfile &profile)
{
    if (!m_store)
        return;
    m_store->liveWatches().updateCallAnalysisProfile(profile);
    // The store's echo arrives on the next turn; the menus show the choice at once.
    m_analysisProfile = m_store->workspace().callAnalysisProfile().value();
}

} // namespace velmora

#include "moc_LiveSummaryFacade.cpp"
