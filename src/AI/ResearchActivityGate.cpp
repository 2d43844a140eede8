/*
 * Filters the events of a research pass's reads and delivers them one after another through a
 * chain of tasks. accept tests an event, records its read as open or finished, and passes it to
 * publish, which queues a delivery behind the one held in m_delivery. finish closes the gate,
 * takes over the reads still open and queues their closing events on the same chain. The lock
 * guards the shared lists and task handles, while the handlers and the session's callback run
 * outside it.
 */
#include "AI/ResearchActivityGate.h"

#include "AI/PromptResearchSession.h"
#include "Models/AI/ResearchCapture.h"

#include <algorithm>

namespace velmora {

using Phase = PromptResearchActivityEvent::Phase;

ResearchActivityGate::ResearchActivityGate(std::shared_ptr<PromptResearchSession> session, const Clock &clock,
    std::chrono::milliseconds deadline, std::shared_ptr<ResearchCapture> capture, EvidenceHandler onEvidence,
    ActivityHandler onActivity)
    : m_session(std::move(session))
    , m_clock(clock)
    , m_deadline(deadline)
    , m_capture(std::move(capture))
    , m_onEvidence(std::move(onEvidence))
    , m_onActivity(std::move(onActivity))
{ }

bool ResearchActivityGate::isClosed() const
{
    std::lock_guard lock(m_lock);
    return m_closed;
}

qsizetype ResearchActivityGate::openReadCount() const
{
    std::lock_guard lock(m_lock);
    return m_active.size();
}

bool ResearchActivityGate::hasFinished(const QUuid &operationID) const
{
    std::lock_guard lock(m_lock);
    return m_finished.contains(operationID);
}

bool ResearchActivityGate::current() const
{
    // A session with no isCurrent callback counts as not current, so its events are dropped.
    return m_session->isCurrent && m_session->isCurrent();
}

bool ResearchActivityGate::passedBy(const QUuid &operationID) const
{
    std::lock_guard lock(m_lock);
    return m_closed || m_finished.contains(operationID);
}

QCoro::Task<void> ResearchActivityGate::accept(TaskContext context, PromptResearchActivityEvent event)
{
    // current() calls out without the lock held, so the gate may close or the read finish
    // meanwhile; the second passedBy catches that.
    if (passedBy(event.operationID) || !current() || passedBy(event.operationID))
        co_return;
    // The late event itself is not delivered; it only triggers the closing. With a deadline of
    // 30000 ms, an uptime of 29999 still passes and 30000 does not.
    if (!beforeDeadline()) {
        co_await finish(context, Outcome::timedOut);
        co_return;
    }
    // An event that names no provider skips this filter.
    if (event.providerID && !m_session->allowedServerIDs.contains(*event.providerID))
        co_return;
    {
        std::lock_guard lock(m_lock);
        const auto open = std::find_if(m_active.begin(), m_active.end(),
            [&](const PromptResearchActivityEvent &started) { return started.operationID == event.operationID; });
        if (event.phase == Phase::started) {
            if (open != m_active.end())
                co_return; // a duplicate start
            m_active.append(event);
        } else {
            // Any phase but started ends the read. An end without a known start is still
            // published, and its ID is remembered, so a start arriving later is dropped.
            if (open != m_active.end())
                m_active.erase(open);
            m_finished.insert(event.operationID);
        }
    }
    co_await publish(context, std::move(event));
}

bool ResearchActivityGate::mayPublishEvidence() const
{
    if (isClosed() || !beforeDeadline() || !current())
        return false;
    return !isClosed() && beforeDeadline();
}

QCoro::Task<void> ResearchActivityGate::publish(TaskContext context, PromptResearchActivityEvent event)
{
    if (!m_onActivity && !m_onEvidence)
        co_return;
    // The evidence as it stands when the read is handed over, not when its delivery runs.
    std::optional<PromptResearchReport> interim;
    if (event.phase == Phase::succeeded)
        interim = m_capture->report(m_session->serverNames);
    TaskHandle<void> delivery;
    {
        std::lock_guard lock(m_lock);
        // Reading the old tail and storing the new one under a single lock keeps the order: two
        // concurrent events can't both queue behind the same delivery.
        const std::optional<TaskHandle<void>> previous = m_delivery;
        delivery = async::spawn(context.unlinked(),
            [self = shared_from_this(), previous, interim, event](TaskContext) -> QCoro::Task<void> {
                if (previous)
                    co_await previous->wait();
                // The request may have been replaced while the earlier delivery ran, and again
                // while the evidence handler runs, hence the same test twice.
                if (!self->current())
                    co_return;
                // Closing or the deadline holds back only the evidence; the success event below
                // still goes out while the request is current.
                if (interim && self->mayPublishEvidence() && self->m_onEvidence)
                    self->m_onEvidence(*interim);
                if (!self->current())
                    co_return;
                if (self->m_onActivity)
                    self->m_onActivity(event);
            });
        m_delivery = delivery;
    }
    co_await delivery.wait();
}

QCoro::Task<void> ResearchActivityGate::finish(TaskContext context, std::optional<Outcome> failure)
{
    TaskHandle<void> finishing;
    {
        std::lock_guard lock(m_lock);
        // A later call shares the first closing task, so its own failure value has no effect.
        if (m_finishing) {
            finishing = *m_finishing;
        } else {
            m_closed = true;
            QList<PromptResearchActivityEvent> open;
            // Emptying the list and marking its reads finished in one locked step means a late end
            // event for them is refused by passedBy.
            open.swap(m_active);
            for (const PromptResearchActivityEvent &started : open)
                m_finished.insert(started.operationID);
            const std::optional<TaskHandle<void>> previous = m_delivery;
            finishing = async::spawn(context.unlinked(),
                [self = shared_from_this(), previous, open, failure](TaskContext) -> QCoro::Task<void> {
                    if (previous)
                        co_await previous->wait();
                    for (PromptResearchActivityEvent closing : open) {
                        if (!self->current())
                            break;
                        // The copied start event keeps its other fields. For example, timedOut
                        // gives phase failed with outcome timedOut.
                        closing.phase = failure == Outcome::cancelled ? Phase::cancelled : Phase::failed;
                        closing.outcome = failure.value_or(Outcome::unavailable);
                        if (self->m_onActivity)
                            self->m_onActivity(closing);
                    }
                });
            m_finishing = finishing;
            m_delivery = finishing;
        }
    }
    co_await finishing.wait();
}

} // namespace velmora
