#include "Transcription/ModelDownloadStatus.h"

#include "Platform/Async/Executor.h"

#include <QPointer>
#include <QThread>

namespace velmora {

ModelDownloadStatus::ModelDownloadStatus(QObject *parent)
    : QObject(parent)
{ }

ModelDownloadStatus::~ModelDownloadStatus() = default;

void ModelDownloadStatus::reportProgress(qint64 receivedBytes, std::optional<qint64> totalBytes)
{
    publish(State { Phase::downloading, std::max<qint64>(receivedBytes, 0), totalBytes, {} });
}

void ModelDownloadStatus::reportFailure(const QString &reason)
{
    publish(State { Phase::failed, 0, std::nullopt, reason });
}

void ModelDownloadStatus::reportUnusable(const QString &reason)
{
    publish(State { Phase::unusable, 0, std::nullopt, reason });
}

void ModelDownloadStatus::reportReady()
{
    publish(State {});
}

void ModelDownloadStatus::publish(State state)
{
    if (QThread::currentThread() == thread()) {
        apply(std::move(state));
        return;
    }
    // Through the main thread's queue (the status lives there), so that the views see the
    // reports in order and on their own thread; dropped once the status is gone.
    [[maybe_unused]] const bool posted
        = mainExecutor().post([status = QPointer<ModelDownloadStatus>(this), state = std::move(state)]() mutable {
              if (status)
                  status->apply(std::move(state));
          });
}

void ModelDownloadStatus::apply(State state)
{
    if (m_state == state)
        return;
    m_state = std::move(state);
    Q_EMIT changed();
}

} // namespace velmora
