/*
 * Exercises the store's smaller rules: account checks, the filtering of context files and saved
 * calls by owner, text normalization, logging, meeting notes and the hand-over of system audio to
 * a labelling engine. Tests that need a store sign accounts in and out through the fixture and
 * place files with the test seam, then read the filtered views. Tests of free functions need no
 * store and run as plain cases. Several cases change one value at a time on the same store, so the
 * order of the steps inside a test matters.
 */
#include "AppStateTestFixture.h"
#include "MCP/MCPConnectionFixture.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/StoreRules/AnswerRules.h"
#include "AppState/StoreRules/ContextRules.h"
#include "AppState/StoreRules/RecordingRules.h"
#include "AppState/StoreRules/TranscriptRules.h"

#include "Audio/AudioChunkBuffer.h"
#include "Config/ConfigTestEnvironment.h"
#include "Config/Log.h"
#include "Context/LiveHistoryContextService.h"
#include "Models/NotesRtf.h"
#include "Models/Persistence/SavedSession.h"
#include "Models/Transcription/TranscriptionEngine.h"
#include "Net/LLMError.h"
#include "Platform/Audio/AudioBuffer.h"
#include "Transcription/LocalDiarizedTranscription.h"

#include <QLoggingCategory>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Adds nothing to the store fixture; it gives these tests their own suite name. Each test gets a
// fresh store and a signed-out session.
class Utilities : public test::StoreFixture
{
};

// A missing origin and a missing account mark are both valid inputs here, and the visibility tests
// rely on being able to leave out either one.
ImportedContextFile file(const QString &name, std::optional<ImportedContextOrigin> origin,
    std::optional<QString> accountNamespace = std::nullopt)
{
    ImportedContextFile f;
    f.id = QUuid::createUuid();
    f.name = name;
    f.text = name + u" text"_s;
    f.origin = origin;
    f.accountOwnerNamespace = std::move(accountNamespace);
    return f;
}

// What sets an excerpt of a past call apart from a plain local file is the source session and its
// owner. The text is replaced by `length` copies of one character, so that tests can aim at an
// exact size limit. `owner` takes the prefixed form, such as "account:u-1".
ImportedContextFile pastCall(const QString &name, const QString &owner, qsizetype length = 10)
{
    ImportedContextFile f = file(name, ImportedContextOrigin::local);
    f.text = QString(length, u'x');
    f.sourceSessionID = QUuid::createUuid();
    f.sourceOwnerAccountID = owner;
    return f;
}

// Keeps the order of the list, so comparing names also checks the order of the files.
QStringList names(const QList<ImportedContextFile> &files)
{
    QStringList out;
    for (const ImportedContextFile &f : files)
        out << f.name;
    return out;
}

// Gives the form in which files store their owner. It uses value(), so an ID without a namespace
// throws instead of yielding a wrong expectation.
QString accountNamespace(const QString &accountID)
{
    return MCPTokenAccountScope::account(accountID).storageNamespace().value();
}

} // namespace

// --- Lease and configuration checks -------------------------------------------------------------

TEST_F(Utilities, aModelLeaseFollowsTheAccountAndItsLifecycleButNotItsToken)
{
    // Takes the account, the lifecycle revision and the token from a single snapshot, so that the
    // three parts of a lease describe the same moment.
    auto leaseNow = [] {
        const auto snapshot = Config::kestromSessionSnapshot();
        return appstate::AccountBoundModelLease { snapshot.session ? snapshot.session->accountScopeID() : std::nullopt,
            snapshot.lifecycleRevision,
            snapshot.session ? std::optional<QString>(snapshot.session->accessToken) : std::nullopt };
    };
    const auto signedOut = leaseNow();
    // Being signed out is a state a lease can be bound to as well: with no account and no token it
    // stays current until someone signs in.
    EXPECT_TRUE(state->accountScope().modelLeaseIsCurrent(signedOut));
    signIn(account(u"u-1"_s));
    EXPECT_FALSE(state->accountScope().modelLeaseIsCurrent(signedOut));

    const auto ofA = leaseNow();
    // The lease still carries the old token at-1. It stays current because a refresh moves neither
    // the account nor the lifecycle revision, so long work is not cut off by a routine refresh.
    refreshToken(u"at-2"_s);
    EXPECT_TRUE(state->accountScope().modelLeaseIsCurrent(ofA));
    signIn(account(u"u-2"_s));
    EXPECT_FALSE(state->accountScope().modelLeaseIsCurrent(ofA));

    signIn(account(u"u-1"_s));
    const auto again = leaseNow();
    signOut();
    // The same account is back, so comparing account IDs alone would accept the old lease. The
    // sign-out and the new sign-in have moved the lifecycle revision, and that is what ends it.
    signIn(account(u"u-1"_s));
    EXPECT_FALSE(state->accountScope().modelLeaseIsCurrent(again));
}

