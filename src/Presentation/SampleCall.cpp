/*
 * Builds a throwaway app store and the presentation over it, then fills the store with invented
 * calls, answers, meetings and connectors so that views have something to show. The constructor
 * first prepares what has to exist before the facades read it, then sets the state of the chosen
 * stage. The other methods layer further state on the same store, mostly through StoreTestSeam,
 * and many end by processing events so the facades catch up. Connector managers are owned by Parts
 * while the store gets a raw pointer, so a new manager is handed to the store before the old one
 * is released.
 */
#include "SampleCall.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AnswerActions/AnswerActions.h"
#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/CalendarAgenda/CalendarSync.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/FactCheck/FactCheck.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/HistoryImport/HistoryImport.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/Readiness/Readiness.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreTestSeam.h"
#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "Config/CredentialMemoryCache.h"
#include "Context/ContextFolder.h"
#include "Context/EventPrepStore.h"
#include "DecisionsFacade.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPSessionEstablishment.h"
#include "MCP/MCPToolCalling.h"
#include "Models/AI/SignalSeenLedger.h"
#include "Models/FactClaim.h"
#include "Models/HistoryImport/FirefliesPastCalls.h"
#include "Models/ImportedContextFile.h"
#include "Models/MCP/MCPCatalog.h"
#include "Models/MCP/MCPConnectionError.h"
#include "Models/Persistence/SavedSession.h"
#include "Models/StructuredArtifact.h"
#include "Models/Transcription/TranscriptionRemedy.h"
#include "Net/IncompleteAnswerError.h"
#include "Persistence/ChatArchiveStore.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "Platform/Settings/UserDefaults.h"
#include "Presentation.h"
#include "Presentation/SetupFacade.h"

#include "AI/DecisionLogService.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// A Google grant that covers Docs, so the answer offers a Google Doc beside the Word file; set
// before the facades read the offers.
AppState &withDocsGrant(AppState &store, SampleCall::Stage stage)
{
    // Three stages get the override; in the others googleHasDocsScope keeps whatever the store set
    // up. The lambda captures nothing, so it can outlive this call.
    if (stage == SampleCall::Stage::answerActions || stage == SampleCall::Stage::answerExport
        || stage == SampleCall::Stage::spreadsheetConfirm)
        appstate::StoreTestSeam::documentExportRoutes(store).googleHasDocsScope = [] { return true; };
    // The same store is returned so the call can sit inside the initialiser of
    // Parts::presentation, which puts the override in place before the Presentation constructor
    // runs.
    return store;
}

// Notion and Linear connected for the export stages, handed to the store before the facades
// read what can be exported.
AppState &withExportConnectors(
    AppState &store, SampleCall::Stage stage, std::unique_ptr<MCPConnectionManager> &connectors)
{
    // In the remaining stages connectors stays null and the store is given no manager here, which
    // is why setConnectorAccountReady has to test the pointer.
    if (stage != SampleCall::Stage::answerExport && stage != SampleCall::Stage::spreadsheetConfirm)
        return store;
    // connectors is a reference to Parts::connectors, so the manager made here is owned by Parts
    // and outlasts this function.
    connectors = MCPConnectionFixture::make({ .scope = MCPTokenAccountScope::account(u"sample"_s) });
    // Adds the server descriptor before connecting, as this manager is given no catalog here. The
    // server then lists one tool that has a name but no description or schema.
    const auto connect = [&](const QString &id, const QString &name, const QString &tool) {
        MCPServerDescriptor server;
        server.id = id;
        server.name = name;
        MCPConnectionFixture::addServer(*connectors, server);
        MCPTool listed;
        listed.name = tool;
        MCPConnectionFixture::connect(*connectors, id, { listed });
    };
    connect(u"notion"_s, u"Notion"_s, u"notion-create-pages"_s);
    connect(u"linear"_s, u"Linear"_s, u"create_issue"_s);
    store.assistantSettings().setMCP(connectors.get());
    return store;
}

// Settings of its own, never the user's; a ledger backend, which no request reaches: the sample
// has no account to send one with.
AppStateDependencies sampleDependencies(const QString &sessionsFolder, SampleCall::Stage stage)
{
    AppStateDependencies dependencies;
    // Settings start in memory, so what the other methods later write through
    // store.userDefaults(), such as the consent flag in showSetup, ends with the sample.
    dependencies.defaults = UserDefaults::inMemory();
    // Sample calls are saved and listed in a folder of their own, never among the user's.
    dependencies.sessionStore = std::make_shared<SessionStore>(sessionsFolder + u"/Sessions"_s);
    // Recovery and the chat archive get subfolders of their own beside Sessions, so the three
    // stores do not list one another's files.
    dependencies.recoveryStore = std::make_shared<SessionStore>(sessionsFolder + u"/Recovery"_s);
    dependencies.chatArchiveStore = std::make_shared<const ChatArchiveStore>(sessionsFolder + u"/ChatArchive"_s);
    // buildIdle is the one stage without a ledger backend. That is its only difference from idle,
    // as the constructor returns early for both.
    if (stage != SampleCall::Stage::buildIdle) {
        auto ledger = std::make_shared<DecisionLogService::Backend>();
        ledger->environment.build.backendURL = u"https://ledger.example.com"_s;
        dependencies.decisionLedgerBackend = ledger;
    }
    // A calendar of made-up meetings, read like Outlook's under a grant that holds the calendar.
    auto keychain = std::make_shared<InMemoryKeychainStore>();
    // The grant is a JSON array holding one service name. It has to be written before the next
    // line moves the pointer away, after which keychain is null.
    keychain->set(R"(["calendar"])", u"microsoft.grantedServices"_s);
    dependencies.credentialStore = std::move(keychain);
    // A request for a Microsoft access token resolves at once to a fixed text. The lambda has no
    // captures, which matters for a coroutine: captures live in the lambda object and not in the
    // coroutine frame.
    dependencies.hooks.microsoftAccessTokenOverride
        = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return u"sample"_s; };
    // Ignores its arguments and answers with preparationMeetings(), the same list showPreparation
    // uses, so ids read from the calendar match the ids stored in bindings.
    dependencies.microsoftPrepMeetingsReader
        = [](TaskContext, QString, double, int) -> QCoro::Task<QList<UpcomingMeeting>> {
        co_return SampleCall::preparationMeetings();
    };
    return dependencies;
}

} // namespace

// Owns what the sample is made of. Members are built in declaration order and destroyed in
// reverse, so the presentation goes before the store it reads, and the store before its folder and
// connector manager. Reordering the fields breaks this.
struct SampleCall::Parts
{
    // The nested calls run from the inside out: the Docs grant first, then the export connectors,
    // and only then the Presentation constructor. They may use store and connectors because both
    // are declared above presentation.
    explicit Parts(Stage stage)
        : store(sampleDependencies(sessionsFolder.path(), stage))
        , presentation(withExportConnectors(withDocsGrant(store, stage), stage, connectors))
    { }

    // Declared first so it outlives the store that holds it weakly.
    std::unique_ptr<MCPConnectionManager> connectors;
    // Declared before the store because its path goes into the store's dependencies. QTemporaryDir
    // deletes the folder when it is destroyed, which happens after the store has gone.
    QTemporaryDir sessionsFolder;
    AppState store;
    Presentation presentation;
    // Set by signInForMemoryServer and read by the destructor, which clears the shared credential
    // cache only if this sample filled it.
    bool signedInForMemoryServer = false;
};

