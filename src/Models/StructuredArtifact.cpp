#include "StructuredArtifact.h"

namespace velmora::artifact_reply {

std::optional<QByteArray> objectText(const QString &reply)
{
    const qsizetype open = reply.indexOf(QLatin1Char('{'));
    if (open < 0)
        return std::nullopt;
    const qsizetype close = reply.lastIndexOf(QLatin1Char('}'));
    if (close < open)
        return std::nullopt;
    return reply.mid(open, close - open + 1).toUtf8();
}

} // namespace velmora::artifact_reply
