/*
 * Tests how terms found in connected apps are proposed, accepted or dismissed as additions to the
 * transcription vocabulary. A run reads excerpts from a provider supplied by the test, extracts
 * candidates locally, has a model on a loopback server rank them and leaves its list, status,
 * message and metrics in the context state, where the tests read them. The fixture's manual clock
 * drives both the five-minute reuse of results and the read's time limit, so time passes just
 * where a test advances it. Tests of accepting and dismissing place suggestions directly through
 * the store's seam and start no run.
 */
#include "AppStateTestFixture.h"
#include "AssistantBackendFixture.h"
#include "LoopbackBackend.h"

#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/StoreTestSeam.h"
#include "Dev/DevCallDiagnostics.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "Platform/Async/Clock.h"
#include "support/CapturedLog.h"
#include "support/RunAsync.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Status = appstate::ConnectedGlossarySuggestionStatus;

namespace {

// The stored vocabulary is a single string under this key, with the terms on separate lines.
const QString glossaryKey = u"transcription.glossary"_s;

ConnectedGlossarySuggestion suggestion(const QString &term, QStringList sources = { u"Notion"_s })
{
    return { term, u"Project name"_s, std::move(sources) };
}

// Built by the production function from the term alone, with reason and sources empty, so the
// tests name a suggestion by the same folded identity that the store uses.
QString key(const QString &term)
{
    return appstate::Grounding::connectedGlossaryKey({ term, {}, {} });
}

// Runs read the excerpts a test gives and rank them on a managed backend on a loopback port.
class ConnectedGlossary : public test::AssistantBackendFixture
{
protected:
    // `connectors` is a member of this class and is destroyed before the base fixture's store,
    // which was given a raw pointer to it. Detaching it first keeps the store from holding a
    // dangling pointer while it is torn down.
    ~ConnectedGlossary() override
    {
        if (state && connectors)
            state->assistantSettings().setMCP(nullptr);
    }
    static UserDefaults &defaults() { return UserDefaults::standard(); }
    appstate::Grounding &grounding() { return state->grounding(); }
    QStringList listedTerms() const
    {
        QStringList terms;
        for (const ConnectedGlossarySuggestion &listed : state->contextState().connectedGlossarySuggestions.value())
            terms.append(listed.term);
        return terms;
    }
    std::optional<QString> message() const { return state->contextState().connectedGlossarySuggestionMessage.value(); }
    Status status() const { return state->contextState().connectedGlossarySuggestionStatus.value(); }

    // A store whose glossary runs read `excerpts` (counting the reads), on a clock the test moves.
    void withExcerpts(QList<GroundingSnippet> excerpts)
    {
        // The excerpts are captured by value because the provider is kept by the store and called
        // long after this method has returned.
        withSources([this, excerpts](TaskContext) -> QCoro::Task<QList<GroundingSnippet>> {
            ++reads;
            co_return excerpts;
        });
    }
    // Builds a new store around the provider. The clock, server, read count and recorded
    // diagnostics belong to the fixture, so they carry over when a test calls this more than once.
    void withSources(std::function<QCoro::Task<QList<GroundingSnippet>>(TaskContext)> provider)
    {
        AppStateDependencies dependencies;
        // The same manual clock tells the time and wakes the sleepers, so one advance moves the
        // age of a cached result and a pending time limit together.
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        dependencies.llm = test::loopbackBackendGateway(network, server);
        // Replaces reading from real connectors, and counts as one source when the store is asked
        // how many it has.
        dependencies.connectedGlossarySourceProvider = std::move(provider);
        dependencies.devCallDiagnostics
            = std::make_shared<DevCallDiagnostics>([this](const QString &event, const QVariantMap &fields) {
                  // Name and fields are appended together, so an index into one list fits the
                  // other as long as a test clears neither or both.
                  diagnosed.append(event);
                  diagnosedFields.append(fields);
              });
        rebuildStore(std::move(dependencies));
        // Signing in and allowing connected apps act on the current store, so both must come after
        // the rebuild.
        signIn(account(u"u-1"_s));
        state->assistantSettings().setUseConnectedAppsInPrompts(true);
    }
    // The qualified name is needed because the parameter hides the fixture's function of the same
    // name. The reply stays in place for later runs.
    void rankWith(const QString &reply) { server.on("POST", chatPath, AssistantBackendFixture::reply(reply)); }
    int chatRequests() const
    {
        int count = 0;
        // Other paths are skipped, so requests that have nothing to do with ranking don't disturb
        // the count.
        for (const test::RecordedRequest &request : server.requests())
            count += request.path == chatPath ? 1 : 0;
        return count;
    }
    std::optional<ConnectedGlossarySuggestionMetrics> metrics()
    {
        return grounding().connectedGlossarySuggestionMetrics().value();
    }
    // Starts a run and waits for its end; the status is set back to idle first so that the wait
    // sees this run's outcome rather than the last one's.
    void generate()
    {
        appstate::StoreTestSeam::setConnectedGlossarySuggestionStatus(*state, Status::idle);
        grounding().startConnectedGlossarySuggestionGeneration();
        // Ready, empty, failed and unavailable all end the wait, so the caller has to check which
        // one came. This suits runs that finish by themselves; one that needs the clock moved has
        // to be started by hand.
        ASSERT_TRUE(test::waitUntil([&] {
            const Status::Kind kind = status().kind;
            return kind != Status::idle && kind != Status::loading;
        }));
    }

