#include "AI/LLMGatewayFactory.h"
#include "AppState/AppState.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/StoreTestSeam.h"
#include "Config/ConfigKeys.h"
#include "Models/QuickPrompt.h"
#include "Presentation/AnswerFeedFacade.h"
#include "Presentation/AnswerFeedScroller.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/LiveScrollPolicy.h"
#include "Presentation/Presentation.h"
#include "Views/AIResponseView.h"
#include "Views/ExchangeBlocks.h"
#include "Views/JumpToLatestButton.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Seam = appstate::StoreTestSeam;

namespace {

QByteArray piece(const QByteArray &text)
{
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n\n";
}

const QByteArray wholeEnd = "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";

// Eight short paragraphs of an answer: a few lines' height in the feed.
QByteArray paragraphs(int step)
{
    return QByteArray("Step " + QByteArray::number(step) + " of the answer, one short paragraph.\\n\\n").repeated(8);
}

// The feed of the chat tab, real view over the real facades, over a store whose answers stream
// from a local model server on a loopback port in the OpenAI stream format. Each question's
// reply is chosen by a word in it; the newest question's answer streams in held steps the test
// lets out one by one.
class AnswerFeedFollowTest : public testing::Test
{
protected:
    static constexpr int newestSteps = 6;

    AnswerFeedFollowTest()
    {
        server.on("POST", "/v1/chat/completions", [this](const RecordedRequest &request) { return reply(request); });
        startStore();
    }
    ~AnswerFeedFollowTest() override { stopStore(); }

    // A fresh store (and the feed over it gone), its call with a few lines of transcript.
    void startStore()
    {
        stopStore();
        newestRequest = -1;
        UserDefaults defaults = UserDefaults::inMemory();
        defaults.setBool(Config::Keys::lmStudioEnabled, true);
        defaults.setString(Config::Keys::lmStudioBaseURL, server.url("/v1").toString());
        defaults.setStringList(Config::Keys::lmStudioModels, { u"smol/smol-135m"_s });
        defaults.setString(Config::Keys::selectedProvider, u"lmStudio"_s);
        defaults.setString(Config::Keys::selectedVersion, u"smol/smol-135m"_s);
        // Only the answers go to the server: what the feed shows does not wait on a check.
        defaults.setBool(Config::Keys::clarify, false);
        AppStateDependencies dependencies;
        dependencies.defaults = defaults;
        dependencies.llm = LLMGatewayFactory::make(defaults, false);
        store = std::make_unique<AppState>(std::move(dependencies));
        presentation = std::make_unique<Presentation>(*store);
        QList<TranscriptEntry> lines;
        for (const QString &text : { u"We ship on the twelfth if the review closes."_s,
                 u"Anna sends the note to the team on Thursday."_s, u"Bob owns both fixes of the review."_s })
            lines.append(
                TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, text, QDateTime::currentDateTime()));
        Seam::setTranscript(*store, lines);
    }
    void stopStore()
    {
        feed.reset();
        presentation.reset();
        store.reset();
    }

    Response reply(const RecordedRequest &request)
    {
        const QJsonArray messages = QJsonDocument::fromJson(request.body).object().value(u"messages"_s).toArray();
        const QString asked
            = messages.isEmpty() ? QString() : messages.last().toObject().value(u"content"_s).toString();
        Response response(200);
        response.header("Content-Type", "text/event-stream").chunked();
        if (asked.contains(u"Newest question"_s) || asked.contains(u"Streaming question"_s)) {
            // The handler runs once the request is recorded: its index is the last one.
            if (asked.contains(u"Newest question"_s))
                newestRequest = server.requestCount() - 1;
            response.part(1ms, piece("The newest answer begins.\\n\\n"));
            for (int step = 0; step < newestSteps; ++step)
                response.heldPart(piece(paragraphs(step)));
            response.heldPart(wholeEnd);
            return response;
        }
        if (asked.contains(u"Cut question"_s)) {
            response.part(1ms, piece(paragraphs(0)));
            response.part(1ms, "data: [DONE]\n\n");
        } else if (asked.contains(u"DACI"_s) || asked.contains(u"CALL_TRANSCRIPT"_s)) {
            // A small model that answers a structured request in prose.
            response.part(1ms, piece("Anna sends the note; Bob owns the fixes."));
            response.part(1ms, wholeEnd);
        } else {
            response.part(1ms, piece(asked.contains(u"question"_s) ? paragraphs(9).repeated(2) : "[]"));
            response.part(1ms, wholeEnd);
        }
        return response;
    }