TEST_F(Utilities, theBackendAndClientChecksReadTheBuildValues)
{
    // A local copy handed to each check as an argument, so the edits below do not leak into the
    // store or into other tests.
    Config::Environment environment = test::defaultBuildEnvironment();
    EXPECT_TRUE(state->accountScope().ledgerConfigured(environment));
    EXPECT_TRUE(state->accountScope().kestromAvailable(environment));
    // A build without a backend ("off"; a blank value means the built-in one).
    environment.build.backendURL = u" off "_s;
    // The value is " off " with spaces around it, so it has to be trimmed before it is compared.
    EXPECT_FALSE(state->accountScope().ledgerConfigured(environment));
    EXPECT_FALSE(state->accountScope().kestromAvailable(environment));

    environment.build.googleSignInClientID = u"client.apps"_s;
    // The ID alone is not enough for Google; the client counts as present once the secret is there
    // too. The Microsoft check below is satisfied by an ID alone.
    EXPECT_FALSE(state->accountScope().hasGoogleSignInClient(environment));
    environment.build.googleSignInClientSecret = u"shh"_s;
    EXPECT_TRUE(state->accountScope().hasGoogleSignInClient(environment));

    // Nothing but white space counts as no ID, so a blank build value does not switch the client
    // on.
    environment.build.microsoftClientID = u" \n "_s;
    EXPECT_FALSE(state->accountScope().hasMicrosoftClient(environment));
    environment.build.microsoftClientID = u"11111111-2222"_s;
    EXPECT_TRUE(state->accountScope().hasMicrosoftClient(environment));
}

// --- Account-scoped views ------------------------------------------------------------------------

TEST_F(Utilities, theContextOwnerNamespaceComesFromTheManagerWhenOneIsAttached)
{
    EXPECT_EQ(state->accountScope().contextOwnerNamespace(), u"local"_s);
    signIn(account(u"u-1"_s));
    EXPECT_EQ(state->accountScope().contextOwnerNamespace(), accountNamespace(u"u-1"_s));

    MCPConnectionManager manager { MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }) };
    state->assistantSettings().setMCP(&manager);
    // u-1 is still signed in, yet there is no namespace: once a manager is attached, its answer is
    // used and the session is not a fallback.
    EXPECT_FALSE(state->accountScope().contextOwnerNamespace()); // not activated
    MCPConnectionFixture::setAccountContextActivated(manager, true);
    // Deliberately a different account from the signed-in u-1. If the session were still
    // consulted, the result would be u-1's namespace.
    MCPConnectionFixture::setTokenAccountScope(manager, MCPTokenAccountScope::account(u"u-7"_s));
    EXPECT_EQ(state->accountScope().contextOwnerNamespace(), accountNamespace(u"u-7"_s));
}

