#include "AI/BackgroundLLMQueue.h"
#include "AI/BrainstormService.h"
#include "AI/FactCheckService.h"
#include "AI/SystemInstructions.h"
#include "AppState/BlindSpots/BlindSpots.h"
#include "AppState/Composer/Composer.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "Config/ConfigKeys.h"
#include "LoopbackBackend.h"
#include "RecordingLifecycleFixture.h"
#include "support/LoopbackHttpServer.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <array>
#include <chrono>
#include <cstdio>
#include <map>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

enum class Watch { scan, factCheck, agenda, rhetoric, facilitation, goal, title, digest, other };
constexpr int watchCount = int(Watch::other) + 1;
constexpr std::array<const char *, watchCount> watchNames
    = { "scan", "factCheck", "agenda", "rhetoric", "facilitation", "goal", "title", "digest", "other" };

constexpr int callSeconds = 3600;
constexpr int lineEverySeconds = 10;
// 150 characters of transcript text every 10 s: "[system] ", 140 characters and the line feed.
constexpr int lineTextCharacters = 140;

// A 60-minute call on the manual clock with every watch and framing loop on, its model requests
// answered by a loopback backend (the scans by a counting provider): each request is counted per
// watch and per minute of call time.
class WatchRequestRate : public RecordingLifecycleFixture
{
protected:
    WatchRequestRate()
    {
        AppStateDependencies dependencies = lifecycleDependencies();
        dependencies.llm = loopbackBackendGateway(network, server);
        dependencies.backgroundLLMQueue = queue;
        dependencies.blindSpotSuggestionProvider
            = [this](TaskContext context,
                  appstate::BlindSpotProviderRequest) -> QCoro::Task<BrainstormService::SuggestionResult> {
            count(Watch::scan);
            if (scanHold)
                co_await scanHold(context);
            // A fresh card each time, so no scan is empty and the cadence never stretches.
            Suggestion suggestion;
            suggestion.title = u"Name the migration owner %1"_s.arg(asked[int(Watch::scan)]);
            suggestion.detail = u"Nobody has said who signs off."_s;
            suggestion.kind = SuggestionKind::risk;
            suggestion.evidence = u"migration plan"_s;
            BrainstormService::SuggestionResult result;
            result.suggestions = { suggestion };
            co_return result;
        };
        dependencies.factCheckProvider = [this](TaskContext context, appstate::FactCheckProviderRequest request,
                                             LLMModel model) -> QCoro::Task<FactCheckOutcome> {
            FactCheckService::Route route;
            route.backendBaseURL = server.url("/").toString();
            route.backendSession = &network;
            route.redactsOutbound = false;
            co_return co_await FactCheckService::checkWithSearch(context, request.transcript, request.context,
                request.accessToken, request.extraGuidance, model, request.searchWeb, route,
                request.verbatimTranscript);
        };
        rebuildStore(std::move(dependencies));
        signIn(account(u"u-1"_s));
        UserDefaults &settings = state->userDefaults();
        settings.setBool(QString(Config::Keys::rhetoric), true);
        settings.setBool(QString(Config::Keys::facilitation), true);
        settings.setBool(u"copilot.clarify"_s, false);
        appstate::LiveWatches &watches = state->liveWatches();
        watches.setBlindSpotsEnabled(true);
        watches.setAgendaCheckingEnabled(true);
        watches.setFactCheckDuringCallsEnabled(true);
        watches.setRhetoricDuringCallsEnabled(true);
        watches.setFacilitationDuringCallsEnabled(true);
        // The live fact check needs something attached to check against.
        seam::factCheckCollaborators(*state).promptContext
            = [](const QString &) { return u"Board memo: the vendor contract renews in March."_s; };

        server.on("POST", "/api/llm/chat", [this](const RecordedRequest &request) {
            const Watch watch = watchOf(request.body);
            count(watch);
            switch (watch) {
            case Watch::goal:
                return chatReply(u"Agree who owns the migration plan"_s);
            case Watch::digest:
                return chatReply(u"- Migration owner still open"_s);
            case Watch::title:
                // A blank title is a failed look: the loop keeps looking on its schedule.
                return chatReply(QString());
            default:
                return chatReply(u"NONE"_s);
            }
        });
        server.on("POST", "/api/factcheck", [this](const RecordedRequest &) {
            count(Watch::factCheck);
            return Response::json(R"({"claims":[]})");
        });
        beginCall();
        settle();
        otherSleepers = clock.sleeperCount();
    }
    ~WatchRequestRate() override
    {
        server.releaseHeldParts();
        // The store's replies go before the network access they came from.
        state.reset();
        settle();
    }

