/*
 * Composes a plain-text e-mail from a greeting, the optional goal, one line per action item and a
 * closing sentence. The lines are gathered in a list and joined at the end.
 */
#include "Export/FollowUpDraft.h"

#include "Models/SavedFollowUp.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace velmora::FollowUpDraft {

namespace {

// The trimmed text, or `fallback` when that leaves nothing.
QString followUpFieldOr(const std::optional<QString> &text, const QString &fallback)
{
    // A missing value and one of only whitespace both end in the fallback.
    const QString trimmed = text.value_or(QString()).trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

} // namespace

std::optional<Draft> compose(const QString &title, const QString &goal, const std::optional<SavedFollowUp> &followUp)
{
    if (!followUp || followUp->actionItems.isEmpty())
        return std::nullopt;
    const QString meeting = title.trimmed();
    const QString setGoal = goal.trimmed();

    // Each empty QString in the list becomes a blank line once joined.
    QStringList lines { u"Hi,"_s, QString(),
        meeting.isEmpty() ? u"Thanks for the call."_s : u"Thanks for the call — "_s + meeting + u"."_s };
    if (!setGoal.isEmpty())
        lines << u"Goal we set: "_s + setGoal;
    lines << QString() << u"What we agreed:"_s;
    // An item "Send quote" without an owner, due "Friday", reads "- Send quote — owner TBD — by
    // Friday".
    for (const SavedActionItem &item : followUp->actionItems)
        lines << u"- "_s
                + QStringList { item.title, followUpFieldOr(item.owner, u"owner TBD"_s),
                      u"by "_s + followUpFieldOr(item.due, u"date TBD"_s) }
                      .join(u" — "_s);
    lines << QString() << u"If I misstated anything, tell me and I'll correct it."_s;

    return Draft { .subject = u"Follow-up: "_s + (meeting.isEmpty() ? u"our call"_s : meeting),
        .body = lines.join(u'\n') };
}

} // namespace velmora::FollowUpDraft
