#include "ModelDownloadFollower.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/MainThreadMailbox.h"

#include <QObject>

namespace velmora {

ModelDownloadFollower::ModelDownloadFollower(ModelDownloadStatus &status, std::function<void()> follow)
    : ModelDownloadFollower(status, std::move(follow), systemClock())
{ }

ModelDownloadFollower::ModelDownloadFollower(ModelDownloadStatus &status, std::function<void()> follow, Clock &clock)
    : m_status(status)
    , m_follow(std::move(follow))
    , m_pace(clock)
    , m_self(std::make_shared<ModelDownloadFollower *>(this))
{
    const std::weak_ptr<ModelDownloadFollower *> weak = m_self;
    m_mailbox = std::make_shared<MainThreadMailbox<Nudge>>(
        [weak](const Nudge &) {
            if (const auto self = weak.lock())
                (*self)->reported();
        },
        [](Nudge &, const Nudge &) { return true; });
    // Emitted on the writing thread: the slot holds the mailbox, never the follower, there.
    m_connection = QObject::connect(
        &status, &ModelDownloadStatus::changed, &status,
        [weak, mailbox = m_mailbox] {
            if (!mainExecutor().isCurrent()) {
                mailbox->put({});
                return;
            }
            if (const auto self = weak.lock())
                (*self)->reported();
        },
        Qt::DirectConnection);
}

ModelDownloadFollower::~ModelDownloadFollower()
{
    QObject::disconnect(m_connection);
}

void ModelDownloadFollower::reported()
{
    const ModelDownloadStatus::State state = m_status.state();
    const Step step { state.phase, state.checkingDownload, state.totalBytes, state.reason };
    const bool urgent = step != m_step;
    m_step = step;
    if (m_pace.allow(urgent))
        m_follow();
}

} // namespace velmora