    // A chat stream of `text`; a held one waits for the test's release.
    static Response chatReply(const QString &text, bool held = false)
    {
        const QByteArray event
            = "data: " + QJsonDocument(QJsonObject { { u"delta"_s, text } }).toJson(QJsonDocument::Compact) + "\n\n";
        Response response(200);
        response.header("Content-Type", "text/event-stream").chunked();
        if (held)
            response.heldPart(event + "data: [DONE]\n\n");
        else
            response.part(1ms, event + "data: [DONE]\n\n");
        return response;
    }

    static Watch watchOf(const QByteArray &body)
    {
        const QString system = QJsonDocument::fromJson(body).object().value(u"system"_s).toString();
        if (system.contains(u"silent analyst on a live call"_s))
            return Watch::agenda;
        if (system.contains(u"rhetoric watchdog"_s))
            return Watch::rhetoric;
        if (system.contains(u"meeting facilitator watching"_s))
            return Watch::facilitation;
        if (system == appstate::LiveWatches::digestFoldSystemText())
            return Watch::digest;
        if (system == appstate::LiveWatches::titleSuggestionSystemText())
            return Watch::title;
        if (system.startsWith(u"Infer the most useful outcome of this recording"_s))
            return Watch::goal;
        return Watch::other;
    }

    // Counts a request of `watch` in the current minute of call time, and the background jobs the
    // queue holds as it arrives.
    void count(Watch watch)
    {
        const int minute = int(clock.uptime() / 1min);
        perMinute[int(watch)][std::min(minute, int(perMinute[0].size()) - 1)] += 1;
        asked[int(watch)] += 1;
        seconds[int(watch)].append(int(clock.uptime() / 1s));
        peakInFlight = std::max(peakInFlight, queue->activeCount());
        if (stopped)
            afterStop += 1;
    }

