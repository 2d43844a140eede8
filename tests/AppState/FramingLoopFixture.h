#pragma once

// A running call whose goal, title and digest loops sleep on the manual clock and send their model
// requests to a managed backend on a loopback port, signed in as "u-1".

#include "AppState/LiveWatches/LiveWatches.h"
#include "Config/Config.h"
#include "Integrations/CalendarService.h"
#include "Integrations/GoogleEndpoints.h"
#include "LoopbackBackend.h"
#include "RecordingLifecycleFixture.h"
#include "support/LoopbackHttpServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <chrono>

namespace velmora::test {

class FramingLoopFixture : public RecordingLifecycleFixture
{
protected:
    static constexpr QByteArrayView chatPath = "/api/llm/chat";

    FramingLoopFixture()
    {
        AppStateDependencies dependencies = lifecycleDependencies();
        dependencies.llm = loopbackBackendGateway(network, server);
        // Google is reachable only through the scripted calendar reader.
        dependencies.credentialStore = grantKeychain;
        dependencies.googleClientIDOverride = QStringLiteral("client.apps.example");
        dependencies.googleClientSecretOverride = QStringLiteral("client-secret");
        const QUrl nowhere(QStringLiteral("http://127.0.0.1:9"));
        dependencies.googleEndpoints
            = std::make_shared<GoogleEndpoints>(GoogleEndpoints { nowhere, nowhere, nowhere, nowhere });
        dependencies.googleAgendaReader
            = [this](TaskContext, QString, QSet<QString> excluding) -> QCoro::Task<CalendarAgenda> {
            if (!calendarEvent || excluding.contains(calendarEvent->id))
                throw CalendarError::noEvent();
            co_return *calendarEvent;
        };
        rebuildStore(std::move(dependencies));
        // The watches talk to the same model peer and sleep on the same clock; these tests are
        // about the other loops.
        appstate::LiveWatches &watches = state->liveWatches();
        watches.setBlindSpotsEnabled(false);
        watches.setAgendaCheckingEnabled(false);
        watches.setFactCheckDuringCallsEnabled(false);
        watches.setRhetoricDuringCallsEnabled(false);
        watches.setFacilitationDuringCallsEnabled(false);
        signIn(account(QStringLiteral("u-1")));
        beginCall();
        settle();
        baseSleepers = loopSleepers();
    }
    ~FramingLoopFixture() override
    {
        Config::credentialCache().setGoogleGrant(std::nullopt, std::nullopt);
        server.releaseHeldParts();
        while (!engine->pending.empty())
            engine->answer(QString());
        settle();
        state.reset();
        settle();
    }

    appstate::LiveWatches &watches() { return state->liveWatches(); }

    // A Google grant of "u-1" with the calendar, as a finished sign-in installs it.
    void connectGoogleCalendar()
    {
        ASSERT_TRUE(Config::setFreshGoogleGrant(
            GoogleTokens { QStringLiteral("g-token"), QStringLiteral("g-refresh"), clock.now().addSecs(3600) },
            QStringLiteral("u-1"), QSet<QString> { QStringLiteral("calendar") }, 8, *grantKeychain,
            Config::credentialCache().revisions().googleLifecycleRevision));
        seam::setGoogleConnected(*state, true);
    }

    // One streamed reply carrying `text`; with `held`, the end waits for releaseHeldParts().
    static Response reply(const QString &text, bool held = false)
    {
        using namespace std::chrono_literals;
        const QByteArray event = "data: "
            + QJsonDocument(QJsonObject { { QStringLiteral("delta"), text } }).toJson(QJsonDocument::Compact) + "\n\n";
        Response response(200);
        response.header("Content-Type", "text/event-stream").chunked();
        if (held)
            response.heldPart(event + "data: [DONE]\n\n");
        else
            response.part(1ms, event).part(1ms, "data: [DONE]\n\n");
        return response;
    }

    // Far-side lines of `characters` characters in all, as the loops count the transcript text
    // ("[system] " and the text, one a line).
    static QList<TranscriptEntry> linesOf(qsizetype characters, const QDateTime &at, QChar fill = u'a')
    {
        constexpr qsizetype frame = 9; // "[system] "
        constexpr qsizetype fullLine = 100;
        QList<TranscriptEntry> lines;
        const auto append = [&](qsizetype length) {
            lines.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, QString(length - frame, fill),
                at.addSecs(lines.size())));
        };
        qsizetype left = characters;
        while (left > fullLine) {
            // Each full line takes its line feed along, and leaves a last line of at least 10.
            const qsizetype length = std::min(fullLine, left - 1 - (frame + 1));
            append(length);
            left -= length + 1;
        }
        if (left > 0)
            append(left);
        return lines;
    }
    void setTranscriptCharacters(qsizetype characters)
    {
        seam::setTranscript(*state, linesOf(characters, clock.now()));
        ASSERT_EQ(state->conversation().transcriptTextCharacters(), characters);
    }

    // Moves the clock and lets what it woke (and the loopback replies) run.
    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        settle();
    }
    // Waits for the loopback peer to have `count` requests, then for the loop that sent the last
    // to be done with its reply: ended, or asleep again on the clock.
    bool requestsReach(int count, const std::optional<AnyTaskHandle> &loop)
    {
        if (!server.waitForRequests(count))
            return false;
        return waitUntil([&] {
            clock.settle();
            return !loop || loop->isFinished() || loopSleepers() > baseSleepers;
        });
    }
    // Sleepers on the clock other than the blind-spot refresh's debounce, which a goal edit
    // starts.
    int loopSleepers() const
    {
        const std::optional<AnyTaskHandle> &debounce = state->assistant().blindSpotRefreshDebounce;
        return int(clock.sleeperCount()) - (debounce && !debounce->isFinished() ? 1 : 0);
    }
    QJsonObject requestBody(int index) const
    {
        return QJsonDocument::fromJson(server.requests().at(index).body).object();
    }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
    // What sleeps on the clock in a running call before any framing loop starts.
    int baseSleepers = 0;
    std::shared_ptr<InMemoryKeychainStore> grantKeychain = std::make_shared<InMemoryKeychainStore>();
    // The event the calendar reader answers with, unless its id is excluded.
    std::optional<CalendarAgenda> calendarEvent;
};

} // namespace velmora::test
