/*
 * Writes encoded calls under one mutex and drops a write whose call is retired or whose sequence
 * is below the last one written to that path.
 */
#include "SessionWriter.h"

#include "Persistence/SessionStore.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

SessionWriter::SessionWriter()
    : executor(u"SavedCallWriter"_s)
{ }

bool SessionWriter::write(const SessionStore &store, const QUuid &id, quint64 sequence, const QByteArray &bytes)
{
    const QString path = store.fileOf(id);
    const std::lock_guard lock(m_mutex);
    // A path never written yields 0, so its first write passes. After sequence 7, a write with 5
    // is dropped.
    if (m_retired.contains(id) || m_written.value(path) > sequence)
        return false;
    store.writeEncoded(id, bytes);
    // Recorded only once writeEncoded has returned: if it throws, the file's earlier number stays
    // in force.
    m_written.insert(path, sequence);
    return true;
}

void SessionWriter::retire(const QUuid &id)
{
    const std::lock_guard lock(m_mutex);
    m_retired.insert(id);
}

} // namespace velmora::appstate
