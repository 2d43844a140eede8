/*
 * Drives the footers of the meeting column against a real store whose decision ledger is a local
 * HTTP server. A test usually sets the server's answer, shows a footer (which starts a read),
 * waits for the request and for loading to end, and then turns the event loop so the widgets catch
 * up. State that would be slow to reach through the interface is set directly with the seam
 * helpers. The secrets footer needs no store, just a redaction log and its facade. The last test
 * checks how both footers sit in the column.
 */
#include "Views/Live/CapturedFooter.h"
#include "Views/Live/SecretsFooter.h"

#include "../AppState/AppStateTestFixture.h"
#include "AI/DecisionLogService.h"
#include "AI/RedactingGateway.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/DecisionsFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/RedactionFacade.h"
#include "Views/MeetingColumn.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray decisionsPath = "/api/decisions";

// Builds the backend's success envelope around a list of id and title pairs; an empty list gives
// an empty data array. Values are inserted without JSON escaping, so they must not contain quotes
// or backslashes.
QByteArray rows(std::initializer_list<std::pair<const char *, const char *>> decisions)
{
    QByteArray data;
    for (const auto &[id, title] : decisions) {
        if (!data.isEmpty())
            data += ',';
        data += QByteArray(R"({"id":")") + id + R"(","title":")" + title
            + R"(","status":"decided","goalType":"planning","createdAt":"2026-01-01T00:00:00Z"})";
    }
    return R"({"success":true,"data":[)" + data + "]}";
}

// A store whose ledger is a loopback backend speaking the real wire format, signed in, with the
// facades over it; footers made here are shown off screen.
class CallFooters : public StoreFixture
{
protected:
    CallFooters() { build(server.url("/").toString()); }
    // Teardown runs from the users to the used: footers refer to the presentation, and the
    // presentation to the store. The store has to go here as well, because it reaches the network
    // manager through a raw pointer and that member is destroyed before the base class is.
    ~CallFooters() override
    {
        footers.clear();
        presentation.reset();
        state.reset();
    }

    // Runs once from the constructor and again when a test wants another backend address, so it
    // first drops what still refers to the old store. Footer references obtained earlier are
    // dangling afterwards.
    void build(const QString &backendURL)
    {
        footers.clear();
        presentation.reset();
        auto ledger = std::make_shared<DecisionLogService::Backend>();
        ledger->environment.build.backendURL = backendURL;
        // A borrowed pointer: the network manager must outlive the store built from these
        // dependencies.
        ledger->session = &network;
        AppStateDependencies dependencies;
        // Tests keep their own handle on these in-memory settings to read back what the store and
        // footers wrote.
        dependencies.defaults = defaults;
        dependencies.decisionLedgerBackend = ledger;
        rebuildStore(std::move(dependencies));
        signIn(account(u"u-1"_s));
        presentation = std::make_unique<Presentation>(*state);
    }

    // A footer in a window of its own, as the meeting column holds it.
    CapturedFooter &shownFooter(bool summaryOnly = false, int rowLimit = 10)
    {
        // The host window owns the footer, and the footers vector owns the host, so the returned
        // reference stays valid until that vector is cleared.
        auto host = std::make_unique<QWidget>();
        auto *footer = new CapturedFooter(*presentation, rowLimit, summaryOnly, true, host.get());
        auto *layout = new QVBoxLayout(host.get());
        layout->addWidget(footer);
        layout->addStretch();
        // Qt treats the window as shown, so isVisible and show events behave normally, but nothing
        // appears on the screen.
        host->setAttribute(Qt::WA_DontShowOnScreen);
        host->resize(560, 400);
        host->show();
        footers.push_back(std::move(host));
        return *footer;
    }

