/*
 * Gathers the state of the passes over a finished call, and the facts for its recap sheet, from
 * many parts of the store. The constructor subscribes to the sources, and each change only
 * schedules the coalescer, whose refresh() then reads everything again. Values for the tools go
 * into bindable properties through a batch, while the recap values are plain members announced by
 * one shared signal. Commands are passed on to the store, and their effects come back through the
 * same watches. A new input to refresh() therefore needs its own watch in the constructor, or the
 * views would go stale.
 */
#include "PostCallFacade.h"

#include "AppState/AppState.h"
#include "AppState/AppStateAssistantState.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/PendingTranscripts/PendingTranscripts.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "AppState/StoreRules/TranscriptRules.h"
#include "AppState/StructuredButtons/StructuredButtons.h"
#include "AppState/TranscriptEnhancement/TranscriptEnhancement.h"
#include "Audio/SessionAudioRecorder.h"
#include "ChangeCoalescer.h"
#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "Config/ConfigSelection.h"
#include "MCP/MCPConnectionManager.h"
#include "MeetingColumnText.h"
#include "SettingsFollower.h"

using namespace Qt::StringLiterals;

namespace velmora {

PostCallFacade::PostCallFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    m_changes->watch(store.recording().status());
    m_changes->watch(store.finalPass().retranscribing());
    m_changes->watch(store.finalPass().diarizing());
    m_changes->watch(store.pendingTranscripts().shown());
    m_changes->watch(store.pendingTranscripts().transcribing());
    m_changes->watch(store.transcriptEnhancement().enhancing());
    m_changes->watch(store.transcriptEnhancement().importing());
    m_changes->watch(store.transcriptEnhancement().pending());
    m_changes->watch(store.transcriptEnhancement().note());
    m_changes->watch(store.retainedAudio().seconds());
    m_changes->watch(store.recording().microphoneNamingGap());
    // The capabilities also read the lines, the account and the settings of the routes.
    m_transcriptListening
        = store.recordingState().transcript.listen([this](const TranscriptEdit &) { m_changes->schedule(); });
    m_changes->watch(store.contextState().kestromConnected);
    m_changes->watch(store.contextState().accountDataOwnerRevision);
    // The engine setting is also the recap's fallback for the audio route, and the muted apps
    // filter its destinations, so both have to trigger a refresh.
    followSettings(*m_changes, store.userDefaults(),
        { Config::Keys::transcriptionEngine, u"transcription.assemblyDiarization"_s, Config::Keys::mutedApps });
    m_changes->watch(store.assistant().meetingTitle);
    m_changes->watch(store.structuredButtons().artifact());
    // Keeps the recap's duration moving during a call. It also makes refresh() run often, which is
    // why refreshRecap() compares before it signals.
    connect(&store.recording().clock(), &RecordingClockState::elapsedChanged, m_changes, &ChangeCoalescer::schedule);
    refresh();
}

// One and the same tool must have a word from both lists in its name, in any case and at any
// position. "createIssue" counts; "create_page" next to "list_tasks" does not, because neither
// name has both. An empty list gives false.
bool PostCallFacade::takesTasks(const QList<MCPTool> &tools)
{
    // Static, so the lists are built once and the lambdas below can use them without capturing
    // them.
    static const QStringList makes { u"create"_s, u"add"_s, u"new"_s };
    static const QStringList things { u"task"_s, u"issue"_s, u"ticket"_s, u"todo"_s };
    return std::any_of(tools.cbegin(), tools.cend(), [](const MCPTool &tool) {
        const QString name = tool.name.toLower();
        const auto named = [&name](const QString &word) { return name.contains(word); };
        return std::any_of(makes.cbegin(), makes.cend(), named) && std::any_of(things.cbegin(), things.cend(), named);
    });
}

// The manager can appear or be replaced after construction, so each refresh checks which one is
// current and moves the connection over if it differs.
void PostCallFacade::followConnectors()
{
    MCPConnectionManager *current = m_store.assistant().mcp.data();
    if (current == m_followedConnectors)
        return;
    // Without this a replaced manager that is still alive would go on scheduling refreshes. On the
    // first run there is no connection yet and the call does nothing.
    QObject::disconnect(m_connectorsConnection);
    m_followedConnectors = current;
    if (current)
        m_connectorsConnection
            = connect(current, &MCPConnectionManager::publishedStateChanged, m_changes, &ChangeCoalescer::schedule);
}