TEST_F(Utilities, contextFilesAreShownOnlyToTheAccountTheyBelongTo)
{
    const QString mine = accountNamespace(u"u-1"_s);
    // This file names its owner in the provenance and leaves the account mark empty, which is the
    // form accepted for its origin.
    ImportedContextFile mcpRead = file(u"mcp read"_s, ImportedContextOrigin::mcp);
    mcpRead.mcpProvenance = MCPContextProvenance {};
    mcpRead.mcpProvenance->providerID = u"notion"_s;
    mcpRead.mcpProvenance->ownerNamespace = mine;
    // The same file with the owner in both places. It stays hidden even from u-1, so a file whose
    // marks do not fit its origin is refused rather than matched on one of them.
    ImportedContextFile mcpWithAccount = mcpRead;
    mcpWithAccount.name = u"mcp with account"_s;
    mcpWithAccount.accountOwnerNamespace = mine;
    test::seam::setContextFiles(*state,
        QList<ImportedContextFile> {
            file(u"local"_s, ImportedContextOrigin::local),
            file(u"local marked"_s, ImportedContextOrigin::local, mine),
            file(u"workspace"_s, ImportedContextOrigin::googleWorkspace, mine),
            file(u"no origin"_s, std::nullopt),
            mcpRead,
            mcpWithAccount,
        });

    // Signed out: the marked local file stays hidden too.
    EXPECT_EQ(names(state->accountScope().safeContextFiles()), QStringList { u"local"_s });

    // Signing in reveals the two files owned by u-1 through their proper marks. The marked local
    // file and the file without an origin remain hidden, although the first carries u-1's own
    // namespace.
    signIn(account(u"u-1"_s));
    EXPECT_EQ(
        names(state->accountScope().safeContextFiles()), (QStringList { u"local"_s, u"workspace"_s, u"mcp read"_s }));

    // A manager that has no account context yet: no namespace, only plain local files.
    MCPConnectionManager manager { MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }) };
    state->assistantSettings().setMCP(&manager);
    EXPECT_EQ(names(state->accountScope().safeContextFiles()), QStringList { u"local"_s });
}

TEST_F(Utilities, pastCallExcerptsStayOnlyForTheAccountThatOwnsThemAndTheOpenCallIfAny)
{
    signIn(account(u"u-1"_s));
    test::seam::setContextFiles(*state,
        QList<ImportedContextFile> {
            pastCall(u"own"_s, u"account:u-1"_s),
            pastCall(u"other account"_s, u"account:u-2"_s),
        });
    // No call open: the current account's own excerpts, whoever owned the last call.
    test::seam::setCurrentSessionOwnerAccountID(*state, u"account:u-2"_s);
    EXPECT_EQ(names(state->accountScope().safeContextFiles()), QStringList { u"own"_s });

    // A paused recording counts as an open call, so from here on the owner of the current session
    // matters as well as the signed-in account.
    test::seam::setStatus(*state, appstate::RecordingStatus(appstate::RecordingStatus::paused));
    test::seam::setCurrentSessionOwnerAccountID(*state, u"account:u-1"_s);
    EXPECT_EQ(names(state->accountScope().safeContextFiles()), QStringList { u"own"_s });

    // The open call belongs to another account: no past-call excerpt at all.
    test::seam::setCurrentSessionOwnerAccountID(*state, u"account:u-2"_s);
    EXPECT_TRUE(state->accountScope().safeContextFiles().isEmpty());
    // An open call with no known owner is treated like a foreign one: even u-1's own excerpt is
    // withheld.
    test::seam::setCurrentSessionOwnerAccountID(*state, std::nullopt);
    EXPECT_TRUE(state->accountScope().safeContextFiles().isEmpty());
    // Closes the call again, so that the store is not torn down while a recording is paused.
    test::seam::setStatus(*state, appstate::RecordingStatus(appstate::RecordingStatus::idle));
}

TEST_F(Utilities, theHistoryOwnerIsTheAccountElseUnresolvedElseTheDevice)
{
    EXPECT_EQ(state->accountScope().historyOwnerID(), u"local-device"_s);
    signIn(account(u"u-1"_s));
    EXPECT_EQ(state->accountScope().historyOwnerID(), u"account:u-1"_s);
    // A session that exists but cannot be tied to an account: no user ID, and an address that is
    // blank once trimmed. It must not fall back to "local-device", or its history would mix with
    // that of the signed-out device.
    KestromSession anonymous = account(u"x"_s);
    anonymous.userID.reset();
    anonymous.email = u"  "_s;
    signIn(anonymous);
    EXPECT_EQ(state->accountScope().historyOwnerID(), u"unresolved-account-scope"_s);
}