    template<typename T = QAbstractButton> static T *find(QWidget &root, const QString &name)
    {
        return root.findChild<T *>(name);
    }
    static QList<QAbstractButton *> rowsOf(QWidget &footer)
    {
        return footer.findChildren<QAbstractButton *>(u"captured.row"_s);
    }
    static QString labelText(QWidget &root, const QString &name)
    {
        auto *label = root.findChild<QLabel *>(name);
        // The marker tells a label that is missing apart from one that is empty.
        return label ? label->text() : u"<none>"_s;
    }
    // Counts just the GET requests for the ledger, so other traffic to the server cannot disturb
    // the numbers.
    int reads() const
    {
        int count = 0;
        for (const RecordedRequest &request : server.requests())
            count += request.method == "GET" && request.path == decisionsPath;
        return count;
    }
    // Waits for the store first and then for the facade, whose flag may follow later. If no read
    // has begun it returns true at once, so callers first wait for the request to arrive.
    bool readsSettle()
    {
        return waitUntil([&] { return !state->decisionLedger().ledgerLoading().value(); })
            && waitUntil([&] { return !presentation->decisions().ledgerLoading(); });
    }
    // The second pass handles events that the first one queued, such as a repaint or relayout
    // caused by a changed value.
    static void turn()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
    UserDefaults defaults = UserDefaults::inMemory();
    std::unique_ptr<Presentation> presentation;
    std::vector<std::unique_ptr<QWidget>> footers;
};

TEST_F(CallFooters, withoutALedgerTheFooterDrawsNothingAndReadsNothing)
{
    // With this value in place of an address the store has no ledger, so the expected zero reads
    // means that none was attempted.
    build(u"off"_s);
    CapturedFooter &footer = shownFooter();
    turn();
    EXPECT_FALSE(footer.isVisible());
    EXPECT_EQ(reads(), 0);
    EXPECT_FALSE(state->decisionLedger().ledgerLoading().value());
}

TEST_F(CallFooters, comingOnScreenReadsTheLedgerQuietlyAndListsThisCallsDecisionsFirst)
{
    // The answer must be in place before the footer is shown, because showing it starts the read.
    server.on("GET", decisionsPath, Response::json(rows({ { "d1", "Ship Friday" }, { "d2", "Hire a designer" } })));
    CapturedDecision local = CapturedDecision::blank();
    local.title = u"Keep the annual price"_s;
    state->decisionLedger().noteDecisionCapturedLocally(local);
    seam::setLastError(*state, u"an older failure"_s);

    CapturedFooter &footer = shownFooter();
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(readsSettle());
    turn();
    EXPECT_EQ(reads(), 1);
    EXPECT_EQ(server.requests().constLast().header("Authorization"), "Bearer at-1");
    const QList<QAbstractButton *> listed = rowsOf(footer);
    // Three rows are one captured locally plus two from the server. The assertion also guards the
    // indexing below.
    ASSERT_EQ(listed.size(), 3);
    // Captured during this call: above the ledger's older rows, not behind them.
    EXPECT_EQ(listed[0]->accessibleName(), u"Keep the annual price"_s);
    EXPECT_EQ(listed[1]->accessibleName(), u"Ship Friday"_s);
    EXPECT_EQ(listed[2]->accessibleName(), u"Hire a designer"_s);
    EXPECT_EQ(listed[1]->toolTip(), u"Edit “Ship Friday”"_s);
    // The expected ending is 16 characters long; whatever stands before it in the line is left out
    // of the check.
    EXPECT_EQ(labelText(*listed[0], u"captured.row.meta"_s).right(16), u"captured locally"_s);
    EXPECT_FALSE(find<QWidget>(footer, u"captured.summary"_s)->isVisible()) << "the card is the count";
}