void PostCallFacade::refreshRecap()
{
    // Done before the manager is read, so that its later changes are already being followed.
    followConnectors();
    QString title = m_store.assistant().meetingTitle.value();
    const double elapsed = m_store.recording().clock().elapsed();
    // Until a stop time is known, the present moment stands in for it.
    QDateTime endedAt = m_store.recording().stoppedAt().value_or(QDateTime::currentDateTime());
    std::optional<StructuredArtifact> artifact = m_store.structuredButtons().artifact().value();

    QList<MCPServerDescriptor> destinations;
    // Without a manager the list stays empty, and the recap offers no destinations.
    if (const MCPConnectionManager *manager = m_store.assistant().mcp.data()) {
        const QSet<QString> muted = Config::mutedConnectedApps(m_store.userDefaults());
        // A server must be connected or authorized, not be muted, and have a tool in the cache
        // that creates tasks. One whose tools are not cached yet is left out until a later refresh
        // finds them.
        for (const MCPServerDescriptor &server : manager->servers())
            if ((manager->isConnected(server.id) || manager->authorizedServerIDs->contains(server.id))
                && !muted.contains(server.mutedAppID()) && takesTasks(manager->toolCache().value(server.id)))
                destinations.append(server);
    }

    // Takes one engine for each line that names one, repeats included, so a call transcribed by
    // two engines passes both on to the audio routes.
    QList<TranscriptionEngine> engines;
    for (const TranscriptEntry &line : m_store.recordingState().transcript.value())
        if (line.transcriptionEngine())
            engines.append(*line.transcriptionEngine());
    if (engines.isEmpty())
        engines.append(Config::transcriptionEngineValue(m_store.userDefaults()));
    RecapStyle::AudioRoutes audio = RecapStyle::audioRoutes(engines);

    // The end time of a call still running follows the clock; a minute's change is what shows.
    const bool changed = title != m_recapTitle || elapsed != m_recapDuration || artifact != m_recapArtifact
        || destinations != m_recapDestinations || audio != m_recapAudio
        || endedAt.toString(u"HH:mm"_s) != m_recapEndedAt.toString(u"HH:mm"_s);
    // The comparison has to come before these moves, which empty the locals. The members are
    // stored even when nothing counts as changed: with all else equal, an end time going from
    // 10:14:05 to 10:14:50 is kept but not announced, and 10:15:00 is.
    m_recapTitle = std::move(title);
    m_recapDuration = elapsed;
    m_recapEndedAt = std::move(endedAt);
    m_recapArtifact = std::move(artifact);
    m_recapDestinations = std::move(destinations);
    m_recapAudio = std::move(audio);
    // Sent after all members are set, so a slot that reads several of them sees one consistent
    // state.
    if (changed)
        Q_EMIT recapChanged();
}

PostCallFacade::~PostCallFacade() = default;