    // A far-side line of varied words, 150 characters of transcript text.
    void say()
    {
        static const QStringList words = { u"we"_s, u"still"_s, u"have"_s, u"not"_s, u"settled"_s, u"who"_s, u"owns"_s,
            u"the"_s, u"migration"_s, u"plan"_s, u"or"_s, u"when"_s, u"vendor"_s, u"contract"_s, u"renews"_s,
            u"budget"_s, u"review"_s, u"next"_s, u"quarter"_s, u"rollout"_s };
        QString text;
        for (int word = int(lines.size()); text.size() < lineTextCharacters; ++word)
            text += words.at(word % words.size()) + u' ';
        text.truncate(lineTextCharacters);
        lines.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, text, clock.now()));
        seam::setTranscript(*state, lines);
    }

    // The loops of the call that are still running.
    int runningLoops() const
    {
        const AppStateAssistantState &assistant = state->assistant();
        const appstate::LiveWatches &watches = state->liveWatches();
        int running = 0;
        for (const std::optional<AnyTaskHandle> *task : { &assistant.brainstormTask,
                 &assistant.blindSpotRefreshDebounce, &assistant.factCheckLoopTask, &assistant.agendaTask,
                 &assistant.rhetoricLoopTask, &assistant.facilitationLoopTask, &assistant.digestTask,
                 &watches.goalSuggestTask(), &watches.titleSuggestTask(), &state->blindSpots().closingScanTask() })
            running += *task && !(*task)->isFinished() ? 1 : 0;
        return running;
    }
    // One second of call time; whatever it wakes runs (the loopback round trips included) until
    // every running loop sleeps on the clock again, so no request's reply lands late in call time.
    void step()
    {
        const int before = totalAsked();
        clock.advance(1s);
        releaseDueReplies();
        QElapsedTimer guard;
        guard.start();
        // A loop waiting for a held reply is not asleep on the clock.
        while (clock.sleeperCount() + int(heldReplies.size()) != otherSleepers + runningLoops()) {
            if (guard.elapsed() > 10'000) {
                ADD_FAILURE() << "the loops never slept again at " << int(clock.uptime() / 1s) << " s";
                break;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            clock.settle();
            peakInFlight = std::max(peakInFlight, queue->activeCount());
        }
        peakInFlight = std::max(peakInFlight, queue->activeCount());
        // Replies come at once, so only the requests of one second can be open together on the
        // wire; the goal, title and digest loops are counted here too, though they take no job.
        peakBurst = std::max(peakBurst, totalAsked() - before);
    }
    // The recording start's order.
    void startEveryLoop()
    {
        appstate::LiveWatches &watches = state->liveWatches();
        watches.startBrainstorming();
        watches.startAgendaChecking();
        watches.startFactCheckLoop();
        watches.startRhetoricLoop();
        watches.startFacilitationLoop();
        watches.startGoalSuggestion();
        watches.startTitleSuggestion();
        watches.startDigestLoop();
        settle();
    }

    // Replies held open (by request index, until a second of call time); none unless a test holds.
    virtual void releaseDueReplies() { }

    int totalAsked() const
    {
        int total = 0;
        for (int watch : asked)
            total += watch;
        return total;
    }

    QString summary() const
    {
        QString text = u"requests per minute of call time (minute: count)\n"_s;
        for (int watch = 0; watch < watchCount; ++watch) {
            text += QString::fromLatin1(watchNames.at(watch)).leftJustified(13) + u"total "_s
                + QString::number(asked[watch]).rightJustified(3) + u" |"_s;
            for (int minute = 0; minute < int(perMinute[watch].size()); ++minute)
                if (perMinute[watch][minute] > 0)
                    text += u' ' + QString::number(minute) + u':' + QString::number(perMinute[watch][minute]);
            text += u" | s"_s;
            for (int at : seconds.at(watch))
                text += u' ' + QString::number(at);
            text += u'\n';
        }
        text += u"peak background jobs in flight: "_s + QString::number(peakInFlight)
            + u"\npeak requests in one second: "_s + QString::number(peakBurst) + u"\nafter stop: "_s
            + QString::number(afterStop) + u'\n';
        return text;
    }

    // The minutes of a watch's requests, one entry per request.
    QList<int> minutesOf(Watch watch) const
    {
        QList<int> minutes;
        for (int minute = 0; minute < int(perMinute[int(watch)].size()); ++minute)
            for (int i = 0; i < perMinute[int(watch)][minute]; ++i)
                minutes.append(minute);
        return minutes;
    }

    static QList<int> evenMinutes()
    {
        QList<int> minutes;
        for (int minute = 0; minute < callSeconds / 60; minute += 2)
            minutes.append(minute);
        return minutes;
    }
    // The digest's folds as its rule gives them for the lines this call said: every 120 s, a fold
    // once the pending lines' prompt form reaches 4,000 characters.
    QList<int> expectedDigestMinutes() const
    {
        QList<int> minutes;
        qsizetype digested = 0;
        for (int at = 120; at <= callSeconds; at += 120) {
            // The line due at a tick comes after the tick's wake.
            const qsizetype visible = std::min<qsizetype>(at / lineEverySeconds - 1, lines.size());
            if (SystemInstructions::formatEntries(lines.mid(digested, visible - digested)).size() >= 4000) {
                minutes.append(at / 60);
                digested = visible;
            }
        }
        return minutes;
    }

    std::shared_ptr<BackgroundLLMQueue> queue = std::make_shared<BackgroundLLMQueue>();
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    QList<TranscriptEntry> lines;
    // Minutes 0-59 of the call, minute 60 for its last instant, and a bucket for after the stop.
    std::array<std::array<int, 62>, watchCount> perMinute {};
    std::array<int, watchCount> asked {};
    std::array<QList<int>, watchCount> seconds {};
    qint64 peakInFlight = 0;
    int peakBurst = 0;
    // What sleeps on the clock before the loops start.
    int otherSleepers = 0;
    // The open replies a test holds: request index and the second of call time it is released.
    std::map<int, int> heldReplies;
    // Awaited by each scan before it answers; none answers at once.
    std::function<QCoro::Task<void>(TaskContext)> scanHold;
    bool stopped = false;
    int afterStop = 0;
};