    void showFeed()
    {
        feed = std::make_unique<ResponseView>(*presentation);
        feed->resize(400, 360);
        feed->show();
        settle();
    }
    bool answering() const { return store->liveAnswer().streaming().value(); }
    // The event loop runs until the feed's scrolls and the layouts behind them are done.
    void settle()
    {
        for (int turn = 0; turn < 4; ++turn) {
            ASSERT_TRUE(waitUntil([this] { return !feed || !feed->scroller().hasPendingScroll(); }));
            QTest::qWait(5);
        }
    }
    void ask(const QString &question) { ASSERT_TRUE(presentation->composer().ask(question)); }
    void askAndFinish(const QString &question)
    {
        ask(question);
        ASSERT_TRUE(waitUntil([this] { return !answering(); }));
        settle();
    }
    void runPrompt(const QString &id)
    {
        const QList<QuickPrompt> &prompts = QuickPrompts::all();
        const auto prompt = std::find_if(
            prompts.cbegin(), prompts.cend(), [&id](const QuickPrompt &candidate) { return candidate.id == id; });
        ASSERT_NE(prompt, prompts.cend());
        presentation->answerFeed().runPrompt(*prompt);
        ASSERT_TRUE(waitUntil([this] { return !answering(); }));
        settle();
    }
    // Lets out the newest answer's next held step and waits until the feed shows it.
    void streamStep()
    {
        const qsizetype before = store->liveAnswer().answer().value().text.size();
        ASSERT_TRUE(waitUntil([this] { return server.releaseHeldParts(newestRequest); }));
        ASSERT_TRUE(
            waitUntil([&] { return store->liveAnswer().answer().value().text.size() > before || !answering(); }));
        settle();
    }

    QScrollBar *bar() const { return feed->feedArea()->verticalScrollBar(); }
    int contentY(const QWidget *widget) const { return widget->mapTo(feed->feedArea()->widget(), QPoint()).y(); }
    int distanceFromBottom() const { return bar()->maximum() - bar()->value(); }

    // The newest answer is in view: its question not scrolled off the top, its text filling at
    // least half the view once it is long enough to; the jump button only with newer text below.
    void expectNewestInView(const std::string &when)
    {
        SCOPED_TRACE(when);
        const int top = bar()->value();
        const int height = feed->feedArea()->viewport()->height();
        const int head = contentY(feed->findChild<QWidget *>(u"response-head"_s));
        const int answer = contentY(feed->liveResponse());
        EXPECT_LE(top, head) << "the question went off the top";
        EXPECT_LT(answer, top + height) << "the answer starts below the fold";
        if (feed->liveResponse()->height() >= height)
            EXPECT_GE(top + height - std::max(answer, top), height / 2) << "the answer fills too little of the view";
        EXPECT_EQ(feed->jumpButton()->isVisible(), distanceFromBottom() > LiveScrollPolicy::nearBottomThreshold)
            << "distance " << distanceFromBottom();
    }

    TempHome home;
    LoopbackHttpServer server;
    std::unique_ptr<AppState> store;
    std::unique_ptr<Presentation> presentation;
    std::unique_ptr<ResponseView> feed;
    int newestRequest = -1;
};

