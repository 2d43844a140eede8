/*
 * Checks how the store turns the live answer and the archived exchanges into a document, and how
 * an export run delivers it as a Google doc, a Notion page or a Word file. Tests plant answers,
 * history or transcripts through the seam functions, call answerExport() or conversation(), and
 * read the outcome back from the store's published values. Leases and the save location travel as
 * optionals, and a run that lacks the one it needs ends without delivering. The fixture's manual
 * clock is both the store's time source and its sleeper, so a sleeping export stays suspended
 * until a test advances the clock or cancels the task. Two tests cover the context that goes with
 * a prompt: how attachments are counted and when a transcript may exceed its budget.
 */
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/Conversation/Conversation.h"
#include "AppStateTestFixture.h"
#include "Config/Config.h"
#include "MCP/MCPConnectionFixture.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Text/UnicodeText.h"
#include "support/RunAsync.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

AIExchange exchange(const QString &prompt, const QString &answer, std::optional<QString> promptID = std::nullopt,
    AIExchangeStatus status = AIExchangeStatus::succeeded)
{
    AIExchange e;
    e.prompt = prompt;
    e.answer = answer;
    e.promptID = std::move(promptID);
    e.status = status;
    return e;
}

class DocumentExport : public StoreFixture
{
protected:
    // The store is rebuilt because it takes its clock and sleeper from the dependencies. With one
    // ManualClock in both places, exportedAt can be compared exactly with clock.now(), and
    // clock.advance() ends a sleep.
    DocumentExport()
    {
        AppStateDependencies dependencies;
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        rebuildStore(std::move(dependencies));
    }
    // The store holds a pointer to clock, a member of this derived class that is destroyed before
    // the base class members. Resetting the store here, while clock still exists, keeps that
    // pointer valid for as long as the store lives.
    ~DocumentExport() override { state.reset(); }

    void exportTo(appstate::DocumentExport target, std::optional<MCPConnectionLease> notion = std::nullopt,
        std::optional<appstate::GoogleWorkspaceActionLease> google = std::nullopt,
        std::optional<appstate::WordFileSave> wordFile = std::nullopt)
    {
        runAsync(state->answerExport().runDocumentExport(state->lifetime(), target, notion, google, wordFile));
    }
    // The Word file of the answer, saved where the user chose.
    void saveWordFileAt(const QString &location)
    {
        // The file is built while the arguments are evaluated, before runDocumentExport starts. An
        // exception from prepareWordFile therefore reaches the caller directly and does not pass
        // through the export's own error handling.
        exportTo(appstate::DocumentExport::wordFile, std::nullopt, std::nullopt,
            appstate::WordFileSave { state->answerExport().prepareWordFile(), location });
    }
    void liveAnswer(const QString &answer, const QString &prompt = u"What did we decide?"_s)
    {
        seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::text, answer);
        seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::prompt, prompt);
    }

    ManualClock clock;
    QTemporaryDir folder;
};

// --- Preparing the document ---------------------------------------------------------------------

TEST_F(DocumentExport, anErrorAsTheLiveAnswerExportsTheLastArchivedAnswerWithoutRepeatingIt)
{
    // The failed exchange sits between two good ones. The export must take "Two." as the answer
    // and leave only "One." as an earlier exchange, so neither the failed entry nor the exported
    // answer itself may appear in that list.
    seam::setAIHistory(*state,
        QList<AIExchange> { exchange(u"First?"_s, u"One."_s),
            exchange(u"Failed?"_s, u"Broken."_s, std::nullopt, AIExchangeStatus::failed),
            exchange(u"Second?"_s, u"Two."_s) });
    liveAnswer(u"Error: the backend is busy"_s);
    const AssistantAnswerDocument document = state->answerExport().prepareCurrentAnswerExport(clock.now());
    EXPECT_EQ(document.answer, u"Two."_s);
    EXPECT_EQ(document.prompt, u"Second?"_s);
    ASSERT_EQ(document.earlierExchanges.size(), 1);
    EXPECT_EQ(document.earlierExchanges.first().answer, u"One."_s);
    EXPECT_EQ(document.exportedAt, clock.now());

    // The error text is still the live answer, so with an empty history neither source has
    // anything to export and the call must throw noAnswer.
    seam::setAIHistory(*state, QList<AIExchange> {});
    try {
        state->answerExport().prepareCurrentAnswerExport(clock.now());
        FAIL() << "nothing to export";
    } catch (const appstate::AssistantAnswerExportError &error) {
        EXPECT_EQ(error.code(), appstate::AssistantAnswerExportError::Code::noAnswer);
    }
}

