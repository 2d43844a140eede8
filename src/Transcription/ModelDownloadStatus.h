#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace velmora {

// What one downloadable on-device model is doing, for the views that show it: nothing, coming
// down (bytes so far of the bytes expected), failed to come down, or on disk but unusable (each
// failure with its reason). Lives on the main thread; reports from other threads are queued to
// it through the main executor, each thread's in the order it made them.
class ModelDownloadStatus final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModelDownloadStatus)

public:
    enum class Phase { idle, downloading, failed, unusable };

    struct State
    {
        Phase phase = Phase::idle;
        qint64 receivedBytes = 0; // while downloading
        std::optional<qint64> totalBytes; // while downloading, when the size is known
        QString reason; // failed or unusable

        friend bool operator==(const State &, const State &) = default;
    };

    explicit ModelDownloadStatus(QObject *parent = nullptr);
    ~ModelDownloadStatus() override;

    // Main thread.
    State state() const { return m_state; }

    // Any thread.
    void reportProgress(qint64 receivedBytes, std::optional<qint64> totalBytes);
    void reportFailure(const QString &reason);
    void reportUnusable(const QString &reason);
    // The model is in place and usable: back to nothing to show.
    void reportReady();

Q_SIGNALS:
    // After each change of state().
    void changed();

private:
    void publish(State state);
    void apply(State state);

    State m_state;
};

} // namespace velmora
