/*
 * Drives real connector reads through a connection manager against a scripted loopback peer, then
 * checks three things: what the read returned, which tools the peer saw, and what was left in the
 * cache, failure counter and telemetry. Each test connects first, scripts the peer's replies,
 * starts a read and compares the call list, which starts anew with each script. Reads that must be
 * caught midway are started without waiting, and the manual clock is moved only once the peer has
 * the request and a deadline is pending. The whiteboard tests cover board choice, caching and the
 * eight-second limit; the meeting and page tests cover picking, titles, error texts and connection
 * leases.
 */
#include "MCP/ConnectorTelemetry.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPGroundingReads.h"
#include "MCP/MCPMeetingNotesImports.h"
#include "Models/MCP/FirefliesTranscript.h"
#include "Models/MCP/MCPConnectionError.h"
#include "Models/MCP/MCPFetchedDocument.h"
#include "Models/Persistence/SavedSession.h"
#include "Platform/Async/Clock.h"
#include "support/NodePeer.h"
#include "support/RunAsync.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Two different valid board links, so a call list shows which one was read. The goal names neither
// board; it is what the board search is expected to be asked for.
const QString boardA = u"https://miro.com/app/board/uXjVA1=/"_s;
const QString boardB = u"https://miro.com/app/board/bB2_c/"_s;
const QString goal = u"launch roadmap priorities"_s;

// One connector of the scripted peer's /apps tools, connected live by a manager of its own, on a
// manual clock that both ages the cache and runs the read's deadline.
class ScriptedApps : public testing::Test
{
protected:
    // Returns an assertion result instead of asserting, so a caller's ASSERT_TRUE stops the test
    // itself and prints the connection's failure text. The live connection is made before the
    // manual clock goes in; from then on time moves only when a test advances it.
    testing::AssertionResult connect(const QString &id, const QString &name, const QString &path = u"/apps"_s)
    {
        // Static, so all tests in the process talk to one peer, while each fixture object gets a
        // new manager. What the peer has recorded can therefore outlive a test: tests script it
        // anew, or compare counts as differences.
        static SharedLoopbackPeer scripted;
        if (!scripted.start(u"mcp-scripted-server.mjs"_s))
            return testing::AssertionFailure() << "the scripted peer did not start";
        server = MCPServerDescriptor { .id = id, .name = name, .endpoint = scripted.url(path) };
        MCPConnectionFixture::Options options;
        options.scope = MCPTokenAccountScope::account(u"ada"_s);
        options.connectsLive = true;
        // The manager must see later writes to this same store: the muted case changes it long
        // after the manager was built.
        options.defaults = defaults;
        Dependencies dependencies = MCPConnectionFixture::dependencies(std::move(options));
        // The fixture keeps its own shared pointer to the sink, so lookups() can read the records
        // while the manager writes them.
        dependencies.connectorTelemetry = std::make_shared<ConnectorTelemetry>(telemetry);
        manager = std::make_unique<MCPConnectionManager>(std::move(dependencies));
        MCPConnectionFixture::setCatalog(*manager, { server });
        runAsync(manager->connectServer(TaskContext(), server, manager->captureLifecycleActionLease(server)));
        if (!manager->state(server.id).isConnected())
            return testing::AssertionFailure() << qPrintable(manager->state(server.id).failureText());
        MCPConnectionFixture::setClock(*manager, &clock);
        MCPConnectionFixture::setGroundingSleeper(*manager, &clock);
        return testing::AssertionSuccess();
    }
    using Dependencies = MCPConnectionManager::Dependencies;

    // What each tool answers from now on, in turn; also forgets the calls seen so far.
    void script(const QJsonObject &replies)
    {
        // Scripting is itself a tool call over the connection under test, with the reply table
        // sent as one compact JSON string. runAsync waits for the answer, so the new replies are
        // in place before the next read starts. A key is a tool name, or a tool name, a colon and
        // its first argument, as in "fireflies_get_transcript:m1".
        runAsync(manager->callToolText(TaskContext(), server, u"script"_s,
            QJsonObject { { u"replies"_s, QString::fromUtf8(QJsonDocument(replies).toJson(QJsonDocument::Compact)) } },
            std::nullopt, std::nullopt, std::nullopt, {}));
    }
    // Order matters: the first call of the tool gets the first entry, the second call the second.
    // With { text(board), failure() } the first read succeeds and the refresh fails.
    static QJsonArray replies(std::initializer_list<QJsonObject> each)
    {
        QJsonArray array;
        for (const QJsonObject &reply : each)
            array.append(reply);
        return array;
    }
    static QJsonObject text(const QString &text) { return { { u"text"_s, text } }; }
    // A reply the peer holds until release(): the test decides what happens before it lands.
    static QJsonObject held(const QString &text) { return { { u"text"_s, text }, { u"held"_s, true } }; }
    // Sent while the held call is still unanswered, so the connection has to carry two calls at
    // once.
    void release()
    {
        runAsync(manager->callToolText(
            TaskContext(), server, u"release"_s, {}, std::nullopt, std::nullopt, std::nullopt, {}));
    }
    // An answer that arrives but is marked as an error, unlike a call that never answers. Its text
    // is what the transcript and import tests expect to find at the end of the error message.
    static QJsonObject failure() { return { { u"text"_s, u"board unavailable"_s }, { u"isError"_s, true } }; }
    // The connector tool calls the peer saw since the last script, as "tool first-argument".
    QStringList calls()
    {
        // Asks the peer and not the manager, so a call the manager gave up still counts if it
        // arrived. The "observed" call does not show up in its own answer, which lets tests poll
        // calls() in a loop without changing the count.
        const QString seen = runAsync(manager->callToolText(
            TaskContext(), server, u"observed"_s, {}, std::nullopt, std::nullopt, std::nullopt, {}));
        QStringList texts;
        // An answer that is not a JSON object parses to an empty document and so reads as no calls
        // at all.
        for (const QJsonValue call : QJsonDocument::fromJson(seen.toUtf8()).object().value(u"calls"_s).toArray()) {
            const QJsonObject arguments = call[u"arguments"_s].toObject();
            QString first;
            // The first of these keys that is present wins, so a search sent with both a query and
            // a limit is listed by its query. A call with none of them keeps the tool name and a
            // trailing space.
            for (const QString &key : { u"url"_s, u"query"_s, u"transcriptId"_s, u"limit"_s })
                if (arguments.contains(key)) {
                    // Goes through QVariant because a limit is a JSON number:
                    // QJsonValue::toString() would give an empty string for it, where this gives
                    // "25".
                    first = arguments.value(key).toVariant().toString();
                    break;
                }
            texts.append(call[u"tool"_s].toString() + u' ' + first);
        }
        return texts;
    }
    // Keeps only the cache lookup records, each as "result/status". The list grows for the whole
    // test, since script() clears the peer's calls but not the telemetry.
    QStringList lookups() const
    {
        QStringList texts;
        for (const ConnectorTelemetryRecord &record : telemetry->records)
            if (record.operation == ConnectorTelemetryRecord::Operation::cacheLookup)
                texts.append(rawValue(record.cacheResult) + u'/' + rawValue(record.status));
        return texts;
    }