    ManualClock clock;
    // Goes up with each call of the provider; a run that leaves it unchanged was answered from the
    // cached result.
    int reads = 0;
    // The store's connector manager, for a test that connects apps.
    std::unique_ptr<MCPConnectionManager> connectors;
    // The call diagnostics' events and their fields, as the sink receives them.
    QStringList diagnosed;
    QList<QVariantMap> diagnosedFields;
};

GroundingSnippet excerpt(const QString &app, const QString &text)
{
    GroundingSnippet snippet;
    snippet.serverName = app;
    snippet.text = text;
    return snippet;
}

} // namespace

TEST_F(ConnectedGlossary, acceptingAppendsTheTermOnceAndSaysWhenItApplies)
{
    defaults().setString(glossaryKey, u"RICE"_s);
    appstate::StoreTestSeam::setConnectedGlossarySuggestions(
        *state, { suggestion(u"Kubernetes"_s), suggestion(u"Crème Brûlée"_s) });

    // A key that matches nothing in the list is refused and takes nothing away.
    EXPECT_FALSE(grounding().acceptConnectedGlossarySuggestion(key(u"Nothing listed"_s)));
    EXPECT_EQ(listedTerms().size(), 2);

    // The identity folds case, diacritics and white space.
    EXPECT_TRUE(grounding().acceptConnectedGlossarySuggestion(key(u"  creme   BRULEE "_s)));
    // What is stored is the listed spelling with its accents, not the form in which the key was
    // asked for.
    EXPECT_EQ(defaults().string(glossaryKey), u"RICE\nCrème Brûlée"_s);
    EXPECT_EQ(listedTerms(), QStringList { u"Kubernetes"_s });
    EXPECT_EQ(state->contextState().connectedGlossaryAcceptedCount.value(), 1);
    EXPECT_EQ(message(), u"Added to every transcription engine for the next recording."_s);

    appstate::StoreTestSeam::setStatus(*state, appstate::RecordingStatus(appstate::RecordingStatus::recording));
    EXPECT_TRUE(grounding().acceptConnectedGlossarySuggestion(key(u"Kubernetes"_s)));
    // Recording changes the message and not the outcome: the term is added to the stored
    // vocabulary in both cases.
    EXPECT_EQ(message(), u"Added for the next recording; this call keeps its original engine dictionary."_s);
    EXPECT_EQ(defaults().string(glossaryKey), u"RICE\nCrème Brûlée\nKubernetes"_s);
}

