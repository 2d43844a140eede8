#pragma once

#include <QString>
#include <QtGlobal>

namespace velmora {

// A loopback port that stays the same for one server id across launches, so the page a backend
// serves for that id can always redirect to it.
namespace StableLoopbackPort {

// 52720 plus the 64-bit FNV-1a hash of the id's UTF-8 bytes modulo 700 (52720 to 53419).
quint16 port(const QString &serverID);

} // namespace StableLoopbackPort

} // namespace velmora