    // Declared before the manager, which is handed its address. Members are destroyed in reverse
    // order, so the manager goes first and the clock outlives it.
    ManualClock clock;
    UserDefaults defaults = UserDefaults::inMemory();
    std::shared_ptr<InMemoryConnectorTelemetrySink> telemetry = std::make_shared<InMemoryConnectorTelemetrySink>();
    MCPServerDescriptor server;
    std::unique_ptr<MCPConnectionManager> manager;
};

// A connected whiteboard with a call already begun, because a board choice is made for a named
// call and these tests make theirs for CALL-1.
class WhiteboardReads : public ScriptedApps
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(connect(u"miro"_s, u"Miro"_s));
        manager->beginOpportunityCall(u"CALL-1"_s);
    }
    // Starts a read and hands back the unfinished task, so a test can move the clock or change a
    // setting while the peer still holds the request. The cap limits the characters of the snippet
    // returned.
    QCoro::Task<GroundingRound> pass(const QString &prompt, int cap = 100)
    {
        return manager->groundingSnippets(
            TaskContext(), goal, QSet<QString> { server.id }, false, cap, std::nullopt, std::nullopt, {}, prompt);
    }
    // Waits for the read to finish. It suits reads that end without the clock moving; one that
    // ends only at its deadline must go through pass().
    GroundingRound read(const QString &prompt, int cap = 100) { return runAsync(pass(prompt, cap)); }
    // A round with no entry counts as notRead, so an expectation of notRead accepts both a
    // connector that was left out and one listed as not read. Only one server is asked for, so the
    // first entry is the one that matters.
    static GroundingReadState stateOf(const GroundingRound &round)
    {
        return round.reads.isEmpty() ? GroundingReadState::notRead : round.reads.first().state;
    }
    // The ASSERT here returns from this helper only; after a refused choice the calling test
    // carries on with its failure recorded.
    void chooseBoard(const QString &board)
    {
        ASSERT_TRUE(manager->setOpportunityReadContext(
            ConnectorReadContext { .bindings = { { u"url"_s, board } } }, server, u"CALL-1"_s));
    }
};