namespace {

// Returns seven transcript lines stamped relative to start. With a start of 10:00:00 the first
// falls at 10:00:04 and the last at 10:00:47. Each call makes new ids, so a line's id must be
// taken from the returned list, as showBrowsableCalls does.
QList<TranscriptEntry> sampleLines(const QDateTime &start)
{
    const struct
    {
        int second;
        TranscriptSource source;
        // Null on microphone lines, which carry no speaker name.
        const char16_t *speaker;
        const char16_t *text;
    } lines[] = {
        { 4, TranscriptSource::system, u"Anna", u"Thanks for joining. Let's start with where the launch date stands." },
        { 11, TranscriptSource::mic, nullptr,
            u"We're on track for the twelfth if the security review closes this week." },
        { 19, TranscriptSource::system, u"Bob", u"The review has two open findings; both have fixes in testing." },
        { 27, TranscriptSource::system, u"Anna", u"Good. Then pricing is the only thing left to decide today." },
        { 34, TranscriptSource::system, u"Bob", u"Annual stays at the current price; monthly goes up by two dollars." },
        { 39, TranscriptSource::system, u"Bob", u"That keeps us under the nearest competitor on both plans." },
        { 47, TranscriptSource::mic, nullptr, u"Then that's the proposal we take to Thursday's review." },
    };
    QList<TranscriptEntry> entries;
    for (const auto &line : lines)
        entries << TranscriptEntry(QUuid::createUuid(), line.source, QString::fromUtf16(line.text),
            start.addSecs(line.second),
            line.speaker ? std::optional<QString>(QString::fromUtf16(line.speaker)) : std::nullopt);
    return entries;
}

// Makes an exchange with a new id and the freeform prompt id. promptedAt is left at its default;
// setAnswers has a lambda of its own for exchanges that need a time.
AIExchange sampleExchange(const QString &prompt, const QString &answer, AIExchangeStatus status)
{
    AIExchange exchange;
    exchange.id = QUuid::createUuid();
    exchange.prompt = prompt;
    exchange.answer = answer;
    exchange.promptID = u"freeform"_s;
    exchange.status = status;
    return exchange;
}

// Two earlier answers of the call: one with the actions and follow-ups it offered, one cut short.
QList<AIExchange> sampleExchanges()
{
    AIExchange risks = sampleExchange(u"What could still push the launch date?"_s,
        u"Two things could still move the **12th**:\n\n"
        "1. The security review: two findings are open, both with fixes in testing.\n"
        "2. Pricing: the monthly increase still needs sign-off.\n\n"
        "> Bob: both fixes should land before Thursday."_s,
        AIExchangeStatus::succeeded);
    // The action names the linear server and its create_issue tool, but nothing is connected here:
    // the offer is plain data attached to a past answer.
    risks.answerActions = { { .id = u"a1"_s,
        .serverID = u"linear"_s,
        .serverName = u"Linear"_s,
        .toolName = u"create_issue"_s,
        .title = u"Create 2 issues in Linear"_s,
        .systemImage = u"checklist"_s,
        .rationale = u"The two open findings have owners but no tickets."_s } };
    // title is the short form, prompt the full question with the detail that the title leaves out.
    risks.followUpPrompts = { { .id = u"follow-owners"_s,

        .title = u"Who owns each fix?"_s,
        .prompt = u"Who owns each open security fix, and by when?"_s } };
    // The text breaks off in the middle of a sentence, in keeping with its superseded status.
    AIExchange pricing = sampleExchange(u"Summarise the pricing proposal"_s,
        u"Annual stays at the current price; monthly goes up by"_s, AIExchangeStatus::superseded);
    return { risks, pricing };
}

// Three earlier answers and the live one: the first rewritten shorter (its undo kept), the second
// rated with a note, the third a fixed-structure answer; the last request failed and may be retried.
void setAnswers(AppState &store, const QDateTime &start, bool rewritingLive)
{
    using Seam = appstate::StoreTestSeam;
    // Like sampleExchange, but stamped with a time and marked succeeded. second counts from the
    // start of the call, so 40, 50 and 60 place the three exchanges in that order, ten seconds
    // apart.
    const auto exchange = [&](const QString &prompt, const QString &answer, int second) {
        AIExchange made;
        made.id = QUuid::createUuid();
        made.prompt = prompt;
        made.answer = answer;
        made.status = AIExchangeStatus::succeeded;
        made.promptedAt = start.addSecs(second);
        return made;
    };
    AIExchange rewritten = exchange(
        u"What did we decide on pricing?"_s, u"Annual stays at the current price; monthly rises by two dollars."_s, 40);
    // A long link pasted whole: it wraps inside the pane.
    AIExchange rated = exchange(u"Is the launch date at risk? The review log is at "
                                u"https://ci.example.com/security-review/pipelines/8841/jobs/223017/artifacts/"
                                u"findings-2026-01-05-open-items.txt"_s,
        u"Only if the security review slips: two findings are open and both have fixes in testing."_s, 50);
    rated.feedback
        = AnswerFeedback(AnswerFeedback::Rating::helpful, u"Named both findings — exactly what I needed."_s, start);
    AIExchange tasks = exchange(u"Tasks"_s, u"- [ ] Send the pricing proposal\n- [ ] Close the review findings"_s, 60);
    // The lambda leaves promptID at its default; the tasks id is what marks this answer as the one
    // with a fixed structure.
    tasks.promptID = u"tasks"_s;
    Seam::setAIHistory(store, { rewritten, rated, tasks });
    // The member pointer names the text field alone, so no prompt, id or status is given for the
    // live answer here. seedAnswerActions passes a whole value instead.
    Seam::setLiveAnswer(store, &appstate::LiveAnswerValue::text,
        u"Pricing is settled: annual unchanged, monthly up two dollars, still under the nearest competitor."_s);
    // The undo is keyed by its target, here the first exchange's id. RefineUndo takes the wording
    // before the rewrite and then the present one, so the second value must equal the answer
    // stored in the history.
    QHash<AnswerRefine::Target, appstate::RefineUndo> undo { { AnswerRefine::Target::makeExchange(rewritten.id),
        appstate::RefineUndo { u"The team agreed that the annual plan keeps its current price while the monthly plan "
                               u"goes up by two dollars."_s,
            rewritten.answer } } };
    // Rewritten once already and being rewritten again: its undo stays on while the rewrite runs.
    if (rewritingLive) {
        // Reads the current text back from the store, so it depends on setLiveAnswer having run
        // above. Otherwise the undo would not hold the wording that is on show.
        undo.insert(AnswerRefine::Target::makeLive(),
            appstate::RefineUndo { u"Pricing is settled."_s, store.liveAnswer().answer().value().text });
        // Marks the live answer as the one being rewritten. The failure further down is set only
        // when no rewrite is running, so this method never sets both.
        Seam::setRefiningTarget(store, AnswerRefine::Target::makeLive());
    }
    Seam::setRefineUndo(store, undo);
    if (!rewritingLive)
        Seam::setAssistantFailure(store,
            AssistantFailure { u"The assistant couldn't reach the model in time. Your question is kept."_s, true,
                AssistantFailure::RetryRoute::lastAssistantRun() });
}

// The three tasks reappear as the items in seedAnswerActions, and the whole text as the page
// content there, so a change to a task here has to be repeated in that list. Sam's task has no due
// date in either place.
const QString sampleAnswer = u"Here is what the team agreed before Thursday's review:\n"
                             u"- [ ] Send the pricing sheet to Acme — owner: Dana, due Friday\n"
                             u"- [ ] Book the security review — owner: Lee, due Monday\n"
                             u"- [ ] Draft the rollout plan — owner: Sam\n"_s;

// Builds the action id from the lowercased server name, a colon and the tool: Linear and
// create_issue give linear:create_issue. The server id is the lowercased name alone, the same form
// as the ids used when connectors are connected.
AnswerActionPlanner::Action sampleOffer(const QString &server, const QString &tool, const QString &title,
    const QString &symbol, const QString &rationale, bool perItem)
{
    return { server.toLower() + u':' + tool, server.toLower(), server, tool, title, symbol, rationale, perItem, false };
}

// A finished answer listing three owned tasks, the writes planned for it and what the last one
// did; or that write staged for review.
void seedAnswerActions(AppState &store, SampleCall::Stage stage)
{
    using Seam = appstate::StoreTestSeam;
    appstate::LiveAnswerValue answer;
    answer.text = sampleAnswer;
    answer.prompt = u"What did we agree to do?"_s;
    answer.id = QUuid::createUuid();
    answer.status = AIExchangeStatus::succeeded;
    Seam::setLiveAnswer(store, answer);
    // perItem is true here, for one issue per task and three in all; the Notion page below is a
    // single write and passes false.
    const AnswerActionPlanner::Action tasks = sampleOffer(u"Linear"_s, u"create_issue"_s,
        u"Create 3 issues in Linear"_s, u"text.badge.plus"_s, u"The answer lists three owned tasks."_s, true);
    const AnswerActionPlanner::Action page = sampleOffer(u"Notion"_s, u"create_page"_s, u"Create page in Notion"_s,
        u"doc.badge.plus"_s, u"Keep the agreement with the launch notes."_s, false);
    Seam::setAnswerActions(store, { tasks, page });
    // This stage shows both offers and the result of the last write. Returning here keeps the code
    // below from staging another one.
    if (stage == SampleCall::Stage::answerActions) {
        store.answerActions().showResult(u"Done — Notion accepted it. The page is in Launch notes."_s);
        return;
    }
    appstate::PendingAnswerAction pending;
    // The pending write takes its id from the offered action, so the two can be matched. An item
    // write carries a list of tasks, a field write named fields instead, and the kind not in use
    // stays empty.
    if (stage == SampleCall::Stage::stagedItemWrite) {
        pending.id = tasks.id;
        pending.action = tasks;
        pending.items = {
            { .task = u"Send the pricing sheet to Acme"_s, .owner = u"Dana"_s, .due = u"Friday"_s },
            { .task = u"Book the security review"_s, .owner = u"Lee"_s, .due = u"Monday"_s },
            { .task = u"Draft the rollout plan"_s, .owner = u"Sam"_s },
        };
    } else {
        pending.id = page.id;
        pending.action = page;
        pending.fields = { { u"title"_s, u"Launch readiness review"_s }, { u"content"_s, sampleAnswer } };
        // fields pairs names with values; this list gives their order, content before title, and
        // names the same two keys.
        pending.fieldOrder = { u"content"_s, u"title"_s };
    }
    Seam::setPendingAnswerAction(store, pending);
}

// A finished answer with two tables and a task list, a Google grant with Docs at the current
// scope version and a spreadsheet made from it earlier; for the confirmation stage, one of its
// tables proposed as a new spreadsheet.
void seedAnswerExport(AppState &store, SampleCall::Stage stage)
{
    using Seam = appstate::StoreTestSeam;
    // Two Markdown tables follow the opening sentence, with a blank line between them so that they
    // parse as two. The first has three task rows, the second two plan rows.
    const QString answer
        = u"The launch holds for the twelfth if both review findings close.\n\n"
          u"| Task | Owner | Due |\n|---|---|---|\n| Send the pricing sheet | Dana | Friday |\n"
          u"| Close the review findings | Lee | Monday |\n| Draft the rollout plan | Sam | 30 June |\n\n"
          u"| Plan | Price now | Price at launch |\n|---|---|---|\n| Annual | $96 | $96 |\n"
          u"| Monthly | $10 | $12 |\n"_s;
    Seam::setLiveAnswer(store, &appstate::LiveAnswerValue::text, answer);
    TasksArtifact tasks;
    // The artifact is set on its own and is not parsed from the Markdown above: it holds two
    // items, while the answer's first table has three rows.
    tasks.items = {
        { .task = u"Send the pricing sheet to Acme"_s, .owner = u"Dana"_s, .due = u"Friday"_s },
        { .task = u"Close the review findings"_s, .owner = u"Lee"_s, .due = u"Monday"_s },
    };
    Seam::setStructuredArtifact(store, StructuredArtifact::tasks(tasks));
    store.userDefaults().setInteger(u"google.scopeVersion"_s, 8);
    Seam::setLastCreatedSpreadsheetTitle(store, u"Assistant chat · Launch readiness review"_s);

    // The proposal is prepared last, through the Google workspace object and not the seam. Its
    // header and three rows repeat the first table of the answer, each row with three cells to
    // match the header.
    if (stage == SampleCall::Stage::spreadsheetConfirm)
        store.googleWorkspace().prepareSpreadsheetExport(
            GoogleFileExportProposal::createSpreadsheet(u"Assistant chat · Launch readiness review"_s,
                { { u"Task"_s, u"Owner"_s, u"Due"_s },
                    { { u"Send the pricing sheet"_s, u"Dana"_s, u"Friday"_s },
                        { u"Close the review findings"_s, u"Lee"_s, u"Monday"_s },
                        { u"Draft the rollout plan"_s, u"Sam"_s, u"30 June"_s } } }));
}

} // namespace

