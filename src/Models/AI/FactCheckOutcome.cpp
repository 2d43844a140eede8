/*
 * Decodes the backend's web-search report through a JSON reader that leaves a missing member
 * unset; the entries of its source list are decoded by the nested type.
 */
#include "FactCheckOutcome.h"

using namespace Qt::StringLiterals;

namespace velmora {

FactCheckWebSearchOutcome::Source FactCheckWebSearchOutcome::Source::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    return { reader.optionalString(u"url"_s), reader.optionalString(u"title"_s) };
}

FactCheckWebSearchOutcome FactCheckWebSearchOutcome::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    FactCheckWebSearchOutcome outcome;
    outcome.ran = reader.optionalBoolean(u"ran"_s);
    outcome.reason = reader.optionalString(u"reason"_s);
    // Without a list, the member stays unset instead of becoming empty, which keeps "not reported"
    // distinct from "no pages".
    if (auto sources = reader.optionalArray(u"sources"_s, &Source::fromJson))
        outcome.sources = json::toList(std::move(*sources));
    return outcome;
}

} // namespace velmora