TEST_F(ConnectedGlossary, refusedTermsLeaveTheVocabularyAloneAndSayWhy)
{
    // T0 to T199 are 200 terms, which is exactly the limit, so one more has to be refused.
    QStringList full;
    for (int i = 0; i < 200; ++i)
        full.append(u"T"_s + QString::number(i));
    // Each row breaks one rule. A family emoji is one visible character made of eleven UTF-16
    // units, so 81 of them are over 80 by either count. The comma in "Acme, Inc" separates terms,
    // so it would be stored as two.
    const struct
    {
        const char *name;
        QString vocabulary;
        QString term;
        QString reason;
    } cases[] = {
        { "already there in other case", u"Kafka\nRICE"_s, u"KAFKA"_s, u"already in your vocabulary"_s },
        { "over 80 characters", u"RICE"_s, u"👨‍👩‍👧‍👦"_s.repeated(81),
            u"longer than 80 characters"_s },
        { "would split", u"RICE"_s, u"Acme, Inc"_s, u"would split into several terms"_s },
        { "vocabulary full", full.join(u'\n'), u"Brand new"_s, u"already holds 200 terms"_s },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Vocabulary and list are set afresh for each row, so no case depends on the one before
        // it.
        defaults().setString(glossaryKey, c.vocabulary);
        appstate::StoreTestSeam::setConnectedGlossarySuggestions(*state, { suggestion(c.term) });
        EXPECT_FALSE(grounding().acceptConnectedGlossarySuggestion(key(c.term)));
        EXPECT_EQ(defaults().string(glossaryKey), c.vocabulary);
        // A refused term leaves the list as an accepted one does; the message is what tells the
        // user why it wasn't added.
        EXPECT_TRUE(listedTerms().isEmpty());
        // Asserted rather than expected, because the next lines dereference the message.
        ASSERT_TRUE(message());
        EXPECT_TRUE(message()->contains(c.reason)) << message()->toStdString();
        EXPECT_FALSE(message()->startsWith(u"Added"_s));
    }
    // Checked after the loop, so it covers all the refusals at once.
    EXPECT_EQ(state->contextState().connectedGlossaryAcceptedCount.value(), 0);
}

TEST_F(ConnectedGlossary, dismissingAndEditingPruneTheList)
{
    appstate::StoreTestSeam::setConnectedGlossarySuggestions(
        *state, { suggestion(u"Kafka"_s), suggestion(u"Linear"_s), suggestion(u"Notion"_s), suggestion(u"ARR"_s) });
    EXPECT_TRUE(grounding().rejectConnectedGlossarySuggestion(key(u"kafka"_s)));
    // The first call took the term off the list, so the same key now matches nothing and isn't
    // counted twice.
    EXPECT_FALSE(grounding().rejectConnectedGlossarySuggestion(key(u"kafka"_s)));
    EXPECT_EQ(listedTerms(), (QStringList { u"Linear"_s, u"Notion"_s, u"ARR"_s }));

    // The edited text is passed in and split at the semicolon; "notion" then matches the listed
    // term despite its case.
    grounding().noteConnectedGlossaryManualEdit(u"notion; something else"_s);
    EXPECT_EQ(listedTerms(), (QStringList { u"Linear"_s, u"ARR"_s }));

    grounding().rejectAllConnectedGlossarySuggestions();
    EXPECT_TRUE(listedTerms().isEmpty());
    // Kafka was dismissed alone, Linear and ARR together. Notion left because the vocabulary now
    // has it, which isn't a rejection, so the count is 3 and its key is missing from the set
    // below.
    EXPECT_EQ(state->contextState().connectedGlossaryRejectedCount.value(), 3);
    EXPECT_EQ(state->contextState().connectedGlossaryRejectedKeys,
        (QSet<QString> { key(u"Kafka"_s), key(u"Linear"_s), key(u"ARR"_s) }));
}

TEST_F(ConnectedGlossary, eachReviewedTermGoesToTheCallDiagnosticsAndNeverToTheSystemLog)
{
    // Called for the diagnostics sink that comes with the rebuilt store; no run is started, so the
    // empty excerpts are never read.
    withExcerpts({});
    appstate::StoreTestSeam::setGlossaryDeveloperAids(*state, true);
    // Invented words, so finding one in the log could have no other cause than the suggestion
    // itself.
    appstate::StoreTestSeam::setConnectedGlossarySuggestions(
        *state, { suggestion(u"Zorblatt Widget"_s), suggestion(u"Quentara"_s) });
    // Constructed before the two calls so that it captures what they log.
    test::CapturedLog log;
    ASSERT_TRUE(grounding().acceptConnectedGlossarySuggestion(key(u"Zorblatt Widget"_s)));
    ASSERT_TRUE(grounding().rejectConnectedGlossarySuggestion(key(u"Quentara"_s)));
    EXPECT_FALSE(log.text().contains(u"Zorblatt"_s)) << log.text().toStdString();
    EXPECT_FALSE(log.text().contains(u"Quentara"_s)) << log.text().toStdString();

    EXPECT_EQ(diagnosed, (QStringList { u"connected_glossary_review"_s, u"connected_glossary_review"_s }));
    ASSERT_EQ(diagnosedFields.size(), 2);
    // Both events have the same name and the action field tells them apart. Accepting also says
    // whether the active recording is affected, which is false here because nothing is being
    // recorded.
    EXPECT_EQ(diagnosedFields[0],
        (QVariantMap { { u"action"_s, u"accepted"_s }, { u"term"_s, u"Zorblatt Widget"_s },
            { u"appliesToActiveRecording"_s, false } }));
    EXPECT_EQ(diagnosedFields[1], (QVariantMap { { u"action"_s, u"rejected"_s }, { u"term"_s, u"Quentara"_s } }));
}