TEST_F(CallFooters, foldingHidesTheCardCountsTheWholeListAndEveryFooterFollows)
{
    QByteArray twelve = R"({"success":true,"data":[)";
    for (int i = 0; i < 12; ++i) {
        // Separates the objects: no comma goes before the first, since JSON allows no leading one.
        if (i)
            twelve += ',';
        twelve += R"({"id":"d)" + QByteArray::number(i) + R"(","title":"Decision )" + QByteArray::number(i)
            + R"(","status":"decided","goalType":"planning","createdAt":"2026-01-01T00:00:00Z"})";
    }
    server.on("GET", decisionsPath, Response::json(twelve + "]}"));
    // The oldest row was filed during this call: it heads the card.
    state->decisionLedger().noteDecisionFiled(u"d11"_s);
    CapturedFooter &footer = shownFooter();
    CapturedFooter &summary = shownFooter(true);
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(readsSettle());
    turn();
    // With a limit of 10, d11 comes first because it was filed during this call, followed by d0 to
    // d8. That leaves d9 and d10, hence "+2 more".
    const QList<QAbstractButton *> listed = rowsOf(footer);
    ASSERT_EQ(listed.size(), 10) << "the row limit";
    EXPECT_EQ(listed.first()->accessibleName(), u"Decision 11"_s);
    EXPECT_EQ(listed.last()->accessibleName(), u"Decision 8"_s);
    EXPECT_EQ(labelText(footer, u"captured.more"_s), u"+2 more"_s) << "the card says two are not listed";
    EXPECT_TRUE(find<QWidget>(footer, u"captured.more"_s)->isVisible());
    // Either outcome is accepted: the summary footer may build no rows at all, or build them
    // inside a hidden section.
    EXPECT_TRUE(rowsOf(summary).isEmpty() || !summary.section()->isVisible());
    // The summary counts the whole list of 12, not the 10 that fit on the card.
    EXPECT_EQ(labelText(summary, u"captured.summary"_s), u"12 decisions filed"_s);
    EXPECT_TRUE(find<QWidget>(summary, u"captured.summary"_s)->isVisible());

    // With motion reduced the fold can be checked after a single turn of the event loop. The
    // setting is global, so it is switched back right after the click to keep it from leaking into
    // later tests.
    Motion::setReduceMotion(true);
    auto *fold = find(footer, u"captured.fold"_s);
    EXPECT_EQ(fold->toolTip(), u"Collapse the decisions"_s);
    QTest::mouseClick(fold, Qt::LeftButton);
    turn();
    Motion::setReduceMotion(false);
    EXPECT_EQ(defaults.boolean(DecisionsFacade::capturedCollapsedKey()), true);
    EXPECT_FALSE(footer.section()->isVisible());
    EXPECT_EQ(fold->toolTip(), u"Show the decisions"_s);
    EXPECT_EQ(fold->accessibleName(), u"Show decisions"_s);
    // The cast relies on the fold control being a StyledButton; the lookup itself only promises a
    // QAbstractButton.
    EXPECT_EQ(static_cast<StyledButton *>(fold)->symbol(), u"chevron.right"_s);
    EXPECT_EQ(labelText(footer, u"captured.summary"_s), u"12 decisions filed"_s);
    EXPECT_TRUE(find<QWidget>(footer, u"captured.summary"_s)->isVisible());

    // The summary-only footer's toggle flips the shared setting too, and unfolds the other.
    QTest::mouseClick(find(summary, u"captured.fold"_s), Qt::LeftButton);
    turn();
    EXPECT_EQ(defaults.boolean(DecisionsFacade::capturedCollapsedKey()), false);
    // Motion is on again here, so unfolding takes time: the wait ends once the section is visible
    // and its height is no longer held down by a small maximum.
    EXPECT_TRUE(waitUntil([&] { return footer.section()->isVisible() && footer.section()->maximumHeight() > 1000; }));
    EXPECT_FALSE(summary.section()->isVisible());
}