// The screenshots reach the stages through the store's seam: a real recording needs capture
// devices, and a finished call a recording.
SampleCall::SampleCall(Stage stage, QObject *parent)
    : QObject(parent)
    , m_parts(std::make_unique<Parts>(stage))
{
    // Parts was already built for this stage, with the grant, connectors and backend it needs.
    // What follows changes the store under a finished presentation, so anything the facades must
    // find on construction belongs in Parts.
    AppState &store = m_parts->store;
    using Seam = appstate::StoreTestSeam;
    // A picture: its setup panel checks nothing on this machine and prepares no model.
    m_parts->presentation.setup().setChecksLive(false);
    // Both idle stages stop here, before a title, notes or a transcript is set and without
    // processing events.
    if (stage == Stage::idle || stage == Stage::buildIdle)
        return;
    // Uses the session date the store holds and falls back to now when that is invalid. Transcript
    // and answer times are counted from this one value, so they stay in step.
    const QDateTime start = store.recording().sessionDate().value().isValid() ? store.recording().sessionDate().value()
                                                                              : QDateTime::currentDateTime();
    // The title, notes and transcript are common to the stages that get this far. Later blocks may
    // replace them: awaitingWords empties the transcript again.
    store.callContext().setMeetingTitle(u"Launch readiness review"_s);
    Seam::setContextNotes(store, u"Launch checklist and the pricing options."_s);
    Seam::setTranscript(store, sampleLines(start));
    if (stage == Stage::recording) {
        Seam::setStatus(store, appstate::RecordingStatus::recording);
        // Provisional text is kept apart from the transcript: here a microphone phrase that has
        // not reached its end.
        Seam::setProvisional(store, { { TranscriptSource::mic, u"I'd keep the annual plan at"_s } });
        store.recording().tickClock(754);
        store.recordingState().audioMeter->update(0.55);
        Seam::setTranscriptionPerformanceNotice(store,
            TranscriptionPerformanceNotice {
                u"Captions are falling behind on this computer. A lighter model keeps up."_s,
                TranscriptionPerformanceNotice::Action {
                    TranscriptionPerformanceNotice::Action::Kind::useLighterLocalModel, u"base"_s } });
        // Two answers so far, and two blind-spot cards the user has not looked at.
        Seam::setAIHistory(store, sampleExchanges());
        // The cards are kept in a variable because their ids are needed again for the ledger
        // below, so that both calls speak of the same two cards.
        const QList<Suggestion> cards {
            { .title = u"Nobody has said who signs off the budget."_s, .kind = SuggestionKind::missingInfo },
            { .title = u"Ask what happens to the pilot if the vendor slips a quarter."_s,
                .kind = SuggestionKind::question },
        };
        Seam::setSuggestions(store, cards);
        Seam::setSignalLedger(store, SignalSeenLedger { { cards[0].id, cards[1].id } });
    } else if (stage == Stage::afterCall) {
        // The suggestion is stored beside the meeting title set above and does not replace it:
        // Launch date and pricing against Launch readiness review.
        Seam::setSuggestedMeetingTitle(store, std::optional<QString>(u"Launch date and pricing"_s));
        Seam::setRetainedAudioSeconds(store, 125);
        Seam::setMicrophoneNamingGap(store, MicrophoneNamingGap::farSideAudible);
        Seam::setLastError(store,
            std::optional<QString>(u"Microphone access denied. Allow Brindove to use the "
                                   "microphone in Settings, then start again."_s));
    }
    // One helper serves three stages. It takes the stage again to choose between showing a result
    // and staging a write with fields or items.
    if (stage == Stage::answerActions || stage == Stage::stagedFieldWrite || stage == Stage::stagedItemWrite)
        seedAnswerActions(store, stage);
    if (stage == Stage::silentCall || stage == Stage::silencePaused) {
        // One flag picks the status, the notice and the sign-out reason together, so they agree: a
        // paused call has 20 minutes of silence and a session missing at launch, a running one 12
        // minutes and an expired session.
        const bool paused = stage == Stage::silencePaused;
        Seam::setStatus(store, paused ? appstate::RecordingStatus::paused : appstate::RecordingStatus::recording);
        Seam::setIdleRecordingNotice(
            store, paused ? u"Recording paused after 20 min of silence"_s : u"Still recording — 12 min of silence"_s);
        Seam::setSignedOutNotice(store,
            std::optional<appstate::SignedOutNotice>(
                { paused ? appstate::SignedOutReason::sessionMissingAtLaunch : appstate::SignedOutReason::expired,
                    u"anna@example.com"_s }));
    }
    if (stage == Stage::answerCut) {
        // The local server stopped the answer part-way: the text that came, its failure under it.
        Seam::setAIHistory(store, sampleExchanges());
        // The failed status, the text that stops after one word of its second point, the failed
        // step and the failure message describe one event but are set one by one, so a change to
        // one needs the others changed with it.
        appstate::LiveAnswerValue live;
        live.id = QUuid::createUuid();
        live.prompt = u"What should I ask next?"_s;
        live.promptID = u"freeform"_s;
        live.status = AIExchangeStatus::failed;
        live.text = u"- Ask Dana who owns the security review and when the two open findings close.\n- Ask"_s;
        Seam::setLiveAnswer(store, live);
        Seam::setWorkflowSteps(store,
            { { .id = 0, .label = u"Read the transcript"_s, .status = WorkflowStep::Status::succeeded },
                { .id = 1, .label = u"Writing the answer"_s, .status = WorkflowStep::Status::failed } });
        // The message comes from IncompleteAnswerError for the local provider, so its wording
        // follows the error type and is not repeated here.
        Seam::setAssistantFailure(store,
            AssistantFailure { IncompleteAnswerError(
                                   LLMProvider(LLMProvider::lmStudio).displayName(), IncompleteAnswerError::Reason::cut)
                                   .userMessage(),
                true, AssistantFailure::RetryRoute::lastAssistantRun() });
    }
    if (stage == Stage::answerStreaming) {
        Seam::setStatus(store, appstate::RecordingStatus::recording);
        Seam::setAIHistory(store, sampleExchanges());
        // An answer in progress is spread over three settings that must agree: the inProgress
        // status, the streaming flag and the running second step. The text ends in an unfinished
        // sentence to suit.
        appstate::LiveAnswerValue live;
        live.id = QUuid::createUuid();
        live.prompt = u"What did we decide about pricing?"_s;
        live.promptID = u"freeform"_s;
        live.status = AIExchangeStatus::inProgress;
        live.text = u"## Pricing\n\n- **Annual** stays at the current price.\n- **Monthly** goes up by two dollars, "
                    "which keeps both plans under the nearest competitor.\n\nStill open: who signs"_s;
        // Differs from prompt, which holds the question the streaming text answers. A view that
        // mixes the two up would show the request for a note above an answer about pricing.
        live.submittedPromptPreview = u"Draft the note for Thursday's review"_s;
        Seam::setLiveAnswer(store, live);
        Seam::setAnswerStreaming(store, true);
        Seam::setWorkflowSteps(store,
            { { .id = 0, .label = u"Read the transcript"_s, .status = WorkflowStep::Status::succeeded },
                { .id = 1, .label = u"Writing the answer"_s, .status = WorkflowStep::Status::running } });
    } else if (stage == Stage::restoredCall) {
        // The shared title, notes and transcript serve as the restored call's content; this block
        // adds just the flag.
        Seam::setIsViewingRestoredSession(store, true);
    } else if (stage == Stage::awaitingWords) {
        // Recorded offline before the speech model could be downloaded.
        Seam::setTranscript(store, {});
        // Belongs with the empty transcript set above, which removes the seven lines that every
        // stage but the idle ones starts with.
        Seam::setPendingTranscript(store, PendingTranscript { PendingTranscript::Reason::offline }, true);
    }
    // Passes start on so that the answers' times are counted from the same moment as the
    // transcript's.
    if (stage == Stage::answers || stage == Stage::answerRewriting)
        setAnswers(store, start, stage == Stage::answerRewriting);
    // The connectors and the Docs grant for these two stages were set up in Parts, before the
    // facades existed; this adds the answer and, for the confirmation, the proposal.
    if (stage == Stage::answerExport || stage == Stage::spreadsheetConfirm)
        seedAnswerExport(store, stage);
    // The facades take what was set on their next turn.
    QCoreApplication::processEvents();
}

// Removes the session from the credential cache, which is not part of this object and would
// otherwise keep it after the sample is gone. The flag protects a session this sample did not put
// there. m_parts is still alive here, since members are destroyed after the destructor body.
SampleCall::~SampleCall()
{
    if (m_parts->signedInForMemoryServer)
        Config::credentialCache().setKestromSession(std::nullopt);
}

// The reference points into Parts and is valid for as long as this SampleCall lives.
Presentation &SampleCall::presentation() const
{
    return m_parts->presentation;
}

void SampleCall::addCustomPrompts()
{
    // The ids start with custom- and both prompts set isCustom. Both titles hold an ampersand,
    // which Qt reads as a mnemonic marker in button and menu texts. The first icon is one UTF-16
    // unit; the second lies outside the basic plane and takes a surrogate pair.
    appstate::StoreTestSeam::setCustomPrompts(m_parts->store,
        { QuickPrompt { .id = u"custom-3F2A9C1E-7B44-4D1A-9E0B-5C6D7E8F9A01"_s,
              .icon = u"\u2728"_s,
              .title = u"Pricing & terms check"_s,
              .tooltip = u"Check every price and term mentioned against the proposal"_s,
              .prompt = u"List every price, discount and contract term mentioned so far."_s,
              .isCustom = true },
            QuickPrompt { .id = u"custom-8C1D2E3F-4A5B-4C6D-8E7F-9A0B1C2D3E4F"_s,
                .icon = u"\U0001F9ED"_s,
                .title = u"Next steps for R&D"_s,
                .tooltip = u"Draft the engineering follow-ups"_s,
                .prompt = u"Draft the engineering follow-ups from this call."_s,
                .isCustom = true } });
}

namespace {

// The tracker's side of the filing sample: what each task's title makes it answer.
class SampleTracker final : public MCPToolCalling
{
public:
    explicit SampleTracker(MCPConnectionManager &connectors)
        : m_connectors(&connectors)
    { }
    // Reports a live client for any server id, so a call is not turned away for want of one.
    bool hasLiveClient(const QString &) const override { return true; }
    // The title alone decides the outcome. One with security fails, one with rollout bumps the
    // provider revision first, one with customer keeps waiting, and others succeed at once: Send
    // the pricing sheet gives Created LIN-142: Send the pricing sheet. context is taken by value,
    // so the coroutine frame keeps it across the suspensions.
    QCoro::Task<QString> callTool(TaskContext context, QString, QString, QJsonObject arguments) override
    {
        const QString title = arguments.value(u"title"_s).toString();
        // The match is case-sensitive, so Security with a capital would not count. The exception
        // is thrown before anything else happens and reaches whoever awaits the task.
        if (title.contains(u"security"_s))
            throw MCPConnectionError(MCPConnectionError::Code::toolFailed, u"Linear"_s, u"Team ENG is archived."_s);
        // The revision changes while the call is still in flight, before its result is returned.
        // m_connectors is used only here, ahead of the first suspension, so the loop below touches
        // no member.
        if (title.contains(u"rollout"_s) && m_connectors)
            MCPConnectionFixture::bumpProviderRevision(*m_connectors, u"linear"_s);
        // Still filing for as long as the sample shows.
        while (title.contains(u"customer"_s) && !context.isCancelled())
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        // A customer task gets here once its context is cancelled, which the loop notices at its
        // next wake, about 50 ms later at most.
        co_return u"Created LIN-142: "_s + title;
    }

private:
    // The manager is given this tracker as its transport, so the tracker does not own it back. The
    // QPointer turns null if the manager is destroyed first.
    QPointer<MCPConnectionManager> m_connectors;
};

} // namespace

