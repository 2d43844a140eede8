#include "AI/LLMGatewayFactory.h"
#include "AppState/Composer/Composer.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppStateTestFixture.h"
#include "LocalServerSettings.h"
#include "support/LocalModelPeer.h"
#include "support/RunAsync.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Typed questions on the user's own model server on this computer, asked through the composer
// as the user asks them, outside a call and in one.
class LocalServerAsk : public StoreFixture
{
protected:
    LocalServerAsk()
        : peer([this](const LocalModelPeer::Arrival &arrival) { return reply(arrival); })
    { }
    ~LocalServerAsk() override { state.reset(); }

    void startStore(bool sideBySide)
    {
        state.reset();
        earlier = peer.arrivals().size();
        peer.setOneAtATime(!sideBySide);
        UserDefaults defaults = localServerSettings(peer.address(), sideBySide);
        AppStateDependencies dependencies;
        dependencies.defaults = defaults;
        dependencies.llm = LLMGatewayFactory::make(defaults, false);
        rebuildStore(std::move(dependencies));
    }

    // What a request was, by the text it carries.
    static QString kind(const LocalModelPeer::Arrival &arrival)
    {
        if (arrival.system.contains(u"You decide whether a request"_s))
            return u"check"_s;
        if (arrival.user.contains(u"First question"_s))
            return u"first"_s;
        if (arrival.user.contains(u"Second question"_s))
            return u"second"_s;
        return u"background"_s;
    }
    LocalModelPeer::Reply reply(const LocalModelPeer::Arrival &arrival)
    {
        const QString asked = kind(arrival);
        if (asked == u"check"_s)
            return { .text = uR"({"needed":false})"_s };
        if (asked == u"first"_s)
            return { .text = u"Partly written first answer, and more to come."_s, .held = !firstCut, .cut = firstCut };
        if (asked == u"second"_s)
            return { .text = u"The second answer."_s };
        return { .text = u"[]"_s };
    }
    // The requests of this store, in the order they reached the server.
    QList<LocalModelPeer::Arrival> arrivals() const { return peer.arrivals().mid(earlier); }
    // The user's own ones among them.
    QStringList asked() const
    {
        QStringList kinds;
        for (const LocalModelPeer::Arrival &arrival : arrivals())
            if (kind(arrival) != u"background"_s)
                kinds.append(kind(arrival));
        return kinds;
    }
    // The streams the server ended because another request came.
    qsizetype cutShort() const
    {
        qsizetype cut = 0;
        for (const LocalModelPeer::Arrival &arrival : arrivals())
            cut += arrival.cut.size();
        return cut;
    }
    const appstate::LiveAnswerValue &answer() const { return state->liveAnswer().answer().value(); }
    bool firstAnswerShows() const { return answer().prompt == u"First question"_s && !answer().text.isEmpty(); }
    bool secondAnswerEnded() const
    {
        return answer().prompt == u"Second question"_s && !state->liveAnswer().streaming().value();
    }

    LocalModelPeer peer;
    qsizetype earlier = 0;
    bool firstCut = false;
};

// A question asked while the answer before it streams: the app stops that answer itself, before
// anything of the new question reaches a server that answers one request at a time, and keeps it
// as stopped for the newer question. On such a server the model's clarification check is not
// asked at all: it would be a whole request of its own in front of every answer.
TEST_F(LocalServerAsk, aQuestionAskedWhileAnAnswerStreamsStopsItFirstAndKeepsIt)
{
    struct Case
    {
        const char *name;
        bool sideBySide;
        bool inCall;
        QStringList asked;
    };
    const Case cases[] = {
        { "outside a call, one request at a time", false, false, { u"first"_s, u"second"_s } },
        { "outside a call, a server set to answer side by side", true, false,
            { u"check"_s, u"first"_s, u"check"_s, u"second"_s } },
        { "during a call", false, true, { u"first"_s, u"second"_s } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startStore(c.sideBySide);
        if (c.inCall)
            seam::setStatus(*state, appstate::RecordingStatus::recording);
        ASSERT_TRUE(state->composer().ask(u"First question"_s));
        ASSERT_TRUE(waitUntil([this] { return firstAnswerShows(); }));
        ASSERT_TRUE(state->composer().ask(u"Second question"_s));
        ASSERT_TRUE(waitUntil([this] { return secondAnswerEnded(); }));

        EXPECT_EQ(asked().join(u", "_s).toStdString(), c.asked.join(u", "_s).toStdString());
        EXPECT_EQ(cutShort(), 0) << "the server ended a stream the app had not stopped";
        EXPECT_EQ(answer().text, u"The second answer."_s);
        EXPECT_EQ(answer().status, AIExchangeStatus::succeeded);
        EXPECT_FALSE(state->assistant().assistantFailure.value());
        const QList<AIExchange> history = state->assistant().aiHistory.value();
        ASSERT_EQ(history.size(), 1);
        EXPECT_EQ(history.first().prompt, u"First question"_s);
        EXPECT_EQ(history.first().status, AIExchangeStatus::superseded);
        EXPECT_EQ(history.first().answer, u"Part"_s) << "what streamed before the stop";
    }
}

// An answer that ended before its end with text on screen is never taken off the feed by the
// next one: it stays among the earlier exchanges, with what it said.
TEST_F(LocalServerAsk, anAnswerThatEndedEarlyWithItsTextStaysWhenANewOneBegins)
{
    struct Case
    {
        const char *name;
        bool cut;
        AIExchangeStatus ended;
    };
    const Case cases[] = {
        { "cut short by the server", true, AIExchangeStatus::failed },
        { "stopped by the user", false, AIExchangeStatus::cancelled },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        firstCut = c.cut;
        startStore(false);
        ASSERT_TRUE(state->composer().ask(u"First question"_s));
        ASSERT_TRUE(waitUntil([this] { return firstAnswerShows(); }));
        if (!c.cut)
            ASSERT_TRUE(state->conversation().stopAnswer());
        ASSERT_TRUE(waitUntil([this] { return !state->liveAnswer().streaming().value(); }));
        ASSERT_EQ(answer().status, c.ended);
        const QString shown = answer().text;
        ASSERT_FALSE(shown.isEmpty());

        ASSERT_TRUE(state->composer().ask(u"Second question"_s));
        ASSERT_TRUE(waitUntil([this] { return secondAnswerEnded(); }));
        const QList<AIExchange> history = state->assistant().aiHistory.value();
        ASSERT_EQ(history.size(), 1);
        EXPECT_EQ(history.first().prompt, u"First question"_s);
        EXPECT_EQ(history.first().status, c.ended);
        EXPECT_EQ(history.first().answer, shown);
        EXPECT_FALSE(history.first().isWholeAnswer());
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
