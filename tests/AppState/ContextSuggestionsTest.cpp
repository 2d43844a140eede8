// Context suggestions for the next meeting and the workspace documents brought in by link or
// through the backend's file picker, over loopback peers playing Google's and Microsoft's APIs,
// the backend's picker hand-off and the browser.
#include "AppState/ContextSuggestions/ContextSuggestions.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/CallDetection/CallDetection.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/Workspace/Workspace.h"
#include "Context/RejectedContextSuggestions.h"
#include "GoogleWorkspaceTestSupport.h"
#include "Integrations/CalendarService.h"
#include "Integrations/GoogleFileGrantStore.h"
#include "Integrations/GoogleLinkedDocumentReader.h"
#include "Integrations/GoogleSheetsService.h"
#include "Integrations/PickerSession.h"
#include "MCP/MCPConnectionFixture.h"
#include "Models/ContextSet.h"
#include "Models/Persistence/SavedSession.h"
#include "Models/UpcomingMeeting.h"
#include "Persistence/SessionStore.h"
#include "Platform/PlatformWording.h"
#include "support/CapturedLog.h"
#include "support/RedirectBrowser.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace velmora::test {
namespace VELMORA_UNITY_ID {

using Suggestion = ContextSuggestionEngine::Suggestion;
using Reference = GoogleLinkedDocumentReference;

// Tests pass these ids both bare and inside links; a bare id is accepted by `importGoogleDoc` and
// `importGoogleSheet` as it stands.
const QString docID = u"DOC_1234567890"_s;
const QString sheetID = u"SHEET_1234567"_s;
const QString formID = u"FORM_12345678"_s;

// Nests the text the way the Google Docs API does: body, content, paragraph, elements, textRun,
// content. There is one paragraph with one run, so the text read back equals `text`. An empty
// `text` still gives a well-formed document with a title, which is how a document without readable
// text is made.
QByteArray docReply(const QString &title, const QString &text)
{
    return QJsonDocument(QJsonObject { { u"title"_s, title },
                             { u"body"_s,
                                 QJsonObject { { u"content"_s,
                                     QJsonArray { QJsonObject { { u"paragraph"_s,
                                         QJsonObject { { u"elements"_s,
                                             QJsonArray { QJsonObject { { u"textRun"_s,
                                                 QJsonObject { { u"content"_s, text } } } } } } } } } } } } } })
        .toJson();
}

// Fixture that rebuilds the application state with its network edges turned to loopback peers,
// while the readers and the hand-off code behind them stay the real ones. Tests put replies on
// `server`, start an import or picker through `area()`, then look at `files()`, `lastError()` and
// the requests the server recorded.
class ContextSuggestionsStore : public GoogleWorkspaceFixture
{
protected:
    ContextSuggestionsStore()
    {
        AppStateDependencies dependencies = googleDependencies();
        // In a folder inside the test's own: the store keeps its listing index beside its root.
        dependencies.sessionStore = std::make_shared<SessionStore>(calls.filePath(u"Sessions"_s));
        dependencies.recoveryStore = std::make_shared<SessionStore>(calls.filePath(u"Recovered"_s));
        // One loopback server plays all the Google hosts, so replies are told apart by path alone:
        // /v1/documents, /v1/forms and /v1/presentations for linked documents, /spreadsheets/d for
        // the public export.
        const QString base = u"http://127.0.0.1:%1"_s.arg(server.port());
        const GoogleAPIHosts hosts { base, base, base, base, base };
        // The order inside matters. By the time this runs the import already holds its token,
        // which is noted first; then the hook fires, and the request goes out after it. A hook
        // that switches the account or disconnects Google therefore lands in the middle of an
        // import.
        dependencies.googleLinkedDocumentReader
            = [this, hosts](TaskContext context, Reference reference, QString token) -> QCoro::Task<FetchedDocument> {
            readTokens.append(token);
            // `std::exchange` empties the hook before it is called, so it fires for one read and
            // cannot leak into a later one.
            if (const auto hook = std::exchange(duringRead, {}))
                hook();
            co_return co_await GoogleLinkedDocumentReader::read(context, reference, token, network, hosts);
        };
        // Takes no token and leaves `readTokens` alone, so an empty `readTokens` after a
        // successful sheet import shows that the public route was used.
        dependencies.googlePublicSheetsReader
            = [this, hosts](TaskContext context, QString id) -> QCoro::Task<FetchedDocument> {
            co_return co_await GoogleSheetsService::readPublic(context, id, network, hosts);
        };
        dependencies.googlePrepMeetingsReader
            = [this](TaskContext context, QString token, double horizon, int maxResults) {
                  // `clock.now()` is asked on each call, so the calendar window follows the test's
                  // clock and not the moment the fixture was built.
                  return CalendarService::upcomingEvents(
                      context, token, horizon, maxResults, network, server.url(""), clock.now());
              };
        dependencies.microsoftGraphHost = server.url("");
        // Stands in for the Microsoft sign-in: requests to Graph carry this fixed token, which the
        // OneNote test looks for in the Authorization header.
        dependencies.hooks.microsoftAccessTokenOverride = [](TaskContext) -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(u"ms-token"_s);
        };
        // Chosen once per store, so successive pickers listen on the same port. The replacement
        // test depends on that: an old page's redirect reaches the new picker and must be told
        // apart by its state.
        dependencies.googlePickerPort = RedirectBrowser::freePort();
        dependencies.googlePickerBackendURL = base;
        dependencies.googlePickerHandoff
            = [this](TaskContext context, QString backend, QString token, QString pickerState) {
                  return PickerSession::handoffCode(context, backend, token, pickerState, network);
              };
        // Opened pages go to the test browser, which records them in `opened()` and can follow a
        // redirect as a real one would.
        dependencies.externalURLOpener = browser.opener();
        // Comes last because the state takes its dependencies here; whatever is changed on the
        // struct afterwards has no effect on it.
        rebuildStore(std::move(dependencies));
    }