TEST_F(AnswerFeedFollowTest, theNewestAnswerStreamsInViewAfterEveryKindOfEarlierExchange)
{
    struct Case
    {
        const char *name;
        std::function<void()> before;
        // The reader scrolls to the top two steps into the newest answer.
        bool readerLeaves = false;
    };
    const Case cases[] = {
        { "a quick prompt that failed", [this] { runPrompt(u"tasks"_s); } },
        { "a question whose answer was cut short", [this] { askAndFinish(u"Cut question"_s); } },
        { "an exchange deleted",
            [this] {
                askAndFinish(u"Second question"_s);
                const QList<AIExchange> history = store->assistant().aiHistory.value();
                ASSERT_FALSE(history.isEmpty());
                auto *remove = feed->findChild<QAbstractButton *>(
                    ArchivedExchangeBlock::deleteIdentifier(history.constLast().id));
                ASSERT_TRUE(remove);
                QTest::mouseClick(remove, Qt::LeftButton);
                settle();
            } },
        { "an answer replaced while it streamed",
            [this] {
                ask(u"Streaming question"_s);
                ASSERT_TRUE(waitUntil([this] { return !store->liveAnswer().answer().value().text.isEmpty(); }));
                settle();
            } },
        { "a prompt answered in a sheet", [this] { runPrompt(u"logdecision"_s); } },
        { "a finished answer, then the reader scrolls away", [] {}, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startStore();
        showFeed();
        // A long earlier answer above: the new answer's head cannot reach the top at first.
        askAndFinish(u"Earlier question"_s);
        c.before();
        if (HasFatalFailure())
            return;

        ask(u"Newest question"_s);
        ASSERT_TRUE(waitUntil([this] { return newestRequest >= 0 && store->liveAnswer().streaming().value(); }));
        settle();
        expectNewestInView("as it begins");
        for (int step = 0; step < newestSteps; ++step) {
            streamStep();
            if (c.readerLeaves && step == 1) {
                bar()->triggerAction(QAbstractSlider::SliderToMinimum);
                settle();
            }
            if (c.readerLeaves && step >= 1) {
                // The view stays where the reader put it, and offers the way back.
                EXPECT_EQ(bar()->value(), 0) << step;
                EXPECT_TRUE(feed->jumpButton()->isVisible()) << step;
                continue;
            }
            expectNewestInView("step " + std::to_string(step));
        }
        streamStep();
        ASSERT_TRUE(waitUntil([this] { return !answering(); }));
        settle();
        EXPECT_EQ(store->liveAnswer().answer().value().status, AIExchangeStatus::succeeded);
        if (c.readerLeaves) {
            EXPECT_EQ(bar()->value(), 0);
            QTest::mouseClick(feed->jumpButton(), Qt::LeftButton);
            settle();
            EXPECT_EQ(bar()->value(), bar()->maximum());
            EXPECT_FALSE(feed->jumpButton()->isVisible());
            continue;
        }
        expectNewestInView("ended");
    }
}

// A feed built over a call's earlier exchanges, as after a relaunch, opens on the newest one.
TEST_F(AnswerFeedFollowTest, aFeedBuiltOverEarlierExchangesShowsTheNewestWithNoJumpButton)
{
    QList<AIExchange> history;
    for (const QString &question : { u"First"_s, u"Second"_s, u"Third"_s }) {
        AIExchange exchange;
        exchange.id = QUuid::createUuid();
        exchange.prompt = question;
        exchange.answer = u"A paragraph of the earlier answer.\n\n"_s.repeated(12);
        exchange.status = AIExchangeStatus::succeeded;
        history.append(exchange);
    }
    Seam::setAIHistory(*store, history);
    showFeed();
    ASSERT_GT(bar()->maximum(), 0);
    EXPECT_EQ(bar()->value(), bar()->maximum());
    EXPECT_FALSE(feed->jumpButton()->isVisible());
    EXPECT_TRUE(feed->scroller().followsLatest());
}

} // namespace

} // namespace VELMORA_UNITY_ID
