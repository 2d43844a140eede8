#pragma once

#include "Platform/Async/ProgressPace.h"
#include "Platform/ModelDownloadStatus.h"

#include <QMetaObject>

#include <functional>
#include <memory>

class QObject;

namespace velmora {

class Clock;
template<typename Report> class MainThreadMailbox;

// Follows a ModelDownloadStatus that downloaders write from any thread, for a facade that reads
// it whole: `follow` runs on the main thread with at most one hand-off waiting there however fast
// the bytes come, and at most a few times a second while only the bytes or the conversion's share
// move. A new phase, the start or end of a check, a new total or reason come through at once, and
// a report made on the main thread is followed at once. Main thread only, but for the reports.
class ModelDownloadFollower final
{
public:
    ModelDownloadFollower(ModelDownloadStatus &status, std::function<void()> follow, Clock &clock);
    explicit ModelDownloadFollower(ModelDownloadStatus &status, std::function<void()> follow);
    Q_DISABLE_COPY_MOVE(ModelDownloadFollower)
    ~ModelDownloadFollower();

private:
    struct Nudge
    {
    };
    // What a new step is made of; the bytes and the share are what the pace holds back.
    struct Step
    {
        ModelDownloadStatus::Phase phase = ModelDownloadStatus::Phase::idle;
        bool checkingDownload = false;
        std::optional<qint64> totalBytes;
        QString reason;
        friend bool operator==(const Step &, const Step &) = default;
    };

    void reported();

    ModelDownloadStatus &m_status;
    std::function<void()> m_follow;
    ProgressPace m_pace;
    std::optional<Step> m_step;
    std::shared_ptr<ModelDownloadFollower *> m_self;
    std::shared_ptr<MainThreadMailbox<Nudge>> m_mailbox;
    QMetaObject::Connection m_connection;
};

} // namespace velmora
