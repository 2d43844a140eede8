/*
 * Checks which read events the activity gate lets through to the request's store, and in what
 * order. The Pass fixture joins a session, a capture and a gate on one manual clock, and its
 * handlers write what the gate delivers into a list of strings. Tests feed events through accept()
 * and finish() and then compare that list, so a missing, extra or misplaced delivery shows up. The
 * session's allowed servers, its current flag and the 20-second deadline decide what gets through.
 */
#include "AI/ResearchActivityGate.h"
#include "AI/PromptResearchSession.h"
#include "Models/AI/ResearchCapture.h"
#include "Models/MCP/MCPServerDescriptor.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using velmora::test::runAsync;
using Phase = PromptResearchActivityEvent::Phase;
using Outcome = PromptResearchActivityEvent::Outcome;

namespace {

// A pass over "notion" with a 20-second budget; what reaches the store, in order, as text.
struct Pass
{
    // Members are destroyed in reverse order, so being declared first lets the clock outlast the
    // session, capture and gate pointers below.
    ManualClock clock;
    bool current = true;
    std::shared_ptr<PromptResearchSession> session;
    std::shared_ptr<ResearchCapture> capture;
    std::shared_ptr<ResearchActivityGate> gate;
    QStringList delivered;

    explicit Pass(bool callbacks = true)
    {
        PromptResearchSession::Inputs inputs;
        inputs.allowedServerIDs = { u"notion"_s };
        inputs.serverNames = { { u"notion"_s, u"Notion"_s } };
        // Captures this, as do the handlers below, so a Pass must not be copied or moved once
        // built. Clearing current later takes effect at the gate's next check.
        inputs.isCurrent = [this] { return current; };
        session = PromptResearchSession::make(inputs);
        capture = std::make_shared<ResearchCapture>(6000, QList<PromptResearchReport::Evidence> {}, 0, nullptr, clock);
        // These stay empty when callbacks is false, which gives a gate with nobody to report to.
        ResearchActivityGate::EvidenceHandler onEvidence;
        ResearchActivityGate::ActivityHandler onActivity;
        if (callbacks) {
            onEvidence = [this](const PromptResearchReport &report) {
                delivered.append(u"evidence %1"_s.arg(report.evidence.size()));
            };
            onActivity = [this](const PromptResearchActivityEvent &event) {
                // Written as read number, phase and outcome, with "-" for no outcome: a timed-out
                // first read appears as "1 failed timedOut".
                delivered.append(u"%1 %2 %3"_s.arg(QString::number(event.operationID.data1),
                    PromptResearchActivityEvent::rawValue(event.phase),
                    event.outcome ? PromptResearchActivityEvent::rawValue(*event.outcome) : u"-"_s));
            };
        }
        // The deadline is a fixed point on the clock, not a time limit that restarts with each
        // event.
        gate = std::make_shared<ResearchActivityGate>(session, clock, clock.uptime() + std::chrono::seconds(20),
            capture, std::move(onEvidence), std::move(onActivity));
    }

    void accept(int read, Phase phase, const QString &provider = u"notion"_s)
    {
        runAsync(gate->accept(TaskContext(), { id(read), provider, u"search"_s, phase }));
    }
    void finish(std::optional<Outcome> failure) { runAsync(gate->finish(TaskContext(), failure)); }
    // Puts the read number in data1, where the activity handler finds it again.
    static QUuid id(int read) { return QUuid(uint(read), 0, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 0); }
};

TEST(ResearchActivityGate, aSuccessfulReadReachesTheStoreAsStartEvidenceThenSuccess)
{
    Pass pass;
    pass.accept(1, Phase::started);
    pass.accept(1, Phase::started); // a duplicate start
    // The capture holds no handler of its own, so appending reports nothing yet. The gate passes
    // the evidence on when it accepts the success, just ahead of the success event; it must
    // therefore be captured first.
    pass.capture->append(
        { .id = u"notion"_s, .name = u"Notion"_s }, u"search"_s, std::nullopt, u"Launch moved to May."_s);
    pass.accept(1, Phase::succeeded);
    pass.accept(1, Phase::failed); // the read is closed
    pass.accept(2, Phase::started, u"drive"_s);
    EXPECT_EQ(pass.delivered, (QStringList { u"1 started -"_s, u"evidence 1"_s, u"1 succeeded -"_s }));
    EXPECT_TRUE(pass.gate->hasFinished(Pass::id(1)));
    EXPECT_FALSE(pass.gate->hasFinished(Pass::id(2))) << "a server the session does not allow leaves no trace";
    EXPECT_EQ(pass.gate->openReadCount(), 0);
}

TEST(ResearchActivityGate, closingReportsTheOpenReadsByHowThePassEnded)
{
    // How the pass ended decides the report for reads still open. Ending without a failure does
    // not make them successes: they are reported as failed and unavailable.
    const struct
    {
        std::optional<Outcome> failure;
        QString closing;
    } cases[] = {
        { Outcome::timedOut, u"failed timedOut"_s },
        { std::nullopt, u"failed unavailable"_s },
        { Outcome::cancelled, u"cancelled cancelled"_s },
    };
    for (const auto &c : cases) {
        Pass pass;
        pass.accept(1, Phase::started);
        pass.accept(2, Phase::started);
        pass.finish(c.failure);
        pass.finish(Outcome::cancelled); // a second close changes nothing
        pass.accept(3, Phase::started);
        // Open reads are closed in the order they started. Read 3 is missing because it arrived
        // after the close.
        EXPECT_EQ(pass.delivered,
            (QStringList { u"1 started -"_s, u"2 started -"_s, u"1 "_s + c.closing, u"2 "_s + c.closing }));
        EXPECT_TRUE(pass.gate->isClosed());
    }
}

TEST(ResearchActivityGate, anEventAfterTheDeadlineClosesTheGateInsteadOfPassing)
{
    Pass pass;
    pass.accept(1, Phase::started);
    // Lands exactly on the deadline, which already counts as too late: the success is replaced by
    // a timeout.
    pass.clock.advance(std::chrono::seconds(20));
    pass.accept(1, Phase::succeeded);
    EXPECT_EQ(pass.delivered, (QStringList { u"1 started -"_s, u"1 failed timedOut"_s }));
    EXPECT_TRUE(pass.gate->isClosed());
}

TEST(ResearchActivityGate, aRequestThatMovedOnGetsNothingMoreNotEvenTheClosingReports)
{
    Pass pass;
    pass.accept(1, Phase::started);
    // From here even finish() delivers nothing, so read 1 stays without a closing report.
    pass.current = false;
    pass.accept(2, Phase::started);
    pass.finish(std::nullopt);
    EXPECT_EQ(pass.delivered, QStringList { u"1 started -"_s });

    Pass silent(false);
    silent.accept(1, Phase::started);
    silent.accept(2, Phase::started);
    // An empty result closes a read just as success does, leaving only read 1 open.
    silent.accept(2, Phase::empty);
    EXPECT_EQ(silent.gate->openReadCount(), 1) << "without callbacks the reads are still tracked";
    EXPECT_TRUE(silent.gate->hasFinished(Pass::id(2)));
}

} // namespace

} // namespace VELMORA_UNITY_ID
