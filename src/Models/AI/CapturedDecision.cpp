/*
 * Holds the goal vocabulary of a decision draft, creates the blank draft, renders a draft as
 * Markdown and converts it to and from JSON. toJson and fromJson spell out the same eight keys
 * separately, so a changed key has to be changed in both or stored drafts no longer read back.
 */
#include "CapturedDecision.h"

using namespace Qt::StringLiterals;

namespace velmora {

const QStringList &CapturedDecision::goalTypes()
{
    // The order matters beyond display: blank takes the first entry as its goal.
    static const QStringList types { u"close_deal"_s, u"product_feedback"_s, u"hiring"_s, u"incident"_s, u"planning"_s,
        u"vendor_eval"_s, u"one_on_one"_s, u"retro"_s, u"status_review"_s, u"design_review"_s };
    return types;
}

CapturedDecision CapturedDecision::blank()
{
    CapturedDecision draft;
    draft.goalType = goalTypes().constFirst();
    draft.status = u"decided"_s;
    return draft;
}

QString CapturedDecision::markdown() const
{
    QStringList lines { u"## 📌 "_s + title };
    // Not trimmed: a statement of blanks still counts as written.
    if (statement && !statement->isEmpty())
        lines.append(*statement);
    // replace edits the string in place, so it works on a copy. The line shows "close deal" while
    // the field keeps "close_deal".
    QString goal = goalType;
    // An absent status is shown as proposed, although a blank draft starts out as decided.
    lines.append(u"- **Status:** "_s + status.value_or(u"proposed"_s) + u" · **Goal:** "_s + goal.replace(u'_', u' '));
    if (rationale && !rationale->isEmpty())
        lines.append(u"- **Why:** "_s + *rationale);
    // An absent list and an empty one are treated alike: neither leaves a label without content.
    const auto listLine = [&lines](const char *label, const std::optional<QStringList> &items, const QString &glue) {
        if (items && !items->isEmpty())
            lines.append(QString::fromUtf8(label) + items->join(glue));
    };
    listLine("- **Options considered:** ", optionsConsidered, u"; "_s);
    listLine("- **Risks:** ", risks, u"; "_s);
    listLine("- **Stakeholders:** ", stakeholders, u", "_s);
    return lines.join(u'\n');
}

QJsonObject CapturedDecision::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"title"_s, title)
        .setOptional(u"statement"_s, statement)
        .set(u"goalType"_s, goalType)
        .setOptional(u"status"_s, status)
        .setOptional(u"rationale"_s, rationale)
        .setOptional(u"optionsConsidered"_s, optionsConsidered)
        .setOptional(u"risks"_s, risks)
        .setOptional(u"stakeholders"_s, stakeholders);
    return writer.object();
}

CapturedDecision CapturedDecision::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    CapturedDecision decision;
    decision.title = reader.string(u"title"_s);
    decision.statement = reader.optionalString(u"statement"_s);
    // Read as plain text and not compared with goalTypes, so a value outside the vocabulary is
    // kept and rendered like the others.
    decision.goalType = reader.string(u"goalType"_s);
    decision.status = reader.optionalString(u"status"_s);
    decision.rationale = reader.optionalString(u"rationale"_s);
    decision.optionsConsidered = reader.optionalStrings(u"optionsConsidered"_s);
    decision.risks = reader.optionalStrings(u"risks"_s);
    decision.stakeholders = reader.optionalStrings(u"stakeholders"_s);
    return decision;
}

} // namespace velmora
