/*
 * Tests the sheet that reviews a drafted decision before it is filed and the sheet that edits one
 * already in the ledger. Presenters on a host window open and close both as the ledger's state
 * changes, so the tests start a review or an edit and then look for the sheet among the host's
 * children. A review is a coroutine that waits until its sheet is answered; its result is
 * collected as a verdict, empty when the review was dismissed. Edits are sent to a loopback HTTP
 * server, whose recorded requests show what was saved. Closed sheets are deleted later, so events
 * must run before a test can tell that one is gone.
 */
#include "Views/DecisionReviewSheet.h"
#include "Views/LedgerDecisionEditSheet.h"

#include "../AppState/AppStateTestFixture.h"
#include "AI/DecisionLogService.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/DecisionsFacade.h"
#include "Presentation/Presentation.h"
#include "Views/DecisionSheetParts.h"
#include "Views/ThemedWidgets.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QByteArray ok = R"({"success":true,"data":{}})";
const QByteArray noRows = R"({"success":true,"data":[]})";

// A signed-in store whose ledger is a loopback backend, the facades over it, and a shown host
// window that presents both sheets as the meeting column does.
class DecisionSheets : public StoreFixture
{
protected:
    DecisionSheets() { build(server.url("/").toString()); }
    ~DecisionSheets() override
    {
        // A review still waiting ends here, while the verdicts it appends to are alive.
        ledger().resumeDecisionReview(std::nullopt);
        turn();
        // The sheets use the facades and the facades use the store, so they are taken down in that
        // order.
        host.reset();
        presentation.reset();
        state.reset();
    }

    // Sets up everything from the backend address to the shown host. It can be called again within
    // a test to switch to another address, which is why it first drops the old host and
    // presentation: both refer to the store about to be replaced.
    void build(const QString &backendURL)
    {
        host.reset();
        presentation.reset();
        auto ledger = std::make_shared<DecisionLogService::Backend>();
        ledger->environment.build.backendURL = backendURL;
        // The backend gets a plain pointer to the fixture's network manager and does not own it.
        ledger->session = &network;
        AppStateDependencies dependencies;
        dependencies.defaults = defaults;
        dependencies.decisionLedgerBackend = ledger;
        rebuildStore(std::move(dependencies));
        signIn(account(u"u-1"_s));
        presentation = std::make_unique<Presentation>(*state);
        host = std::make_unique<QWidget>();
        host->setAttribute(Qt::WA_DontShowOnScreen);
        host->resize(600, 400);
        host->show();
        // Both presenters need the facades and a parent window, so they are attached last. From
        // here on, a pending review or edit in the ledger is enough to bring up its sheet.
        DecisionReviewSheet::presentWhileReviewing(decisions(), host.get());
        LedgerDecisionEditSheet::presentWhileEditing(decisions(), host.get());
        server.on("GET", "/api/decisions", Response::json(noRows));
    }

    DecisionsFacade &decisions() const { return presentation->decisions(); }
    appstate::DecisionLedger &ledger() const { return state->decisionLedger(); }

