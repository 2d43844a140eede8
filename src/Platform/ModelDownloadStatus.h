#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>
#include <optional>

namespace velmora {

// What one downloadable on-device model is doing, for whoever shows it: nothing yet, being
// checked, coming down (bytes so far of the bytes expected), being prepared for this computer,
// ready, cancelled, failed to come down, or on disk but unusable (each failure with its
// sentence). Every engine with a downloadable model reports to one of these.
//
// Written from any thread; state() is the latest report at once, from any thread. changed() is
// emitted on the writing thread after each change, so a receiver on another thread gets it
// queued and then reads the state whole.
class ModelDownloadStatus final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModelDownloadStatus)

public:
    enum class Phase {
        idle, // nothing asked for yet in this process
        checking, // looking for the model on disk and on the hub
        downloading,
        converting, // the download into the runtime's own files
        ready,
        cancelled,
        failed,
        unusable, // on disk, but the loader refuses it
    };

    struct State
    {
        Phase phase = Phase::idle;
        qint64 receivedBytes = 0;
        std::optional<qint64> totalBytes; // once the size is known
        QString reason; // the sentence of a failure, a refusal or a cancellation
        double conversion = 0; // 0 ... 1 while converting
        bool checkingDownload = false; // downloading: a file that came down is being checked whole

        friend bool operator==(const State &, const State &) = default;
    };

    explicit ModelDownloadStatus(QObject *parent = nullptr);
    ~ModelDownloadStatus() override;

    State state() const;

    // Asks a running download or conversion to stop; it then ends as cancelled. Asking while
    // nothing runs does nothing to the next attempt.
    void cancel();
    bool cancelRequested() const { return m_cancel.load(); }

    // For the downloaders, from any thread.
    void begin(); // checking; a cancel asked for earlier no longer applies
    void reportTotal(qint64 totalBytes);
    void reportProgress(qint64 receivedBytes, std::optional<qint64> totalBytes);
    void reportProgress(qint64 receivedBytes); // against the total reported
    // The file that came down is checked against its digest; the next progress report ends that.
    void reportCheckingDownload(qint64 receivedBytes);
    void reportConverting(double fraction);
    void reportReady();
    void reportCancelled(const QString &reason);
    void reportFailure(const QString &reason);
    void reportUnusable(const QString &reason);

Q_SIGNALS:
    void changed();

private:
    template<typename F> void update(F change);
    bool running() const;

    mutable std::mutex m_lock;
    State m_state;
    std::atomic<bool> m_cancel = false;
};

} // namespace velmora