// Replaces the store's connector manager with one that has a single Linear connection, whose tool
// calls are answered by SampleTracker inside the process.
void SampleCall::showTrackerFiling()
{
    auto connectors = MCPConnectionFixture::make({ .scope = MCPTokenAccountScope::account(u"sample"_s) });
    // With the built-in catalog in place, linear is connected by its id and no descriptor is added
    // by hand, unlike in showDock.
    MCPConnectionFixture::setCatalog(*connectors, MCPCatalog::builtIn());
    MCPTool create;
    create.name = u"create_issue"_s;
    // Declares one string property, title, which is the argument SampleTracker::callTool reads.
    create.inputSchema = QJsonObject { { u"type"_s, u"object"_s },
        { u"properties"_s, QJsonObject { { u"title"_s, QJsonObject { { u"type"_s, u"string"_s } } } } } };
    MCPConnectionFixture::connect(*connectors, u"linear"_s, { create });
    MCPConnectionFixture::setToolTransport(*connectors, std::make_shared<SampleTracker>(*connectors));
    // The store is pointed at the new manager before ownership moves to Parts. The assignment
    // below destroys any earlier manager, which the store must no longer hold by then, and
    // connectors.get() would return null after the move.
    m_parts->store.assistantSettings().setMCP(connectors.get());
    m_parts->connectors = std::move(connectors);
}

// Does nothing when no manager has been set up, as in an idle sample before one of the connector
// methods has run. It acts on the current manager, so it has to come after those methods, which
// replace it.
void SampleCall::setConnectorAccountReady(bool ready)
{
    if (m_parts->connectors)
        MCPConnectionFixture::setAccountContextActivated(*m_parts->connectors, ready);
}

// Shows connectors in different conditions side by side: four connected, one still connecting, one
// failed after its session expired, and the rest of the catalog left as it is.
void SampleCall::showConnectedApps()
{
    using State = MCPConnectionManager::ConnectionState;
    using Fixture = MCPConnectionFixture;
    MCPServerDescriptor wiki;
    wiki.id = u"custom-acme-wiki"_s;
    wiki.name = u"Acme Wiki"_s;
    wiki.symbol = u"link"_s;
    wiki.isCustom = true;
    // The custom server is supplied when the manager is made, while the others come from the
    // catalog set below.
    auto connectors = Fixture::make({ .scope = MCPTokenAccountScope::account(u"sample"_s), .customServers = { wiki } });
    QList<MCPServerDescriptor> catalog = MCPCatalog::builtIn();
    // Takes three entries from the provider contracts by id and adds them to the built-in catalog.
    // An id the contracts lack is passed over silently. slack and google-analytics are used later
    // in this method; gmail is listed but left unconnected.
    for (const MCPProviderContract &contract : MCPCatalog::providerContracts()) {
        const QString &id = contract.descriptor.id;
        if (id == u"slack"_s || id == u"gmail"_s || id == u"google-analytics"_s)
            catalog.append(contract.descriptor);
    }
    Fixture::setCatalog(*connectors, catalog);
    // Leaves the schema and the read-only hint at their defaults. The board reader below sets both
    // itself, with url as its one required argument.
    const auto listed = [](const QString &name, const QString &description) {
        MCPTool tool;
        tool.name = name;
        tool.description = description;
        return tool;
    };
    Fixture::connect(*connectors, u"notion"_s,
        { listed(u"search_pages"_s, u"Search pages in the workspace."_s), listed(u"get_page"_s, u"Read one page."_s),
            listed(u"list_databases"_s, u"List databases."_s), listed(u"create_page"_s, u"Create a page."_s) });
    // The whiteboard's board reader, which its row's board choice and verified read stand on.
    MCPTool boardReader = listed(u"canvas_read_as_svg"_s, u"Read a board as SVG."_s);
    boardReader.readOnlyHint = true;
    boardReader.inputSchema = QJsonObject { { u"type"_s, u"object"_s },
        { u"properties"_s, QJsonObject { { u"url"_s, QJsonObject { { u"type"_s, u"string"_s } } } } },
        { u"required"_s, QJsonArray { u"url"_s } } };
    Fixture::connect(*connectors, u"miro"_s, { boardReader });
    // The lease takes its account scope from the manager, so it names the account the manager runs
    // under. The receipt below takes the tool's name from boardReader in the same way, so tool and
    // receipt cannot drift apart.
    MCPConnectionLease board { MCPAccountLease { connectors->tokenAccountScope(), 0 }, u"miro"_s, 0 };
    Fixture::setVerifiedRead(
        *connectors, u"miro"_s, ConnectorReadReceipt { board, boardReader.name, QDateTime::currentDateTimeUtc() });
    Fixture::connect(*connectors, u"google-analytics"_s,
        { listed(u"run_report"_s, u"Run a GA4 report."_s), listed(u"get_property"_s, u"Read a property."_s) });
    // Only the state is set: Linear has no tools listed and is not authorized in this method.
    Fixture::setState(*connectors, u"linear"_s, State::connecting());
    // Signed in before, and the server dropped the session of the user's connect: the grant stays.
    Fixture::authorize(*connectors, u"slack"_s);
    // The message comes from the Expired error itself, so the row shows its wording. The state is
    // set after authorize, which leaves a failed connection with its grant in place.
    Fixture::setState(
        *connectors, u"slack"_s, State::failed(MCPSessionEstablishment::Expired(u"Slack"_s).userMessage()));
    // Uses wiki.id, the id that was passed in customServers when the manager was made, so the
    // connection lands on that server.
    Fixture::connect(*connectors, wiki.id,
        { listed(u"search"_s, u"Search the wiki."_s), listed(u"create_draft"_s, u"Create a draft article."_s),
            listed(u"update_article"_s, u"Update an article."_s) });
    // A connect that succeeds leaves its server authorized.
    for (const QString &id : { u"notion"_s, u"miro"_s, u"google-analytics"_s, wiki.id })
        Fixture::authorize(*connectors, id);
    // The order is that of showTrackerFiling: the store lets go of the old manager before Parts
    // destroys it.
    m_parts->store.assistantSettings().setMCP(connectors.get());
    m_parts->connectors = std::move(connectors);
}

// Puts the store into a running call as the dock sees it. The waiting state is left without a
// title or notes and gets no goal; the others get a goal, context files and saved calls.
void SampleCall::showDock(DockState state)
{
    AppState &store = m_parts->store;
    using Seam = appstate::StoreTestSeam;
    // A signed-in connector account with one connected app, read from settings of its own.
    auto connectors = MCPConnectionFixture::make({ .scope = MCPTokenAccountScope::account(u"sample"_s) });
    MCPServerDescriptor notion;
    notion.id = u"notion"_s;
    notion.name = u"Notion"_s;
    // The descriptor is added by hand, as this manager gets no catalog here. The connection that
    // follows has an empty tool list: the app is connected but offers nothing to call.
    MCPConnectionFixture::addServer(*connectors, notion);
    MCPConnectionFixture::connect(*connectors, notion.id, {});
    store.assistantSettings().setMCP(connectors.get());
    m_parts->connectors = std::move(connectors);

    Seam::setStatus(store, appstate::RecordingStatus::recording);
    Seam::setBlindSpotsEnabled(store, true);
    // Assigned from the comparison and not just switched on when paused, so a later call with
    // another state lifts the snooze.
    Seam::setSuggestionsSnoozedThisCall(store, state == DockState::paused);
    // Clears the title and notes that the constructor gives every stage but the idle ones.
    if (state == DockState::waitingForGoal) {
        store.callContext().setMeetingTitle(QString());
        Seam::setContextNotes(store, QString());
    } else {
        store.liveWatches().setCallGoal(u"Agree the launch date and the pricing tier"_s);
        ImportedContextFile brief;
        brief.id = QUuid::createUuid();
        brief.name = u"Launch brief.pdf"_s;
        brief.text = u"Launch on the twelfth once the security review closes."_s;
        brief.origin = ImportedContextOrigin::local;
        // A copy of brief, so it keeps the text; it needs an id of its own, or two files in the
        // list would share one. past below is made the same way.
        ImportedContextFile research = brief;
        research.id = QUuid::createUuid();
        research.name = u"Research · Notion"_s;
        research.origin = ImportedContextOrigin::mcp;
        // One id ties two records together: the context file names it as its source session, and
        // the first saved call carries it. With separate ids the file would point at a call that
        // is not in the list.
        const QUuid retro = QUuid::createUuid();
        ImportedContextFile past = brief;
        past.id = QUuid::createUuid();
        past.name = u"Past call · Q2 pricing retro"_s;
        past.sourceSessionID = retro;
        Seam::setContextFiles(store, { brief, research, past });
        QList<SavedSessionSummary> saved;
        const QDateTime now = QDateTime::currentDateTime();
        // The third call has an empty title, the case in which a list has to find another label.
        const std::pair<QUuid, QString> calls[] = { { retro, u"Q2 pricing retro"_s },
            { QUuid::createUuid(), u"Security review sync"_s }, { QUuid::createUuid(), QString() } };
        // Starts at 3 and grows by 4, so the calls are 3, 7 and 11 days old and run from newest to
        // oldest.
        int daysAgo = 3;
        for (const auto &[id, title] : calls) {
            SavedSessionSummary summary;
            summary.session.id = id;
            summary.session.title = title;
            summary.session.startedAt = now.addDays(-daysAgo);
            summary.session.ownerAccountID = store.accountScope().historyOwnerID();
            saved.append(summary);
            daysAgo += 4;
        }
        Seam::setSavedSessions(store, saved);
    }
    // Lets the facades take the new values before the caller looks at them.
    QCoreApplication::processEvents();
}