    appstate::ContextSuggestions &area() { return state->contextSuggestions(); }
    QList<Suggestion> suggestions() const { return state->contextSuggestions().contextSuggestions().value(); }
    // A reference to the live list, unlike `suggestions()`, which returns a copy. Copy an element
    // out if it must outlive the next import.
    const QList<ImportedContextFile> &files() const { return state->contextState().contextFiles.value(); }
    std::optional<QString> lastError() const { return state->contextState().lastError.value(); }
    void run(QCoro::Task<void> task) { runAsync(std::move(task)); }
    void refresh() { runAsync(area().refreshContextSuggestions(state->lifetime())); }
    // Accepting hands back its work in a holder that may be empty. `value()` takes it unchecked,
    // so use this helper just for suggestions that do start a task.
    void accept(const Suggestion &suggestion) { runAsync(area().acceptContextSuggestion(suggestion).value()); }

    // A saved call of the current history owner titled like the meeting, holding `files`.
    SavedSession saveCall(const QList<ImportedContextFile> &held, const QDateTime &startedAt)
    {
        SavedSession call;
        call.id = QUuid::createUuid();
        call.title = u"Acme weekly sync"_s;
        call.startedAt = startedAt;
        call.savedAt = startedAt.addSecs(1800);
        // Read at the moment of saving, so the call belongs to whoever is signed in then. Switch
        // accounts before calling this helper if the call should belong to the other owner.
        call.ownerAccountID = state->accountScope().historyOwnerID();
        call.contextFiles = held;
        call.entries.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"Hello"_s, startedAt));
        state->savedCalls().sessionStore()->save(call);
        // The call was written straight to the store, so the list of saved calls has to be read
        // again before suggestions can draw on it. The listing finishes later, hence the wait
        // below.
        state->savedCalls().reload();
        EXPECT_TRUE(waitUntil([&] { return state->savedCalls().isListed(); }));
        return call;
    }
    // Each file gets a fresh id, so two files with the same name and text are still different
    // files. Tests use this to check that duplicates are judged by name.
    static ImportedContextFile localFile(const QString &name, const QString &text)
    {
        ImportedContextFile file;
        file.id = QUuid::createUuid();
        file.name = name;
        file.text = text;
        file.origin = ImportedContextOrigin::local;
        return file;
    }
    // Sets the one upcoming meeting, 30 minutes long, relative to the test clock. Negative minutes
    // give a meeting under way: -5 starts it five minutes ago and ends it in 25. The title equals
    // the one `saveCall` uses, which ties the saved files to this meeting.
    void meetingIn(int minutes, QStringList attendees = { u"a@acme.com"_s })
    {
        seam::setUpcomingMeetings(*state,
            { UpcomingMeeting { u"m1"_s, u"Acme weekly sync"_s, clock.now().addSecs(minutes * 60),
                clock.now().addSecs(minutes * 60 + 1800), std::move(attendees) } });
    }
    // Replaces the cached session at once, without waiting, so it can be called from a server
    // handler or a hook while an import is suspended.
    void switchAccount() { Config::credentialCache().setKestromSession(account(u"user-2"_s)); }

    QTemporaryDir calls;
    QNetworkAccessManager network;
    RedirectBrowser browser;
    // Tokens given to the linked-document reader, in order, one entry per import that gets as far
    // as reading.
    QStringList readTokens;
    // Runs once, just before the next linked-document read; empty means no interruption.
    std::function<void()> duringRead;
};

TEST_F(ContextSuggestionsStore, suggestsEarlierFilesAndSetsOnlyForAMeetingWithAttendeesSoonOrRunning)
{
    saveCall({ localFile(u"Pricing notes"_s, u"Tier A"_s) }, clock.now().addDays(-7));
    // The set bears the meeting's title, as the saved call does, so each of the two sources has
    // one match to offer.
    const ContextSet set { QUuid::createUuid(), u"Acme weekly sync"_s, { localFile(u"Agenda"_s, u"1. Pricing"_s) },
        QString(), std::nullopt };
    seam::setStoredContextSets(*state, { set });

    struct Case
    {
        const char *meeting;
        int minutes;
        QStringList attendees;
        bool suggested;
    };
    // The refused cases come first, while the list is still empty, so an empty result there cannot
    // be left over from a cleared success. The limit for an upcoming meeting lies between 10 and
    // 31 minutes; a running one counts although its start has passed.
    const QList<Case> cases {
        { "31 minutes ahead", 31, { u"a@acme.com"_s }, false },
        { "without attendees", 10, {}, false },
        { "10 minutes ahead", 10, { u"a@acme.com"_s }, true },
        { "running", -5, { u"a@acme.com"_s }, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.meeting);
        meetingIn(c.minutes, c.attendees);
        refresh();
        QStringList titles;
        for (const Suggestion &suggestion : suggestions())
            titles.append(suggestion.title);
        if (c.suggested) {
            EXPECT_TRUE(titles.contains(u"Pricing notes"_s)) << titles.join(u", "_s).toStdString();
            // One suggestion for the earlier file and one for the set. The count stays at two in
            // the last case as well, which shows that a refresh replaces the list and does not add
            // to it.
            EXPECT_EQ(suggestions().size(), 2);
        } else {
            EXPECT_TRUE(titles.isEmpty());
        }
    }
}

