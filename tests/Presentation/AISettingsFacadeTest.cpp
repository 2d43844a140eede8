/*
 * Checks the AI settings page's facade against the user defaults its store keeps, in both
 * directions: a setter must land under the right key, and a value written straight to a key must
 * show after the matching reload or begin call. The plain tests cover switches and pickers. The
 * LocalServerCheck tests put a loopback HTTP server behind the saved address and follow a check
 * from request to reply, status text and stored model list. Checks finish on the event loop, so a
 * result may be read only after waitForCheck().
 */
#include "Presentation/AISettingsFacade.h"

#include "AppState/LiveWatches/LiveWatches.h"
#include "Config/ConfigKeys.h"
#include "Config/LLMModel.h"
#include "FacadeTestFixture.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QSignalSpy>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

class AISettingsFacadeTest : public FacadeTest<AISettingsFacade>
{
protected:
    // The store's own defaults, not a copy, so tests can write a key without going through a
    // facade setter and its side effects.
    UserDefaults &defaults() { return store.userDefaults(); }
    // Comparing the returned optional with a plain string also fails when it is empty, so no
    // separate presence check is needed.
    std::optional<QString> stored(QLatin1String key) { return defaults().string(QString(key)); }
};

TEST_F(AISettingsFacadeTest, aFreshInstallReadsEveryDefault)
{
    EXPECT_TRUE(facade.liveSummaryEnabled());
    EXPECT_EQ(facade.liveSummaryCadenceRaw(), u"adaptive"_s);
    EXPECT_TRUE(facade.blindSpotsEnabled());
    EXPECT_TRUE(facade.agendaCheckingEnabled());
    EXPECT_FALSE(facade.liveFactCheckingEnabled());
    EXPECT_FALSE(facade.rhetoricWatchEnabled());
    EXPECT_FALSE(facade.facilitationWatchEnabled());
    EXPECT_EQ(facade.provider(), u"auto"_s);
    EXPECT_EQ(facade.providerLabel(), u"Auto · all providers (recommended)"_s);
    EXPECT_EQ(facade.version(), u"auto"_s);
    EXPECT_FALSE(facade.localServerEnabled());
    EXPECT_EQ(facade.localServerAddress(), u"http://127.0.0.1:1234"_s);
    // A default-constructed Status means there is nothing to report: no text and no problem.
    EXPECT_EQ(facade.localServerStatus(), LocalModelServerRules::Status {});
    // Reading wrote none of the page's settings.
    for (const QLatin1String key : { Config::Keys::liveSummary, Config::Keys::liveSummaryCadence,
             Config::Keys::selectedProvider, Config::Keys::selectedVersion, Config::Keys::lmStudioEnabled,
             Config::Keys::lmStudioBaseURL, Config::Keys::lmStudioModels })
        EXPECT_FALSE(defaults().keys().contains(QString(key))) << key.data();
}

TEST_F(AISettingsFacadeTest, watchSwitchesGoThroughTheStoreAndShowItsFlags)
{
    QSignalSpy rhetoric(&facade, &AISettingsFacade::rhetoricWatchEnabledChanged);
    facade.setRhetoricDuringCallsEnabled(true);
    facade.setBlindSpotsEnabled(false);
    // The store flag and the defaults hold the new value before the event loop has turned; only
    // the facade's copy lags behind.
    EXPECT_TRUE(store.liveWatches().rhetoricWatchEnabled().value());
    EXPECT_EQ(defaults().boolean(QString(Config::Keys::rhetoric)), std::optional<bool>(true));
    // Blind spots are stored under the brainstorm key, so a search for the setter's name will not
    // find it.
    EXPECT_EQ(defaults().boolean(QString(Config::Keys::brainstorm)), std::optional<bool>(false));
    // The facade follows at the next turn, once.
    EXPECT_FALSE(facade.rhetoricWatchEnabled());
    turn();
    EXPECT_TRUE(facade.rhetoricWatchEnabled());
    EXPECT_FALSE(facade.blindSpotsEnabled());
    EXPECT_EQ(rhetoric.count(), 1);
}