TEST_F(WhiteboardReads, thePromptsOneBoardLinkIsReadCachedAndStandsInWhenTheReaderFails)
{
    chooseBoard(boardB);
    // Longer than both limits at work, the 100 characters of the default cap and the 16,000 the
    // cache keeps, so each cut shows in the result.
    const QString board = QString(20'000, u'b');
    script({ { u"canvas_read_as_svg"_s, replies({ text(board), failure() }) } });

    // The board linked in the prompt, not the one chosen for the call.
    GroundingRound first = read(u"What does "_s + boardA + u" say?"_s);
    EXPECT_EQ(stateOf(first), GroundingReadState::read);
    ASSERT_EQ(first.snippets.size(), 1);
    // The cap shortens what is returned, not what is stored: the cached read below gets far more
    // than 100 characters out of this same answer.
    EXPECT_EQ(first.snippets[0].text, QString(100, u'b'));
    EXPECT_EQ(first.snippets[0].sourceURL, QUrl(boardA));
    EXPECT_EQ(first.snippets[0].toolName, u"canvas_read_as_svg"_s);
    EXPECT_EQ(first.snippets[0].staleAge, std::nullopt);
    EXPECT_EQ(calls(), QStringList { u"canvas_read_as_svg "_s + boardA });
    // A successful read also marks the connector as verified, under the server's id and with the
    // tool that did the reading.
    ASSERT_TRUE(manager->verifiedConnectorReads->contains(u"miro"_s));
    EXPECT_EQ(manager->verifiedConnectorReads->value(u"miro"_s).toolName, u"canvas_read_as_svg"_s);

    // Within 300 s the same prompt is answered from the cache, which kept 16,000 characters.
    clock.advance(10s);
    // The wording differs from the first prompt and only the link is the same, so the hit hangs on
    // the board and not on the prompt's text. The larger cap shows where the stored copy was cut.
    GroundingRound cached = read(u"Again: "_s + boardA, 20'000);
    EXPECT_EQ(stateOf(cached), GroundingReadState::read);
    ASSERT_EQ(cached.snippets.size(), 1);
    EXPECT_EQ(cached.snippets[0].text.size(), 16'000);
    EXPECT_EQ(calls().size(), 1);
    // One record after two reads: the first read, which found nothing cached, left no lookup
    // record.
    EXPECT_EQ(lookups(), QStringList { u"fresh_hit/success"_s });

    // Past 300 s the reader is asked again; it fails, and the older text stands in.
    clock.advance(400s);
    GroundingRound stale = read(boardA);
    // The state tells of the failed refresh even though a snippet comes back, so a caller has to
    // look at the snippets too and not drop them on this state.
    EXPECT_EQ(stateOf(stale), GroundingReadState::unavailable);
    ASSERT_EQ(stale.snippets.size(), 1);
    // 10 s plus 400 s on the manual clock, with a second's tolerance.
    EXPECT_NEAR(stale.snippets[0].staleAge.value_or(0), 410, 1);
    // The retrieval time is given on the wall clock although the age came from the manual one:
    // about 410 s before now, so earlier than now minus 400 s.
    EXPECT_LT(*stale.snippets[0].retrievedAt, QDateTime::currentDateTimeUtc().addSecs(-400));
    EXPECT_EQ(lookups().last(), u"stale_fallback/success"_s);
    EXPECT_EQ(calls().size(), 2);

    // Two board links leave it unclear which board is meant: nothing is called.
    const GroundingRound unclear = read(boardA + u" or "_s + boardB);
    EXPECT_EQ(stateOf(unclear), GroundingReadState::notRead);
    EXPECT_TRUE(unclear.snippets.isEmpty());
    EXPECT_EQ(calls().size(), 2);
}

TEST_F(WhiteboardReads, withoutABoardTheGoalsSearchMustNameExactlyOne)
{
    // Builds a search answer that lists one board. With hasMore set, other boards exist beyond the
    // listed one, so the single row no longer proves that the match is unique.
    const auto found = [](bool hasMore) {
        return QString::fromUtf8(QJsonDocument(
            QJsonObject { { u"boards"_s, QJsonArray { QJsonObject { { u"url"_s, boardB } } } },
                { u"hasMore"_s,
                    hasMore } }).toJson(QJsonDocument::Compact));
    };
    const QString one = found(false);
    const QString more = found(true);
    const struct
    {
        // The search reply decides everything: one board and no more is read, one board with more
        // to come ends as notRead, and an error ends as unavailable. In the last two the reader
        // must not be called.
        QJsonObject search;
        GroundingReadState state;
        QStringList calls;
    } cases[] = {
        { text(one), GroundingReadState::read,
            { u"board_search_boards "_s + goal, u"canvas_read_as_svg "_s + boardB } },
        { text(more), GroundingReadState::notRead, { u"board_search_boards "_s + goal } },
        { failure(), GroundingReadState::unavailable, { u"board_search_boards "_s + goal } },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.search[u"text"_s].toString().toStdString());
        // A new cache scope for each case; otherwise the text read in the first case could answer
        // the later ones, and failures would add up across cases.
        MCPConnectionFixture::advanceGroundingCacheScope(*manager);
        script({ { u"board_search_boards"_s, replies({ test.search }) },
            { u"canvas_read_as_svg"_s, replies({ text(u"<svg>launch</svg>"_s) }) } });
        // No link in the prompt and no board chosen, which leaves the search for the goal as the
        // way to find a board.
        const GroundingRound round = read(u"What is on the board?"_s);
        EXPECT_EQ(stateOf(round), test.state);
        EXPECT_EQ(round.snippets.size(), test.state == GroundingReadState::read ? 1 : 0);
        EXPECT_EQ(calls(), test.calls);
    }
    // The key is the scope number, a bar and the server id. The scope is the last case's, so the
    // count of 1 comes from the failed search alone.
    EXPECT_EQ(
        manager->groundingCache().consecutiveFailures(QString::number(manager->groundingCacheScope()) + u"|miro"_s), 1)
        << "a failed search counts against the breaker";
}

TEST_F(WhiteboardReads, aLateReaderCountsAsAFailureAndAnOpenBreakerCallsNothing)
{
    // With a board chosen the search is not needed, so each read below costs exactly one reader
    // call.
    chooseBoard(boardA);
    // The peer is a separate process that the manual clock cannot move. Its 60 s delay only keeps
    // the answer away until the test has run out the 8 s deadline.
    script(
        { { u"canvas_read_as_svg"_s, replies({ { { u"text"_s, u"late"_s }, { u"delayMs"_s, 60'000 } }, failure() }) },
            { u"board_search_boards"_s, replies({ text(u"{}"_s) }) } });

    // Held past the 8 seconds: the call is given up and counts one failure.
    QCoro::Task<GroundingRound> late = pass(u"the board"_s);
    // Both conditions are needed before the clock moves. A deadline set after the advance would be
    // counted from the later time and not fire; a request not yet seen by the peer would leave the
    // call count short.
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() > 0 && calls().size() == 1; }));
    clock.advance(8s);
    EXPECT_EQ(stateOf(runAsync(std::move(late))), GroundingReadState::unavailable);
    // The second and third failures, after the timeout above. These come back as soon as the peer
    // answers, so the clock need not move.
    EXPECT_EQ(stateOf(read(u"the board"_s)), GroundingReadState::unavailable);
    EXPECT_EQ(stateOf(read(u"the board"_s)), GroundingReadState::unavailable);
    EXPECT_EQ(calls().size(), 3);

    // Three failures open the breaker: neither the reader nor the search is called.
    script({});
    // The empty script also clears the call list, so the check for no calls below covers just the
    // reads made with the breaker open.
    EXPECT_EQ(stateOf(read(u"the board"_s)), GroundingReadState::unavailable);
    EXPECT_EQ(lookups(), QStringList { u"circuit_open/offline"_s });
    // A new call drops the chosen board, so the next read would have to search. It is stopped as
    // well: the breaker belongs to the connector and outlasts the call.
    manager->beginOpportunityCall(u"CALL-2"_s);
    EXPECT_EQ(stateOf(read(u"the board"_s)), GroundingReadState::unavailable);
    EXPECT_TRUE(calls().isEmpty());
    EXPECT_EQ(lookups().size(), 1) << "the search path records nothing";
}

TEST_F(WhiteboardReads, aChangeWhileTheReaderIsOutDropsTheReadWithoutReceiptOrCacheEntry)
{
    // Each change is applied while the peer holds the reader's answer, so the answer was requested
    // under one state and arrives under another.
    const struct
    {
        const char *change;
        std::function<void()> apply;
    } cases[] = {
        { "muted", [this] { defaults.setStringList(u"apps.muted"_s, { u"mcp:miro"_s }); } },
        { "another board", [this] { chooseBoard(boardB); } },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.change);
        // Puts the second case in a scope of its own, apart from whatever the first one left.
        MCPConnectionFixture::advanceGroundingCacheScope(*manager);
        chooseBoard(boardA);
        script({ { u"canvas_read_as_svg"_s, replies({ held(u"board"_s) }) } });
        QCoro::Task<GroundingRound> reading = pass(u"the board"_s);
        ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() > 0 && calls().size() == 1; }));
        // The change has to come before release(): with the answer in first, the read could finish
        // under the old state and be kept.
        test.apply();
        release();
        const GroundingRound round = runAsync(std::move(reading));
        // The outcome is notRead, not unavailable: the tool did answer, but its answer no longer
        // belongs to what is wanted now.
        EXPECT_EQ(stateOf(round), GroundingReadState::notRead);
        EXPECT_TRUE(round.snippets.isEmpty());
        EXPECT_FALSE(manager->verifiedConnectorReads->contains(u"miro"_s));
        EXPECT_EQ(manager->groundingCache().entryCount(), 0);
        // Lifts the mute, which would otherwise still hold in the next case and stop its read
        // before it reached the peer.
        defaults.removeObject(u"apps.muted"_s);
    }
}