// No test code calls refresh here: the reminder pass itself has to fetch the calendar and then
// renew the suggestions from what it found.
TEST_F(ContextSuggestionsStore, eachReminderPassRenewsTheSuggestions)
{
    saveCall({ localFile(u"Pricing notes"_s, u"Tier A"_s) }, clock.now().addDays(-7));
    connectGoogle(tokens(u"at-1"_s), std::nullopt, { u"calendar"_s });
    state->userDefaults().setBool(u"reminders.enabled"_s, true);
    // Starts in 600 seconds and ends in 2400, so the meeting is 10 minutes away and has an
    // attendee, which meets the conditions for suggestions.
    const QJsonObject event { { u"id"_s, u"evt-1"_s }, { u"summary"_s, u"Acme weekly sync"_s },
        { u"start"_s, QJsonObject { { u"dateTime"_s, clock.now().addSecs(600).toString(Qt::ISODate) } } },
        { u"end"_s, QJsonObject { { u"dateTime"_s, clock.now().addSecs(2400).toString(Qt::ISODate) } } },
        { u"attendees"_s, QJsonArray { QJsonObject { { u"email"_s, u"a@acme.com"_s } } } } };
    server.on("GET", "/calendar/v3/calendars/primary/events",
        Response::json(QJsonDocument(QJsonObject { { u"items"_s, QJsonArray { event } } }).toJson()));
    run(state->callDetection().syncReminders(state->lifetime()));
    ASSERT_EQ(suggestions().size(), 1);
    EXPECT_EQ(suggestions().first().title, u"Pricing notes"_s);

    // The meeting is gone from the calendar: so are its suggestions.
    server.on("GET", "/calendar/v3/calendars/primary/events", Response::json(R"({"items":[]})"));
    run(state->callDetection().syncReminders(state->lifetime()));
    EXPECT_TRUE(suggestions().isEmpty());
    state->userDefaults().setBool(u"reminders.enabled"_s, false);
}

// Both halves check the list straight after the call, without a refresh or a wait: the clearing
// has to be synchronous, or suggestions drawn from deleted or disconnected data would stay on
// screen.
TEST_F(ContextSuggestionsStore, theListEmptiesWhenAMeetingDeletionIsQueuedOrTheGoogleGrantEnds)
{
    const SavedSession call = saveCall({ localFile(u"Pricing notes"_s, u"Tier A"_s) }, clock.now().addDays(-7));
    meetingIn(10);
    refresh();
    ASSERT_EQ(suggestions().size(), 1);
    state->workspace().deleteSession(call.id);
    EXPECT_TRUE(suggestions().isEmpty());

    connectGoogle(tokens(u"at-1"_s), std::nullopt, { u"calendar"_s });
    // Puts a suggestion in by hand, so this half needs neither a meeting nor a saved call and the
    // ending of the grant alone can empty the list.
    area().showSuggestions(
        { { u"file:Agenda"_s, { ContextSuggestionEngine::Kind::priorFile }, u"Agenda"_s, u"r"_s, 2 } });
    state->googleWorkspace().clearGrant(false, false);
    EXPECT_TRUE(suggestions().isEmpty());
}

TEST_F(ContextSuggestionsStore, acceptingAnEarlierFileCopiesItFromTheNewestCallOnce)
{
    // Two calls hold a file of the same name with different text. The name gives the suggestion,
    // and the text attached later tells which call it was taken from.
    const SavedSession older = saveCall({ localFile(u"Pricing notes"_s, u"old tiers"_s) }, clock.now().addDays(-14));
    const SavedSession newer = saveCall({ localFile(u"Pricing notes"_s, u"new tiers"_s) }, clock.now().addDays(-2));
    meetingIn(10);
    refresh();
    const auto prior = std::find_if(suggestions().cbegin(), suggestions().cend(),
        [](const Suggestion &suggestion) { return suggestion.kind.value == ContextSuggestionEngine::Kind::priorFile; });
    ASSERT_NE(prior, suggestions().cend());
    // Copied out because accepting removes the entry from the list, while its key and the
    // suggestion itself are needed again below.
    const Suggestion accepted = *prior;

    accept(accepted);
    ASSERT_EQ(files().size(), 1);
    const ImportedContextFile attached = files().first();
    EXPECT_EQ(attached.text, u"new tiers"_s);
    // The attached file has an id of its own, so it stays separate from the one the saved call
    // keeps.
    EXPECT_NE(attached.id, newer.contextFiles->first().id);
    EXPECT_EQ(attached.origin, ImportedContextOrigin::local);
    EXPECT_FALSE(attached.sourceSelectedLineIDs);
    EXPECT_TRUE(std::none_of(suggestions().cbegin(), suggestions().cend(),
        [&](const Suggestion &suggestion) { return suggestion.key == accepted.key; }));

    // Its name is among the call's files already: nothing more, and it still leaves the list.
    area().showSuggestions({ accepted });
    accept(accepted);
    EXPECT_EQ(files().size(), 1);
    EXPECT_TRUE(suggestions().isEmpty());
    // A set whose id does not read applies nothing and goes too.
    const Suggestion unreadableSet { u"set:not-a-uuid"_s, { ContextSuggestionEngine::Kind::contextSet }, u"Set"_s,
        u"reason"_s, 3 };
    // Put in by hand, since a key with a malformed id would not come from a stored set. Accepting
    // it has to end quietly: no file, and no entry left that can never be applied.
    area().showSuggestions({ unreadableSet });
    accept(unreadableSet);
    EXPECT_TRUE(suggestions().isEmpty());
    EXPECT_EQ(files().size(), 1);
    Q_UNUSED(older);
}

