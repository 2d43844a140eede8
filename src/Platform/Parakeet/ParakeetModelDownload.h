#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>

namespace velmora {

// Where the Parakeet model's download stands, for whoever shows it: the phase, the archive's
// bytes so far against its published length, and the failure's sentence. Written by the toolkit
// from its own threads; changed() is emitted on the writing thread, so a reader on another
// thread gets it queued and then reads snapshot().
class ParakeetModelDownload final : public QObject
{
    Q_OBJECT

public:
    enum class Phase {
        idle, // nothing asked for yet in this process
        checking, // looking for the model on disk and on the hub
        downloading,
        converting, // the archive into the runtime's own files
        ready,
        cancelled,
        failed,
    };

    struct Snapshot
    {
        Phase phase = Phase::idle;
        qint64 received = 0;
        qint64 total = 0; // 0 until the hub has named the archive's length
        double conversion = 0; // 0 ... 1 while converting
        QString message; // the failure's sentence; empty otherwise
        friend bool operator==(const Snapshot &, const Snapshot &) = default;
    };

    // The one the app's toolkit reports to.
    static ParakeetModelDownload &shared();

    Snapshot snapshot() const;

    // Asks a running download or conversion to stop; it then ends as cancelled. Asking while
    // nothing runs does nothing to the next attempt.
    void cancel();
    bool cancelRequested() const { return m_cancel.load(); }

    // For the toolkit.
    void begin();
    void setTotal(qint64 total);
    void setReceived(qint64 received);
    void setConverting(double fraction);
    void finishReady();
    void finishCancelled(const QString &message);
    void finishFailed(const QString &message);

Q_SIGNALS:
    void changed();

private:
    template<typename F> void update(F change);
    bool running() const;

    mutable std::mutex m_lock;
    Snapshot m_state;
    std::atomic<bool> m_cancel = false;
};

} // namespace velmora
