#pragma once

#include "Models/AI/PromptResearchActivityEvent.h"
#include "Models/AI/PromptResearchReport.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Task.h"

#include <QList>
#include <QSet>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

class PromptResearchSession;
class ResearchCapture;

// Between one research pass's reads and the store: lets through the read events of allowed servers
// while the request is current and the pass's time lasts, hands them over strictly in the order
// accepted (a read's interim evidence before its success), and once closed reports every read still
// open as ended, so no activity row stays running. Every test that matters is made again after each
// wait, since calls interleave there. Made only with std::make_shared: its deliveries hold it.
class ResearchActivityGate final : public std::enable_shared_from_this<ResearchActivityGate>
{
public:
    using EvidenceHandler = std::function<void(const PromptResearchReport &)>;
    using ActivityHandler = std::function<void(const PromptResearchActivityEvent &)>;
    using Outcome = PromptResearchActivityEvent::Outcome;

    // `deadline` is on `clock`'s uptime; `clock` must outlive the gate.
    ResearchActivityGate(std::shared_ptr<PromptResearchSession> session, const Clock &clock,
        std::chrono::milliseconds deadline, std::shared_ptr<ResearchCapture> capture, EvidenceHandler onEvidence,
        ActivityHandler onActivity);
    Q_DISABLE_COPY_MOVE(ResearchActivityGate)

    // Returns once the event was delivered, dropped, or closed the gate (an event after the deadline).
    QCoro::Task<void> accept(TaskContext context, PromptResearchActivityEvent event);
    // Closes the gate and returns once the open reads were reported: as cancelled for `cancelled`,
    // else as failed with `failure` (`unavailable` when none). A second call waits for the first.
    QCoro::Task<void> finish(TaskContext context, std::optional<Outcome> failure);

    bool isClosed() const;
    qsizetype openReadCount() const;
    bool hasFinished(const QUuid &operationID) const;

private:
    QCoro::Task<void> publish(TaskContext context, PromptResearchActivityEvent event);
    bool mayPublishEvidence() const;
    bool current() const;
    bool beforeDeadline() const { return m_clock.uptime() < m_deadline; }
    // Whether an event of this read can no longer pass.
    bool passedBy(const QUuid &operationID) const;

    const std::shared_ptr<PromptResearchSession> m_session;
    const Clock &m_clock;
    const std::chrono::milliseconds m_deadline;
    const std::shared_ptr<ResearchCapture> m_capture;
    const EvidenceHandler m_onEvidence;
    const ActivityHandler m_onActivity;

    mutable std::mutex m_lock; // held for single reads and writes, never across a wait
    QList<PromptResearchActivityEvent> m_active; // started events of open reads, in start order
    QSet<QUuid> m_finished;
    bool m_closed = false;
    std::optional<TaskHandle<void>> m_delivery;
    std::optional<TaskHandle<void>> m_finishing;
};

} // namespace velmora