TEST_F(ContextSuggestionsStore, dismissingRemembersTheKeyForTheOwnerAndHidesItFromTheNextRefresh)
{
    saveCall({ localFile(u"Pricing notes"_s, u"Tier A"_s) }, clock.now().addDays(-7));
    meetingIn(10);
    refresh();
    ASSERT_EQ(suggestions().size(), 1);
    const Suggestion dismissed = suggestions().first();
    area().rejectContextSuggestion(dismissed);
    EXPECT_TRUE(suggestions().isEmpty());
    // The defaults key is written out in full on purpose of the check: if the way it is formed for
    // an owner changed, keys remembered earlier would no longer be found and dismissed suggestions
    // would return.
    EXPECT_EQ(state->userDefaults().stringList(u"context.suggestions.rejected.owner.bG9jYWwtZGV2aWNl"_s),
        QStringList { dismissed.key });
    // The meeting and the saved call are unchanged, so the remembered key is what keeps the
    // suggestion away.
    refresh();
    EXPECT_TRUE(suggestions().isEmpty());

    // An owner whose scope cannot be told keeps no list: the suggestion goes, the key is not kept.
    KestromSession unresolved = account(u"u-9"_s);
    // With neither a user id nor an email there is nothing to tell the account by, and the history
    // owner becomes the placeholder checked below. Keys kept under it would be shared by all
    // accounts in that condition.
    unresolved.userID.reset();
    unresolved.email.clear();
    Config::credentialCache().setKestromSession(unresolved);
    ASSERT_EQ(state->accountScope().historyOwnerID(), u"unresolved-account-scope"_s);
    const Suggestion other { u"prior:other"_s, { ContextSuggestionEngine::Kind::priorFile }, u"Other"_s, u"r"_s, 1 };
    area().showSuggestions({ other });
    area().rejectContextSuggestion(other);
    EXPECT_TRUE(suggestions().isEmpty());
    EXPECT_FALSE(
        RejectedContextSuggestions::rejected(u"unresolved-account-scope"_s, state->userDefaults()).contains(other.key));
}

// Three forms of input lead to a read: a Doc link with a trailing /edit, a Form link with the
// /d/e/ path, and a bare id.
TEST_F(ContextSuggestionsStore, aGoogleLinkIsReadWithTheGrantAndAttachedUnderItsKind)
{
    connectGoogle(tokens(u"at-1"_s), std::nullopt, { u"calendar"_s, u"docs"_s, u"sheets"_s, u"slides"_s, u"forms"_s });
    server.on(
        "GET", QByteArray("/v1/documents/" + docID.toUtf8()), Response::json(docReply(u"Plan"_s, u"Launch in May"_s)));
    server.on("GET", QByteArray("/v1/forms/" + formID.toUtf8()),
        Response::json(R"({"info":{"title":"Survey"},"items":[{"title":"Why?"}]})"));
    // A form takes a second request for its responses. The empty object means there are none, and
    // the import still succeeds on the questions alone.
    server.on("GET", QByteArray("/v1/forms/" + formID.toUtf8() + "/responses"), Response::json(R"({})"));
    // Set beforehand so that the check for no error at the end proves a successful import clears
    // the old message.
    seam::setLastError(*state, u"an earlier failure"_s);

    run(area().importGoogleDoc(state->lifetime(), u"https://docs.google.com/document/d/"_s + docID + u"/edit"_s));
    run(area().importGoogleForm(state->lifetime(), u"https://docs.google.com/forms/d/e/"_s + formID + u"/viewform"_s));
    // The same document again is another file.
    run(area().importGoogleDoc(state->lifetime(), docID));
    ASSERT_EQ(files().size(), 3);
    EXPECT_EQ(files().at(0).name, u"Doc · Plan"_s);
    EXPECT_EQ(files().at(0).text, u"Launch in May"_s);
    EXPECT_EQ(files().at(0).origin, ImportedContextOrigin::googleWorkspace);
    EXPECT_EQ(files().at(0).accountOwnerNamespace, state->accountScope().contextOwnerNamespace());
    EXPECT_TRUE(files().at(1).name.startsWith(u"Form · "_s));
    EXPECT_EQ(files().at(2).name, files().at(0).name);
    EXPECT_EQ(files().at(2).text, files().at(0).text);
    EXPECT_NE(files().at(2).id, files().at(0).id);
    // One entry per import: the form's two requests are made within a single read, so three
    // imports give three tokens and not four.
    EXPECT_EQ(readTokens, QStringList({ u"at-1"_s, u"at-1"_s, u"at-1"_s }));
    EXPECT_FALSE(lastError());
    EXPECT_FALSE(state->contextState().contextImporting.value());
}