void SampleCall::showPastCalls()
{
    AppState &store = m_parts->store;
    // The launch's listing of the empty folder would replace the sample's calls when it ends.
    for (int turn = 0; turn < 300 && !store.savedCalls().isListed(); ++turn) {
        // Each turn handles events for up to 10 ms and then sleeps 5 ms, so 300 turns last roughly
        // 4.5 seconds unless an event handler itself runs longer. After that the method goes on
        // even if the listing has not finished, so the wait is bounded.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    // Before the dock's saved calls arrive, which refresh what reads the owner.
    appstate::StoreTestSeam::setCurrentSessionOwnerAccountID(store, store.accountScope().historyOwnerID());
    // Supplies the saved calls, the first of them tied to a context file. It also sets the status
    // to recording, whatever stage the sample was made for.
    showDock(DockState::scanning);
}

// Lists calls that have no title, so a label has to come from elsewhere. The summaries are made
// from whole sessions by SavedSessionSummary::of, where showDock fills in a summary directly.
void SampleCall::showUntitledPastCalls()
{
    using Seam = appstate::StoreTestSeam;
    AppState &store = m_parts->store;
    for (int turn = 0; turn < 300 && !store.savedCalls().isListed(); ++turn) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    const QDateTime now = QDateTime::currentDateTime();
    // Each text opens one call. The empty one gives a call in which nothing was said.
    const QStringList opened { u"Finance wants the renewal signed before the end of the quarter."_s,
        u"The beta slips two weeks while the security review runs."_s, QString() };
    QList<SavedSessionSummary> saved;
    int daysAgo = 1;
    for (const QString &line : opened) {
        SavedSession call;
        call.id = QUuid::createUuid();
        call.startedAt = now.addDays(-daysAgo);
        call.ownerAccountID = store.accountScope().historyOwnerID();
        // Two entries 1500 seconds apart make a call that spans 25 minutes. For an empty line
        // entries stays empty.
        if (!line.isEmpty())
            call.entries = { TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, line, call.startedAt),
                TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"Agreed, I'll follow up."_s,
                    call.startedAt.addSecs(1500)) };
        saved.append(SavedSessionSummary::of(call));
        daysAgo += 3;
    }
    Seam::setSavedSessions(store, saved);
    ImportedContextFile past;
    past.id = QUuid::createUuid();
    // The file's label comes from the first summary's displayTitle and its source id from the same
    // summary, so the file and the first call in the list agree in name and id.
    past.name = u"Past call · "_s + saved.first().displayTitle();
    past.text = opened.first();
    past.origin = ImportedContextOrigin::local;
    past.sourceSessionID = saved.first().session.id;
    past.sourceOwnerAccountID = store.accountScope().historyOwnerID();
    Seam::setContextFiles(store, { past });
    QCoreApplication::processEvents();
}

// Shows one state of the Fireflies import at a time. It first resets the listing, the error and
// the busy flag, so it can be called again with another sample and nothing carries over.
void SampleCall::showMeetingListing(MeetingListingSample sample)
{
    using Seam = appstate::StoreTestSeam;
    AppState &store = m_parts->store;
    Seam::setFirefliesMeetingListing(store, {}, std::nullopt, std::nullopt);
    Seam::setFirefliesImportError(store, std::nullopt);
    Seam::setFirefliesImportBusy(store, sample == MeetingListingSample::loading);
    if (sample == MeetingListingSample::failed) {
        Seam::setFirefliesImportError(store, u"Fireflies returned no meetings for this account."_s);
        return;
    }
    // The loading sample leaves here with the busy flag on and an empty listing.
    if (sample != MeetingListingSample::listed)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    using Meeting = FirefliesPastCalls::MeetingSummary;
    // The last meeting has an empty title, no names and nullopt in its final field, so it covers
    // the values that may be absent.
    Seam::setFirefliesMeetingListing(store,
        { Meeting { u"m-1"_s, u"Weekly product sync"_s, now.addDays(-1), { u"Ana"_s, u"Ben"_s, u"Chloe"_s }, 2760 },
            Meeting { u"m-2"_s, u"Renewal call with Northwind"_s, now.addDays(-3), { u"Dara"_s }, 1820 },
            Meeting { u"m-3"_s, QString(), now.addDays(-8), {}, std::nullopt } },
        std::nullopt, std::nullopt);
}

// Changes what the store reports about the account and puts no session in the credential cache;
// signInForMemoryServer does both.
void SampleCall::signIn(const QString &email)
{
    appstate::StoreTestSeam::setKestromConnected(m_parts->store, true);
    appstate::StoreTestSeam::setKestromEmail(m_parts->store, email);
}

// Signs in at two levels: a session in the credential cache for code that reads it from there, and
// the connected flag and address in the store through signIn.
void SampleCall::signInForMemoryServer()
{
    KestromSession session;
    session.accessToken = u"sample-access"_s;
    session.email = u"ana@example.com"_s;
    session.userID = u"sample-user"_s;
    // A day ahead in UTC, so the session has not expired while the sample is on show.
    session.accessExpiry = QDateTime::currentDateTimeUtc().addDays(1);
    Config::credentialCache().setKestromSession(session);
    // The destructor relies on this to clear the session from the cache again.
    m_parts->signedInForMemoryServer = true;
    signIn(session.email);
}

// Overwrites whatever status the stage had set; the transcript and the other state stay as they
// are.
void SampleCall::failRecording(const QString &message)
{
    appstate::StoreTestSeam::setStatus(m_parts->store, appstate::RecordingStatus::makeError(message));
}

// The microphone is granted and both prompts count as asked in either case. complete decides the
// rest: with false, consent, screen recording and system capture are missing; with true they are
// given.
void SampleCall::showSetup(bool complete)
{
    AppState &store = m_parts->store;
    store.userDefaults().setBool(u"onboarding.askedMicrophone"_s, true);
    store.userDefaults().setBool(u"onboarding.askedScreenRecording"_s, true);
    store.userDefaults().setBool(u"consent.recording"_s, complete);
    store.recording().setMicGranted(true);
    store.recording().setScreenRecordingGranted(complete);
    store.recording().setSystemCaptureGranted(complete);
    // Comes last so that readiness is worked out from the settings and grants written above and
    // not from the previous ones.
    store.readiness().refresh();
}

void SampleCall::showOfflineFirstRun()
{
    AppState &store = m_parts->store;
    using Seam = appstate::StoreTestSeam;
    store.userDefaults().setBool(u"consent.recording"_s, false);
    // One text feeds both the failed transcription state and the error message, so the two name
    // the same cause. The message sets it between a fixed opening and the advice from
    // TranscriptionRemedy after the dash.
    const QString reason = u"The model file ggml-base.bin couldn't be downloaded: Host huggingface.co not found"_s;
    Seam::setTranscriptionState(store, appstate::TranscriptionState::makeFailed(reason));
    // The store's own sentence for this build, which offers no cloud engine.
    Seam::setLastError(store,
        std::optional<QString>(u"On-device transcription model couldn't load: "_s + reason + u" — "_s
            + TranscriptionRemedy::adviceAfterDash({})));
    store.readiness().refresh();
}

void SampleCall::showModelPreparing()
{
    AppState &store = m_parts->store;
    // The local engine is chosen first, so the preparing state set next belongs to the engine
    // named in the settings. As in showSetup, the readiness refresh follows the writes.
    store.userDefaults().setString(Config::Keys::transcriptionEngine, u"local"_s);
    appstate::StoreTestSeam::setTranscriptionState(
        store, appstate::TranscriptionState(appstate::TranscriptionState::preparing));
    store.readiness().refresh();
}

// Returns three meetings whose order matters, because showPreparation picks them by index. The ids
// are fixed, while the times are worked out from the current date at each call.
QList<UpcomingMeeting> SampleCall::preparationMeetings()
{
    const QDate tomorrow = QDate::currentDate().addDays(1);
    // days counts from tomorrow, so 0 is tomorrow and 2 is three days from today. The time is
    // taken as local wall time and then turned into UTC: 10:00 in a zone two hours ahead becomes
    // 08:00.
    const auto at = [&](int days, int hour, int minute) {
        return QDateTime(tomorrow.addDays(days), QTime(hour, minute)).toUTC();
    };
    return {
        { u"sample-pricing"_s, u"Acme pricing review"_s, at(0, 10, 0), at(0, 10, 45), { u"dana@acme.example"_s } },
        { u"sample-design"_s, u"Design sync with the platform team"_s, at(0, 14, 30), at(0, 15, 0), {} },
        { u"sample-planning"_s, u"Quarterly planning with Dana"_s, at(2, 9, 30), at(2, 11, 0), {} },
    };
}

// Handles two groups of samples. calendar and noCalendar show the list of meetings to prepare and
// return early; the rest set one upcoming meeting against a binding saved earlier.
void SampleCall::showPreparation(PrepSample sample)
{
    using Seam = appstate::StoreTestSeam;
    AppState &store = m_parts->store;
    UserDefaults &defaults = store.userDefaults();
    Seam::setContextNotes(store, u"Pricing tiers and the renewal terms Dana asked about."_s);
    const QList<UpcomingMeeting> meetings = preparationMeetings();
    // start is a parameter of its own and is not read from meeting, so a binding can remember a
    // different start from the one the meeting has now. offerMoved depends on that.
    const auto bindingFor = [](const UpcomingMeeting &meeting, const QDateTime &start, bool autoApply) {
        return EventContextBinding { QUuid::createUuid(), meeting.id, meeting.title, start, QUuid::createUuid(),
            autoApply, QDateTime::currentDateTimeUtc() };
    };
    if (sample == PrepSample::calendar || sample == PrepSample::noCalendar) {
        Seam::setMicrosoftConnected(store, true);
        // Microsoft is connected in both samples, Google only in this one. Its scope version and
        // granted services are written before the connected flag, so the grant is there when the
        // connection shows.
        if (sample == PrepSample::calendar) {
            defaults.setInteger(u"google.scopeVersion"_s, 8);
            Config::setGoogleGrantedServices({ GoogleService::calendar }, defaults);
            Seam::setGoogleConnected(store, true);
        }
        // Binds the second meeting, while the calendar sample selects the first, so the list holds
        // bound and unbound meetings. Bindings are saved to the settings and reach the store
        // through reloadEventBindings, so the save has to come first.
        EventPrepStore::save({ bindingFor(meetings.at(1), meetings.at(1).start, false) },
            appstate::EventPrep::bindingAccount(), defaults);
        store.eventPrep().reloadEventBindings();
        Seam::setPrepMeetings(store, meetings);
        // Follows setPrepMeetings, so the selected meeting is one already in the list.
        if (sample == PrepSample::calendar)
            store.eventPrep().selectPrepEvent(meetings.at(0));
        QCoreApplication::processEvents();
        return;
    }
    // A meeting starting in ten minutes, or one that left the calendar two hours ago.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Starts in 600 seconds, ten minutes from now, and ends after 3300, so it lasts 45 minutes.
    UpcomingMeeting soon { u"sample-soon"_s, u"Acme pricing review"_s, now.addSecs(600), now.addSecs(3300), {} };
    // offerReady binds the meeting with its true start and passes true for autoApply. offerMoved
    // stores a start 7200 seconds earlier, so the meeting seems to have moved by two hours. In the
    // remaining case the binding's id, sample-gone, matches no listed meeting.
    QList<EventContextBinding> bindings;
    if (sample == PrepSample::offerReady)
        bindings = { bindingFor(soon, soon.start, true) };
    else if (sample == PrepSample::offerMoved)
        bindings = { bindingFor(soon, soon.start.addSecs(-7200), false) };
    else
        bindings = { bindingFor(
            UpcomingMeeting { u"sample-gone"_s, u"Vendor onboarding"_s, now.addSecs(-7200), std::nullopt, {} },
            now.addSecs(-7200), false) };
    // For offerMissing the list holds an unrelated meeting, so it is not empty and yet lacks the
    // bound one.
    Seam::setUpcomingMeetings(store, { sample == PrepSample::offerMissing ? meetings.at(2) : soon });
    EventPrepStore::save(bindings, appstate::EventPrep::bindingAccount(), defaults);
    store.eventPrep().reloadEventBindings();
    QCoreApplication::processEvents();
}