TEST_F(ConnectedGlossary, aRunWithoutConnectedAppsOrSourcesSaysWhatIsMissing)
{
    // The plain fixture store is used, without a provider, so that the second half of the test
    // finds no source at all.
    state->assistantSettings().setUseConnectedAppsInPrompts(false);
    EXPECT_FALSE(grounding().canGenerateConnectedGlossarySuggestions());
    generate();
    EXPECT_EQ(status(), Status::makeUnavailable(u"Connected-app context is off. Enable it before finding terms."_s));
    // The explanation is part of the status, so no separate message is set beside it.
    EXPECT_EQ(message(), std::nullopt);

    state->assistantSettings().setUseConnectedAppsInPrompts(true);
    // With the setting on and still nothing to read, the run gets past the first check and stops
    // at the second, which gives a different reason.
    ASSERT_EQ(grounding().connectedGlossarySourceCount(), 0);
    generate();
    EXPECT_EQ(status(), Status::makeUnavailable(u"Connect at least one readable app before finding terms."_s));
}

TEST_F(ConnectedGlossary, aRunRanksTheExcerptsWithTheFastModelAndReusesItsResultForFiveMinutes)
{
    // ARR stands in both excerpts and so gets two sources, while RICE is there to be recognised as
    // already known.
    withExcerpts(
        { excerpt(u"Notion"_s, u"The ARR review moved. Kubernetes upgrade with Kubernetes owners, and RICE."_s),
            excerpt(u"Linear"_s, u"GraphQL schema for ARR dashboards; the team met Tuesday."_s) });
    // The prose before the JSON must not spoil the parse. ARR comes without reason or sources,
    // which the run then has to fill in from its own extraction.
    rankWith(u"Here you go:\n{\"suggestions\":[{\"term\":\"GraphQL\",\"reason\":\"API name\",\"sources\":[\"Linear\"]},"
             u"{\"term\":\"ARR\"},{\"term\":\"RICE\"},{\"term\":\"Invented\"}]}"_s);
    defaults().setString(glossaryKey, u"RICE"_s);
    EXPECT_EQ(grounding().connectedGlossarySourceCount(), 1);
    EXPECT_TRUE(grounding().canGenerateConnectedGlossarySuggestions());

    generate();
    EXPECT_EQ(status(), Status::ready);
    // The model's order; RICE is in the vocabulary already and an invented term has no backing.
    EXPECT_EQ(listedTerms(), (QStringList { u"GraphQL"_s, u"ARR"_s }));
    const QList<ConnectedGlossarySuggestion> listed = state->contextState().connectedGlossarySuggestions.value();
    EXPECT_EQ(listed[0].reason, u"API name"_s);
    // Filled in locally from the excerpts that contain the term, in alphabetical order although
    // Notion's excerpt was given first.
    EXPECT_EQ(listed[1].sources, (QStringList { u"Linear"_s, u"Notion"_s }));
    EXPECT_EQ(listed[1].reason, u"Acronym whose capitalization may be lost"_s);
    EXPECT_EQ(message(), std::nullopt);
    ASSERT_TRUE(metrics());
    EXPECT_EQ(metrics()->ranking, ConnectedGlossarySuggestionMetrics::Ranking::fastModel);
    // Two excerpts from two apps, although the provider that delivered them counts as a single
    // source above.
    EXPECT_EQ(metrics()->sourceCount, 2);
    EXPECT_EQ(metrics()->transcriptCharsSent, 0);
    EXPECT_FALSE(metrics()->cached);
    // One request: the excerpts and the local candidates, never the call's transcript.
    ASSERT_EQ(chatRequests(), 1);
    const QByteArray sent = bodies().constLast();
    EXPECT_TRUE(sent.contains("Connected-app excerpts (not a call transcript):")) << sent.constData();
    EXPECT_TRUE(sent.contains("Locally extracted candidates to verify and rank:"));
    // The run's id is cleared when it ends, so nothing still looks active.
    EXPECT_FALSE(state->contextState().connectedGlossaryActiveRunID.has_value());

    // Within five minutes the same query and vocabulary reuse the result, minus what was dismissed.
    grounding().rejectConnectedGlossarySuggestion(key(u"GraphQL"_s));
    // Four minutes are inside the limit of five, so neither the read count nor the request count
    // moves.
    clock.advance(std::chrono::minutes(4));
    generate();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(chatRequests(), 1);
    // The cached pair was GraphQL and ARR; the dismissal made since then is applied to it before
    // it is shown.
    EXPECT_EQ(listedTerms(), (QStringList { u"ARR"_s }));
    EXPECT_EQ(message(), u"Reused suggestions from the last five minutes."_s);
    EXPECT_TRUE(metrics()->cached);

    // An edit of the vocabulary forgets the cached result; what the model offers is all known now.
    defaults().setString(glossaryKey, u"RICE\nARR\nGraphQL"_s);
    // The vocabulary was stored just before, so the edit passed here and the text the next run
    // finds are the same.
    grounding().noteConnectedGlossaryManualEdit(u"RICE\nARR\nGraphQL"_s);
    generate();
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(status(), Status::ready);
    // GraphQL, ARR and RICE are now all in the vocabulary and the fourth term stands in no
    // excerpt, so nothing is left of the model's answer and the local candidates take over.
    EXPECT_EQ(metrics()->ranking, ConnectedGlossarySuggestionMetrics::Ranking::localFallback);
    EXPECT_EQ(message(), u"Fast AI cleanup returned no supported terms; showing locally extracted suggestions."_s);
    // The local list leaves out known terms as well, or ARR would come back through the fallback.
    EXPECT_FALSE(listedTerms().contains(u"ARR"_s));

    // After five minutes the same run reads the apps again.
    clock.advance(std::chrono::minutes(5));
    // The last run was at minute 4 and the clock now stands at minute 9, so exactly five minutes
    // are already enough for a new read.
    generate();
    EXPECT_EQ(reads, 3);
}