TEST_F(ContextSuggestionsStore, aLinkThatCannotBeImportedSaysWhyAndReadsNothing)
{
    struct Case
    {
        const char *what;
        QSet<QString> services;
        std::function<QCoro::Task<void>()> import;
        std::optional<QString> error;
    };
    server.on("GET", "/v1/documents/EMPTY_DOC_1", Response::json(docReply(u"Blank"_s, QString())));
    server.on("GET", "/v1/documents/DENIED_DOC1", Response::json(R"({"error":{"code":403}})", 403));
    TaskContext context = state->lifetime();
    // Each case fails at a different step: the shape of the link, the granted scope, or the text
    // that came back. The first has the Docs scope, so the link alone is at fault. The Slides link
    // lacks a host and still passes the link check, as the message is about the scope.
    const QList<Case> cases {
        { "a link of another kind", { u"docs"_s },
            [&] { return area().importGoogleDoc(context, u"https://example.com/spreadsheets/d/"_s + sheetID); },
            u"That doesn't look like a Google Doc link."_s },
        { "a Doc without the Docs scope", { u"sheets"_s }, [&] { return area().importGoogleDoc(context, docID); },
            u"Connect or reconnect Google (Settings) with Docs enabled."_s },
        { "Slides without the Slides scope", { u"docs"_s },
            [&] { return area().importGoogleSlides(context, u"/presentation/d/"_s + docID); },
            u"Connect or reconnect Google (Settings) with Slides enabled."_s },
        { "an empty document", { u"docs"_s }, [&] { return area().importGoogleDoc(context, u"EMPTY_DOC_1"_s); },
            u"Doc · Blank had no readable text."_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        connectGoogle(tokens(u"at-1"_s), std::nullopt, c.services);
        // Cleared per case, so the message compared below must come from this import and not from
        // the one before.
        seam::setLastError(*state, std::nullopt);
        run(c.import());
        EXPECT_EQ(lastError(), c.error);
        EXPECT_TRUE(files().isEmpty());
        EXPECT_FALSE(state->contextState().contextImporting.value());
    }
    // A refused read shows the reader's own words.
    run(area().importGoogleDoc(context, u"DENIED_DOC1"_s));
    ASSERT_TRUE(lastError());
    // The last case in the table left exactly this message behind, so a different one shows that
    // the refused read put its own in place. The grant from that case, with Docs, is still in
    // force here.
    EXPECT_NE(lastError(), u"Doc · Blank had no readable text."_s);
    EXPECT_TRUE(files().isEmpty());

    // Without Google there is no lease at all.
    state->googleWorkspace().clearGrant(false, false);
    run(area().importGoogleDoc(context, docID));
    EXPECT_EQ(lastError(), u"Connect Google Calendar first."_s);
}

// Sheets differ from Docs and Slides here: a missing scope is no refusal but leads to the public
// CSV export, read without the user's token.
TEST_F(ContextSuggestionsStore, aSheetWithoutTheSheetsScopeIsReadAsAPublicSheet)
{
    connectGoogle(tokens(u"at-1"_s), std::nullopt, { u"calendar"_s, u"docs"_s });
    server.on(
        "GET", QByteArray("/spreadsheets/d/" + sheetID.toUtf8() + "/export"), Response(200, "Name,Tier\nAcme,A\n"));
    run(area().importGoogleSheet(state->lifetime(), u"https://docs.google.com/spreadsheets/d/"_s + sheetID));
    ASSERT_EQ(files().size(), 1);
    // The CSV carries no title, so a general name stands in its place. The text is turned from
    // commas to tabs and loses its final line break: "Name,Tier\nAcme,A\n" becomes two
    // tab-separated rows.
    EXPECT_EQ(files().first().name, u"Sheet · Google Sheet"_s);
    EXPECT_EQ(files().first().text, u"Name\tTier\nAcme\tA"_s);
    EXPECT_TRUE(server.requests().first().header("Authorization").isEmpty());
    EXPECT_TRUE(readTokens.isEmpty());

    // A sheet that cannot be read says so while the lease holds.
    server.on("GET", QByteArray("/spreadsheets/d/" + sheetID.toUtf8() + "/export"), Response(404, "gone"));
    run(area().importGoogleSheet(state->lifetime(), sheetID));
    EXPECT_EQ(files().size(), 1);
    ASSERT_TRUE(lastError());
    EXPECT_FALSE(lastError()->isEmpty());
    EXPECT_FALSE(state->contextState().contextImporting.value());
}

TEST_F(ContextSuggestionsStore, aDocumentReadWhileTheKeyringIsLockedIsNotAttached)
{
    connectGoogle(tokens(u"at-1"_s), std::nullopt, { u"docs"_s });
    // The document itself can be read, so what stops the import is the locked account context and
    // not the network or the grant.
    server.on(
        "GET", QByteArray("/v1/documents/" + docID.toUtf8()), Response::json(docReply(u"Plan"_s, u"Launch in May"_s)));
    // The connector account context cannot be read: there is no namespace to file the text under.
    MCPConnectionManager manager { MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }) };
    MCPConnectionFixture::setAccountContextActivated(manager, false);
    state->assistantSettings().setMCP(&manager);
    run(area().importGoogleDoc(state->lifetime(), docID));
    // `setMCP` was given the address of a local object, so the pointer is taken back before
    // `manager` goes out of scope; the state lives on after this test body.
    state->assistantSettings().setMCP(nullptr);
    EXPECT_TRUE(files().isEmpty());
    EXPECT_EQ(lastError(),
        u"Account credentials are temporarily unavailable. Unlock "_s + PlatformWording::keyring()
            + u" and try again."_s);
    EXPECT_FALSE(state->contextState().contextImporting.value());
}

