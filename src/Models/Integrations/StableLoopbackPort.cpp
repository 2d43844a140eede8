/*
 * Hashes an id to a port with nothing random or stored, so equal ids get equal ports.
 */
#include "StableLoopbackPort.h"

#include <QByteArray>

namespace velmora::StableLoopbackPort {

quint16 port(const QString &serverID)
{
    quint64 hash = 14'695'981'039'346'656'037ULL;
    for (const char byte : serverID.toUtf8()) {
        hash ^= quint8(byte);
        hash *= 1'099'511'628'211ULL;
    }
    // Only 700 ports exist, so different ids can share one.
    return quint16(52'720 + hash % 700);
}

} // namespace velmora::StableLoopbackPort
