/*
 * Reads the saved context sets one element at a time and sorts them into decoded and
 * kept-as-stored. A write goes through the same read first, so that it can refuse to replace a
 * value it can't interpret and can carry over the elements it couldn't decode.
 */
#include "Config.h"

#include "Models/ContextSet.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
Q_LOGGING_CATEGORY(lcConfig, "brindove.config")

// The plain JSON coder's settings: no special date or key handling.
const CodingOptions plainCoding { DateStrategy::ReferenceSeconds };
} // namespace

namespace Config {

QString contextSetsKey()
{
    return u"context.sets"_s;
}

StoredContextSets storedContextSets(const UserDefaults &defaults)
{
    StoredContextSets stored;
    const QString key = contextSetsKey();
    if (!defaults.contains(key))
        return stored;
    const std::optional<QByteArray> bytes = defaults.data(key);
    // Empty data holds nothing that a write could lose.
    if (bytes && bytes->isEmpty())
        return stored;
    // Stays null when the value is not data or does not parse, so both cases fall into the
    // non-array branch below.
    QJsonValue document;
    try {
        if (bytes)
            document = json::parse(*bytes);
    } catch (const DecodingError &) { }
    if (!document.isArray()) {
        stored.unreadable = true;
        return stored;
    }
    const QJsonArray elements = document.toArray();
    for (qsizetype i = 0; i < elements.size(); ++i) {
        try {
            // The index becomes the error path: a failure in the third element is logged under a
            // path that begins with [2].
            stored.sets.append(ContextSet::fromJson(elements.at(i), plainCoding, u"[%1]"_s.arg(i)));
        } catch (const DecodingError &error) {
            qCWarning(lcConfig).nospace() << "event=context_set_undecodable index=" << i << " path=" << error.path();
            stored.undecodable.append(elements.at(i));
        }
    }
    return stored;
}

QList<ContextSet> contextSets(const UserDefaults &defaults)
{
    return storedContextSets(defaults).sets;
}

bool setContextSets(const QList<ContextSet> &sets, UserDefaults &defaults)
{
    const StoredContextSets stored = storedContextSets(defaults);
    if (stored.unreadable) {
        qCWarning(lcConfig) << "event=context_sets_write_refused reason=stored_value_not_a_json_array";
        return false;
    }
    QJsonArray elements;
    for (const ContextSet &set : sets)
        elements.append(set.toJson(plainCoding));
    // Undecodable elements move to the end: stored A, bad, B written back as A, B becomes A, B,
    // bad.
    for (const QJsonValue &kept : stored.undecodable)
        elements.append(kept);
    defaults.setData(contextSetsKey(), json::serialize(elements));
    return true;
}

} // namespace Config

} // namespace velmora