TEST_F(AISettingsFacadeTest, liveSummaryWritesItsTwoSettingsAndKeepsAnUnknownCadenceUntilAPick)
{
    // Written directly because the setter stores nothing for a cadence it does not know, as the
    // "weekly" pick below shows.
    defaults().setString(QString(Config::Keys::liveSummaryCadence), u"hourly"_s);
    facade.reloadLiveSummary();
    EXPECT_EQ(facade.liveSummaryCadenceRaw(), u"hourly"_s);

    // The switch and the cadence are separate keys: turning the summary off must not replace the
    // unknown "hourly" with a default.
    facade.setLiveSummaryEnabled(false);
    EXPECT_EQ(defaults().boolean(QString(Config::Keys::liveSummary)), std::optional<bool>(false));
    EXPECT_FALSE(facade.liveSummaryEnabled());
    EXPECT_EQ(stored(Config::Keys::liveSummaryCadence), u"hourly"_s);

    facade.setLiveSummaryCadence(u"manual"_s);
    EXPECT_EQ(stored(Config::Keys::liveSummaryCadence), u"manual"_s);
    EXPECT_EQ(facade.liveSummaryCadenceRaw(), u"manual"_s);
    facade.setLiveSummaryCadence(u"weekly"_s); // no cadence: nothing to store
    EXPECT_EQ(stored(Config::Keys::liveSummaryCadence), u"manual"_s);
}

TEST_F(AISettingsFacadeTest, pickingAProviderResetsItsVersionAndReloadingWritesNothing)
{
    // Both keys are seeded by hand because pickProvider() would reset the version to auto.
    defaults().setString(QString(Config::Keys::selectedProvider), u"openAI"_s);
    defaults().setString(QString(Config::Keys::selectedVersion), u"gpt-5.5"_s);
    facade.reloadModelSelection();
    EXPECT_EQ(facade.provider(), u"openAI"_s);
    EXPECT_EQ(facade.version(), u"gpt-5.5"_s);
    EXPECT_EQ(stored(Config::Keys::selectedVersion), u"gpt-5.5"_s);

    // A version belongs to one provider, so "gpt-5.5" must not survive the move to anthropic; it
    // goes back to auto in the same call.
    facade.pickProvider(u"anthropic"_s);
    EXPECT_EQ(stored(Config::Keys::selectedProvider), u"anthropic"_s);
    EXPECT_EQ(stored(Config::Keys::selectedVersion), u"auto"_s);
    EXPECT_EQ(facade.versionLabel(), u"Auto · best stable"_s);
    for (const SelectChoice &option : facade.versionOptions()) {
        // Dividers are no choice and auto is not tied to a model name. Any other value must be a
        // claude model, so options left over from openAI would fail here.
        if (!option.divider && option.value != u"auto"_s)
            EXPECT_TRUE(option.value.startsWith(u"claude"_s)) << option.value.toStdString();
    }

    // Picking a version leaves the provider key alone, so the reset works in one direction only.
    facade.pickVersion(u"claude-opus-5"_s);
    EXPECT_EQ(stored(Config::Keys::selectedVersion), u"claude-opus-5"_s);
    EXPECT_EQ(stored(Config::Keys::selectedProvider), u"anthropic"_s);
}

// The local model server's check, against a real server on this machine.
class LocalServerCheck : public AISettingsFacadeTest
{
protected:
    // Points the saved address at the loopback server before a test runs, so that no check goes to
    // the default port of the machine running the tests.
    LocalServerCheck()
    {
        // Keeps the cases that get no answer short. It must stay above the 200ms reply delay of
        // the last test, where the rebuilt rows and not the timeout are to end the check.
        facade.setCheckTimeout(300ms);
        defaults().setString(QString(Config::Keys::lmStudioBaseURL), address);
    }
    // Returns true at once when no check is running, so a test that cares whether one started
    // asserts checking() first.
    bool waitForCheck()
    {
        return waitUntil([this] { return !facade.checking(); });
    }
    std::optional<QStringList> storedModels() { return defaults().stringList(QString(Config::Keys::lmStudioModels)); }

    // Must stay declared before address: members are initialised in declaration order, and address
    // asks the server for its URL.
    LoopbackHttpServer server;
    const QString address = server.url("/").toString().chopped(1);
};

TEST_F(LocalServerCheck, switchingOnChecksTheSavedAddressAndListsItsModels)
{
    // The id carries an owner prefix. Storage keeps it whole, while the status shows only
    // "qwen3-8b", the part after the slash.
    server.on("GET", "/v1/models", Response::json(R"({"data":[{"id":"lmstudio-community/qwen3-8b"}]})"));
    facade.beginLocalServerRows();
    // The setter starts the check by itself; no call to checkLocalServer() is needed.
    facade.setLocalServerEnabled(true);
    EXPECT_TRUE(facade.checking());
    ASSERT_TRUE(waitForCheck());
    // A single model is named in the status, whereas several are only counted, as in "2 models
    // loaded" further down. The false says this is no problem.
    EXPECT_EQ(facade.localServerStatus(), (LocalModelServerRules::Status { u"1 model loaded: qwen3-8b"_s, false }));
    EXPECT_EQ(storedModels(), QStringList { u"lmstudio-community/qwen3-8b"_s });
    EXPECT_EQ(LLMCatalog::versions(LLMProvider::lmStudio, defaults()).size(), 1);

    // Off clears what the check found; the setting stays stored off.
    facade.setLocalServerEnabled(false);
    EXPECT_EQ(defaults().boolean(QString(Config::Keys::lmStudioEnabled)), std::optional<bool>(false));
    EXPECT_FALSE(storedModels());
    EXPECT_EQ(facade.localServerStatus(), LocalModelServerRules::Status {});
}

