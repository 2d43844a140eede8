/*
 * Works out how far into a recording a switch happened and maps the record to and from JSON. The
 * offset is stored as a number, so fromJson() takes it as written and does not compute it again.
 */
#include "Models/EngineTransitionRecord.h"

using namespace Qt::StringLiterals;

namespace velmora {

qint64 EngineTransitionRecord::audioSecondsSince(
    const std::optional<QDateTime> &recordingStartedAt, const QDateTime &at)
{
    // A 0 can also mean a switch within the first second. A span of 2999 ms gives 2, and an `at`
    // 1500 ms before the start gives -1, so the result can be negative.
    if (!recordingStartedAt || !recordingStartedAt->isValid() || !at.isValid())
        return 0;
    // Integer division truncates towards zero, as the stored whole seconds require.
    return recordingStartedAt->msecsTo(at) / 1000;
}

QJsonObject EngineTransitionRecord::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"at"_s, at)
        .set(u"from"_s, from)
        .set(u"to"_s, to)
        .set(u"reason"_s, reason)
        .set(u"audioSeconds"_s, audioSeconds);
    return writer.object();
}

EngineTransitionRecord EngineTransitionRecord::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    EngineTransitionRecord record;
    record.at = reader.date(u"at"_s);
    record.from = reader.string(u"from"_s);
    record.to = reader.string(u"to"_s);
    record.reason = reader.string(u"reason"_s);
    record.audioSeconds = reader.integer(u"audioSeconds"_s);
    return record;
}

} // namespace velmora