TEST_F(WatchRequestRate, anHourLongCallWithEveryWatchOnSpendsOnTheirSchedulesAndOnlyTheClosingScanAtTheStop)
{
    startEveryLoop();
    ASSERT_EQ(runningLoops(), 8);

    for (int second = 1; second <= callSeconds; ++second) {
        step();
        if (second % lineEverySeconds == 0)
            say();
    }
    pressStop();
    ASSERT_NE(state->recording().status().value(), appstate::RecordingStatus(appstate::RecordingStatus::recording));
    stopped = true;
    // Half an hour after the stop: whatever still sleeps wakes to nothing to spend.
    for (int second = 0; second < 1800; ++second)
        step();
    RecordProperty("requestsPerMinute", summary().toStdString());

    // What each watch's rules give a 60-minute call, in minutes of call time.
    struct Expected
    {
        Watch watch;
        QList<int> minutes;
    };
    const QList<Expected> schedule = {
        // Every 120 s of call time; the goal the goal loop writes at 45 s asks for a refresh that
        // scans at the loop's next half-second look after 1.2 s (46.5 s) and sets the phase of the
        // timed scans after it: 46.5 s + 120 s x 0..29, one in every even minute; the stop at
        // 3600 s scans once more for what was said since the last one.
        { Watch::scan, evenMinutes() << 60 },
        // 25 s, then every 300 s: 325 s + 300 s x 0..10.
        { Watch::factCheck, { 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55 } },
        // Checks at 20 s + 300 s x k; only those in its window (the first five minutes of each
        // fifteen) spend: 920, 1820, 2720 s. The call's first window is over before its first check.
        { Watch::agenda, { 15, 30, 45 } },
        // Checks at 35 s + 300 s x k, in the second five minutes of each fifteen: 335, 1235, 2135, 3035 s.
        { Watch::rhetoric, { 5, 20, 35, 50 } },
        // Checks at 40 s + 300 s x k, in the third five minutes: 640, 1540, 2440, 3340 s.
        { Watch::facilitation, { 10, 25, 40, 55 } },
        // Polls every 15 s; the first with 400 characters (three lines, at 45 s) asks once, and the
        // goal it writes ends the loop.
        { Watch::goal, { 0 } },
        // 300 s, then a look a minute: four failed looks (300-480 s) exhaust its failures, and the
        // tenth poll's backstop asks once more at 900 s; the eleventh poll ends the loop.
        { Watch::title, { 5, 6, 7, 8, 15 } },
        // Computed from the lines' prompt form: 360 s, then every 240 s (each line there is about
        // 170 characters, so the 4,000 need 24 lines, and the 120 s tries round that up).
        { Watch::digest, expectedDigestMinutes() },
    };
    for (const Expected &expected : schedule)
        EXPECT_EQ(minutesOf(expected.watch), expected.minutes) << watchNames.at(int(expected.watch)) << "\n"
                                                               << summary().toStdString();
    EXPECT_EQ(asked[int(Watch::other)], 0) << summary().toStdString();
    EXPECT_LE(peakInFlight, BackgroundLLMQueue::maxConcurrent);
    EXPECT_LE(peakBurst, BackgroundLLMQueue::maxConcurrent);
    EXPECT_EQ(afterStop, 0) << summary().toStdString();
    EXPECT_EQ(queue->activeCount(), 0);
}

// The same call with every background reply held for 2 to 8 s of call time, in a fixed rotation,
// the scans' too: how many requests are open at once, and whether a typed question still streams.
class HeldWatchReplies : public WatchRequestRate
{
protected:
    HeldWatchReplies()
    {
        server.on("POST", "/api/llm/chat", [this](const RecordedRequest &request) {
            const Watch watch = watchOf(request.body);
            if (watch == Watch::other) {
                asked[int(Watch::other)] += 1;
                return chatReply(u"The budget is forty thousand."_s);
            }
            count(watch);
            hold();
            switch (watch) {
            case Watch::goal:
                return chatReply(u"Agree who owns the migration plan"_s, true);
            case Watch::digest:
                return chatReply(u"- Migration owner still open"_s, true);
            case Watch::title:
                return chatReply(QString(), true);
            default:
                return chatReply(u"NONE"_s, true);
            }
        });
        server.on("POST", "/api/factcheck", [this](const RecordedRequest &) {
            count(Watch::factCheck);
            hold();
            return Response::json(R"({"claims":[]})").holdHead();
        });
        scanHold = [this](TaskContext context) -> QCoro::Task<void> {
            ++scansOpen;
            notePeak();
            try {
                co_await clock.sleep(context, std::chrono::seconds(nextHold()));
            } catch (...) {
                --scansOpen;
                throw;
            }
            --scansOpen;
        };
    }

    // 2, 5, 8, 4, 7, 3, 6 s, then again.
    int nextHold() { return 2 + (holds++ * 3) % 7; }
    // The request the server is answering now is the last it recorded.
    void hold()
    {
        heldReplies.emplace(server.requestCount() - 1, int(clock.uptime() / 1s) + nextHold());
        notePeak();
    }
    void releaseDueReplies() override
    {
        const int now = int(clock.uptime() / 1s);
        for (auto it = heldReplies.begin(); it != heldReplies.end();) {
            if (it->second <= now) {
                server.releaseHeldParts(it->first);
                it = heldReplies.erase(it);
            } else {
                ++it;
            }
        }
    }
    int openRequests() const { return int(heldReplies.size()) + scansOpen; }
    void notePeak()
    {
        peakOpen = std::max(peakOpen, openRequests());
        peakInFlight = std::max(peakInFlight, queue->activeCount());
    }