TEST_F(ContextSuggestionsStore, aSecondImportWhileOneRunsDoesNothing)
{
    connectGoogle(tokens(u"at-1"_s), std::nullopt, { u"docs"_s });
    // Sets the flag directly, as if another import were waiting, so nothing has to be kept
    // suspended.
    seam::setContextImporting(*state, true);
    run(area().importGoogleDoc(state->lifetime(), docID));
    EXPECT_EQ(server.requestCount(), 0);
    // The flag belongs to the import that set it. If the refused one cleared it, a further import
    // could start beside the running one.
    EXPECT_TRUE(state->contextState().contextImporting.value());
    EXPECT_FALSE(lastError());
}

TEST_F(ContextSuggestionsStore, anAccountSwitchAtAnyWaitOfAnImportAttachesAndShowsNothing)
{
    server.on(
        "GET", QByteArray("/v1/documents/" + docID.toUtf8()), Response::json(docReply(u"Plan"_s, u"Secret plan"_s)));
    server.on("GET", "/v1.0/me/onenote/pages/0-abc!12", Response::json(R"({"title":"Standup"})"));
    // The page's title is served first and its content second, so the account changes after the
    // import has begun and before the text arrives.
    server.on("GET", "/v1.0/me/onenote/pages/0-abc!12/content", [this](const RecordedRequest &) {
        switchAccount();
        return Response(200, "<p>Secret notes</p>");
    });
    grantMicrosoft({ u"oneNote"_s });
    struct Case
    {
        const char *during;
        // Seconds until the Google token expires. With 30 left the import refreshes it first,
        // which sends the POST to /token where the switch waits; with 3600 left it goes straight
        // to the read.
        qint64 grantSecondsLeft;
        std::function<void()> arrange;
        std::function<QCoro::Task<void>()> import;
    };
    TaskContext context = state->lifetime();
    const QList<Case> cases {
        { "the Google token refresh", 30,
            [this] {
                server.on("POST", "/token", [this](const RecordedRequest &) {
                    switchAccount();
                    return Response::json(R"({"access_token":"at-new","expires_in":3600})");
                });
            },
            [&] { return area().importGoogleDoc(context, docID); } },
        { "the Google read", 3600, [this] { duringRead = [this] { switchAccount(); }; },
            [&] { return area().importGoogleDoc(context, docID); } },
        { "the OneNote read", 3600, [] {}, [&] { return area().importOneNotePage(context, u"0-abc!12"_s); } },
        { "a Slides read that succeeds, Google disconnected meanwhile", 3600,
            [this] {
                // A deck without slides has no text to attach. Even so the import must stay
                // silent, since the grant it began with is gone by the time the reply arrives.
                server.on("GET", QByteArray("/v1/presentations/" + docID.toUtf8()),
                    Response::json(R"({"title":"Deck","slides":[]})"));
                duringRead = [this] { state->googleWorkspace().disconnect(false); };
            },
            [&] { return area().importGoogleSlides(context, docID); } },
        { "a Slides read that fails, Google disconnected meanwhile", 3600,
            [this] {
                // Here the reader reports a failure, but one that belongs to a connection the user
                // has already ended, so its message must not appear.
                server.on("GET", QByteArray("/v1/presentations/" + docID.toUtf8()),
                    Response::json(R"({"error":{"code":500}})", 500));
                duringRead = [this] { state->googleWorkspace().disconnect(false); };
            },
            [&] { return area().importGoogleSlides(context, docID); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.during);
        // Cases before this one may have left the second account signed in. Without the reset
        // `switchAccount()` would set the same account again, nothing would change, and the case
        // would prove nothing.
        Config::credentialCache().setKestromSession(std::nullopt);
        connectGoogle(tokens(u"at-1"_s, c.grantSecondsLeft), std::nullopt, { u"docs"_s, u"slides"_s });
        seam::setLastError(*state, std::nullopt);
        c.arrange();
        run(c.import());
        EXPECT_TRUE(files().isEmpty());
        EXPECT_FALSE(lastError());
        EXPECT_FALSE(state->contextState().contextImporting.value());
    }
}

// The first three imports have no Microsoft grant. The malformed link is reported as such even so,
// which shows that the link is checked before the connection, and none of the three reaches the
// server.
TEST_F(ContextSuggestionsStore, oneNotePagesAndOneDriveFilesAreReadWithTheMicrosoftGrant)
{
    run(area().importOneNotePage(state->lifetime(), u"https://example.com/notes"_s));
    EXPECT_EQ(lastError(), u"That doesn't look like a OneNote page id or link."_s);
    run(area().importOneNotePage(state->lifetime(), u"0-abc!12"_s));
    EXPECT_EQ(lastError(), u"Connect Microsoft 365 (Settings) with OneNote enabled."_s);
    run(area().importOneDriveFile(state->lifetime(), u"https://1drv.ms/w/s!abc"_s));
    EXPECT_EQ(lastError(), u"Connect Microsoft 365 (Settings) with OneDrive files enabled."_s);
    EXPECT_EQ(server.requestCount(), 0);

    grantMicrosoft({ u"oneNote"_s });
    server.on("GET", "/v1.0/me/onenote/pages/0-abc!12", Response::json(R"({"title":"Standup"})"));
    server.on(
        "GET", "/v1.0/me/onenote/pages/0-abc!12/content", Response(200, "<html><body><p>Ship it</p></body></html>"));
    // The page id is cut out of the link and the request goes to the configured Graph host; the
    // link's own host is not contacted.
    run(area().importOneNotePage(state->lifetime(), u"https://graph.example/pages/0-abc!12"_s));
    ASSERT_EQ(files().size(), 1) << lastError().value_or(QString()).toStdString();
    EXPECT_EQ(files().first().name, u"OneNote · Standup"_s);
    EXPECT_EQ(files().first().text, u"Ship it"_s);
    EXPECT_EQ(files().first().origin, ImportedContextOrigin::microsoft365);
    EXPECT_EQ(server.requests().first().header("Authorization"), "Bearer ms-token");
    EXPECT_FALSE(lastError());

    // A shared OneDrive file is downloaded and read the way a picked file is.
    grantMicrosoft({ u"files"_s, u"oneNote"_s });
    const QString share = u"https://contoso-my.sharepoint.com/:t:/g/personal/ana/notes"_s;
    // Microsoft Graph addresses a shared item by its link: "u!" followed by the link in base64url
    // without padding. The expected path is built the same way, so a difference in the encoding
    // would miss this reply.
    const QByteArray item = "/v1.0/shares/u!"
        + share.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) + "/driveItem";
    // The size agrees with the 14 bytes of "Budget is 40k." served below, and the `file` member
    // marks the item as a file and not a folder.
    server.on("GET", item, Response::json(R"({"name":"notes.txt","size":14,"file":{}})"));
    server.on("GET", QByteArray(item + "/content"), Response(200, "Budget is 40k."));
    run(area().importOneDriveFile(state->lifetime(), share));
    ASSERT_EQ(files().size(), 2) << lastError().value_or(QString()).toStdString();
    EXPECT_EQ(files().last().name, u"OneDrive · notes.txt"_s);
    EXPECT_EQ(files().last().text, u"Budget is 40k."_s);
}