    static void turn()
    {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            // processEvents outside a running event loop does not carry out deferred deletions.
            // Without this line a closed sheet would remain a child of the host and still be found
            // by the lookups below.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // Starts a review of `draft` and returns the sheet the presenter shows for it.
    DecisionReviewSheet *review(
        const CapturedDecision &draft, DecisionDraftOrigin origin = DecisionDraftOrigin::drafted)
    {
        // The task stays suspended at co_await until the review is answered or replaced, and then
        // appends its verdict. Tests therefore wait for the size of `verdicts` before reading it.
        scope.spawn([this, draft, origin](TaskContext context) -> QCoro::Task<void> {
            verdicts.append(co_await ledger().reviewDecisionBeforeFiling(context, draft, origin));
        });
        waitUntil([&] { return ledger().pendingDecisionReview().value().has_value(); });
        turn();
        return reviewSheet();
    }
    DecisionReviewSheet *reviewSheet() const { return host->findChild<DecisionReviewSheet *>(); }

    LedgerDecisionEditSheet *edit(const LedgerDecision &decision)
    {
        decisions().editLedgerDecision(decision);
        turn();
        return editSheet();
    }
    LedgerDecisionEditSheet *editSheet() const { return host->findChild<LedgerDecisionEditSheet *>(); }

    static QString heading(QWidget *sheet) { return sheet->findChild<QLabel *>(u"sheet.heading"_s)->text(); }
    static QString explanation(QWidget *sheet) { return sheet->findChild<QLabel *>(u"sheet.explanation"_s)->text(); }
    // A segment's object name is the picker's own name, a dot and the status value, so "decided"
    // finds the button whose name ends in ".decided". A value without a segment has no button to
    // click.
    static void pick(StatusSegments *picker, const QString &value)
    {
        QTest::mouseClick(picker->findChild<QAbstractButton *>(picker->objectName() + u'.' + value), Qt::LeftButton);
    }
    // The loop runs through all recorded requests and keeps the last match, so after two saves to
    // the same path it returns the second body. With no match the object is empty.
    QJsonObject lastPut(const QByteArray &path) const
    {
        QJsonObject body;
        for (const RecordedRequest &request : server.requests())
            if (request.method == "PUT" && request.path == path)
                body = QJsonDocument::fromJson(request.body).object();
        return body;
    }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
    UserDefaults defaults = UserDefaults::inMemory();
    std::unique_ptr<Presentation> presentation;
    std::unique_ptr<QWidget> host;
    TaskScope scope;
    QList<std::optional<CapturedDecision>> verdicts;
};

// Leaves the status open, so a test can tell a status the user picked from the one the sheet
// merely displays. Options, risks, stakeholders and goal type are filled in so that a comparison
// of whole records would reveal a lost field.
CapturedDecision drafted()
{
    CapturedDecision draft = CapturedDecision::blank();
    draft.title = u"Ship Friday"_s;
    draft.statement = u"We ship on Friday."_s;
    draft.goalType = u"launch"_s;
    draft.status.reset();
    draft.optionsConsidered = QStringList { u"Friday"_s, u"Monday"_s };
    draft.risks = QStringList { u"QA"_s };
    draft.stakeholders = QStringList { u"Support"_s };
    return draft;
}

// --- The review sheet ---

TEST_F(DecisionSheets, theReviewOpensOnItsDraftWithTheHeadingItStartedWith)
{
    struct Case
    {
        QString title;
        std::optional<QString> status;
        bool blank;
        QString shownStatus;
        DecisionDraftOrigin origin;
        // A blank draft says why it is blank: a reply that could not be read is no empty result.
        QString explains;
    };
    const QString fromCall = u"Drafted from the call."_s;
    const QString nothing = u"Nothing capturable was found in the transcript."_s;
    // A missing status is shown as "decided", while an unknown one such as "parked" selects no
    // segment. A title of spaces and a line break counts as blank, exactly like an empty one.
    const QList<Case> cases {
        { u"Ship Friday"_s, std::nullopt, false, u"decided"_s, DecisionDraftOrigin::drafted, fromCall },
        { QString(), u"proposed"_s, true, u"proposed"_s, DecisionDraftOrigin::nothingFound, nothing },
        { u"  \n "_s, u"decided"_s, true, u"decided"_s, DecisionDraftOrigin::nothingFound, nothing },
        { u"Ship"_s, u"parked"_s, false, QString(), DecisionDraftOrigin::drafted, fromCall },
        { QString(), std::nullopt, true, u"decided"_s, DecisionDraftOrigin::unreadableReply,
            u"The model's reply could not be read as a decision record, so nothing was drafted. Write what was "
            u"decided"_s },
        { QString(), std::nullopt, true, u"decided"_s, DecisionDraftOrigin::noTranscript,
            u"There is no transcript to read yet. Write what was decided"_s },
    };
    for (const Case &test : cases) {
        CapturedDecision draft = drafted();
        draft.title = test.title;
        draft.status = test.status;
        DecisionReviewSheet *sheet = review(draft, test.origin);
        ASSERT_TRUE(sheet) << test.title.toStdString();
        SCOPED_TRACE(test.explains.toStdString());
        EXPECT_EQ(sheet->width(), DecisionSheetParts::sheetWidth);
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(heading(sheet), test.blank ? u"Write the decision"_s : u"File this decision?"_s);
        EXPECT_TRUE(explanation(sheet).startsWith(test.explains)) << explanation(sheet).toStdString();
        EXPECT_EQ(sheet->confirmButton()->isEnabled(), !test.blank);
        EXPECT_EQ(sheet->titleField()->text(), test.title);
        EXPECT_EQ(sheet->statusPicker()->selection(), test.shownStatus);
        // Each round answers its review before the next begins, since a new review would otherwise
        // end the one still waiting.
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        turn();
        EXPECT_FALSE(reviewSheet()) << "answering closes it";
    }
    // The verdicts arrive when the coroutines resume, which may be after the sheets have gone. All
    // six cases were cancelled, so each verdict has to be empty.
    ASSERT_TRUE(waitUntil([&] { return verdicts.size() == cases.size(); }));
    for (const std::optional<CapturedDecision> &verdict : std::as_const(verdicts))
        EXPECT_FALSE(verdict);
}

TEST_F(DecisionSheets, filingHandsBackTheEditedCopyAsTypedWithTheUnshownFieldsUnchanged)
{
    CapturedDecision draft = drafted();
    // With the title cleared the sheet opens under "Write the decision". That wording is chosen
    // once and stays although a title is typed later.
    draft.title.clear();
    DecisionReviewSheet *sheet = review(draft);
    ASSERT_TRUE(sheet);
    sheet->titleField()->setText(u"   "_s);
    EXPECT_FALSE(sheet->confirmButton()->isEnabled()) << "a blank title cannot be filed";
    sheet->titleField()->setText(u" Ship Friday "_s);
    EXPECT_TRUE(sheet->confirmButton()->isEnabled());
    EXPECT_EQ(heading(sheet), u"Write the decision"_s) << "the heading stays as it was chosen";
    // Spaces are kept as typed, but a field that ends up empty becomes no value: the statement
    // comes back as three spaces, while the rationale, typed and then cleared, comes back unset.
    sheet->statementField()->setPlainText(u"   "_s);
    sheet->rationaleField()->setText(u"QA signed off"_s);
    sheet->rationaleField()->clear();
    pick(sheet->statusPicker(), u"proposed"_s);
    EXPECT_EQ(sheet->statusPicker()->selection(), u"proposed"_s);
    pick(sheet->statusPicker(), u"decided"_s);
    EXPECT_EQ(sheet->statusPicker()->selection(), u"decided"_s) << "one segment at a time";
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    // The window closing after the answer does not turn it into a dismissal.
    sheet->close();
    turn();
    ASSERT_TRUE(waitUntil([&] { return verdicts.size() == 1; }));
    // Built from the original draft with just the shown fields changed. Comparing whole records
    // also covers the fields that the sheet does not display.
    CapturedDecision expected = draft;
    expected.title = u" Ship Friday "_s;
    expected.statement = u"   "_s;
    expected.rationale.reset();
    expected.status = u"decided"_s;
    EXPECT_EQ(verdicts.first(), expected);
    EXPECT_FALSE(reviewSheet());

    // Untouched, the picker's shown "decided" is not written, and a cleared statement is none.
    sheet = review(drafted());
    ASSERT_TRUE(sheet);
    sheet->statementField()->clear();
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return verdicts.size() == 2; }));
    expected = drafted();
    expected.statement.reset();
    EXPECT_EQ(verdicts.last(), expected);
}