TEST_F(DocumentExport, theFirstExportFixesTheTitleAndQuickPromptsExportUnderTheirTitle)
{
    // The surrounding spaces are deliberate: the expected title has "Weekly sync" without them.
    state->callContext().setMeetingTitle(u"  Weekly sync  "_s);
    const QuickPrompt summary = QuickPrompts::all().first();
    liveAnswer(u"Summary text."_s, u"A long built-in instruction"_s);
    seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::promptID, std::optional<QString>(summary.id));
    // An echo of only spaces counts as no echo, so the document falls back to the title of the
    // quick prompt found by promptID, not to the long instruction text.
    seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::echo, std::optional<QString>(u"  "_s));
    const AssistantAnswerDocument first = state->answerExport().prepareCurrentAnswerExport(clock.now());
    EXPECT_EQ(first.title, u"Assistant chat \u00B7 Weekly sync"_s);
    EXPECT_EQ(first.prompt, text::trimmed(summary.title)) << "no echo: the quick prompt's title";
    // The first export writes its title into the live answer. Later exports of the same answer
    // reuse it, which is why renaming the meeting below has no effect.
    EXPECT_EQ(state->liveAnswer().answer().value().exportTitle, first.title);

    state->callContext().setMeetingTitle(u"Renamed"_s);
    seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::promptID, std::optional<QString>(u"freeform"_s));
    EXPECT_EQ(state->answerExport().prepareCurrentAnswerExport(clock.now()).title, first.title) << "the title is kept";
    EXPECT_EQ(state->answerExport().prepareCurrentAnswerExport(clock.now()).prompt, u"A long built-in instruction"_s)
        << "a typed question exports under itself";
}

TEST_F(DocumentExport, attachedContextCountsFileTextsAndUntrimmedNotes)
{
    // Notes are counted as they stand, so three spaces give 3 and not 0.
    seam::setContextNotes(*state, u"   "_s);
    EXPECT_EQ(state->conversation().attachedContextCharacters(), 3);
    ImportedContextFile file;
    file.name = u"brief.txt"_s;
    file.origin = ImportedContextOrigin::local;
    file.text = u"caf\u00E9 \U0001F680"_s; // six characters
    seam::setContextFiles(*state, { file });
    // The file adds 6 because code points are counted: the rocket is one character here, although
    // it takes two UTF-16 units and QString::size() would give 7.
    EXPECT_EQ(state->conversation().attachedContextCharacters(), 3 + 6);
}

TEST_F(DocumentExport, aGrantedFullContextSendsTheWholeTranscriptPastTheBudget)
{
    QList<TranscriptEntry> entries;
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    // The line texts alone come to 12,290 characters (400 times 28, plus 1,090 digits), just above
    // the 12,000 budget used below. Shortening the text or the loop could make the transcript fit
    // and the test pointless.
    for (int i = 0; i < 400; ++i)
        entries.append(TranscriptEntry(
            QUuid::createUuid(), TranscriptSource::system, u"line %1 about the rollout plan"_s.arg(i), at.addSecs(i)));
    seam::setTranscript(*state, entries);
    seam::setCallDigest(*state, u"Budget agreed."_s);
    const QString whole = state->conversation().transcriptText();
    ASSERT_GT(whole.size(), 12'000);

    seam::setFullContextRequested(*state, true);
    ASSERT_TRUE(Config::setSelectedModelID(u"auto"_s, UserDefaults::standard()));
    EXPECT_TRUE(state->conversation().promptTranscript(12'000).startsWith(u"Call so far"_s))
        << "no known window: the budget holds";
    // The full transcript needs both conditions: the request flag and a model whose context window
    // is known. The "auto" case above has only the flag, and the last case below has only the
    // model; both fall back to the shortened form that opens with "Call so far".
    ASSERT_TRUE(Config::setSelectedModelID(u"claude-haiku-4-5"_s, UserDefaults::standard()));
    EXPECT_EQ(state->conversation().promptTranscript(12'000), whole);
    seam::setFullContextRequested(*state, false);
    EXPECT_TRUE(state->conversation().promptTranscript(12'000).startsWith(u"Call so far"_s));
}

// --- Running exports ----------------------------------------------------------------------------

TEST_F(DocumentExport, onlyTheWordFileIsOfferedWithoutGoogleDocsOrANotesConnector)
{
    EXPECT_EQ(state->answerExport().availableDocumentExports(),
        QList<appstate::DocumentExport> { appstate::DocumentExport::wordFile });
    MCPConnectionManager manager { MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }) };
    state->assistantSettings().setMCP(&manager);
    // These route hooks stand in for the account checks, so the test needs no signed-in Google or
    // Notion account. The list comparison also fixes the order in which the targets are offered.
    seam::documentExportRoutes(*state).googleHasDocsScope = [] { return true; };
    seam::documentExportRoutes(*state).canExportToNotion = [] { return true; };
    EXPECT_EQ(state->answerExport().availableDocumentExports(),
        (QList<appstate::DocumentExport> { appstate::DocumentExport::googleDoc, appstate::DocumentExport::notionPage,
            appstate::DocumentExport::wordFile }));
    // manager is a local variable, while the store lives on until the fixture is destroyed. The
    // pointer has to be taken back before the test body returns.
    state->assistantSettings().setMCP(nullptr);
}

TEST_F(DocumentExport, oneExportRunsAtATimeAndAMissingLeaseEndsIt)
{
    bool googleDone = false;
    seam::documentExportRoutes(*state).toGoogleDocs
        = [&](TaskContext context, appstate::GoogleWorkspaceActionLease) -> QCoro::Task<void> {
        // Sleeping on the manual clock holds the export open, so the test can act while it is
        // running and finish it with clock.advance(1s).
        co_await clock.sleep(context, 1s);
        googleDone = true;
    };
    const auto lease = state->googleWorkspace().captureActionLease(false);
    ASSERT_TRUE(lease);
    liveAnswer(u"Answer."_s);
    TaskScope scope;
    const auto google = scope.spawn([&](TaskContext context) -> QCoro::Task<void> {
        co_await state->answerExport().runDocumentExport(
            context, appstate::DocumentExport::googleDoc, std::nullopt, lease);
    });
    // Waiting for the sleeper proves that the first export is under way. Without this the second
    // request could arrive first and take the running slot itself.
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1; }));
    EXPECT_EQ(state->answerExport().runningDocumentExport().value(), appstate::DocumentExport::googleDoc);
    saveWordFileAt(folder.filePath(u"Dropped.docx"_s));
    EXPECT_FALSE(QFile::exists(folder.filePath(u"Dropped.docx"_s))) << "the second request is dropped";
    EXPECT_EQ(state->answerExport().runningDocumentExport().value(), appstate::DocumentExport::googleDoc);
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return google.isFinished(); }));
    EXPECT_TRUE(googleDone);
    EXPECT_EQ(state->answerExport().runningDocumentExport().value(), std::nullopt);

    // This run can reach its sleep only if the finished export has released the slot. It is then
    // cancelled without advancing the clock, so the slot must also be released on cancellation.
    auto cancelled = scope.spawn([&](TaskContext context) -> QCoro::Task<void> {
        co_await state->answerExport().runDocumentExport(
            context, appstate::DocumentExport::googleDoc, std::nullopt, lease);
    });
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1; }));
    cancelled.cancel();
    ASSERT_TRUE(waitUntil([&] { return cancelled.isFinished(); }));
    EXPECT_EQ(state->answerExport().runningDocumentExport().value(), std::nullopt)
        << "a cancelled export does not block the next";

    // The silent Google case has to come first, because the Notion case leaves a message in
    // lastError.
    exportTo(appstate::DocumentExport::googleDoc);
    EXPECT_EQ(state->contextState().lastError.value(), std::nullopt) << "no Google lease: nothing, quietly";
    exportTo(appstate::DocumentExport::notionPage);
    EXPECT_EQ(state->contextState().lastError.value(),
        u"The Notion account changed after this action was reviewed. Open the action again to confirm its "
        u"destination."_s);
    EXPECT_EQ(state->answerExport().runningDocumentExport().value(), std::nullopt);
}