    int holds = 0;
    int scansOpen = 0;
    int peakOpen = 0;
};

TEST_F(HeldWatchReplies, anHourLongCallReportsTheMostRequestsInFlightAndATypedQuestionStillStreamsAtOnce)
{
    startEveryLoop();

    // The question is asked at the first moment the queue's two background jobs are both open.
    std::optional<int> askedAt;
    int openWhenAsked = 0;
    for (int second = 1; second <= callSeconds; ++second) {
        step();
        if (second % lineEverySeconds == 0)
            say();
        if (!askedAt && queue->activeCount() == BackgroundLLMQueue::maxConcurrent) {
            askedAt = second;
            openWhenAsked = openRequests();
            const QList<int> held = [&] {
                QList<int> indexes;
                for (const auto &[index, due] : heldReplies)
                    indexes.append(index);
                return indexes;
            }();
            state->composer().ask(u"What is the budget?"_s);
            // Its first piece is shown while every one of those requests is still held open.
            ASSERT_TRUE(waitUntil([&] {
                clock.advance(AIStreamDeltaBuffer::drainInterval);
                return state->liveAnswer().answer().value().text == u"The budget is forty thousand."_s;
            }));
            for (int index : held)
                EXPECT_TRUE(heldReplies.contains(index)) << "released before the answer streamed: " << index;
            EXPECT_EQ(openRequests(), openWhenAsked);
            ASSERT_TRUE(waitUntil([&] {
                clock.advance(AIStreamDeltaBuffer::drainInterval);
                return !state->liveAnswer().streaming().value();
            }));
        }
    }
    pressStop();
    stopped = true;
    server.releaseHeldParts();
    heldReplies.clear();
    for (int second = 0; second < 600; ++second)
        step();
    RecordProperty("mostRequestsInFlight", peakOpen);
    RecordProperty("mostBackgroundJobsInFlight", int(peakInFlight));
    RecordProperty("requestsPerMinute", summary().toStdString());
    std::printf("held replies 2-8 s: most requests in flight %d, most queue jobs %lld, question asked at %d s with "
                "%d open\n%s",
        peakOpen, qlonglong(peakInFlight), askedAt.value_or(-1), openWhenAsked, qPrintable(summary()));

    ASSERT_TRUE(askedAt) << "the two background jobs were never open together";
    EXPECT_EQ(asked[int(Watch::digest)] > 0 && asked[int(Watch::scan)] > 0 && asked[int(Watch::factCheck)] > 0, true)
        << summary().toStdString();
    EXPECT_LE(peakInFlight, BackgroundLLMQueue::maxConcurrent) << "the queue admits two jobs at most";
    EXPECT_EQ(afterStop, 0) << summary().toStdString();
    EXPECT_EQ(queue->activeCount(), 0);
}

// A watch's request still open when the call stops is abandoned: the server sees the client go,
// the queue key is given back, and its late reply writes nothing.
TEST_F(HeldWatchReplies, aWatchRequestHeldOpenAcrossTheStopIsAbandoned)
{
    state->liveWatches().startRhetoricLoop();
    settle();
    // Its first check, 335 s into the call, is in its window.
    for (int second = 1; second <= 335; ++second) {
        if (second % lineEverySeconds == 0)
            say();
        clock.advance(1s);
        settle();
    }
    ASSERT_TRUE(waitUntil([&] { return asked[int(Watch::rhetoric)] == 1; }));
    ASSERT_EQ(queue->activeCount(), 1);
    const int disconnects = server.clientDisconnects();

    pressStop();
    stopped = true;
    ASSERT_TRUE(waitUntil([&] { return queue->activeCount() == 0; }));
    EXPECT_FALSE(state->liveWatches().holdsWatchLoop(appstate::LiveWatches::Watch::rhetoric));
    EXPECT_TRUE(server.waitForClientDisconnects(disconnects + 1)) << "the request is aborted, not left open";
    EXPECT_EQ(server.releaseHeldParts(), 0) << "nothing is still waiting for its reply";
    heldReplies.clear();
    for (int second = 0; second < 900; ++second) {
        clock.advance(1s);
        settle();
    }
    EXPECT_TRUE(state->assistant().rhetoricNote.value().isEmpty());
    EXPECT_EQ(afterStop, 0);
}

} // namespace

} // namespace VELMORA_UNITY_ID