TEST_F(DecisionSheets, escapeAndClosingDismissOnlyTheReviewTheSheetShows)
{
    DecisionReviewSheet *sheet = review(drafted());
    ASSERT_TRUE(sheet);
    QTest::keyClick(sheet, Qt::Key_Escape);
    turn();
    sheet = review(drafted());
    ASSERT_TRUE(sheet);
    sheet->close();
    turn();
    ASSERT_TRUE(waitUntil([&] { return verdicts.size() == 2; }));
    EXPECT_EQ(verdicts, (QList<std::optional<CapturedDecision>> { std::nullopt, std::nullopt }));

    // A new review replaces the sheet; the old sheet closing late leaves the new review waiting.
    DecisionReviewSheet *first = review(drafted());
    ASSERT_TRUE(first);
    // Taken now because the sheet will be deleted when the second review replaces it. The id is
    // then used to imitate a late dismissal.
    const quint64 firstID = first->reviewID();
    // A QPointer turns null when its object is destroyed, so the deletion can be checked without
    // touching a dangling pointer.
    QPointer<DecisionReviewSheet> old = first;
    CapturedDecision other = drafted();
    other.title = u"Ship Monday"_s;
    DecisionReviewSheet *second = review(other);
    ASSERT_TRUE(second);
    ASSERT_TRUE(waitUntil([&] { return verdicts.size() == 3; }));
    EXPECT_FALSE(old) << "the ended review's sheet is gone";
    EXPECT_EQ(second->titleField()->text(), u"Ship Monday"_s);
    // A dismissal names the review it is meant for. This one carries the id of the review that has
    // ended, so the waiting one must not be affected.
    decisions().dismissDecisionReview(firstID);
    turn();
    EXPECT_TRUE(ledger().decisionReviewWaits());
    EXPECT_EQ(reviewSheet(), second);
}

