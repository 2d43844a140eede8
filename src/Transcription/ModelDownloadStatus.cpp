#include "Transcription/ModelDownloadStatus.h"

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
    // Queued through the event loop of the object's thread (dropped once the object is gone), so
    // that the views see the reports in order and on their own thread.
    const auto apply = [this, state = std::move(state)] {
        if (m_state == state)
            return;
        m_state = state;
        Q_EMIT changed();
    };
    if (QThread::currentThread() == thread())
        apply();
    else
        QMetaObject::invokeMethod(this, apply, Qt::QueuedConnection);
}

} // namespace velmora