TEST_F(CallFooters, eachNoticeStandsInForAnEmptyListAndSignedOutShowsNothing)
{
    server.on("GET", decisionsPath, Response::json(R"({"error":"down"})", 503));
    CapturedFooter &footer = shownFooter();
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(readsSettle());
    turn();
    auto *failure = find<QWidget>(footer, u"captured.unreadable"_s);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->isVisible());
    EXPECT_EQ(failure->toolTip(), u"Couldn't reach your Decision Ledger — retry"_s);
    // The automatic read reports its failure in the footer alone. A read asked for with the
    // refresh button does set lastError, as the refresh test shows.
    EXPECT_FALSE(state->contextState().lastError.value()) << "the automatic read is quiet";

    // An empty notice stands for a hidden section, which is how the signed-out case is expressed.
    // The live flag matters while the list has been read and is empty: it chooses between the two
    // "Nothing yet" texts.
    const struct
    {
        const char *name;
        GroundingReadState read;
        bool live;
        QString notice;
    } cases[] = {
        { "read, live", GroundingReadState::read, true, u"Nothing yet. Log a decision when one lands"_s },
        { "read, no call", GroundingReadState::read, false, u"Nothing yet. Start a call"_s },
        { "muted", GroundingReadState::muted, false, u"Your Decision Ledger hasn't loaded yet — refresh"_s },
        { "signed out", GroundingReadState::signedOut, false, QString() },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the outcome directly, without another request, so the 503 answer still configured
        // on the server plays no part in these cases.
        seam::setLedgerReadState(*state, c.read);
        seam::setStatus(*state, c.live ? appstate::RecordingStatus::recording : appstate::RecordingStatus::idle);
        turn();
        EXPECT_FALSE(failure->isVisible());
        EXPECT_EQ(footer.section()->isVisible(), !c.notice.isEmpty());
        if (!c.notice.isEmpty())
            EXPECT_EQ(labelText(footer, u"captured.notice"_s), c.notice);
    }

    // Local decisions show even after a failed read.
    seam::setLedgerReadState(*state, GroundingReadState::unavailable);
    LedgerDecision local;
    local.id = u"local-1"_s;
    local.title = u"Keep the annual price"_s;
    local.status = u"proposed"_s;
    local.createdAt = u"2026-02-03T00:00:00Z"_s;
    local.isLocal = true;
    seam::setLocallyCapturedDecisions(*state, { local });
    turn();
    EXPECT_FALSE(failure->isVisible());
    ASSERT_EQ(rowsOf(footer).size(), 1);
    // The meta line keeps just the day from createdAt and adds the local origin.
    EXPECT_EQ(labelText(*rowsOf(footer).first(), u"captured.row.meta"_s), u"2026-02-03 · captured locally"_s);
}

TEST_F(CallFooters, theRefreshReadsAloudAndASpinnerStandsInWhileAReadRuns)
{
    server.on("GET", decisionsPath, Response::json(rows({})));
    CapturedFooter &footer = shownFooter();
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(readsSettle());
    turn();

    // Replaces the earlier answer. The 50 ms delay keeps the read running long enough for the
    // loading state to be observed before the failure arrives.
    server.on(
        "GET", decisionsPath, Response::json(R"({"error":"down"})", 503).delayHead(std::chrono::milliseconds(50)));
    auto *refresh = find(footer, u"captured.refresh"_s);
    EXPECT_EQ(refresh->accessibleName(), u"Refresh logged decisions"_s);
    EXPECT_EQ(refresh->toolTip(), u"Refresh logged decisions"_s);
    QTest::mouseClick(refresh, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return presentation->decisions().ledgerLoading(); }));
    turn();
    // Spinner and refresh button swap places: one is visible during the read, the other before and
    // after it.
    EXPECT_TRUE(find<QWidget>(footer, u"captured.loading"_s)->isVisible());
    EXPECT_FALSE(refresh->isVisible());
    ASSERT_TRUE(readsSettle());
    turn();
    EXPECT_TRUE(refresh->isVisible());
    EXPECT_EQ(reads(), 2);
    // This read was asked for by a click, so its failure is reported in lastError with the status
    // code and the response body.
    EXPECT_EQ(state->contextState().lastError.value(),
        u"Couldn't load the ledger: Ledger API error (503): {\"error\":\"down\"}"_s);
}

