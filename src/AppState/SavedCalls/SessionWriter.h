#pragma once

#include "Platform/Async/Executor.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

#include <atomic>
#include <mutex>

namespace velmora {

class SessionStore;

namespace appstate {

// Where every write of a saved-call file goes through, on the main thread (full saves) or on its
// own thread (autosaves). Writes of one file land in the order their snapshots were taken: a write
// whose snapshot is older than the file's last one is dropped, so a slow autosave never replaces
// a later full save. A deleted call's writes are dropped too, also those already queued, so a
// late autosave never brings a deleted call back.
class SessionWriter final
{
public:
    SessionWriter();

    quint64 nextSequence() { return ++m_sequence; }

    // Throws the store's error; false when the write was dropped (superseded or deleted), which
    // counts as done.
    bool write(const SessionStore &store, const QUuid &id, quint64 sequence, const QByteArray &bytes);
    // From now on nothing is written for the call. Waits for a write of it in progress, so that a
    // deletion after this meets the last file there will ever be.
    void retire(const QUuid &id);

    SerialExecutor executor;

private:
    std::atomic<quint64> m_sequence { 0 };
    std::mutex m_mutex;
    QHash<QString, quint64> m_written;
    QSet<QUuid> m_retired;
};

} // namespace appstate

} // namespace velmora
