/*
 * Copies ledger decisions into the plain records a saved call keeps, and writes and reads those
 * records as JSON. The records hold their own values, so a later change to a ledger decision does
 * not reach them. toJson and fromJson share the same key names, so a key must change in both or
 * stored calls stop reading back.
 */
#include "SavedDecision.h"

#include "AI/LedgerDecision.h"

using namespace Qt::StringLiterals;

namespace velmora {

// A decision is matched by id. An empty set marks every record false rather than leaving the flag
// absent, and ids that match no decision are ignored.
QList<SavedDecision> SavedDecision::snapshot(const QList<LedgerDecision> &decisions, const QSet<QString> &filedThisCall)
{
    QList<SavedDecision> saved;
    saved.reserve(decisions.size());
    for (const LedgerDecision &decision : decisions) {
        saved.append(SavedDecision {
            .id = decision.id,
            .title = decision.title,
            .statement = decision.statement,
            .status = decision.status,
            .decidedAt = decision.decidedAt,
            .isLocal = decision.isLocal,
            .filedOnThisCall = filedThisCall.contains(decision.id),
        });
    }
    return saved;
}

QJsonObject SavedDecision::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"id"_s, id)
        .set(u"title"_s, title)
        .setOptional(u"statement"_s, statement)
        .set(u"status"_s, status)
        .setOptional(u"decidedAt"_s, decidedAt)
        .setOptional(u"isLocal"_s, isLocal)
        .setOptional(u"filedOnThisCall"_s, filedOnThisCall);
    return writer.object();
}

// Only id, title and status are required; the other fields may be absent.
SavedDecision SavedDecision::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    return SavedDecision {
        .id = reader.string(u"id"_s),
        .title = reader.string(u"title"_s),
        .statement = reader.optionalString(u"statement"_s),
        .status = reader.string(u"status"_s),
        .decidedAt = reader.optionalString(u"decidedAt"_s),
        .isLocal = reader.optionalBoolean(u"isLocal"_s),
        .filedOnThisCall = reader.optionalBoolean(u"filedOnThisCall"_s),
    };
}

} // namespace velmora