TEST_F(CallFooters, signingInOrOutOrANewSessionReadsAgainAndAnOvertakenReadIsCancelled)
{
    // The first read hangs: the account change cancels it, and the next read still runs.
    server.enqueue("GET", decisionsPath, Response::hang());
    server.on("GET", decisionsPath, Response::json(rows({ { "d1", "Ship Friday" } })));
    CapturedFooter &footer = shownFooter();
    ASSERT_TRUE(server.waitForRequests(1));

    seam::setKestromConnected(*state, true);
    // Request two arrives although the first was never answered, so the new read does not wait for
    // the old one.
    ASSERT_TRUE(server.waitForRequests(2));
    ASSERT_TRUE(readsSettle());
    turn();
    EXPECT_EQ(rowsOf(footer).size(), 1);
    EXPECT_EQ(state->decisionLedger().ledgerReadState().value(), GroundingReadState::read);

    seam::setSessionEpoch(*state, 1);
    // Each trigger's request is awaited before the next change. The running total is then 1 for
    // showing, 2 for connecting, 3 for the new session and 4 for disconnecting.
    ASSERT_TRUE(server.waitForRequests(3));
    ASSERT_TRUE(readsSettle());
    seam::setKestromConnected(*state, false);
    ASSERT_TRUE(server.waitForRequests(4));
    ASSERT_TRUE(readsSettle());
    turn();
    EXPECT_EQ(reads(), 4);

    // Off screen a running read is cancelled and nothing more is read.
    server.on("GET", decisionsPath, Response::hang());
    seam::setSessionEpoch(*state, 2);
    ASSERT_TRUE(server.waitForRequests(5));
    footer.hide();
    // A hanging read ends only when it is given up.
    ASSERT_TRUE(readsSettle()) << server.clientDisconnects();
    // The value is left over from the last completed read; a cancelled one must not turn it into a
    // failure.
    EXPECT_EQ(state->decisionLedger().ledgerReadState().value(), GroundingReadState::read)
        << "a cancelled read changes nothing";
    // The session changes while the footer is hidden, and the count must stay at the 5 reached
    // before.
    seam::setSessionEpoch(*state, 3);
    turn();
    EXPECT_EQ(reads(), 5);
}

TEST_F(CallFooters, aRowOpensItsEditWhileAReadRunsAndTheStatusPicksTheDot)
{
    LedgerDecision filed;
    filed.id = u"d1"_s;
    filed.title = u"Ship Friday"_s;
    filed.status = u"decided"_s;
    filed.createdAt = u"2026-01-01T00:00:00Z"_s;
    // The read never finishes, which keeps ledgerLoading true for the whole test; the row is put
    // in place directly instead.
    server.on("GET", decisionsPath, Response::hang());
    CapturedFooter &footer = shownFooter();
    ASSERT_TRUE(server.waitForRequests(1));
    seam::setLedgerDecisions(*state, { filed });
    state->decisionLedger().saveLedgerDecisionEdit(u"x"_s, u"t"_s, std::nullopt, u"decided"_s, std::nullopt);
    // Goes on as soon as the save has left an error or is no longer running, so it cannot
    // interfere with the click below.
    ASSERT_TRUE(waitUntil([&] {
        return state->decisionLedger().ledgerEditError().value().has_value()
            || !state->decisionLedger().ledgerEditSaving().value();
    }));
    // Clears the edited decision, so the one found after the click must come from that click.
    seam::setEditingLedgerDecision(*state, std::nullopt);
    turn();
    ASSERT_EQ(rowsOf(footer).size(), 1);
    EXPECT_TRUE(presentation->decisions().ledgerLoading());
    QTest::mouseClick(rowsOf(footer).first(), Qt::LeftButton);
    // Compares the whole decision, not just its id: the edit opens on the row's full data.
    EXPECT_EQ(state->decisionLedger().editingLedgerDecision().value(), filed);
    EXPECT_FALSE(state->decisionLedger().ledgerEditError().value());
}