TEST_F(ConnectedGlossary, anAppConnectedSinceTheLastRunIsReadRatherThanReused)
{
    // A clock of its own for holding the provider, so that letting a read go doesn't also move the
    // store's clock and its time limit.
    ManualClock gate;
    bool held = false;
    // Captures the test's locals by reference, so each run must have ended before the test
    // returns.
    withSources([&](TaskContext context) -> QCoro::Task<QList<GroundingSnippet>> {
        ++reads;
        if (held)
            co_await gate.sleep(context, std::chrono::seconds(1));
        co_return { excerpt(u"Notion"_s, u"The OKR for Kestrel"_s) };
    });
    rankWith(u"{\"suggestions\":[{\"term\":\"Kestrel\",\"reason\":\"Project name\",\"sources\":[\"Notion\"]}]}"_s);
    connectors = MCPConnectionFixture::make({ .defaults = UserDefaults::standard() });
    MCPConnectionFixture::setAccountContextActivated(*connectors, true);
    // The same account that the rebuilt store is signed in to, so the connectors belong to the
    // user whose run reads them.
    MCPConnectionFixture::setTokenAccountScope(*connectors, MCPTokenAccountScope::account(u"u-1"_s));
    MCPConnectionFixture::setAccountContextRevision(*connectors, 1);
    MCPConnectionFixture::setTokenGeneration(*connectors, 1);
    // Done after the rebuild, since the setting belongs to the store that is current at that
    // moment.
    state->assistantSettings().setMCP(connectors.get());
    generate();
    ASSERT_EQ(status(), Status::ready);
    ASSERT_EQ(reads, 1);

    // Connecting an app changes what the connectors can read: the next request reads them.
    MCPConnectionFixture::connect(*connectors, u"linear"_s, {});
    MCPConnectionFixture::bumpCapabilityRevision(*connectors);
    // The change itself takes the shown result back to idle, before any new run is asked for.
    EXPECT_EQ(status(), Status::idle);
    EXPECT_FALSE(metrics()) << "the shown result's figures went with it";
    generate();
    // The store's clock hasn't moved in this test, so the second read can't come from an expired
    // result.
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(message(), std::nullopt);
    ASSERT_TRUE(metrics());
    EXPECT_FALSE(metrics()->cached);

    // A change while a run reads keeps that run, but its result no longer answers the next request.
    held = true;
    // The run is started by hand because generate() would wait for its end while the provider is
    // still held. The idle status lets the later wait see this run and not the last one.
    appstate::StoreTestSeam::setConnectedGlossarySuggestionStatus(*state, Status::idle);
    // Forgets the cached result; otherwise the run could be answered from it and would never reach
    // the held provider.
    grounding().noteConnectedGlossaryManualEdit(QString());
    grounding().startConnectedGlossarySuggestionGeneration();
    // Waits until the provider is asleep on the gate, so that the change below surely falls in the
    // middle of the read.
    ASSERT_TRUE(test::waitUntil([&] { return gate.sleeperCount() == 1; }));
    MCPConnectionFixture::bumpCapabilityRevision(*connectors);
    gate.advance(std::chrono::seconds(1));
    // The held run still ends as ready: the change doesn't cancel it.
    ASSERT_TRUE(test::waitUntil([&] { return status().kind == Status::ready; }));
    ASSERT_EQ(reads, 3);
    // Released before the next run, which would otherwise sleep on a gate that nobody advances.
    held = false;
    generate();
    // A fourth read although the vocabulary and the clock are unchanged: the result of the third
    // run was already outdated when it arrived.
    EXPECT_EQ(reads, 4);
    EXPECT_NE(message(), u"Reused suggestions from the last five minutes."_s);
}

