/*
 * Turns the record of one import run into a JSON object and back, so that an undo can still learn
 * after a restart what the run created, merged and left pending. Both directions share the same
 * key names, and UUIDs travel as strings, whether they are list elements or the keys of the
 * saved-date object. Writing leaves out what the run does not have, while reading throws a
 * DecodingError at the first unreadable value, so a damaged record never yields a half-filled
 * batch.
 */
#include "Models/Persistence/HistoryImportBatch.h"

using namespace Qt::StringLiterals;

namespace velmora {

QJsonObject HistoryImportBatch::toJson(const CodingOptions &options) const
{
    // Keeps the order of the ids, so the created calls read back in creation order.
    const auto uuids = [](const QList<QUuid> &ids) {
        QJsonArray array;
        for (const QUuid &id : ids)
            array.append(json::uuidString(id));
        return array;
    };
    json::Writer writer(options);
    writer.set(u"id"_s, id)
        .set(u"tool"_s, tool)
        .set(u"ownerAccountID"_s, ownerAccountID)
        .set(u"startedAt"_s, startedAt)
        .setOptional(u"finishedAt"_s, finishedAt)
        .set(u"createdSessionIDs"_s, QJsonValue(uuids(createdSessionIDs)))
        .setArray(u"mergedSnapshots"_s, mergedSnapshots)
        .set(u"chatEntryIDs"_s, chatEntryIDs)
        .set(u"skippedCount"_s, skippedCount)
        .set(u"failedCount"_s, failedCount)
        .setOptional(u"undoneAt"_s, undoneAt)
        .set(u"cancelled"_s, cancelled);
    // A map that is present but empty still writes an empty object; only an absent one leaves the
    // key out, so the two cases stay apart in the file.
    if (postImportSavedAt) {
        QJsonObject dates;
        for (auto it = postImportSavedAt->cbegin(); it != postImportSavedAt->cend(); ++it)
            dates.insert(json::uuidString(it.key()), json::encodeDate(it.value(), options));
        writer.set(u"postImportSavedAt"_s, QJsonValue(dates));
    }
    // Only a run under way writes it: an ended run's record reads as it always has.
    if (!pendingSessionIDs.isEmpty())
        writer.set(u"pendingSessionIDs"_s, QJsonValue(uuids(pendingSessionIDs)));
    return writer.object();
}

HistoryImportBatch HistoryImportBatch::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    // One unreadable id fails the whole batch instead of being dropped: a list silently short of
    // an id would hide a call from the undo.
    const auto uuid = [](const QJsonValue &element, const CodingOptions &, const QString &at) {
        const std::optional<QUuid> parsed = element.isString() ? json::parseUuid(element.toString()) : std::nullopt;
        if (!parsed)
            throw DecodingError(DecodingError::Kind::TypeMismatch, at, u"expected a UUID string"_s);
        return *parsed;
    };
    const auto dates = [](const QJsonValue &element, const CodingOptions &coding, const QString &at) {
        if (!element.isObject())
            throw DecodingError(DecodingError::Kind::TypeMismatch, at, u"expected an object"_s);
        QMap<QUuid, QDateTime> result;
        const QJsonObject object = element.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            // The key must be a UUID and the value a date; either fault is reported under the
            // entry's own key, and the dates need the same coding options they were written with.
            const std::optional<QUuid> key = json::parseUuid(it.key());
            const std::optional<QDateTime> date = json::decodeDate(it.value(), coding);
            if (!key || !date)
                throw DecodingError(DecodingError::Kind::DataCorrupted, at + u'.' + it.key(), u"unreadable date"_s);
            result.insert(*key, *date);
        }
        return result;
    };
    // Initializers run in the order written, so the first faulty key in that order is the one
    // reported. A missing pendingSessionIDs becomes an empty list, which is the state toJson
    // leaves unwritten.
    return HistoryImportBatch {
        .id = reader.uuid(u"id"_s),
        .tool = reader.string(u"tool"_s),
        .ownerAccountID = reader.string(u"ownerAccountID"_s),
        .startedAt = reader.date(u"startedAt"_s),
        .finishedAt = reader.optionalDate(u"finishedAt"_s),
        .createdSessionIDs = json::toList(reader.array(u"createdSessionIDs"_s, uuid)),
        .pendingSessionIDs
        = json::toList(reader.optionalArray(u"pendingSessionIDs"_s, uuid).value_or(std::vector<QUuid> {})),
        .mergedSnapshots = json::toList(reader.array(u"mergedSnapshots"_s, &SavedSession::fromJson)),
        .chatEntryIDs = reader.strings(u"chatEntryIDs"_s),
        .skippedCount = reader.integer(u"skippedCount"_s),
        .failedCount = reader.integer(u"failedCount"_s),
        .undoneAt = reader.optionalDate(u"undoneAt"_s),
        .cancelled = reader.boolean(u"cancelled"_s),
        .postImportSavedAt = reader.optionalValue(u"postImportSavedAt"_s, dates),
    };
}

} // namespace velmora
