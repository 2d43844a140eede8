#include "support/RequiredPeers.h"

#include <QByteArray>
#include <QtGlobal>

namespace velmora::test {

bool peersRequired()
{
    const QByteArray ci = qgetenv("CI").trimmed().toLower();
    return !ci.isEmpty() && ci != "0" && ci != "false";
}

} // namespace velmora::test