TEST_F(ConnectedGlossary, aFailingModelFallsBackToTheLocalOrder)
{
    withExcerpts({ excerpt(u"Notion"_s, u"The OKR for Kestrel"_s) });
    server.on("POST", chatPath, test::Response(500).body(R"({"error":"overloaded"})"));
    generate();
    EXPECT_EQ(status(), Status::ready);
    // The local extraction keeps the capitalised phrase "The OKR" beside OKR itself, and here no
    // ranking takes it out.
    EXPECT_EQ(listedTerms(), (QStringList { u"OKR"_s, u"The OKR"_s, u"Kestrel"_s }));
    // Worded differently from the case where the model answers but offers nothing usable.
    EXPECT_EQ(message(), u"Fast AI cleanup was unavailable; showing locally extracted suggestions."_s);
    EXPECT_EQ(metrics()->ranking, ConnectedGlossarySuggestionMetrics::Ranking::localFallback);
}

TEST_F(ConnectedGlossary, excerptsWithoutTermsEndEmptyAndAFailedOrLateReadIsReported)
{
    withExcerpts({});
    generate();
    EXPECT_EQ(status(), Status::empty);
    // No excerpts at all and excerpts without candidates both end as empty; the message is what
    // tells them apart.
    EXPECT_EQ(message(), u"Connected apps returned no names or technical terms to review."_s);

    withExcerpts({ excerpt(u"Notion"_s, u"nothing here but lower case words."_s) });
    generate();
    EXPECT_EQ(status(), Status::empty);
    EXPECT_EQ(message(), u"No new terms were found beyond your current dictionary."_s);
    // The server is the same for both stores, so this covers both runs: without candidates the
    // model isn't asked.
    EXPECT_EQ(chatRequests(), 0);

    withSources([](TaskContext) -> QCoro::Task<QList<GroundingSnippet>> {
        throw std::runtime_error("The workspace refused the read.");
        // Makes the lambda a coroutine although it can't be reached, so the exception comes out
        // when the task is awaited and not from the call itself.
        co_return {};
    });
    // Fills the list from given excerpts without a run, so that there is something for the failing
    // run to leave in place.
    grounding().proposeGlossaryFromConnectedSnippets({ excerpt(u"Notion"_s, u"ArvantixDB is ours."_s) }, std::nullopt);
    ASSERT_EQ(listedTerms(), QStringList { u"ArvantixDB"_s });
    generate();
    EXPECT_EQ(status().kind, Status::failed);
    EXPECT_FALSE(status().message.isEmpty());
    EXPECT_EQ(listedTerms(), QStringList { u"ArvantixDB"_s }) << "a failed run takes nothing from the list";
    EXPECT_FALSE(state->contextState().connectedGlossaryActiveRunID.has_value());

    // A read that outlasts its twelve seconds.
    withSources([this](TaskContext context) -> QCoro::Task<QList<GroundingSnippet>> {
        // Sleeps on the fixture's clock, so the read stays pending until the test moves time.
        co_await clock.sleep(context, std::chrono::hours(1));
        co_return {};
    });
    appstate::StoreTestSeam::setConnectedGlossarySuggestionStatus(*state, Status::idle);
    grounding().startConnectedGlossarySuggestionGeneration();
    // The two sleepers are the read and its time limit. Advancing before both are registered could
    // move the clock too early for the limit to fire.
    ASSERT_TRUE(test::waitUntil([&] { return clock.sleeperCount() == 2; }));
    // Enough for the limit but not for the read, which still has 3588 of its 3600 seconds to go.
    clock.advance(std::chrono::seconds(12));
    ASSERT_TRUE(test::waitUntil([&] { return status().kind == Status::failed; }));
    EXPECT_EQ(status(), Status::makeFailed(u"Connected-app lookup timed out. Try again when the app is reachable."_s));
}