// --- The file picker ---

class GooglePicker : public ContextSuggestionsStore
{
protected:
    // Gives the tests a hand-off and a readable document by default; a test that needs another
    // answer registers the same path again, as the account switch during the hand-off does.
    GooglePicker()
    {
        server.on("POST", "/api/picker/handoff", Response::json(R"({"code":"ONE-TIME-CODE-1"})"));
        server.on("GET", QByteArray("/v1/documents/" + docID.toUtf8()),
            Response::json(docReply(u"Plan"_s, u"Launch in May"_s)));
    }
    static QString stateOf(const QUrl &opened) { return QUrlQuery(opened).queryItemValue(u"state"_s); }
    // The page is the backend's; the loopback port it redirects to ends its path.
    static QString pickerPort(const QUrl &opened) { return opened.path().section(u'/', -1); }
    // Counts requests under /v1/, the Google document paths. The hand-off goes to /api/ and is
    // left out, so zero means no document was fetched even though the server was used.
    int documentReads() const
    {
        const QList<RecordedRequest> requests = server.requests();
        return int(std::count_if(requests.cbegin(), requests.cend(),
            [](const RecordedRequest &request) { return request.path.startsWith("/v1/"); }));
    }
    // Waits for the background picker if there is one. Without it, checks that nothing was
    // imported could pass simply because the import had not run yet. With no task left it returns
    // at once.
    void finishPicker()
    {
        if (const std::optional<AnyTaskHandle> task = area().pickerTask())
            runAsync(task->wait());
    }
};

TEST_F(GooglePicker, thePageGetsAOneTimeCodeNeverTheTokenAndWhatIsPickedIsImported)
{
    connectGoogle(tokens(u"at-secret"_s), std::nullopt, { u"calendar"_s, u"docs"_s });
    // The page opens but sends no redirect by itself, so the picker keeps waiting and the test can
    // load the callbacks by hand, the forged one first.
    browser.setScript([](const QUrl &) { return std::nullopt; });
    area().grantMeetingDocuments({ { GoogleService::docs, docID } });
    ASSERT_TRUE(waitUntil([&] { return !browser.opened().isEmpty(); }));
    const QUrl opened = browser.opened().first();
    EXPECT_FALSE(opened.toString(QUrl::FullyEncoded).contains(u"at-secret"_s));
    // The code travels in the fragment, which browsers do not send to the server with the request.
    EXPECT_EQ(opened.fragment(), u"code=ONE-TIME-CODE-1"_s);
    EXPECT_EQ(QUrlQuery(opened).queryItemValue(u"ids"_s), docID);
    // The token goes in the body of the request to the backend, together with the same state the
    // page's address carries, so the code can be matched to this picker.
    const QJsonObject handedOff = QJsonDocument::fromJson(server.requests().first().body).object();
    EXPECT_EQ(handedOff.value(u"accessToken"_s).toString(), u"at-secret"_s);
    EXPECT_EQ(handedOff.value(u"state"_s).toString(), stateOf(opened));

    // Builds the callback as the page would: the state, then the picked items as comma-separated
    // pairs of service and id, here one document and one calendar event.
    const auto picked = [&](const QString &pickerState) {
        return QUrl(u"http://127.0.0.1:%1/picked?state=%2&picked=docs:%3,calendar:EVENT_123456"_s.arg(
            pickerPort(opened), pickerState, docID));
    };
    // A redirect carrying another state (another page, an earlier picker) is refused; the wait goes on.
    browser.load(picked(u"FORGED"_s));
    ASSERT_TRUE(browser.waitForVisits(1));
    EXPECT_EQ(browser.visits().last().status, 404);
    ASSERT_TRUE(area().pickerTask());

    browser.load(picked(stateOf(opened)));
    // Visits are counted from the start of the test, so two means the forged callback and the
    // genuine one.
    ASSERT_TRUE(browser.waitForVisits(2));
    finishPicker();
    ASSERT_EQ(files().size(), 1);
    EXPECT_EQ(files().first().name, u"Doc · Plan"_s);
    // Both are granted for this owner; only the document is imported.
    EXPECT_EQ(GoogleFileGrantStore::granted(u"local-device"_s, state->userDefaults()),
        QList<Reference>({ { GoogleService::docs, docID }, { GoogleService::calendar, u"EVENT_123456"_s } }));
}