TEST_F(LocalServerCheck, aFailedCheckNamesTheAddressAndClearsTheLocalModels)
{
    // Ends at the opening parenthesis, where the reason follows. The HTTP cases add theirs, such
    // as "HTTP 404)"; the case without an answer leaves the reason's wording open.
    const QString unreachable = u"Can't reach a local model server at "_s + address
        + u". Start your OpenAI-compatible server (llama.cpp's server, LM Studio, vLLM or Ollama) with a model "_s
          u"loaded. ("_s;
    struct Case
    {
        const char *name;
        Response reply;
        QString problemStart;
    };
    const Case cases[] = {
        { "no model loaded", Response::json(R"({"data":[]})"),
            u"The local model server is running but has no model loaded. Load one in it, then check again."_s },
        { "not JSON", Response(200, "<html>hello</html>"),
            u"Something answered at "_s + address + u", but it isn't an OpenAI-compatible model server."_s },
        { "not found", Response(404), unreachable + u"HTTP 404)"_s },
        { "server error", Response(500, "boom"), unreachable + u"HTTP 500)"_s },
        { "never answers", Response::hang(), unreachable },
    };
    // Set in the defaults rather than through the setter, which would start a check before the
    // first reply is in place.
    defaults().setBool(QString(Config::Keys::lmStudioEnabled), true);
    facade.beginLocalServerRows();
    for (const Case &c : cases) {
        // Every round needs a stored model again, because the round before has cleared the list
        // and an empty list would prove nothing.
        LLMCatalog::applyLocalModels({ LLMCatalog::localModel(u"left/over"_s) }, defaults());
        server.on("GET", "/v1/models", c.reply);
        facade.checkLocalServer();
        ASSERT_TRUE(waitForCheck()) << c.name;
        const LocalModelServerRules::Status status = facade.localServerStatus();
        EXPECT_TRUE(status.problem) << c.name;
        EXPECT_TRUE(status.text.startsWith(c.problemStart)) << c.name << ": " << status.text.toStdString();
        EXPECT_FALSE(storedModels()) << c.name;
        // A failed check clears the models but leaves the switch on, so the user can start the
        // server and check again.
        EXPECT_TRUE(facade.localServerEnabled()) << c.name;
    }
}

TEST_F(LocalServerCheck, aNewerCheckAbortsTheOlderOneWhoseLateAnswerIsNeverShown)
{
    // Replies are queued in order: the first request gets "old" after 400ms, the second gets the
    // two new models without delay.
    server.enqueue("GET", "/v1/models", Response::json(R"({"data":[{"id":"old"}]})").delayHead(400ms));
    server.enqueue("GET", "/v1/models", Response::json(R"({"data":[{"id":"new-a"},{"id":"new-b"}]})"));
    facade.checkLocalServer();
    // The first request must have reached the server before the second is sent, or the newer check
    // could take the reply meant for the older.
    ASSERT_TRUE(server.waitForRequests(1));
    // Submitting starts a check too. The spaces are trimmed and the address is shown with its
    // "/v1/", yet the request still arrives at /v1/models, without a doubled /v1.
    facade.submitLocalServerAddress(u"  "_s + address + u"/v1/ "_s);
    EXPECT_EQ(facade.localServerAddress(), address + u"/v1/"_s);
    ASSERT_TRUE(waitForCheck());
    EXPECT_EQ(facade.localServerStatus(), (LocalModelServerRules::Status { u"2 models loaded"_s, false }));
    // The older request was given up (its connection closed), so its answer cannot land.
    EXPECT_TRUE(server.waitForClientDisconnects(1));
    // Gives events still waiting a chance to run, so a stale answer would show in the list
    // compared next.
    QCoreApplication::processEvents();
    EXPECT_EQ(storedModels(), (QStringList { u"new-a"_s, u"new-b"_s }));
    EXPECT_EQ(facade.foundModelLabels(), (QStringList { u"new-a"_s, u"new-b"_s }));
}