TEST_F(CallFooters, logDecisionWaitsForATranscriptLineThenRunsTheCaptureEachPress)
{
    server.on("GET", decisionsPath, Response::json(rows({})));
    CapturedFooter &footer = shownFooter();
    auto *log = find<LogDecisionButton>(footer, u"captured.logDecision"_s);
    ASSERT_TRUE(log);
    EXPECT_TRUE(log->isVisible());
    EXPECT_FALSE(log->isEnabled());
    EXPECT_EQ(log->toolTip(), u"Available once the call has something to quote"_s);
    EXPECT_EQ(log->accessibleName(), u"Log decision"_s);

    // A single line from the call is enough to enable the button; the tooltip changes along with
    // it.
    seam::setTranscript(*state,
        { TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"Let's ship on Friday, agreed."_s,
            QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC)) });
    turn();
    EXPECT_TRUE(log->isEnabled());
    EXPECT_EQ(log->toolTip(), u"Capture the decision just made and file it here"_s);
    QTest::mouseClick(log, Qt::LeftButton);
    ASSERT_TRUE(state->decisionLedger().lastLogDecisionRun().has_value()) << "the store's decision capture ran";
    EXPECT_TRUE(log->isEnabled()) << "no busy state of its own";

    // A catalogue without the prompt: no button.
    QList<QuickPrompt> without = QuickPrompts::all();
    without.removeIf([](const QuickPrompt &prompt) { return prompt.id == u"logdecision"_s; });
    LogDecisionButton absent(*presentation, without);
    // isHidden is the useful check for a widget that was never shown, since isVisible would be
    // false in any case.
    EXPECT_TRUE(absent.isHidden());
}

using Kind = OutboundRedactor::FindingKind;

TEST(SecretsFooterTest, theBarShowsOnceSomethingWasRemovedAndItsBreakdownListsTheKindsInTheLogsOrder)
{
    // Log and facade are declared before the column, so they are destroyed after the footer that
    // refers to them.
    OutboundRedactionLog log;
    RedactionFacade redactions(log);
    QWidget column;
    auto *layout = new QVBoxLayout(&column);
    // Without margins and spacing the column's height is exactly that of its contents, so a hidden
    // footer must leave precisely the 100 of the widget above.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *above = new QWidget(&column);
    above->setFixedHeight(100);
    layout->addWidget(above);
    auto &footer = *new SecretsFooter(redactions, &column);
    layout->addWidget(&footer);
    column.setAttribute(Qt::WA_DontShowOnScreen);
    column.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(footer.isVisible()) << "nothing removed: no bar, no hairline, no height";
    EXPECT_EQ(column.sizeHint().height(), 100);

    log.record({ { Kind::paymentCard, u"4111 1111 1111 1111"_s } });
    // The footer follows the log with a delay, so the test waits for the change instead of reading
    // right after record.
    ASSERT_TRUE(waitUntil([&] { return footer.isVisible(); }));
    QCoreApplication::processEvents();
    auto *line = footer.findChild<QLabel *>(u"secrets.line"_s);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text(), u"1 secret removed from prompts"_s);
    EXPECT_EQ(footer.accessibleName(), u"1 secret removed from prompts. See what was removed."_s);
    EXPECT_EQ(footer.height(), SecretsFooter::barHeight);

    log.record({ { Kind::apiKey, u"sk-1"_s }, { Kind::apiKey, u"sk-2"_s } });
    // Counts add up across records: one card number and two keys make 3.
    ASSERT_TRUE(waitUntil([&] { return line->text() == u"3 secrets removed from prompts"_s; }));
    auto *seeThem = footer.findChild<QAbstractButton *>(u"secrets.seeThem"_s);
    ASSERT_TRUE(seeThem);
    EXPECT_EQ(seeThem->accessibleName(), u"See what was removed"_s);
    QTest::mouseClick(seeThem, Qt::LeftButton);
    QWidget *breakdown = footer.breakdown();
    ASSERT_TRUE(breakdown);
    // Looks the rows up anew on each call, because the breakdown changes while it is open.
    const auto rowNames = [&] {
        QStringList names;
        for (QWidget *row : breakdown->findChildren<QWidget *>(u"secrets.breakdown.row"_s))
            names << row->accessibleName();
        return names;
    };
    // The card number was recorded first but is listed last, so the order is that of the kinds and
    // not of arrival. The credential added below lands between the two for the same reason.
    EXPECT_EQ(rowNames(), (QStringList { u"2 API keys"_s, u"1 card number"_s }));

    // It follows the log while open, and a new recording takes the bar and the breakdown away.
    log.record({ { Kind::credential, u"hunter2"_s } });
    ASSERT_TRUE(waitUntil([&] { return rowNames().size() == 3; }));
    EXPECT_EQ(rowNames(), (QStringList { u"2 API keys"_s, u"1 credential"_s, u"1 card number"_s }));
    log.reset();
    // Asks the footer for its breakdown again instead of using the pointer held above, which may
    // no longer be valid after the reset.
    ASSERT_TRUE(waitUntil([&] { return !footer.isVisible() && !footer.breakdown(); }));
}

