#pragma once

#include "Platform/Async/TaskScope.h"
#include "Platform/ModelDownloadStatus.h"

#include <QLocale>
#include <QObject>
#include <QString>

#include <functional>

namespace velmora {

class ModelDownloadFollower;

// What the settings row of the sentence-embedding model shows: the line, the download's
// completed fraction, and whether Try again is offered.
struct SentenceEmbeddingStatus
{
    enum class Kind { waiting, downloading, ready, failed };
    Kind kind = Kind::waiting;
    QString text;
    double progress = -1; // 0 ... 1 while downloading with a known size; -1 otherwise
    bool canRetry = false;
    friend bool operator==(const SentenceEmbeddingStatus &, const SentenceEmbeddingStatus &) = default;
};

namespace SentenceEmbeddingRules {
SentenceEmbeddingStatus status(
    const ModelDownloadStatus::State &state, qint64 modelBytes, const QLocale &locale = QLocale());
} // namespace SentenceEmbeddingRules

// The English sentence-embedding model beside the other on-device models in Settings. The model
// downloads by itself on first need; this follows that download (its reports queued to this
// thread) and starts it again on Try again.
class SentenceEmbeddingFacade final : public QObject
{
    Q_OBJECT

public:
    // `status` must outlive the facade; `retry` starts another attempt (the app's setup when empty).
    SentenceEmbeddingFacade(
        ModelDownloadStatus &status, std::function<void(TaskScope &)> retry = {}, QObject *parent = nullptr);
    ~SentenceEmbeddingFacade() override;

    SentenceEmbeddingStatus status() const { return m_status; }

public Q_SLOTS:
    // Nothing unless status().canRetry.
    void retry();

Q_SIGNALS:
    void statusChanged();

private:
    void follow();

    ModelDownloadStatus &m_download;
    std::function<void(TaskScope &)> m_retry;
    SentenceEmbeddingStatus m_status;
    std::unique_ptr<ModelDownloadFollower> m_follower;
    TaskScope m_tasks;
};

} // namespace velmora