TEST_F(ConnectedGlossary, theFixtureAndThePromptDiagnosticsAreForDeveloperBuildsOnly)
{
    withExcerpts({ excerpt(u"Notion"_s, u"The OKR for Kestrel"_s) });
    rankWith(u"{\"suggestions\":[{\"term\":\"Kestrel\",\"reason\":\"Project name\",\"sources\":[\"Notion\"]}]}"_s);
    appstate::StoreTestSeam::setConnectedGlossarySuggestions(*state, { suggestion(u"Kubernetes"_s) });
    // The build without the aids comes first, so its events have to be missing before the second
    // pass expects them.
    for (const bool developer : { false, true }) {
        SCOPED_TRACE(developer ? "developer build" : "distribution build");
        appstate::StoreTestSeam::setGlossaryDeveloperAids(*state, developer);
        diagnosed.clear();
        // Forgets the cached result, so the second pass makes a full run with its own request
        // instead of reusing the first one's.
        grounding().noteConnectedGlossaryManualEdit(QString());
        generate();
        EXPECT_EQ(status(), Status::ready);
        EXPECT_EQ(diagnosed.contains(u"connected_glossary_request"_s), developer)
            << diagnosed.join(u", "_s).toStdString();
        EXPECT_EQ(diagnosed.contains(u"connected_glossary_terminal"_s), developer);
    }

    appstate::StoreTestSeam::setGlossaryDeveloperAids(*state, false);
    appstate::StoreTestSeam::setConnectedGlossarySuggestions(*state, { suggestion(u"Zephyr"_s) });
    // Refused without the aids; the list placed just before must stay as it was.
    EXPECT_FALSE(test::runAsync(grounding().debugLoadConnectedGlossaryFixture(state->lifetime())));
    EXPECT_EQ(listedTerms(), QStringList { u"Zephyr"_s });

    appstate::StoreTestSeam::setGlossaryDeveloperAids(*state, true);
    // Taken before the fixture loads, to show afterwards that it neither counts as a run nor sends
    // a request.
    const int generation = state->contextState().connectedGlossaryGeneration;
    const int requests = chatRequests();
    EXPECT_TRUE(test::runAsync(grounding().debugLoadConnectedGlossaryFixture(state->lifetime())));
    EXPECT_EQ(status(), Status::ready);
    EXPECT_EQ(message(), u"Synthetic connected-app fixture ready for review."_s);
    EXPECT_TRUE(listedTerms().contains(u"VectorBridge"_s)) << listedTerms().join(u", "_s).toStdString();
    EXPECT_FALSE(listedTerms().contains(u"Zephyr"_s)) << "the fixture replaces the list";
    ASSERT_TRUE(metrics());
    // A ranking value of its own: the model wasn't meant to be asked here, unlike the fallback
    // after it failed or offered nothing usable.
    EXPECT_EQ(metrics()->ranking, ConnectedGlossarySuggestionMetrics::Ranking::localOnly);
    EXPECT_EQ(chatRequests(), requests) << "ranked locally";
    EXPECT_EQ(state->contextState().connectedGlossaryGeneration, generation);
    EXPECT_FALSE(state->contextState().connectedGlossaryActiveRunID.has_value());
}

} // namespace VELMORA_UNITY_ID
