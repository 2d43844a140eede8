#include "CapturedDecision.h"

using namespace Qt::StringLiterals;

namespace velmora {

const QStringList &CapturedDecision::goalTypes()
{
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
    QString goal = goalType;
    lines.append(u"- **Status:** "_s + status.value_or(u"proposed"_s) + u" · **Goal:** "_s + goal.replace(u'_', u' '));
    if (rationale && !rationale->isEmpty())
        lines.append(u"- **Why:** "_s + *rationale);
    const auto listLine = [&lines](const char *label, const std::optional<QStringList> &items, const QString &glue) {
        if (items && !items->isEmpty())
            lines.append(QString::fromUtf8(label) + items->join(glue));
    };
    listLine("- **Options considered:** ", optionsConsidered, u"; "_s);
    listLine("- **Risks:** ", risks, u"; "_s);
    listLine("- **Stakeholders:** ", stakeholders, u", "_s);
    return lines.join(u'\n');
}

} // namespace velmora