void PostCallFacade::refresh()
{
    // Runs before the batch exists, so slots of recapChanged still read the tool properties from
    // the previous refresh.
    refreshRecap();
    PropertyBatch batch;
    // A call waiting for words from its kept audio is transcribed again by the same control.
    const appstate::PendingTranscripts &waiting = m_store.pendingTranscripts();
    // The kept-audio pass counts only when it works on the call being shown. The test that an id
    // is present matters because two empty optionals compare equal: with no pass running and no
    // current session, the comparison alone would report a pass.
    const bool retranscribing = m_store.finalPass().retranscribing().value()
        || (waiting.transcribing().value()
            && waiting.transcribing().value() == m_store.contextState().currentSessionID);
    const bool diarizing = m_store.finalPass().diarizing().value();
    const bool enhancing = m_store.transcriptEnhancement().enhancing().value();
    const QString note = m_store.transcriptEnhancement().note().value().value_or(QString());
    const int retained = m_store.retainedAudio().seconds().value();
    const QString farSideNote = m_store.finalPass().farSideSeparationNote().value_or(QString());
    // The capabilities are held in locals because they are published one by one and also feed the
    // combined flag below.
    const bool canDiarize = m_store.finalPass().canDiarize();
    const bool canRetranscribe = m_store.finalPass().canRetranscribeLocally() || waiting.canTranscribeShownCall();
    const bool canEnhance = m_store.transcriptEnhancement().canEnhance();
    batch.set(m_localRetranscribing, retranscribing);
    batch.set(m_diarizing, diarizing);
    batch.set(m_enhancingTranscript, enhancing);
    batch.set(m_firefliesImporting, m_store.transcriptEnhancement().importing().value());
    batch.set(m_transcriptEnhanceNote, note);
    batch.set(m_retainedAudioSeconds, retained);
    batch.set(m_farSideSeparationNote, farSideNote);
    batch.set(m_canDiarize, canDiarize);
    batch.set(m_canRetranscribeLocally, canRetranscribe);
    batch.set(m_canEnhanceWithFireflies, canEnhance);
    // No route becomes `none`, the server keeps its own value, and any other route is shown as
    // AssemblyAI.
    const std::optional<appstate::DiarizationRoute> route = m_store.finalPass().currentDiarizationRoute();
    batch.set(m_diarizationRoute,
        !route                                             ? DiarizationRoute::none
            : *route == appstate::DiarizationRoute::server ? DiarizationRoute::server
                                                           : DiarizationRoute::assemblyAI);
    // Only this one kind counts as recording; in any other status the held audio may be shown.
    const bool recording = m_store.recording().status().value().kind == appstate::RecordingStatus::recording;
    // Held audio alone does not bring up the tools during a recording: with 30 seconds held and
    // nothing else to show, the flag is false while recording and true afterwards.
    batch.set(m_hasPolishControls,
        enhancing || diarizing || retranscribing || canEnhance || canRetranscribe || canDiarize || !note.isEmpty()
            || (!recording && retained > 0) || m_store.recording().microphoneNamingGap().value().has_value()
            || !farSideNote.isEmpty());
    // Read under the recorder's lock: the capture threads append to it.
    const qint64 heldSamples
        = m_store.retainedAudio().recorder() ? m_store.retainedAudio().recorder()->sampleCount() : 0;
    // Gets both the seconds and the sample count, for the time and the size in the text. The count
    // is 0 when there is no recorder.
    batch.set(m_retainedAudioNote,
        !recording && retained >= 1 ? MeetingColumnText::retainedAudioText(retained, heldSamples) : QString());
    // A merge that has started is no longer pending, so the two states are not shown together.
    const bool pending = m_store.transcriptEnhancement().pending().value() && !enhancing;
    batch.set(m_enhancementPending, pending);
    // Comparing the optional directly is fine without a route: an empty one does not equal
    // `server`, so the help then uses the second wording. It takes the adjusted `pending` from
    // above, not the store's raw value.
    batch.set(m_diarizeHelp,
        appstate::diarizationHelp(route == appstate::DiarizationRoute::server ? u"Brindove's backend (OpenAI)"_s
                                                                              : u"AssemblyAI with your own key"_s,
            pending));
}

// Makes no check of its own and returns nothing; progress shows through the watched diarizing
// value.
void PostCallFacade::diarizeNow()
{
    m_store.finalPass().diarizeNow();
}

void PostCallFacade::enhanceTranscriptWithFirefliesNow()
{
    m_store.transcriptEnhancement().enhanceNow();
}

void PostCallFacade::retranscribeLocally()
{
    // The store checks again: the shown capability may be a turn old.
    if (m_store.pendingTranscripts().canTranscribeShownCall())
        m_store.pendingTranscripts().transcribeShownCall();
    else
        m_store.finalPass().requestLocalRetranscription();
}

// The row about the held audio disappears through the watch on the retained seconds, not through
// anything done here.
void PostCallFacade::discardRetainedAudio()
{
    m_store.finalPass().discardRetainedAudio();
}

} // namespace velmora

#include "moc_PostCallFacade.cpp"