TEST_F(WhiteboardReads, aBoardChoiceMustNameABoardAndRetiresTheReadVerifiedMark)
{
    // Refused in turn: no binding at all, a board path on another host, and two bindings that name
    // different boards, which leaves no single board to read.
    for (const QMap<QString, QString> &bindings : { QMap<QString, QString>(),
             QMap<QString, QString> { { u"url"_s, u"https://example.com/app/board/uXjVA1=/"_s } },
             QMap<QString, QString> { { u"url"_s, boardA }, { u"board_url"_s, boardB } } })
        EXPECT_FALSE(
            manager->setOpportunityReadContext(ConnectorReadContext { .bindings = bindings }, server, u"CALL-1"_s));
    // A refused choice stores nothing, not even an empty selection for the server.
    EXPECT_TRUE(manager->opportunityReadSelections->isEmpty());

    script({ { u"canvas_read_as_svg"_s, replies({ text(u"<svg>plan</svg>"_s) }) } });
    chooseBoard(boardA);
    // Selections are kept per server id and remember the call they were made for.
    EXPECT_EQ(manager->opportunityReadSelections->value(u"miro"_s).callID, u"CALL-1"_s);
    EXPECT_EQ(stateOf(read(u"the board"_s)), GroundingReadState::read);
    EXPECT_TRUE(manager->verifiedConnectorReads->contains(u"miro"_s));
    chooseBoard(boardB);
    EXPECT_FALSE(manager->verifiedConnectorReads->contains(u"miro"_s)) << "the mark was the earlier board's";
    // Beginning another call clears the choice, so one call's board is not carried into the next.
    manager->beginOpportunityCall(u"CALL-2"_s);
    EXPECT_TRUE(manager->opportunityReadSelections->isEmpty());
}