TEST_F(DocumentExport, aWordFileIsBuiltFirstThenWrittenWhereTheUserChose)
{
    liveAnswer(u"Ship in March."_s);
    seam::setAnswerStreaming(*state, true);
    try {
        state->answerExport().prepareWordFile();
        ADD_FAILURE() << "no Word file of a streaming answer";
    } catch (const Error &error) {
        EXPECT_EQ(error.userMessage(), u"Wait for the assistant to finish before exporting."_s);
    }
    seam::setAnswerStreaming(*state, false);

    // The proposed name: the title and the day, with one ".docx".
    seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::exportTitle, std::optional<QString>(u"Plan"_s));
    const appstate::AnswerWordFile file = state->answerExport().prepareWordFile();
    EXPECT_EQ(file.proposedName, u"Plan — "_s + clock.now().date().toString(Qt::ISODate) + u".docx"_s);
    // A .docx file is a ZIP archive, and these four bytes open its first entry.
    EXPECT_TRUE(file.bytes.startsWith("PK\x03\x04"));
    EXPECT_FALSE(file.proposedName.endsWith(u".docx.docx"_s));

    // Without a chosen location (the panel was cancelled) nothing is written and nothing said.
    exportTo(appstate::DocumentExport::wordFile);
    EXPECT_EQ(state->contextState().lastError.value(), std::nullopt);
    EXPECT_EQ(state->answerActions().result().value(), std::nullopt);
    EXPECT_EQ(state->answerExport().runningDocumentExport().value(), std::nullopt);

    saveWordFileAt(folder.filePath(u"Plan.docx"_s));
    EXPECT_EQ(state->answerActions().result().value(), u"Saved Plan.docx."_s);
    QFile written(folder.filePath(u"Plan.docx"_s));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().startsWith("PK\x03\x04"));

    // The parent folder does not exist, so the write fails after the file was built. The earlier
    // Plan.docx must remain the only file in the folder, and the running slot must be free again.
    saveWordFileAt(folder.filePath(u"missing/Plan.docx"_s));
    ASSERT_TRUE(state->contextState().lastError.value());
    EXPECT_TRUE(state->contextState().lastError.value()->startsWith(u"Word export failed: "_s));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList { u"Plan.docx"_s }) << "nothing half-written";
    EXPECT_EQ(state->answerExport().runningDocumentExport().value(), std::nullopt);
}

} // namespace

} // namespace VELMORA_UNITY_ID