TEST_F(LocalServerCheck, anotherMachineIsReachedOnlyOnceConfirmed)
{
    // This range is reserved for documentation, so no real server is expected to answer there.
    const QString remote = u"http://192.0.2.7:9"_s;
    // Submitting keeps the address but sends nothing; the status explains that the host is
    // unconfirmed.
    facade.submitLocalServerAddress(remote);
    EXPECT_TRUE(facade.needsRemoteConfirmation(remote));
    EXPECT_FALSE(facade.checking());
    EXPECT_EQ(facade.localServerStatus(),
        (LocalModelServerRules::Status { LocalModelServerRules::unconfirmedRemoteProblem(u"192.0.2.7"_s), true }));

    facade.confirmRemoteHost(remote);
    // Confirmation holds for the host, not the whole address: another port and path on the same
    // machine pass, while the neighbouring host must be confirmed itself.
    EXPECT_FALSE(facade.needsRemoteConfirmation(u"http://192.0.2.7:1234/v1"_s));
    EXPECT_TRUE(facade.needsRemoteConfirmation(u"http://192.0.2.8:9"_s));
    facade.checkLocalServer();
    EXPECT_TRUE(facade.checking());
    ASSERT_TRUE(waitForCheck());
    // The message is now the one for a failed connection, which shows that the check got past the
    // confirmation step.
    EXPECT_TRUE(
        facade.localServerStatus().text.startsWith(u"Can't reach a local model server at http://192.0.2.7:9. "_s))
        << facade.localServerStatus().text.toStdString();
}

// The rows list what the last check stored, as after a relaunch, and showing the page asks the
// server again, so a server that changed models is followed; nothing is asked while the switch is
// off or of another machine not confirmed this session.
TEST_F(LocalServerCheck, theModelListIsRestoredAndFollowsTheServerWhenThePageIsShown)
{
    server.on("GET", "/v1/models", Response::json(R"({"data":[{"id":"org/new-b"},{"id":"org/new-c"}]})"));
    defaults().setBool(QString(Config::Keys::lmStudioEnabled), true);
    LLMCatalog::applyLocalModels({ LLMCatalog::localModel(u"org/old-a"_s) }, defaults());
    facade.beginLocalServerRows();
    // This comes from storage alone: the server would have answered with new-b and new-c, not
    // old-a.
    EXPECT_EQ(facade.localServerStatus(), (LocalModelServerRules::Status { u"1 model loaded: old-a"_s, false }));

    facade.followLocalServer();
    EXPECT_TRUE(facade.checking());
    ASSERT_TRUE(waitForCheck());
    EXPECT_EQ(facade.foundModelLabels(), (QStringList { u"new-b"_s, u"new-c"_s }));
    EXPECT_EQ(storedModels(), (QStringList { u"org/new-b"_s, u"org/new-c"_s }));
    // The baseline for the quiet cases below, which must not add a single request.
    const int asked = server.requestCount();
    EXPECT_GE(asked, 1);

    const struct
    {
        const char *name;
        bool enabled;
        QString address;
    } quiet[] = {
        { "switched off", false, address },
        { "another machine, not confirmed", true, u"http://192.0.2.7:9"_s },
    };
    for (const auto &c : quiet) {
        defaults().setBool(QString(Config::Keys::lmStudioEnabled), c.enabled);
        defaults().setString(QString(Config::Keys::lmStudioBaseURL), c.address);
        // The defaults are written without the setter, so switching off here does not clear the
        // stored list as setLocalServerEnabled(false) does.
        LLMCatalog::applyLocalModels({ LLMCatalog::localModel(u"org/kept"_s) }, defaults());
        facade.beginLocalServerRows();
        facade.followLocalServer();
        EXPECT_FALSE(facade.checking()) << c.name;
        // While the switch is off the rows list nothing, although the model stays stored; an
        // unconfirmed host still shows what was found earlier.
        EXPECT_EQ(facade.foundModelLabels(), c.enabled ? QStringList { u"kept"_s } : QStringList()) << c.name;
        EXPECT_EQ(storedModels(), QStringList { u"org/kept"_s }) << c.name;
    }
    EXPECT_EQ(server.requestCount(), asked);
}

TEST_F(LocalServerCheck, aCheckRunningWhenTheRowsAreBuiltAgainIsAbandoned)
{
    server.on("GET", "/v1/models", Response::json(R"({"data":[{"id":"late"}]})").delayHead(200ms));
    facade.checkLocalServer();
    ASSERT_TRUE(server.waitForRequests(1));
    // Building the rows again drops the running check at once, so checking() is already false
    // without a turn of the event loop.
    facade.beginLocalServerRows();
    EXPECT_FALSE(facade.checking());
    EXPECT_TRUE(server.waitForClientDisconnects(1));
    QCoreApplication::processEvents();
    // Neither the late model nor a message about the aborted request may appear.
    EXPECT_EQ(facade.localServerStatus(), LocalModelServerRules::Status {});
    EXPECT_FALSE(storedModels());
}

} // namespace

} // namespace VELMORA_UNITY_ID