TEST_F(GooglePicker, aCallbackAfterTheAccountChangedImportsAndRecordsNothing)
{
    connectGoogle(tokens(u"at-1"_s), std::nullopt, { u"calendar"_s, u"docs"_s });
    // The callback carries the right state and port, so the picker has no reason to refuse it
    // except the account that changed while the page was open.
    browser.setScript([this](const QUrl &opened) -> std::optional<QUrl> {
        switchAccount();
        return QUrl(
            u"http://127.0.0.1:%1/picked?state=%2&picked=docs:%3"_s.arg(pickerPort(opened), stateOf(opened), docID));
    });
    area().grantMeetingDocuments({});
    ASSERT_TRUE(browser.waitForVisits(1));
    finishPicker();
    EXPECT_TRUE(files().isEmpty());
    // Asks for the owner who opened the picker: the picked document must not be recorded for that
    // account after the switch.
    EXPECT_TRUE(GoogleFileGrantStore::granted(u"local-device"_s, state->userDefaults()).isEmpty());
    EXPECT_EQ(documentReads(), 0);
}

TEST_F(GooglePicker, anAccountSwitchDuringTheHandOffOpensNoPage)
{
    connectGoogle(tokens(u"at-1"_s), std::nullopt, { u"calendar"_s, u"docs"_s });
    server.on("POST", "/api/picker/handoff", [this](const RecordedRequest &) {
        switchAccount();
        return Response::json(R"({"code":"ONE-TIME-CODE-1"})");
    });
    area().grantMeetingDocuments({});
    // Waits for the hand-off to arrive, since the switch takes place in its handler. The finished
    // picker then shows that no page follows a code obtained for the earlier account.
    ASSERT_TRUE(server.waitForRequests(1));
    finishPicker();
    EXPECT_TRUE(browser.opened().isEmpty());
}

TEST_F(GooglePicker, aNewGrantReplacesTheWaitingPickerOnTheSamePort)
{
    browser.setScript([](const QUrl &) { return std::nullopt; });
    // No grant: nothing to hand off, and the page is opened without a code.
    area().grantMeetingDocuments({});
    ASSERT_TRUE(waitUntil([&] { return browser.opened().size() == 1; }));
    EXPECT_FALSE(browser.opened().first().hasFragment());
    area().grantMeetingDocuments({});
    ASSERT_TRUE(waitUntil([&] { return browser.opened().size() == 2; }));
    const QUrl first = browser.opened().at(0);
    const QUrl second = browser.opened().at(1);
    // Same port, different state: after the replacement, the state is what separates a callback
    // from the old page from one of the new.
    EXPECT_EQ(pickerPort(first), pickerPort(second));
    EXPECT_NE(stateOf(first), stateOf(second));

    const auto emptyPick = [](const QUrl &opened) {
        return QUrl(u"http://127.0.0.1:%1/picked?state=%2"_s.arg(pickerPort(opened), stateOf(opened)));
    };
    // The first page's callback now reaches the second picker and gets 404. It must not end the
    // wait, or the second page's callback below would find no listener.
    browser.load(emptyPick(first));
    ASSERT_TRUE(browser.waitForVisits(1));
    EXPECT_EQ(browser.visits().last().status, 404);
    // Has no `picked` part at all. A pick of nothing is still a valid answer: it ends the picker,
    // imports no file and makes no read.
    browser.load(emptyPick(second));
    ASSERT_TRUE(browser.waitForVisits(2));
    // Taken: the browser is sent on to the backend's done page.
    EXPECT_EQ(browser.visits().last().urls.last().path(), u"/connect/done"_s);
    finishPicker();
    EXPECT_TRUE(files().isEmpty());
    EXPECT_EQ(documentReads(), 0);
}

TEST_F(GooglePicker, withoutABackendThePickerIsNotOpened)
{
    AppStateDependencies dependencies = googleDependencies();
    // The word is recognised despite the capitals and the surrounding spaces.
    dependencies.googlePickerBackendURL = u" OFF "_s;
    dependencies.externalURLOpener = browser.opener();
    rebuildStore(std::move(dependencies));
    // Created before the picker is asked for, so that the message is caught.
    CapturedLog log;
    area().grantMeetingDocuments({ { GoogleService::docs, docID } });
    // Checked without waiting: the refusal happens within the call, before a task exists. It goes
    // to the log and leaves the user's error message unset.
    EXPECT_FALSE(area().pickerTask());
    EXPECT_TRUE(browser.opened().isEmpty());
    EXPECT_TRUE(log.text().contains(u"picker unavailable — no backend configured"_s));
    EXPECT_FALSE(lastError());
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora::test