// --- The ledger edit sheet ---

TEST_F(DecisionSheets, theEditSheetSeedsUntrimmedAndSavesTheTextsAsTyped)
{
    server.on("PUT", "/api/decisions/d1", Response::json(ok));
    LedgerDecision decision { u"d1"_s, u" Ship "_s };
    // None of the four segments stands for "deferred", so nothing is selected. The save has to
    // send the value back unchanged, or opening and saving a record would lose its status.
    decision.status = u"deferred"_s;
    LedgerDecisionEditSheet *sheet = edit(decision);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->width(), DecisionSheetParts::sheetWidth);
    EXPECT_EQ(heading(sheet), u"Edit decision"_s);
    EXPECT_EQ(sheet->titleField()->text(), u" Ship "_s);
    EXPECT_EQ(sheet->statementField()->toPlainText(), QString());
    EXPECT_EQ(sheet->rationaleField()->text(), QString());
    EXPECT_EQ(sheet->statusPicker()->selection(), QString()) << "no segment for an unknown status";
    EXPECT_FALSE(sheet->errorLine()->isVisibleTo(sheet));
    sheet->titleField()->setText(u" \n "_s);
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    sheet->titleField()->setText(u" Ship "_s);
    ASSERT_TRUE(sheet->saveButton()->isEnabled());
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !ledger().ledgerEditSaving().value(); }));
    turn();
    const QJsonObject body = lastPut("/api/decisions/d1");
    EXPECT_EQ(body.value(u"title"_s).toString(), u" Ship "_s);
    EXPECT_EQ(body.value(u"status"_s).toString(), u"deferred"_s);
    // The decision had neither a statement nor a rationale. The sheet shows both as empty fields
    // and the save sends null, not an empty string.
    EXPECT_TRUE(body.value(u"statement"_s).isNull());
    EXPECT_TRUE(body.value(u"rationale"_s).isNull());
    EXPECT_FALSE(editSheet()) << "a successful save closes the sheet";

    decision.statement = u"Ship it"_s;
    decision.status = u"decided"_s;
    sheet = edit(decision);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->statusPicker()->selection(), u"decided"_s);
    const QStringList shown = [&] {
        QStringList titles;
        for (QAbstractButton *segment : sheet->statusPicker()->segments())
            titles << segment->text();
        return titles;
    }();
    EXPECT_EQ(shown, (QStringList { u"Proposed"_s, u"Decided"_s, u"Revisited"_s, u"Reversed"_s }));
    pick(sheet->statusPicker(), u"reversed"_s);
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !ledger().ledgerEditSaving().value(); }));
    EXPECT_EQ(lastPut("/api/decisions/d1").value(u"status"_s).toString(), u"reversed"_s);
    EXPECT_EQ(lastPut("/api/decisions/d1").value(u"statement"_s).toString(), u"Ship it"_s);
}