// Writes three sessions to the sample's own folder and has the store list them, so whole calls lie
// behind the rows. showDock and showHome set summaries directly and save no session.
void SampleCall::showBrowsableCalls()
{
    AppState &store = m_parts->store;
    for (int turn = 0; turn < 300 && !store.savedCalls().isListed(); ++turn) {
        // The launch's own listing has to end first, with the same bounded wait as in
        // showPastCalls, before the calls are saved and listed again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    appstate::StoreTestSeam::setStatus(store, appstate::RecordingStatus::recording);
    appstate::StoreTestSeam::setCurrentSessionOwnerAccountID(store, store.accountScope().historyOwnerID());
    const QDateTime now = QDateTime::currentDateTime();
    SavedSession retro;
    retro.id = QUuid::createUuid();
    retro.title = u"Q2 pricing retro"_s;
    retro.startedAt = now.addDays(-3);
    retro.savedAt = retro.startedAt.addSecs(1800);
    retro.goal = u"Decide whether monthly pricing changes before the launch"_s;
    retro.ownerAccountID = store.accountScope().historyOwnerID();
    // Stamped from this call's own start, so the lines fall three days back along with it.
    retro.entries = sampleLines(retro.startedAt);
    retro.digest
        = u"The team kept the **annual plan** at its price and raised monthly by two dollars. "
          u"Security review findings have fixes in `testing`; see the [launch plan](https://example.com/plan)."_s;
    // Keyed by the id of the second entry, the microphone line about the twelfth. sampleLines
    // makes new ids each time, so the key has to be read from retro.entries after they are
    // assigned.
    retro.polishedLines = SavedSession::polishedLinesFrom({ { retro.entries.at(1).id(),
        u"We are on track for the twelfth if the security review closes this week."_s } });
    // The copy takes over the entries, the owner and the rest of retro, so what should not carry
    // over is cleared field by field. A field added to retro above also turns up in sync and
    // untitled unless it is reset here.
    SavedSession sync = retro;
    sync.id = QUuid::createUuid();
    sync.title = u"Security review sync"_s;
    sync.startedAt = now.addDays(-8);
    sync.goal.clear();
    sync.digest.clear();
    sync.polishedLines.reset();
    // Copied from sync and not from retro, so the goal, digest and polished lines are already
    // gone.
    SavedSession untitled = sync;
    untitled.id = QUuid::createUuid();
    untitled.title.clear();
    untitled.startedAt = now.addDays(-15);
    for (const SavedSession &call : { retro, sync, untitled })
        store.savedCalls().sessionStore()->save(call);
    // Has the store read its folder again; the sessions were saved straight to the session store,
    // after the launch's listing.
    store.savedCalls().reload();
    for (int turn = 0; turn < 300 && !store.savedCalls().isListed(); ++turn) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    QCoreApplication::processEvents();
}

// The lists and the read state start out as an empty ledger that has been read, and each case
// changes what differs. They are then written in full, so a second call replaces the first sample.
void SampleCall::setLedgerSample(LedgerSample sample)
{
    using Seam = appstate::StoreTestSeam;
    AppState &store = m_parts->store;
    const QString today = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    // Fills the fields common to the rows. createdAt is the current UTC time as ISO text;
    // decidedAt and isLocal are left to the code that uses the row.
    const auto decision = [&](const char16_t *id, const char16_t *title, const char16_t *status) {
        LedgerDecision row;
        row.id = QString::fromUtf16(id);
        row.title = QString::fromUtf16(title);
        row.status = QString::fromUtf16(status);
        row.goalType = u"planning"_s;
        row.createdAt = today;
        return row;
    };
    QList<LedgerDecision> server;
    QList<LedgerDecision> local;
    GroundingReadState read = GroundingReadState::read;
    switch (sample) {
    case LedgerSample::notLoaded:
        read = GroundingReadState::notRead;
        break;
    // Needs no change: an empty list with a completed read is what tells this sample from
    // notLoaded and unreachable.
    case LedgerSample::nothingFiled:
        break;
    case LedgerSample::unreachable:
        read = GroundingReadState::unavailable;
        break;
    // Both samples hold the same decisions and part only at setCapturedCollapsed below.
    case LedgerSample::filed:
    case LedgerSample::filedFolded: {
        LedgerDecision launch
            = decision(u"d-101", u"Launch on the twelfth if the security review closes this week", u"decided");
        launch.decidedAt = today;
        server << launch
               << decision(
                      u"d-102", u"Annual plan stays at the current price; monthly goes up by two dollars", u"proposed");
        // Marked isLocal and put in the list of locally captured decisions, apart from the two
        // rows of the server list.
        LedgerDecision kept = decision(u"local-7C1E", u"Take the pricing proposal to Thursday's review", u"decided");
        kept.isLocal = true;
        local << kept;
        break;
    }
    }
    Seam::setLedgerDecisions(store, server);
    Seam::setLocallyCapturedDecisions(store, local);
    Seam::setLedgerReadState(store, read);
    // Set for every sample, so the section opens again when a folded sample is followed by
    // another.
    m_parts->presentation.decisions().setCapturedCollapsed(sample == LedgerSample::filedFolded);
    QCoreApplication::processEvents();
}

void SampleCall::showLedgerEdit(LedgerEditSample sample)
{
    using Seam = appstate::StoreTestSeam;
    AppState &store = m_parts->store;
    LedgerDecision decision;
    decision.id = u"d-101"_s;
    decision.goalType = u"planning"_s;
    decision.createdAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    // This sample leaves statement and rationale empty, the two long texts that the other samples
    // fill.
    if (sample == LedgerEditSample::empty) {
        decision.title = u"Move the offsite to May"_s;
        decision.status = u"deferred"_s;
    } else {
        decision.title = u"Launch on the twelfth if the security review closes this week"_s;
        decision.statement = u"We launch on the twelfth. If the security review is still open on Friday, the "
                             u"launch moves one week and support is told by Monday."_s;
        decision.status = u"decided"_s;
        decision.rationale = u"Marketing has the twelfth booked; a slip costs less than a rushed review."_s;
    }
    // The edit is opened through the ledger itself. The saving flag and the error are laid on top
    // afterwards, since they describe an edit that is already open.
    store.decisionLedger().openLedgerDecisionEdit(decision);
    if (sample == LedgerEditSample::saving)
        Seam::setLedgerEditSaving(store, true);
    if (sample == LedgerEditSample::signedOut)
        Seam::setLedgerEditError(store, u"Sign in to edit filed decisions."_s);
    QCoreApplication::processEvents();
}

// Takes each image as a name and its bytes and passes the bytes on without decoding them. An empty
// list leaves no pending images. The method does not process events, so the facades follow on the
// next turn of the event loop.
void SampleCall::showComposerAttachments(const QList<std::pair<QString, QByteArray>> &images)
{
    AppState &store = m_parts->store;
    using Seam = appstate::StoreTestSeam;
    Seam::setStatus(store, appstate::RecordingStatus::recording);
    QList<Attachment> pending;
    for (const auto &[name, data] : images)
        pending.append({ QUuid::createUuid(), name, data });
    Seam::setPendingImages(store, pending);
    ContextFolder folder;
    folder.id = QUuid::createUuid();
    // Serves as a label: the files below are built in memory and this method reads nothing from
    // the path.
    folder.path = u"/home/sample/Documents/Launch research"_s;
    folder.name = u"Launch research"_s;
    for (const QString &name : { u"Competitors.md"_s, u"Pricing notes.txt"_s, u"Interviews.docx"_s }) {
        ImportedContextFile file;
        file.id = QUuid::createUuid();
        file.name = name;
        file.text = u"Notes on "_s + name;
        file.origin = ImportedContextOrigin::local;
        folder.files.append(file);
    }
    Seam::setContextFolders(store, { folder });
}

void SampleCall::showHome()
{
    AppState &store = m_parts->store;
    using Seam = appstate::StoreTestSeam;
    for (int turn = 0; turn < 300 && !store.savedCalls().isListed(); ++turn) {
        // Waits for the launch's listing, which could otherwise replace the saved calls set
        // further down.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    // Meetings a little ahead, so most of them stay within today.
    const QDateTime now = QDateTime::currentDateTime();
    // minutes is the distance from now, and each meeting lasts 30 minutes: 25 gives a start 1500
    // seconds ahead and an end 3300 seconds ahead. Run after 21:50, the sample has its last
    // meeting, at 130, starting past midnight.
    const auto meeting = [&](const QString &id, const QString &title, int minutes, QStringList attendees = {}) {
        return UpcomingMeeting { id, title, now.addSecs(minutes * 60), now.addSecs((minutes + 30) * 60),
            std::move(attendees) };
    };
    Seam::setUpcomingMeetings(store,
        { meeting(u"evt-pricing"_s, u"Pricing review with finance"_s, 25,
              { u"dana@example.com"_s, u"sam@example.com"_s, u"ari@example.com"_s, u"lee@example.com"_s,
                  u"kim@example.com"_s }),
            meeting(u"evt-standup"_s, u"Design stand-up"_s, 70), meeting(u"evt-vendor"_s, u"Vendor check-in"_s, 95),
            meeting(u"evt-retro"_s, u"Launch retro"_s, 130) });
    // The id matches one of the four meetings above, so three remain undismissed.
    Seam::setDismissedMeetingIDs(store, { u"evt-vendor"_s });
    QList<ImportedContextFile> files;
    for (const QString &name : { u"Pricing proposal.pdf"_s, u"Q3 revenue.xlsx"_s, u"Finance notes.md"_s,
             u"Competitor tiers.docx"_s, u"Old draft.txt"_s }) {
        ImportedContextFile file;
        file.id = QUuid::createUuid();
        file.name = name;
        file.text = u"Notes on "_s + name;
        file.origin = ImportedContextOrigin::local;
        files.append(file);
    }
    Seam::setContextFiles(store, files);
    QList<ContextFolder> folders;
    for (const QString &name : { u"Launch research"_s, u"Customer interviews"_s, u"Archive"_s }) {
        ContextFolder folder;
        folder.id = QUuid::createUuid();
        folder.name = name;
        folder.path = u"/home/sample/Documents/"_s + name;
        folders.append(folder);
    }
    Seam::setContextFolders(store, folders);
    SummaryArtifact summary;
    // Bracketed marks such as [OWNER?] and [DUE?] sit in the fields as plain text where a name or
    // date is open, once with a suggestion behind it. The second action sets no due value at all,
    // which is a different case from a marked one.
    summary.actions = QList<SummaryArtifact::Action> {
        { .task = u"Send the revised pricing tiers to finance"_s,
            .owner = u"Dana"_s,
            .due = u"[DUE?] (suggest: Friday)"_s },
        { .task = u"Book the launch review"_s, .owner = u"[OWNER?]"_s },
        { .task = u"Share the interview notes"_s, .owner = u"Sam"_s, .due = u"Tuesday"_s },
    };
    Seam::setStructuredArtifact(store, StructuredArtifact::summary(summary));
    QList<SavedSessionSummary> saved;
    // The calls are 1, 4 and 7 days old, newest first.
    int daysAgo = 1;
    for (const QString &title : { u"Q2 pricing retro"_s, u"Security review sync"_s, u"Onboarding walkthrough"_s }) {
        SavedSessionSummary call;
        call.session.id = QUuid::createUuid();
        call.session.title = title;
        call.session.startedAt = now.addDays(-daysAgo);
        call.session.ownerAccountID = store.accountScope().historyOwnerID();
        saved.append(call);
        daysAgo += 3;
    }
    Seam::setSavedSessions(store, saved);
    QCoreApplication::processEvents();
}

void SampleCall::showContext()
{
    AppState &store = m_parts->store;
    using Seam = appstate::StoreTestSeam;
    // Files of any origin but local get an owner namespace; local files are left without one.
    const auto file = [](const QString &name, const QString &text, ImportedContextOrigin origin) {
        ImportedContextFile made;
        made.id = QUuid::createUuid();
        made.name = name;
        made.text = text;
        made.origin = origin;
        if (origin != ImportedContextOrigin::local)
            made.accountOwnerNamespace = u"local"_s;
        return made;
    };
    const ImportedContextFile brief = file(u"Launch brief.md"_s,
        u"# Launch brief\n\nLaunch on the twelfth once the security review closes.\n\n"
        "- Annual plan stays at the current price\n- Monthly plan goes up by two dollars\n"
        "- The pilot keeps its discount until renewal\n- Support hours widen to cover the new regions"_s,
        ImportedContextOrigin::local);
    // repeated applies to the whole text, header included: four lines times 80 make 320 lines.
    const ImportedContextFile sheet = file(u"Sheet · Pricing tiers"_s,
        u"Tier,Annual,Monthly\nStarter,96,10\nTeam,240,24\nBusiness,480,46\n"_s.repeated(80),
        ImportedContextOrigin::googleWorkspace);
    ImportedContextFile notion
        = file(u"Roadmap · Notion"_s, u"Q3: regions, SSO, audit log."_s, ImportedContextOrigin::mcp);
    // Undoes what the lambda set, which leaves an imported file without an owner namespace beside
    // the sheet that has one.
    notion.accountOwnerNamespace.reset();
    Seam::setContextFiles(store, { brief, sheet, notion });
    ContextFolder folder;
    folder.id = QUuid::createUuid();
    folder.name = u"launch-specs"_s;
    folder.path = u"/home/anna/Projects/launch-specs"_s;
    // Five copies of one file, sharing its id, and two skipped paths below: the folder accounts
    // for seven files.
    folder.files = { brief, brief, brief, brief, brief };
    folder.skipped = { u"mockups/hero.psd"_s, u"recordings/demo.mov"_s };
    Seam::setContextFolders(store, { folder });
    Seam::setContextNotes(store,
        u"Keep the annual price where it is.\nAsk who signs off the budget before Thursday.\n"
        "Bob owns the security review."_s);
    Seam::setStoredContextSets(store,
        { ContextSet { QUuid::createUuid(), u"Launch review"_s, { brief }, QString(), std::nullopt },
            ContextSet { QUuid::createUuid(), u"Pricing weekly"_s, { brief }, u"Tiers"_s, std::nullopt } });
    Seam::setGlossaryReviewPending(store, true);
    // The glossary is a single text with one term on each line, seven in all.
    store.userDefaults().setString(
        Config::Keys::transcriptionGlossary, u"Anna\nBob\nBrindove\nVelmora\nSSO\nKestrom\nPipeWire"_s);
    QCoreApplication::processEvents();
}

void SampleCall::showConversationChoices()
{
    AppState &store = m_parts->store;
    const QString owner = store.accountScope().historyOwnerID();
    // A fixed day in UTC and not the current time, so the dates stay the same whenever the sample
    // runs.
    const QDateTime day(QDate(2026, 2, 2), QTime(10, 0), Qt::UTC);
    // The third chat has an empty title, which leaves its opening line to tell it apart.
    const struct
    {
        const char16_t *id;
        const char16_t *source;
        const char16_t *title;
        const char16_t *opening;
        int daysAgo;
    } chats[] = {
        { u"c1", u"claude", u"Pricing page rewrite", u"Help me tighten the annual plan copy", 1 },
        { u"c2", u"chatGPT", u"Security review checklist", u"What does a SOC 2 readiness review cover?", 4 },
        { u"c3", u"chatGPT", u"", u"Draft a launch email for the regions rollout", 9 },
        { u"c4", u"claude", u"Hiring plan for Q3", u"Two engineers or one engineer and a designer?", 20 },
    };
    QList<ChatArchiveEntry> entries;
    for (const auto &chat : chats) {
        ChatArchiveEntry entry;
        entry.id = QString::fromUtf16(chat.id);
        entry.source = QString::fromUtf16(chat.source);
        entry.ownerAccountID = owner;
        entry.title = QString::fromUtf16(chat.title);
        entry.importedAt = day;
        // Counts back from the import day: the chat with daysAgo at 4 was last updated four days
        // before it was imported.
        entry.updated = day.addDays(-chat.daysAgo);
        entry.turns = { { u"person"_s, QString::fromUtf16(chat.opening) },
            { u"assistant"_s, u"Here is a first pass you can edit."_s } };
        entries.append(entry);
    }
    // The archive is filled before didFinish reports the end of an import, so the chats are
    // already there for whatever reads them then.
    store.historyImport().archiveStore()->add(entries);
    store.historyImport().didFinish({});

    // Makes a conversation of a given size. Turns alternate, starting with the person, and each
    // holds characters / turns letters by integer division: 12345 over 14 turns gives 881 each and
    // 12334 in total. With turns at 0 the loop, and the division in it, never runs.
    const auto conversation = [&](const QString &id, AIDialogImport::Source source, const QString &title, int turns,
                                  qsizetype characters, std::optional<QDateTime> updated) {
        AIDialogImport::Conversation made;
        made.id = id;
        made.source = source;
        made.title = title;
        made.updated = updated;
        for (int turn = 0; turn < turns; ++turn)
            made.turns.append({ turn % 2 ? AIDialogImport::Speaker::assistant : AIDialogImport::Speaker::person,
                QString(characters / turns, u'a') });
        return made;
    };
    // The last conversation has no title, no date and a single turn.
    appstate::StoreTestSeam::setPendingAIDialogChoice(store,
        { conversation(u"1"_s, AIDialogImport::Source::chatGPT, u"Launch plan and dates"_s, 14, 12345, day),
            conversation(
                u"2"_s, AIDialogImport::Source::chatGPT, u"Renewal terms for the pilot"_s, 6, 3800, day.addDays(-3)),
            conversation(u"3"_s, AIDialogImport::Source::chatGPT, QString(), 1, 999, std::nullopt) });
    QCoreApplication::processEvents();
}

void SampleCall::showAgenda()
{
    AppState &store = m_parts->store;
    // The line about the link comes before the Agenda heading and has no number. The third item is
    // split over two literals without a line break between them, so it is one long line of text.
    appstate::StoreTestSeam::setCallAgenda(store,
        CallAgenda::parse(u"Zoom link below\n"
                          u"Agenda:\n"
                          u"1. Welcome and goals\n"
                          u"2. Q3 numbers\n"
                          u"3. Pricing for the annual plan, including the discount Anna asked for last week and "
                          u"how it changes the renewal terms\n"
                          u"4. Hiring\n"
                          u"5. Next steps"_s));
    // Toggling flips an item, so this counts on the agenda having just been set anew. Indexes
    // start at 0 and point to the first two items.
    store.calendarSync().toggleAgendaItem(0);
    store.calendarSync().toggleAgendaItem(1);
    QCoreApplication::processEvents();
}

// Sets the part of the fact check that the sample is about and resets no other, unlike
// showMeetingListing, so state from an earlier call stays.
void SampleCall::showFactCheck(FactCheckSample sample)
{
    using Seam = appstate::StoreTestSeam;
    AppState &store = m_parts->store;
    switch (sample) {
    case FactCheckSample::running:
        Seam::setFactChecking(store, true);
        break;
    case FactCheckSample::failed:
        Seam::setFactCheckError(
            store, u"Fact check couldn't reach the server in time. Check your connection, then try again."_s);
        break;
    case FactCheckSample::results:
    case FactCheckSample::webSources: {
        // Source, confidence and the remaining fields keep their defaults, and each claim below
        // fills in just those it has.
        const auto claim = [](const QString &text, FactClaim::Status status, const QString &explanation) {
            FactClaim made;
            made.text = text;
            made.status = status;
            made.explanation = explanation;
            return made;
        };
        FactClaim revenue = claim(u"Q3 revenue came in at **4.2 million**"_s, FactClaim::Status::verified,
            u"The board deck you attached gives the same figure."_s);
        revenue.source = u"Q3 revenue: $4.2M (up 18% year over year)"_s;
        revenue.confidence = FactClaim::Confidence::high;
        revenue.counterQuestion = u"Is the 4.2 million before or after the one-off services deal?"_s;
        FactClaim market = claim(u"The market grows 30% a year"_s, FactClaim::Status::contradicted,
            u"The analyst page puts growth at 12% a year for 2024–2026."_s);
        market.source = u"The segment is forecast to grow at a 12% compound annual rate."_s;
        market.confidence = FactClaim::Confidence::medium;
        // Marks the claim as coming from the web. The address and title that follow repeat the
        // first entry of the search sources below, so the claim and the source list point to the
        // same page.
        market.provenance = u"web"_s;
        market.sourceUrl = u"https://research.example.com/reports/segment-outlook"_s;
        market.sourceTitle = u"Segment outlook 2024–2026"_s;
        // The figures in the explanation work out: 2,000,000 less 900,000 leaves 1,100,000, which
        // is 55% of 2,000,000.
        FactClaim margin = claim(u"Margin is 70% on 2M revenue and 900k costs"_s, FactClaim::Status::inconsistent,
            u"2M revenue with 900k costs gives a 55% margin, not 70%."_s);
        margin.source = u"we did about two million in revenue"_s;
        margin.confidence = FactClaim::Confidence::high;
        // Has no explanation, source or confidence, just a question to ask.
        FactClaim seats = claim(u"Acme has 400 seats"_s, FactClaim::Status::needsContext, QString());
        seats.counterQuestion = u"How many seats are on Acme's current contract?"_s;
        FactClaim best = claim(u"We have the best support in the market"_s, FactClaim::Status::unverifiable,
            u"An opinion, not a checkable fact."_s);
        // results shows five claims, each with a different status. webSources keeps two, one
        // resting on an attached document and one on a web page.
        Seam::setFactClaims(store,
            sample == FactCheckSample::results ? QList { revenue, market, margin, seats, best }
                                               : QList { revenue, market });
        FactCheckWebSearchOutcome search;
        search.ran = true;
        // Six sources with different gaps: the second has no title, the third no address, and the
        // fifth an empty title, which is not the same as none.
        search.sources = QList<FactCheckWebSearchOutcome::Source> {
            { u"https://research.example.com/reports/segment-outlook"_s, u"Segment outlook 2024–2026"_s },
            { u"https://news.example.org/markets/2025/growth"_s, std::nullopt },
            { std::nullopt, u"A page without an address"_s },
            { u"https://stats.example.net/industry"_s, u"Industry statistics"_s },
            { u"https://blog.example.com/why-the-market-is-booming"_s, QString() },
            { u"https://sixth.example.com/"_s, u"Beyond the fifth"_s },
        };
        Seam::setFactCheckSearch(store, search);
        break;
    }
    }
    QCoreApplication::processEvents();
}

void SampleCall::showCopilotBlock()
{
    AppState &store = m_parts->store;
    using Seam = appstate::StoreTestSeam;
    store.liveWatches().setCallGoal(u"Agree the renewal price and who signs off on the discount"_s);
    Seam::setGoalWasProposed(store, true);
    // Automatic mode is chosen first, since the kind applied on the next line is a detected one
    // and not the user's own choice.
    store.liveWatches().selectRecordingContext(RecordingContextSelection::Mode::automatic, std::nullopt);
    store.liveWatches().applyDetectedRecordingContext(RecordingContextKind::podcast, std::nullopt);
    Seam::setSocraticModeEnabled(store, true);
    Seam::setSelectedModelID(store, u"gpt-5.4-mini"_s);
    Seam::setPendingEngineChange(store, TranscriptionEngine::server);
    Seam::setCalendarSyncNote(store, u"Synced from “Renewal pricing” in your calendar · 3 attendees"_s);
    QCoreApplication::processEvents();
}

void SampleCall::showHeadsUps(HeadsUpsSample sample)
{
    AppState &store = m_parts->store;
    using Seam = appstate::StoreTestSeam;
    // Taken from the store's own clock and not the system's, so the coveredAt mark below is on the
    // same time as the store.
    const QDateTime now = store.storeClockRef().now();
    Seam::setStatus(store, appstate::RecordingStatus::recording);
    Seam::setBlindSpotsEnabled(store, true);
    Seam::setBlindSpotLoopRunning(store, true);
    store.liveWatches().setCallGoal(u"Agree the launch date and the pricing tier"_s);

    // Stays empty for samples other than everyKind and folded; setSuggestions at the end then
    // leaves a running loop with no cards.
    QList<Suggestion> cards;
    if (sample == HeadsUpsSample::everyKind) {
        cards = {
            { .title = u"Who signs off on the pilot budget?"_s,
                .detail = u"Dana said the budget is **approved**, but not *by whom*."_s,
                .kind = SuggestionKind::question,
                .evidence = u"The budget's fine, we've got that covered."_s },
            { .title = u"The rollout date depends on the security review"_s,
                .detail = u"No one owns the review yet."_s,
                .kind = SuggestionKind::risk },
            { .title = u"Last quarter's churn was not mentioned"_s, .kind = SuggestionKind::missingInfo },
            { .title = u"Offer the annual plan before the discount comes up"_s,
                .detail = u"They asked twice about the monthly price."_s,
                .kind = SuggestionKind::advice },
            { .title = u"They may be comparing us with another vendor"_s,
                .kind = SuggestionKind::hypothesis,
                .claim = u"A second vendor is in the running."_s,
                .cheapTest = u"Are you looking at other options for this?"_s,
                .costOfMissing = u"We price against nobody and lose on terms."_s },
        };
        // Chosen by position: card 1 is the risk about the rollout date, covered two minutes ago.
        // Reordering the list above moves this mark, and the ledger ids below, to other cards.
        cards[1].coveredAt = now.addSecs(-120);
        Seam::setSignalLedger(store, SignalSeenLedger { { cards[0].id, cards[4].id } });
        Seam::setRhetoricNote(store, u"You answered a question about price with three minutes on features."_s);
        Seam::setFacilitationNote(store, u"Priya has not spoken for ten minutes; ask for her view on the timeline."_s);
        // Switches the fact check on in the store's settings, to go with the two claims below,
        // which are given a text and nothing else.
        store.userDefaults().setBool(QString(Config::Keys::factCheck), true);
        Seam::setFactClaims(store,
            { FactClaim { .text = u"Churn was 2% last quarter."_s },
                FactClaim { .text = u"The security review takes a week."_s } });
    } else if (sample == HeadsUpsSample::folded) {
        const char16_t *titles[] = { u"Nobody has said who signs off the budget.",
            u"Ask what happens to the pilot if the vendor slips a quarter.", u"The pilot's scope is still open.",
            u"The launch date assumes the security review passes first time.",
            u"Pricing for the second year was not discussed.", u"Ask who else needs to approve the contract." };
        // The six cards start as questions. The lines below turn cards 1 and 3 into risks and card
        // 4 into missing information, so 0, 2 and 5 stay questions.
        for (const char16_t *title : titles)
            cards.append(Suggestion { .title = QString::fromUtf16(title), .kind = SuggestionKind::question });
        cards[1].kind = SuggestionKind::risk;
        cards[3].kind = SuggestionKind::risk;
        cards[4].kind = SuggestionKind::missingInfo;
        Seam::setSignalLedger(store, SignalSeenLedger { { cards[3].id, cards[5].id } });
        Seam::setBlindSpotFailureMessage(store, u"The last scan did not finish. It runs again on the next pass."_s);
    }
    // Handed over only now because the cards are edited after they are built; the store gets their
    // final kinds and the coveredAt mark.
    Seam::setSuggestions(store, cards);
    QCoreApplication::processEvents();
}

void SampleCall::showFocus()
{
    AppState &store = m_parts->store;
    using Seam = appstate::StoreTestSeam;
    const QDateTime now = store.storeClockRef().now();
    // startMinutes may be negative: -12 gives a meeting that began 12 minutes ago and, at 30
    // minutes long, ends in 18. That makes the pricing review the one in progress.
    const auto meeting = [&](const char16_t *id, const char16_t *title, int startMinutes) {
        return UpcomingMeeting { QString::fromUtf16(id), QString::fromUtf16(title), now.addSecs(startMinutes * 60),
            now.addSecs((startMinutes + 30) * 60), { u"anna@example.com"_s } };
    };
    Seam::setUpcomingMeetings(store,
        { meeting(u"evt-pricing", u"Pricing review", -12), meeting(u"evt-standup", u"Design standup", 25),
            meeting(u"evt-hiring", u"Hiring sync", 50), meeting(u"evt-vendor", u"Vendor check-in", 70) });
    // Both ids match meetings in the list above, which leaves the running review and the stand-up.
    Seam::setDismissedMeetingIDs(store, { u"evt-hiring"_s, u"evt-vendor"_s });
    MeetingBrief brief;
    brief.openFromLastTime = { { u"Send the revised annual quote to Anna"_s, true, u"notes"_s } };
    brief.points = { { u"Monthly plan goes up by two dollars; annual stays"_s, u"Pricing proposal"_s, u"Anna"_s },
        { u"Security review closes this week"_s, u"Launch tracker"_s, std::nullopt } };
    // The brief and the applied context are tied to the running meeting by its id, evt-pricing; an
    // id that is not in the list would leave them without a meeting.
    Seam::setMeetingBriefs(store, { { u"evt-pricing"_s, brief } });
    Seam::setAppliedMeetingContext(
        store, appstate::AppliedMeetingContext { u"evt-pricing"_s, u"Calendar · Pricing review"_s, {}, {}, {}, 0 });
    // The method ends without processing events, so the facades take these values on the next
    // turn.
    Seam::setLastError(store, u"Connect Google Calendar first."_s);
}

} // namespace velmora

#include "moc_SampleCall.cpp"
