/*
 * Cuts the JSON part out of a model reply by bracket position alone, leaving it to the later parse
 * to judge the content.
 */
#include "StructuredArtifact.h"

namespace velmora::artifact_reply {

namespace {

std::optional<QByteArray> bracketed(const QString &reply, QLatin1Char opening, QLatin1Char closing)
{
    const qsizetype open = reply.indexOf(opening);
    if (open < 0)
        return std::nullopt;
    const qsizetype close = reply.lastIndexOf(closing);
    // Also covers a missing closing bracket, where close is -1. In "ok {1} x", open is 3 and close
    // is 5, so three characters are taken.
    if (close < open)
        return std::nullopt;
    return reply.mid(open, close - open + 1).toUtf8();
}

} // namespace

std::optional<QByteArray> objectText(const QString &reply)
{
    return bracketed(reply, QLatin1Char('{'), QLatin1Char('}'));
}

std::optional<QByteArray> arrayText(const QString &reply)
{
    return bracketed(reply, QLatin1Char('['), QLatin1Char(']'));
}

} // namespace velmora::artifact_reply
