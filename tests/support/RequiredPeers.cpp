/*
 * Reads whether peers are mandatory from the CI variable, ignoring case and outer spaces, and
 * numpy's presence from numpyPython().
 */
#include "support/RequiredPeers.h"

#include "support/NumpyReference.h"

#include <QByteArray>
#include <QtGlobal>

namespace velmora::test {

bool peersRequired()
{
    const QByteArray ci = qgetenv("CI").trimmed().toLower();
    return !ci.isEmpty() && ci != "0" && ci != "false";
}

bool hasNumpy()
{
    return !numpyPython().isEmpty();
}

} // namespace velmora::test