TEST_F(CallFooters, anAccountWithSeveralTeamsIsAskedWhichLedgerAndThePressChoosesIt)
{
    CapturedFooter &footer = shownFooter();
    turn();
    // The choice widget exists from the start and is merely hidden, so its visibility can be
    // checked before there are teams.
    ASSERT_NE(footer.teamChoice(), nullptr);
    EXPECT_FALSE(footer.teamChoice()->isVisible()) << "nothing to choose";

    // Names the account signed in by build; the same string offers the teams and later forms the
    // settings key under which the choice is stored.
    const QString owner = u"account:u-1"_s;
    // One name contains markup, which must come through as literal text in both the button and its
    // accessible name.
    seam::offerLedgerTeams(*state, owner, { { u"t-1"_s, u"Platform"_s }, { u"t-2"_s, u"<b>Growth</b>"_s } });
    turn();
    EXPECT_TRUE(footer.teamChoice()->isVisible());
    QList<QAbstractButton *> teams = footer.findChildren<QAbstractButton *>(u"captured.ledgerTeam"_s);
    ASSERT_EQ(teams.size(), 2);
    EXPECT_EQ(teams[0]->text(), u"Platform"_s);
    EXPECT_EQ(teams[1]->text(), u"<b>Growth</b>"_s) << "the backend's name as written";
    EXPECT_EQ(teams[1]->accessibleName(), u"File decisions in <b>Growth</b>"_s);

    teams[1]->click();
    turn();
    EXPECT_EQ(defaults.string(DecisionLogService::teamIDKey(owner)), u"t-2"_s) << "later filings go to that ledger";
    // Choosing a team empties the offer, and that in turn hides the question.
    EXPECT_TRUE(state->decisionLedger().ledgerTeamChoice().value().isEmpty());
    EXPECT_FALSE(footer.teamChoice()->isVisible());
}

TEST_F(CallFooters, theMeetingColumnEndsWithTheDecisionsAndThenTheSecrets)
{
    server.on("GET", decisionsPath, Response::json(rows({})));
    MeetingColumn column(*presentation, 180);
    auto *captured = column.findChild<CapturedFooter *>();
    auto *secrets = column.findChild<SecretsFooter *>();
    ASSERT_TRUE(captured && secrets);
    EXPECT_EQ(captured->rowLimit(), 10);
    EXPECT_FALSE(captured->isSummaryOnly());
    EXPECT_TRUE(captured->isCarded());
    auto *layout = column.layout();
    // indexOf gives -1 for a widget the layout does not hold directly, so the check against 0 must
    // pass before the order means anything.
    const int capturedAt = layout->indexOf(captured);
    const int secretsAt = layout->indexOf(secrets);
    EXPECT_GE(capturedAt, 0);
    // Last position in the layout: nothing, not even a stretch, may follow the secrets footer.
    EXPECT_EQ(secretsAt, layout->count() - 1);
    EXPECT_LT(capturedAt, secretsAt);
}

} // namespace

} // namespace VELMORA_UNITY_ID