TEST_F(Utilities, allContextFilesBoundsPastCallsThenAddsTheVisibleFolderFiles)
{
    signIn(account(u"u-1"_s));
    test::seam::setCurrentSessionOwnerAccountID(*state, u"account:u-1"_s);
    // At most three past calls pass. p1 takes 10 characters, the 24,000 of "too long" would bring
    // the sum to 24,010 and is skipped without using up a place, and p2 and p3 fill the remaining
    // two. p4 would still fit by size but comes fourth. "notes" is not a past call, so it takes no
    // place and keeps its position.
    test::seam::setContextFiles(*state,
        QList<ImportedContextFile> {
            pastCall(u"p1"_s, u"account:u-1"_s),
            file(u"notes"_s, ImportedContextOrigin::local),
            pastCall(u"too long"_s, u"account:u-1"_s, 24'000),
            pastCall(u"p2"_s, u"account:u-1"_s),
            pastCall(u"p3"_s, u"account:u-1"_s),
            pastCall(u"p4"_s, u"account:u-1"_s),
        });
    // One file can be shown and one carries a foreign mark, so the folder stays visible with a
    // shortened list.
    ContextFolder folder { .path = u"/docs"_s,
        .files = { file(u"readme"_s, ImportedContextOrigin::local),
            file(u"foreign"_s, ImportedContextOrigin::local, u"x"_s) } };
    // Its single file belongs to someone else. With nothing left to show, the folder itself has to
    // vanish, since an empty entry would still reveal its path.
    ContextFolder hidden { .path = u"/hidden"_s,
        .files = { file(u"foreign only"_s, ImportedContextOrigin::googleWorkspace, u"x"_s) } };
    test::seam::setContextFolders(*state, QList<ContextFolder> { folder, hidden });

    // Directly imported files come first and folder files after them, both already filtered by
    // owner.
    EXPECT_EQ(names(state->accountScope().allContextFiles()),
        (QStringList { u"p1"_s, u"notes"_s, u"p2"_s, u"p3"_s, u"readme"_s }));
    const QList<ContextFolder> visible = state->accountScope().visibleContextFolders();
    ASSERT_EQ(visible.size(), 1);
    EXPECT_EQ(names(visible.first().files), QStringList { u"readme"_s });
}

TEST_F(Utilities, savedCallsShowOnlyTheContextFilesOfTheCurrentAccount)
{
    // The three calls cover a list that is shortened, a list that is emptied and a call that has
    // no list.
    SavedSession withFiles;
    withFiles.contextFiles = QList<ImportedContextFile> { file(u"local"_s, ImportedContextOrigin::local),
        file(u"theirs"_s, ImportedContextOrigin::googleWorkspace, accountNamespace(u"u-2"_s)) };
    SavedSession onlyForeign;
    onlyForeign.contextFiles = QList<ImportedContextFile> { file(
        u"theirs"_s, ImportedContextOrigin::googleWorkspace, accountNamespace(u"u-2"_s)) };
    const SavedSession withoutList;

    signIn(account(u"u-1"_s));
    const QList<SavedSession> visible
        = state->accountScope().visibleSavedSessions({ withFiles, onlyForeign, withoutList });
    // No call is dropped for its files; filtering touches the file lists alone.
    ASSERT_EQ(visible.size(), 3);
    EXPECT_EQ(names(*visible.at(0).contextFiles), QStringList { u"local"_s });
    // An emptied list stays present and an absent one stays absent, so "had files, none for you"
    // can still be told from "never had a list".
    ASSERT_TRUE(visible.at(1).contextFiles);
    EXPECT_TRUE(visible.at(1).contextFiles->isEmpty());
    EXPECT_FALSE(visible.at(2).contextFiles);
}

TEST(LiveHistoryContext, pastCallFilesThatDoNotFitAreSkippedAndLaterOnesStillConsidered)
{
    const QList<ImportedContextFile> files {
        pastCall(u"big"_s, u"o"_s, 20'000),
        pastCall(u"bigger"_s, u"o"_s, 4'001),
        pastCall(u"small"_s, u"o"_s, 4'000),
    };
    // "big" uses 20,000. "bigger" would make 24,001 and is skipped, while "small" makes exactly
    // 24,000 and is kept, so the limit itself still fits. Stopping at the first file that does not
    // fit would lose "small".
    EXPECT_EQ(names(LiveHistoryContextService::boundedForPrompt(files)), (QStringList { u"big"_s, u"small"_s }));
    // The ID is trimmed before it gets its prefix; without that, the same account could end up
    // with two owner IDs.
    EXPECT_EQ(LiveHistoryContextService::activeOwnerID(u"  u-1 \n"_s, true), u"account:u-1"_s);
    EXPECT_EQ(LiveHistoryContextService::activeOwnerID(u" "_s, false), u"local-device"_s);
}

// --- Texts, keys and pruning ----------------------------------------------------------------------

TEST(StoreUtilities, suggestionTitleKeysIgnoreCaseAndWhiteSpaceRuns)
{
    // The ends are trimmed, and the three spaces and the tab inside each become one space, so
    // titles that differ merely in layout or case share a key.
    EXPECT_EQ(appstate::suggestionTitleKey(u"  Budget   Owner\tMissing \n"_s), u"budget owner missing"_s);
}

TEST(StoreUtilities, theDiarizationHelpNamesTheDestinationAndAPendingMerge)
{
    // The destination appears in the last sentence, so the user is told where the audio goes.
    EXPECT_EQ(appstate::diarizationHelp(u"AssemblyAI"_s, false),
        u"Adds speaker labels to the retained remote-audio transcript; it does not replace or rewrite recognized "
        "words. Sends retained remote audio to AssemblyAI."_s);
    // With a merge pending, the notice is put in front of the usual text, which otherwise follows
    // unchanged.
    EXPECT_TRUE(appstate::diarizationHelp(u"Brindove"_s, true)
                    .startsWith(u"Fireflies is already merging its own transcript at no extra cost. Adds speaker"_s));
}

TEST(StoreUtilities, glossaryTermsDifferingInCaseAccentsAndSpacingNormalizeAlike)
{
    // Between them the four spellings vary case, accents, outer blanks, tabs and repeated spaces,
    // and all must give one key.
    const QString forms[] = { u"Crème Brûlée"_s, u"CREME BRULEE"_s, u"  creme\t\tbrûlée \n"_s, u"crème    brulée"_s };
    for (const QString &form : forms)
        EXPECT_EQ(appstate::normalizedGlossaryTerm(form), u"creme brulee"_s) << qPrintable(form);

    const QList<ConnectedGlossarySuggestion> pending { { .term = u"Crème Brûlée"_s }, { .term = u"Kubernetes"_s } };
    // The terms to remove are passed in already normalized, while the pending suggestions still
    // have their original spelling, so the function has to normalize each suggestion before
    // comparing.
    const QList<ConnectedGlossarySuggestion> left
        = appstate::suggestionsWithoutTerms(pending, { appstate::normalizedGlossaryTerm(u"creme   BRULEE"_s) });
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().term, u"Kubernetes"_s);
}

TEST(StoreUtilities, pruningKeepsTheOrderOfWhatStays)
{
    const QList<ImportedContextFile> files { file(u"a"_s, ImportedContextOrigin::local),
        file(appstate::calendarContextFileName(u"Standup"_s), ImportedContextOrigin::local),
        file(u"b"_s, ImportedContextOrigin::local) };
    // The literal pins the format of the name that calendarContextFileName() builds from
    // "Standup", so a changed format fails here.
    EXPECT_EQ(
        names(appstate::contextFilesWithoutName(files, u"Calendar · Standup"_s)), (QStringList { u"a"_s, u"b"_s }));

    LedgerDecision first;
    first.title = u"Ship Friday"_s;
    LedgerDecision second;
    second.title = u"Hire"_s;
    LedgerDecision third;
    third.title = u"Keep budget"_s;
    // "ship friday" removes "Ship Friday": titles are compared without regard to case, and the two
    // decisions left keep their relative order.
    const QList<LedgerDecision> kept = appstate::decisionsWithoutTitles({ first, second, third }, { u"ship friday"_s });
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept.at(0).title, u"Hire"_s);
    EXPECT_EQ(kept.at(1).title, u"Keep budget"_s);
}

TEST(StoreUtilities, onlyAModelHTTPErrorGivesADiagnosticStatus)
{
    EXPECT_EQ(appstate::diagnosticHTTPStatus(
                  std::make_exception_ptr(LLMError::http(LLMProvider::anthropic, 429, "slow down"))),
        429);
    // A timeout, a cancellation and an unrelated exception carry no HTTP status, so they must
    // yield nothing instead of a made-up code.
    EXPECT_FALSE(appstate::diagnosticHTTPStatus(std::make_exception_ptr(TimeoutError())));
    EXPECT_FALSE(appstate::diagnosticHTTPStatus(std::make_exception_ptr(CancellationError())));
    EXPECT_FALSE(appstate::diagnosticHTTPStatus(std::make_exception_ptr(std::runtime_error("x"))));
    // Null needs a check of its own, because rethrowing a null exception pointer is undefined
    // behaviour.
    EXPECT_FALSE(appstate::diagnosticHTTPStatus(nullptr));
}

namespace {
// Qt's message handler is a plain function pointer and cannot capture anything, so the list
// reaches it through this variable. Null means that nothing is collected.
QStringList *capturedLines = nullptr;
void captureMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // Keeps lines of the transcription category alone, so that unrelated messages logged during
    // the test do not disturb the exact comparison.
    if (capturedLines && QByteArray(context.category) == "ai.kestrom.velmora.transcription")
        capturedLines->append(message);
}
} // namespace

TEST_F(Utilities, aRefusedEngineSwitchIsLoggedAtErrorLevelUnlessThatLevelIsOff)
{
    QStringList lines;
    // Set before the handler is installed, so that the first message already has a list to go to.
    capturedLines = &lines;
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    state->engineSelection().logEngineSwitchRefused(TranscriptionEngine::deepgram, u"paused"_s);
    // Turns off the level for this one category, so the second refusal, with its own engine and
    // reason, must leave no line.
    QLoggingCategory::setFilterRules(u"ai.kestrom.velmora.transcription.critical=false"_s);
    state->engineSelection().logEngineSwitchRefused(TranscriptionEngine::local, u"starting"_s);
    // Filter rules and the message handler are process-wide, so both are put back before the
    // checks; otherwise later tests would run with them.
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    // `lines` is a local variable, so the pointer must not outlive this test.
    capturedLines = nullptr;
    EXPECT_EQ(lines, QStringList { u"event=engine_switch_refused to=deepgram reason=paused"_s })
        << qPrintable(lines.join(u'|'));
}

// --- Meeting notes ---------------------------------------------------------------------------------

TEST(MeetingNotesText, rtfIsReadAsPlainTextWithItsEscapesAndWithoutItsTables)
{
    const QByteArray rtf
        = R"({\rtf1\ansi\ansicpg1252{\fonttbl\f0\fswiss Helvetica;}{\colortbl;\red0\green0\blue0;})"
          R"({\*\expandedcolortbl;;}\f0\fs24 Agenda\par Caf\'e9 \u8212? budget\line next\tab step \{x\}})";
    EXPECT_EQ(NotesRtf::plainText(rtf), u"Agenda\nCafé — budget\nnext\tstep {x}"_s);
    EXPECT_FALSE(NotesRtf::plainText(std::nullopt));
    EXPECT_FALSE(NotesRtf::plainText(QByteArray()));
    // Without an RTF header the bytes are refused, not passed through as plain text.
    EXPECT_FALSE(NotesRtf::plainText(QByteArray("plain words")));
    // Notes cut short read as far as they go.
    EXPECT_EQ(NotesRtf::plainText(QByteArray(R"({\rtf1 unclosed)")), u"unclosed"_s);
}

TEST_F(Utilities, meetingNotesGoWithAsksOnlyWhenSwitchedOnAndNotBlank)
{
    state->callContext().setSendMeetingNotesWithAsks(true);
    // The empty paragraphs and spaces around the text are trimmed away before it goes into a
    // prompt.
    state->callContext().updateMeetingNotes(QByteArray(R"({\rtf1\ansi  \par  Ship it \par})"));
    EXPECT_EQ(state->callContext().meetingNotesForPrompt(), u"Ship it"_s);
    // The data is not empty, but once read it holds just white space, so it counts as blank even
    // with the switch on.
    state->callContext().updateMeetingNotes(QByteArray(R"({\rtf1\ansi \par \tab  })"));
    EXPECT_FALSE(state->callContext().meetingNotesForPrompt());
    // The text is usable again here, so the switch alone explains the missing result that follows.
    state->callContext().updateMeetingNotes(QByteArray(R"({\rtf1 Ship it})"));
    state->callContext().setSendMeetingNotesWithAsks(false);
    EXPECT_FALSE(state->callContext().meetingNotesForPrompt());
    // The switch is also written to the settings, not merely kept in the store.
    EXPECT_EQ(UserDefaults::standard().boolean(u"notes.sendWithAsks"_s), false);
}

TEST_F(Utilities, updatingTheMeetingNotesWithTheSameDataPublishesNothing)
{
    int changes = 0;
    // The notifier must stay in a variable: destroying it unregisters the callback, and the count
    // would then stay 0 whatever was published.
    const QPropertyNotifier notifier = state->callContext().meetingNotesRTF().addNotifier([&] { ++changes; });
    // The notes start out unset, so clearing them again is no change.
    state->callContext().updateMeetingNotes(std::nullopt);
    EXPECT_EQ(changes, 0);
    state->callContext().updateMeetingNotes(QByteArray("{\\rtf1 a}"));
    // Equal bytes in a new array: the comparison goes by content, so the count stays at 1.
    state->callContext().updateMeetingNotes(QByteArray("{\\rtf1 a}"));
    EXPECT_EQ(changes, 1);
}

// --- On-device speaker labelling ---------------------------------------------------------------

namespace {

// An engine without speaker labelling, used to show that attaching one detaches the sample
// handler.
class PlainEngine : public TranscriptionService
{
public:
    // The override hides the base class's other overloads of this name, and the using declaration
    // below brings them back.
    QCoro::Task<QString> transcribe(TaskContext, QByteArray) override { co_return QString(); }
    using TranscriptionService::transcribe;
};

// Records how many samples arrive and the position of the first delivery, and ignores the sample
// values.
class LabellingEngine final : public LocalDiarizedTranscription
{
public:
    QCoro::Task<QString> transcribe(TaskContext, QByteArray) override { co_return QString(); }
    using TranscriptionService::transcribe;
    void appendSystemSamples(std::span<const qint16> samples, qint64 startSample) override
    {
        // Later deliveries must not overwrite the position, so it is stored just while no samples
        // have been counted.
        if (received == 0)
            firstIndex = startSample;
        received += qint64(samples.size());
    }
    qint64 received = 0;
    std::optional<qint64> firstIndex;
};

// The chunk callback does nothing, because these tests look at the samples passed to the engine
// and not at finished chunks.
std::unique_ptr<AudioChunkBuffer> systemBuffer()
{
    return std::make_unique<AudioChunkBuffer>(
        6.0, u"system"_s, 1.5, 0.0, nullptr, [](const QByteArray &, const AudioChunkBuffer::ChunkTiming &) {});
}

// 100 ms of 16 kHz mono samples, as a capture track delivers them.
void deliver(AudioChunkBuffer &buffer)
{
    // At 16,000 samples a second, 1600 samples are a tenth of a second, so two deliveries add up
    // to 3200.
    const std::vector<qint16> samples(1600, 1000);
    buffer.append(AudioBuffer::interleaved(
        { 16000, 1, AudioFormat::SampleType::int16, true }, samples.data(), qsizetype(samples.size())));
}

} // namespace

TEST(LocalSpeakerAudio, aLabellingEngineReceivesSystemSamplesUntilTheRouteMovesOn)
{
    auto buffer = systemBuffer();
    auto labelling = std::make_shared<LabellingEngine>();
    // Attached before any audio arrives, so the first delivery must start at sample 0.
    appstate::attachLocalSpeakerAudio(buffer.get(), labelling);
    deliver(*buffer);
    deliver(*buffer);
    EXPECT_EQ(labelling->received, 3200);
    EXPECT_EQ(labelling->firstIndex, 0);

    // Switching live to another route clears the handler.
    appstate::attachLocalSpeakerAudio(buffer.get(), std::make_shared<PlainEngine>());
    // A third delivery would bring the count to 4800 if the old handler were still attached; it
    // has to stay at 3200.
    deliver(*buffer);
    EXPECT_EQ(labelling->received, 3200);

    // No buffer: nothing to change.
    appstate::attachLocalSpeakerAudio(nullptr, labelling);
}

TEST(LocalSpeakerAudio, theHandlerHoldsTheEngineOnlyWeakly)
{
    auto buffer = systemBuffer();
    auto labelling = std::make_shared<LabellingEngine>();
    const std::weak_ptr<LabellingEngine> weak = labelling;
    appstate::attachLocalSpeakerAudio(buffer.get(), labelling);
    // Drops the test's own reference, the last one unless the handler holds another. The check
    // that follows fails if the handler keeps the engine alive, which would let a replaced engine
    // live as long as the buffer.
    labelling.reset();
    EXPECT_TRUE(weak.expired());
    deliver(*buffer); // the engine is gone: nothing is called
}

} // namespace VELMORA_UNITY_ID