TEST_F(DecisionSheets, theSaveButtonFollowsTheStoresSaveAndTheErrorLineItsFailure)
{
    // Slow enough to watch the save run, and to cancel it.
    server.on("PUT", "/api/decisions/d1", Response(500).body("boom").delayHead(400ms));
    LedgerDecisionEditSheet *sheet = edit(LedgerDecision { u"d1"_s, u"Ship"_s });
    ASSERT_TRUE(sheet);
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    turn();
    EXPECT_EQ(sheet->saveButton()->text(), u"Saving…"_s);
    EXPECT_FALSE(sheet->saveButton()->isEnabled()) << "even with a valid title";
    EXPECT_TRUE(sheet->cancelButton()->isEnabled());
    // The server holds the failure back for 400 ms. The text going from "Saving…" to "Save" marks
    // the end of the attempt, and events are processed on every check so the sheet can follow the
    // store.
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return sheet->saveButton()->text() == u"Save"_s;
    }));
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    EXPECT_TRUE(sheet->errorLine()->isVisibleTo(sheet));
    EXPECT_TRUE(sheet->errorLine()->text().startsWith(u"Couldn't save: "_s))
        << sheet->errorLine()->text().toStdString();
    EXPECT_EQ(sheet->titleField()->text(), u"Ship"_s) << "entries stay as the user left them";

    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    turn();
    EXPECT_FALSE(sheet->errorLine()->isVisibleTo(sheet)) << "a new save clears the line";

    // Cancel while it runs: the sheet goes at once and the next one starts clean.
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    turn();
    EXPECT_FALSE(editSheet());
    sheet = edit(LedgerDecision { u"d1"_s, u"Ship"_s });
    ASSERT_TRUE(sheet);
    // This wait is meant to run out. The cancelled request would have been answered with an error
    // after 400 ms, so 600 ms is long enough for a late failure to show up on the new sheet if it
    // were not kept away from it.
    EXPECT_FALSE(waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return sheet->errorLine()->isVisibleTo(sheet);
        },
        600ms));
    EXPECT_EQ(sheet->saveButton()->text(), u"Save"_s);
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
}

TEST_F(DecisionSheets, withoutABackendSaveExplainsAtOnceAndNeverSaves)
{
    // Replaces the store, facades and host built by the constructor with a set that has no usable
    // backend.
    build(u"off"_s);
    LedgerDecisionEditSheet *sheet = edit(LedgerDecision { u"d1"_s, u"Ship"_s });
    ASSERT_TRUE(sheet);
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    turn();
    // The message is there after one turn, without waiting for a reply, and the button still reads
    // "Save" because no save was begun.
    EXPECT_EQ(sheet->errorLine()->text(), u"Configure a backend to edit filed decisions."_s);
    EXPECT_TRUE(sheet->errorLine()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->saveButton()->text(), u"Save"_s);
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    QTest::keyClick(sheet, Qt::Key_Escape);
    turn();
    EXPECT_FALSE(editSheet());
    EXPECT_FALSE(ledger().ledgerEditError().value()) << "Escape is Cancel";
}

} // namespace

} // namespace VELMORA_UNITY_ID