TEST_F(WhiteboardReads, aSlowSearchLeavesTheBoardReadOnlyWhatIsLeftOfTheEightSeconds)
{
    const QString found = u"{\"boards\":[{\"url\":\""_s + boardB + u"\"}],\"hasMore\":false}"_s;
    // The search's 3 s pass in the peer's real time. That leaves the test room to move the manual
    // clock 7.5 s ahead before the answer arrives.
    script({ { u"board_search_boards"_s, replies({ { { u"text"_s, found }, { u"delayMs"_s, 3'000 } } }) },
        { u"canvas_read_as_svg"_s, replies({ { { u"text"_s, u"late"_s }, { u"delayMs"_s, 60'000 } } }) } });
    // Taken before the read starts, as the point the whole eight seconds are measured from.
    const std::chrono::milliseconds startedAt = clock.uptime();
    QCoro::Task<GroundingRound> reading = pass(u"What is on the board?"_s);
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() > 0 && calls().size() == 1; }));
    // The search answers after 7.5 of the read's 8 seconds.
    clock.advance(7'500ms);
    // The second call is the reader, sent once the search answer has named the board.
    ASSERT_TRUE(waitUntil([&] { return calls().size() == 2; }));
    EXPECT_EQ(calls().last(), u"canvas_read_as_svg "_s + boardB);
    // The deadline must stay at start + 8 s. A reader given eight seconds of its own would have it
    // at 7.5 + 8 = 15.5 s.
    ASSERT_TRUE(waitUntil([&] { return clock.nextDeadline() == startedAt + 8s; }))
        << "the reader gets the half second left, not 8 seconds of its own";
    clock.advance(500ms);
    EXPECT_EQ(stateOf(runAsync(std::move(reading))), GroundingReadState::unavailable);
    // Two tools were called but the read counts as one failure, so a slow read moves the breaker
    // one step and not two.
    EXPECT_EQ(
        manager->groundingCache().consecutiveFailures(QString::number(manager->groundingCacheScope()) + u"|miro"_s), 1);
}

TEST_F(WhiteboardReads, aSearchThatUsedUpTheEightSecondsLeavesTheReaderUncalledAndTheOlderTextStandingIn)
{
    const QString found = u"{\"boards\":[{\"url\":\""_s + boardB + u"\"}],\"hasMore\":false}"_s;
    script({ { u"board_search_boards"_s, replies({ text(found) }) },
        { u"canvas_read_as_svg"_s, replies({ text(u"<svg>plan</svg>"_s) }) } });
    // Fills the cache with the board's text, which the second half needs as its older copy.
    ASSERT_EQ(stateOf(read(u"What is on the board?"_s)), GroundingReadState::read);
    // Beyond the 300 s for which a cached text counts as fresh, so the next read must ask the peer
    // again.
    clock.advance(400s);

    // The search answers once the read's clock has passed its 8 seconds, before its own
    // deadline (on a sleeper of its own that does not move) gives it up.
    ManualClock still;
    // Splits the two roles of the clock: the cache and the time already spent follow the fixture's
    // clock, while deadlines wait on one that stands still. Advancing 9 s then uses up the time
    // without the search being cut off.
    MCPConnectionFixture::setGroundingSleeper(*manager, &still);
    script({ { u"board_search_boards"_s, replies({ held(found) }) },
        { u"canvas_read_as_svg"_s, replies({ text(u"<svg>new</svg>"_s) }) } });
    QCoro::Task<GroundingRound> reading = pass(u"What is on the board?"_s);
    ASSERT_TRUE(waitUntil([&] { return still.sleeperCount() > 0 && calls().size() == 1; }));
    // Must come before release(), so that when the search answer is handled 9 of the 8 allowed
    // seconds are already gone.
    clock.advance(9s);
    release();
    const GroundingRound round = runAsync(std::move(reading));
    EXPECT_EQ(stateOf(round), GroundingReadState::unavailable);
    ASSERT_EQ(round.snippets.size(), 1);
    EXPECT_EQ(round.snippets[0].text, u"<svg>plan</svg>"_s);
    // 400 s of waiting plus the 9 s spent during the search.
    EXPECT_NEAR(round.snippets[0].staleAge.value_or(0), 409, 1);
    EXPECT_EQ(calls(), QStringList { u"board_search_boards "_s + goal }) << "no time was left for the reader";
    EXPECT_EQ(lookups().last(), u"stale_fallback/success"_s);
    EXPECT_EQ(
        manager->groundingCache().consecutiveFailures(QString::number(manager->groundingCacheScope()) + u"|miro"_s), 1);
}

TEST_F(ScriptedApps, aWhiteboardWithoutItsBoardSearchReadsNothingUnlessABoardIsNamed)
{
    // The peer is asked to offer its tools without the board search, so a board that is not named
    // cannot be found.
    ASSERT_TRUE(connect(u"miro"_s, u"Miro"_s, u"/apps?without=board_search_boards"_s));
    script({ { u"canvas_read_as_svg"_s, replies({ text(u"<svg>plan</svg>"_s) }) } });
    const GroundingRound round = runAsync(manager->groundingSnippets(TaskContext(), goal, QSet<QString> { server.id },
        false, 100, std::nullopt, std::nullopt, {}, u"What is on the board?"_s));
    EXPECT_TRUE(round.snippets.isEmpty());
    // Either form will do here: the connector may be missing from the round or be listed as not
    // read.
    EXPECT_TRUE(round.reads.isEmpty() || round.reads.first().state == GroundingReadState::notRead);
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(ScriptedApps, aCallGivenUpAtAnElapsedDeadlineLeavesTheConnectionFreeAndThePeerNothingHeld)
{
    ASSERT_TRUE(connect(u"miro"_s, u"Miro"_s));
    // Returns a function that withMCPDeadline runs with a context of its own. The tool call uses
    // that context and not a new one, so giving up at the deadline reaches the call.
    const auto read = [&](const QString &board) {
        return [this, board](TaskContext context) -> QCoro::Task<QString> {
            co_return co_await manager->callToolText(context, server, u"canvas_read_as_svg"_s,
                QJsonObject { { u"url"_s, board } }, std::nullopt, std::nullopt, std::nullopt, {});
        };
    };
    // Counts the cancellations the peer has recorded, not those the manager believes it sent.
    const auto cancelled = [&] {
        const QString seen = runAsync(manager->callToolText(
            TaskContext(), server, u"observed"_s, {}, std::nullopt, std::nullopt, std::nullopt, {}));
        return QJsonDocument::fromJson(seen.toUtf8()).object().value(u"cancellations"_s).toArray().size();
    };
    // Replies by board: whether the given-up call reached the peer or not, the next one gets its own.
    script({ { u"canvas_read_as_svg:"_s + boardA, replies({ { { u"text"_s, u"held"_s }, { u"delayMs"_s, 60'000 } } }) },
        { u"canvas_read_as_svg:"_s + boardB, replies({ text(u"<svg>B</svg>"_s) }) } });
    // The peer is shared with other tests, so the check works on the increase from here and not on
    // the total.
    const qsizetype cancelledBefore = cancelled();
    qsizetype reached = 0;
    // The abort lands before or after the request was written, as it happens: both ways end alike.
    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE(attempt);
        // A deadline of zero has elapsed at once, so the result is empty. The next call on the
        // same connection must still get its own board's text, which shows that nothing is left
        // blocking it.
        EXPECT_EQ(runAsync(withMCPDeadline(TaskContext(), clock, 0ms, read(boardA))), std::nullopt);
        EXPECT_EQ(runAsync(withMCPDeadline(TaskContext(), clock, 8s, read(boardB))), u"<svg>B</svg>"_s);
        // Assigned and not added: the call list was last cleared before the loop, so it already
        // holds the total over all attempts so far.
        reached = calls().count(u"canvas_read_as_svg "_s + boardA);
    }
    // Every given-up call the peer did get was cancelled there, none left running.
    EXPECT_TRUE(waitUntil([&] { return cancelled() - cancelledBefore == reached; }))
        << reached << " reached the peer, " << cancelled() - cancelledBefore << " cancelled";
}

TEST_F(ScriptedApps, aReadHeldPastEightSecondsIsGivenUpCancelledAtThePeerAndCountedOnce)
{
    // Without the reader tool this connector answers a read with its search tool alone, so exactly
    // one call is there to be held and cancelled.
    ASSERT_TRUE(connect(u"linear"_s, u"Linear"_s, u"/apps?without=canvas_read_as_svg"_s));
    const auto cancellations = [&] {
        const QString seen = runAsync(manager->callToolText(
            TaskContext(), server, u"observed"_s, {}, std::nullopt, std::nullopt, std::nullopt, {}));
        return QJsonDocument::fromJson(seen.toUtf8()).object().value(u"cancellations"_s).toArray().size();
    };
    const qsizetype before = cancellations();
    script({ { u"board_search_boards"_s, replies({ { { u"text"_s, u"late"_s }, { u"delayMs"_s, 60'000 } } }) } });
    QCoro::Task<GroundingRound> late = manager->groundingSnippets(
        TaskContext(), goal, QSet<QString> { server.id }, false, 100, std::nullopt, std::nullopt, {}, goal);
    // Moves on only when the deadline is pending and the request has reached the peer, because a
    // call that never arrived could not be cancelled there.
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() > 0 && calls().size() == 1; }));
    EXPECT_TRUE(calls().first().startsWith(u"board_search_boards "_s));
    clock.advance(8s);
    const GroundingRound round = runAsync(std::move(late));
    ASSERT_EQ(round.reads.size(), 1);
    EXPECT_EQ(round.reads.first().state, GroundingReadState::unavailable);
    EXPECT_TRUE(round.snippets.isEmpty());
    EXPECT_EQ(manager->groundingCache().consecutiveFailures(
                  QString::number(manager->groundingCacheScope()) + u"|"_s + server.id),
        1);
    // Polled, since the cancellation may reach the peer after the read has already returned. The
    // comparison is exact: a second cancellation would fail it.
    EXPECT_TRUE(waitUntil([&] { return cancellations() - before == 1; })) << "the peer was told the call ended";
}

// A connected meeting-notes server. No call is begun here, since these tests pass the time to
// match directly.
class MeetingNotesTranscripts : public ScriptedApps
{
protected:
    void SetUp() override { ASSERT_TRUE(connect(u"fireflies"_s, u"Fireflies"_s)); }
};

// Builds the list tool's answer with one row per meeting, titled "Meeting " plus its id, so a
// title alone tells which row was picked. Dates are raw JSON values because the tests mix seconds
// and milliseconds.
QString listOf(const QList<std::pair<QString, QJsonValue>> &meetings)
{
    QJsonArray rows;
    for (const auto &[id, date] : meetings)
        rows.append(QJsonObject {
            { u"transcript_id"_s, id }, { u"title"_s, QString(u"Meeting "_s + id) }, { u"date"_s, date } });
    return QString::fromUtf8(QJsonDocument(QJsonObject { { u"transcripts"_s, rows } }).toJson(QJsonDocument::Compact));
}

TEST_F(MeetingNotesTranscripts, theMeetingNearestTheCallIsFetchedAndNeverTheListInItsPlace)
{
    const QDateTime near = QDateTime::fromString(u"2026-03-02T15:00:00Z"_s, Qt::ISODate);
    // Dates at an offset in hours from the call's time, as JSON numbers. The call itself is
    // 1772463600000 in this form and 1772463600 in the seconds form below, so the reader must tell
    // the units apart before comparing.
    const auto milliseconds
        = [&](int hours) { return QJsonValue(double(near.addSecs(hours * 3600).toMSecsSinceEpoch())); };
    const auto seconds = [&](int hours) { return QJsonValue(double(near.addSecs(hours * 3600).toSecsSinceEpoch())); };
    const QJsonObject said = text(u"Ann: hello there\nBob: about the plan"_s);
    const struct
    {
        const char *name;
        // With a time given, eight meetings are requested and the nearest is looked for. Without
        // one a single meeting is requested, which shows as "8" or "1" in the expected calls.
        std::optional<QDateTime> near;
        // The largest distance allowed, in seconds. A meeting 31 minutes away is 1,860 s off and
        // misses a window of 1,800, which is an error. With no window, a nearest meeting 13 hours
        // off falls back to the first row listed.
        std::optional<double> within;
        QString list;
        QJsonObject transcript;
        QString outcome; // the title read, or the error's text
        QStringList calls;
    } cases[] = {
        { "the nearest, in seconds or milliseconds", near, std::nullopt,
            listOf({ { u"m1"_s, milliseconds(-20) }, { u"m2"_s, seconds(-3) } }), said, u"Meeting m2"_s,
            { u"fireflies_get_transcripts 8"_s, u"fireflies_get_transcript m2"_s } },
        { "the nearest over 12 hours away gives the first listed", near, std::nullopt,
            listOf({ { u"m1"_s, seconds(-20) }, { u"m2"_s, milliseconds(13) } }), said, u"Meeting m1"_s,
            { u"fireflies_get_transcripts 8"_s, u"fireflies_get_transcript m1"_s } },
        { "a window the nearest misses", near, 1'800,
            listOf({ { u"m1"_s, QJsonValue(double(near.addSecs(31 * 60).toSecsSinceEpoch())) } }), said,
            u"fireflies_get_transcripts failed: no Fireflies meeting matches this call"_s,
            { u"fireflies_get_transcripts 8"_s } },
        { "an id in prose", std::nullopt, std::nullopt, u"Latest: {\"id\": \"x9\", \"title\": \"Sync\"} and more"_s,
            said, u"Sync"_s, { u"fireflies_get_transcripts 1"_s, u"fireflies_get_transcript x9"_s } },
        { "no meeting id at all", std::nullopt, std::nullopt, u"No meetings this week."_s, said,
            u"fireflies_get_transcripts failed: no Fireflies meeting matches this call"_s,
            { u"fireflies_get_transcripts 1"_s } },
        { "an empty transcript", std::nullopt, std::nullopt, listOf({ { u"m1"_s, seconds(0) } }), text(QString()),
            u"fireflies_get_transcript failed: transcript was empty"_s,
            { u"fireflies_get_transcripts 1"_s, u"fireflies_get_transcript m1"_s } },
        { "a failing transcript tool", std::nullopt, std::nullopt, listOf({ { u"m1"_s, seconds(0) } }), failure(),
            u"fireflies_get_transcript failed: board unavailable"_s,
            { u"fireflies_get_transcripts 1"_s, u"fireflies_get_transcript m1"_s } },
        { "an empty list", near, std::nullopt, QString(), said,
            u"fireflies_get_transcripts failed: no transcripts found"_s, { u"fireflies_get_transcripts 8"_s } },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        QJsonObject list = text(test.list);
        // All three ids get the same transcript, so the text cannot reveal which meeting was
        // fetched; the title and the call list do.
        script({ { u"fireflies_get_transcripts"_s, replies({ list }) },
            { u"fireflies_get_transcript:m1"_s, replies({ test.transcript }) },
            { u"fireflies_get_transcript:m2"_s, replies({ test.transcript }) },
            { u"fireflies_get_transcript:x9"_s, replies({ test.transcript }) } });
        QString outcome;
        try {
            // The lease is captured anew in each case, just before the read it is for.
            const FirefliesTranscript fetched = runAsync(manager->firefliesTranscript(
                TaskContext(), test.near, test.within, manager->captureReadRequestLease(server.id, false)));
            outcome = fetched.title;
            EXPECT_EQ(fetched.text, said[u"text"_s].toString());
            EXPECT_EQ(fetched.mcpProvenance,
                (MCPContextProvenance { u"fireflies"_s, *manager->tokenAccountScope().storageNamespace() }));
            // The transcript carries the lease it was read under, and that lease must still be
            // current once the read is over.
            ASSERT_TRUE(fetched.mcpConnectionLease);
            EXPECT_TRUE(manager->isCurrent(*fetched.mcpConnectionLease, true, false));
        } catch (const Error &error) {
            // Errors and titles go into one string, so a case that should fail but succeeds shows
            // up as a plain mismatch below.
            outcome = error.userMessage();
        }
        EXPECT_EQ(outcome.toStdString(), test.outcome.toStdString());
        EXPECT_EQ(calls(), test.calls);
    }
}

TEST_F(ScriptedApps, aMeetingNotesServerWithoutItsTranscriptToolNeverHasTheListReadAsATranscript)
{
    // The missing tool's name differs from the list tool's only by the final "s", so a loose match
    // on names would pick the list tool.
    ASSERT_TRUE(connect(u"fireflies"_s, u"Fireflies"_s, u"/apps?without=fireflies_get_transcript"_s));
    script({ { u"fireflies_get_transcripts"_s, replies({ text(u"[{\"id\":\"m1\",\"title\":\"Standup\"}]"_s) }) } });
    try {
        runAsync(manager->firefliesTranscript(
            TaskContext(), std::nullopt, std::nullopt, manager->captureReadRequestLease(server.id, false)));
        // Records a failure without throwing, so the call list below is still checked and shows
        // which tool answered.
        ADD_FAILURE() << "a transcript came back";
    } catch (const Error &error) {
        EXPECT_EQ(error.userMessage(), u"fireflies_get_transcript failed: no matching tool on Fireflies"_s);
    }
    EXPECT_EQ(calls(), QStringList { u"fireflies_get_transcripts 1"_s }) << "the list tool is called once, as the list";
}

TEST_F(MeetingNotesTranscripts, thePickersListingAsksForItsLimitAndKeepsItsConnection)
{
    const QDateTime day = QDateTime::fromString(u"2026-03-02T15:00:00Z"_s, Qt::ISODate);
    // The older meeting stands first, one date in milliseconds and the other in seconds. The
    // expected order, m2 before m1, therefore needs both units read rightly and the newest put
    // first.
    const QString listed = listOf({ { u"m1"_s, QJsonValue(double(day.addDays(-1).toMSecsSinceEpoch())) },
        { u"m2"_s, QJsonValue(double(day.toSecsSinceEpoch())) } });
    const struct
    {
        // The limit sent is kept between 1 and 100: 0 goes out as 1, 500 as 100, and 25 unchanged.
        int limit;
        // The second answer is a bare array inside prose: mid(15, size - 16) cuts the 15
        // characters of {"transcripts": and the closing brace. Text without any list gives an
        // empty listing, while an empty answer is an error.
        QString answer;
        QStringList ids; // or the error's text
        QString sent;
    } cases[] = {
        { 25, listed, { u"m2"_s, u"m1"_s }, u"25"_s },
        { 0, u"Recent: "_s + listed.mid(15, listed.size() - 16) + u" (2 meetings)"_s, { u"m2"_s, u"m1"_s }, u"1"_s },
        { 500, u"nothing to list"_s, {}, u"100"_s },
        { 25, QString(), { u"fireflies_get_transcripts failed: no transcripts found"_s }, u"25"_s },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.limit);
        script({ { u"fireflies_get_transcripts"_s, replies({ text(test.answer) }) } });
        QStringList ids;
        try {
            const FirefliesMeetingListing listing = runAsync(MeetingNotesImports::firefliesRecentMeetings(
                TaskContext(), *manager, test.limit, manager->captureReadRequestLease(server.id, true)));
            for (const FirefliesPastCalls::MeetingSummary &meeting : listing.meetings)
                ids.append(meeting.id);
            EXPECT_TRUE(manager->isCurrent(listing.connectionLease, true, true));
            // The newest meeting was sent in seconds, so an equal date shows it was not taken for
            // milliseconds. The guard is for the case that lists nothing.
            if (!listing.meetings.isEmpty())
                EXPECT_EQ(listing.meetings.first().date, day);
        } catch (const Error &error) {
            ids.append(error.userMessage());
        }
        EXPECT_EQ(ids, test.ids);
        EXPECT_EQ(calls(), QStringList { u"fireflies_get_transcripts "_s + test.sent });
    }
}

TEST_F(MeetingNotesTranscripts, anImportReadsTheMeetingsTranscriptUnderTheListingsConnectionOnly)
{
    const QDateTime day = QDateTime::fromString(u"2026-03-02T15:00:00Z"_s, Qt::ISODate);
    script({ { u"fireflies_get_transcripts"_s,
        replies({ text(listOf({ { u"m1"_s, double(day.toSecsSinceEpoch()) } })) }) } });
    // The listing is taken once, and its lease is then used for all the imports below.
    const FirefliesMeetingListing listing = runAsync(MeetingNotesImports::firefliesRecentMeetings(
        TaskContext(), *manager, 25, manager->captureReadRequestLease(server.id, true)));
    ASSERT_EQ(listing.meetings.size(), 1);
    const FirefliesPastCalls::MeetingSummary meeting = listing.meetings.first();
    // The last argument is a day after the meeting. The imported call must still start at the
    // meeting's own date, so this time must not win over it.
    const auto import = [&](const MCPConnectionLease &lease) {
        return runAsync(MeetingNotesImports::firefliesImportMeeting(
            TaskContext(), *manager, meeting, u"Agree the plan"_s, lease, day.addDays(1)));
    };
    // The same two sentences as the speaker-line case, in structured form, so both forms must lead
    // to the same lines.
    const QString sentences = u"{\"sentences\": [{\"speaker_name\": \"Ann\", \"text\": \"hello there\", "
                              u"\"start_time\": 0}, {\"speaker_name\": \"Bob\", \"text\": \"about the plan\", "
                              u"\"start_time\": 4.5}]}"_s;
    const struct
    {
        const char *name;
        QJsonObject transcript;
        QString outcome; // the lines read, or the error's text
    } cases[] = {
        { "sentences", text(sentences), u"hello there|about the plan"_s },
        { "speaker lines", text(u"Ann: hello there\nBob: about the plan"_s), u"hello there|about the plan"_s },
        { "nothing", text(QString()), u"fireflies_get_transcript failed: transcript was empty"_s },
        { "no speech", text(u"{\"sentences\": [{\"text\": \" \"}]}"_s),
            u"fireflies_get_transcript failed: transcript had no readable speech"_s },
        { "a failing tool", failure(), u"fireflies_get_transcript failed: board unavailable"_s },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // Only the transcript tool is scripted: an import already has its meeting and must not ask
        // for the list again.
        script({ { u"fireflies_get_transcript:m1"_s, replies({ test.transcript }) } });
        QString outcome;
        try {
            const SavedSession call = import(listing.connectionLease);
            QStringList lines;
            // Joins the spoken text alone, so a speaker's name left in front of a line would break
            // the comparison.
            for (const TranscriptEntry &entry : call.entries)
                lines.append(entry.text());
            outcome = lines.join(u'|');
            EXPECT_EQ(call.startedAt, day);
            EXPECT_EQ(call.goal, u"Agree the plan"_s);
        } catch (const Error &error) {
            outcome = error.userMessage();
        }
        EXPECT_EQ(outcome, test.outcome);
        EXPECT_EQ(calls(), QStringList { u"fireflies_get_transcript m1"_s });
    }

    // A lease of another connection of the server, or of another server: nothing is called.
    script({ { u"fireflies_get_transcript:m1"_s, replies({ text(u"Ann: hi"_s) }) } });
    // Each copy of the valid lease differs in one field, the server's id here and the connection's
    // revision below, so either mismatch must be enough to refuse it.
    MCPConnectionLease other = listing.connectionLease;
    other.serverID = u"miro"_s;
    MCPConnectionLease older = listing.connectionLease;
    older.providerRevision -= 1;
    // Both are refused with the same text, and the reply scripted above stays unused because the
    // lease is checked before any tool is called.
    for (const MCPConnectionLease &lease : { other, older }) {
        try {
            import(lease);
            ADD_FAILURE() << "imported under a stale lease";
        } catch (const Error &error) {
            EXPECT_EQ(error.userMessage(),
                u"The Fireflies account changed after this action was reviewed. Open the action again to confirm its "
                u"destination."_s);
        }
    }
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(ScriptedApps, anImportWithoutTheTranscriptToolNeverCallsTheListToolWithTheMeetingsID)
{
    ASSERT_TRUE(connect(u"fireflies"_s, u"Fireflies"_s, u"/apps?without=fireflies_get_transcript"_s));
    script({ { u"fireflies_get_transcripts"_s, replies({ text(u"[{\"id\":\"m1\",\"title\":\"Standup\"}]"_s) }) } });
    const FirefliesMeetingListing listing = runAsync(MeetingNotesImports::firefliesRecentMeetings(
        TaskContext(), *manager, 25, manager->captureReadRequestLease(server.id, true)));
    // The listing works without the transcript tool; it is the import of its one meeting that must
    // fail.
    ASSERT_EQ(listing.meetings.size(), 1);
    try {
        runAsync(MeetingNotesImports::firefliesImportMeeting(TaskContext(), *manager, listing.meetings.first(),
            QString(), listing.connectionLease, QDateTime::currentDateTimeUtc()));
        ADD_FAILURE() << "a call was imported";
    } catch (const Error &error) {
        EXPECT_EQ(error.userMessage(), u"fireflies_get_transcript failed: no matching tool on Fireflies"_s);
    }
    EXPECT_EQ(calls(), QStringList { u"fireflies_get_transcripts 25"_s }) << "only the listing was called";
}

TEST_F(MeetingNotesTranscripts, withoutAReadRequestOneIsTakenForTheConnectorAsItIsNow)
{
    script({ { u"fireflies_get_transcripts"_s, replies({ text(u"[{\"id\":\"m1\",\"title\":\"Standup\"}]"_s) }) },
        { u"fireflies_get_transcript"_s, replies({ text(u"Ann: hello"_s) }) } });
    // The lease argument is left out here, unlike in the other transcript tests, so the manager
    // has to capture one itself.
    const FirefliesTranscript fetched
        = runAsync(manager->firefliesTranscript(TaskContext(), std::nullopt, std::nullopt));
    EXPECT_EQ(fetched.title, u"Standup"_s);
    EXPECT_EQ(fetched.text, u"Ann: hello"_s);
    ASSERT_TRUE(fetched.mcpConnectionLease);
    // The captured lease must equal one taken now, as the connection has not changed in between.
    EXPECT_EQ(*fetched.mcpConnectionLease, manager->captureConnectionLease(server, false));
    EXPECT_EQ(calls(), (QStringList { u"fireflies_get_transcripts 1"_s, u"fireflies_get_transcript m1"_s }));
}

// Page reads by link. One helper scripts the reply, fetches the page and gives back either a title
// or an error text, so tests compare a single string.
class NotesPages : public ScriptedApps
{
protected:
    void SetUp() override { ASSERT_TRUE(connect(u"notion"_s, u"Notion"_s)); }
    // The page's title, or the failure's text.
    QString fetch(const QString &reply, std::optional<MCPConnectionLease> lease = std::nullopt)
    {
        // Scripting inside the helper clears the call list each time, so calls() after a fetch
        // shows just that fetch.
        script({ { u"notion-fetch"_s, replies({ text(reply) }) } });
        try {
            const MCPFetchedDocument page = runAsync(manager->notionFetchDocument(TaskContext(), link, lease));
            // The text is the whole reply, heading and blank lines included; finding a title takes
            // nothing out of it.
            EXPECT_EQ(page.text, reply);
            EXPECT_EQ(page.provenance,
                (MCPContextProvenance { u"notion"_s, *manager->tokenAccountScope().storageNamespace() }));
            return page.title;
        } catch (const Error &error) {
            return error.userMessage();
        }
    }
    const QString link = u"https://www.notion.so/Plan-0123"_s;
};

TEST_F(NotesPages, aPageIsReadByItsLinkAndTitledByItsLeadingHeading)
{
    // Ninety characters, each two bytes in UTF-8. The title expected from it has 80 characters, so
    // the cut goes by characters and not by bytes.
    const QString longHeading = QString(90, u'é');
    // Blank lines before a heading are skipped, but other text before it is not: then, as with
    // marks that have no words after them, the title is "Notion page". A reply of blanks alone is
    // an error, not an untitled page.
    const struct
    {
        const char *name;
        QString reply;
        QString title;
    } cases[] = {
        { "a second-level heading", u"\n## Q3 plan\nShip in October."_s, u"Q3 plan"_s },
        { "plain text first", u"Some preamble\n# Q3 plan"_s, u"Notion page"_s },
        { "marks alone", u"##  \nShip."_s, u"Notion page"_s },
        { "a long heading", u"# "_s + longHeading, QString(80, u'é') },
        { "no text", u" \n "_s, u"notion-fetch failed: the page had no readable text"_s },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(fetch(test.reply).toStdString(), test.title.toStdString());
        // The link goes in the tool's first preferred argument.
        EXPECT_EQ(calls(), QStringList { u"notion-fetch "_s + link });
    }
}

TEST_F(NotesPages, aLeaseOfAnotherServerOrConnectionIsRefusedBeforeAnyToolIsCalled)
{
    // Both leases start out current and have one field changed, so nothing but that field can be
    // the cause of the refusal.
    MCPConnectionLease other = manager->captureConnectionLease(server, false);
    other.serverID = u"linear"_s;
    MCPConnectionLease older = manager->captureConnectionLease(server, false);
    --older.providerRevision;
    for (const MCPConnectionLease &lease : { other, older }) {
        // The scripted page would give the title "Plan", so a lease let through by mistake could
        // not pass for a refusal.
        EXPECT_EQ(fetch(u"# Plan"_s, lease),
            u"The Notion account changed after this action was reviewed. Open the action again to confirm its "
            u"destination."_s);
        EXPECT_TRUE(calls().isEmpty());
    }
    // An unchanged lease still reads the page, which shows that the refusals came from the changed
    // fields and not from passing a lease at all.
    EXPECT_EQ(fetch(u"# Plan"_s, manager->captureConnectionLease(server, false)), u"Plan"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
