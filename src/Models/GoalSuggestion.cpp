/*
 * Picks a call's goal by precedence and, separately, judges the two weaker sources for it:
 * calendar titles and model replies. resolveEffective() applies neither check, so a caller that
 * wants them has to filter the title and the reply before passing them in.
 */
#include "GoalSuggestion.h"

#include "Platform/Text/UnicodeText.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace velmora::GoalSuggestion {

namespace {

constexpr qsizetype minimumCalendarTitleCharacters = 4;
constexpr qsizetype maximumCalendarTitleCharacters = 90;
constexpr qsizetype maximumGoalCharacters = 80;

// Quotes, sentence punctuation and spaces a model tends to wrap a one-line answer in.
bool isGoalWrapper(QChar c)
{
    static const QString wrappers = u"\"'`“”‘’.,;: "_s;
    return wrappers.contains(c);
}

} // namespace

// Each candidate is trimmed before it is tested, so a goal of spaces alone falls through to the
// title.
QString resolveEffective(
    const QString &callGoal, const QString &meetingTitle, const std::optional<QString> &suggestedGoal)
{
    if (QString goal = text::trimmed(callGoal); !goal.isEmpty())
        return goal;
    if (QString title = text::trimmed(meetingTitle); !title.isEmpty())
        return title;
    return suggestedGoal ? text::trimmed(*suggestedGoal) : QString();
}

// The whole title must equal a generic one, ignoring case: "Meeting" is refused and "Budget
// meeting" passes. New entries in the list must be lower case, or they would never match.
bool isUsableCalendarTitle(const QString &title)
{
    static const QStringList genericTitles = {
        u"busy"_s,
        u"untitled"_s,
        u"no title"_s,
        u"meeting"_s,
        u"call"_s,
        u"sync"_s,
        u"1:1"_s,
        u"1-1"_s,
        u"one on one"_s,
        u"catch up"_s,
        u"catch-up"_s,
        u"check-in"_s,
        u"check in"_s,
        u"lunch"_s,
        u"hold"_s,
        u"blocked"_s,
        u"focus time"_s,
        u"ooo"_s,
        u"out of office"_s,
        u"standup"_s,
    };
    const QString trimmedTitle = text::trimmed(title);
    const qsizetype characters = text::characterCount(trimmedTitle);
    if (characters < minimumCalendarTitleCharacters || characters > maximumCalendarTitleCharacters)
        return false;
    return !genericTitles.contains(text::lowercased(trimmedTitle));
}

// Wrappers are stripped before the tests, so a quoted "None." is still recognized as NONE.
// Wrappers inside the goal stay, and a reply made only of them ends up empty and gives nothing.
std::optional<QString> sanitizeModelGoal(const QString &reply)
{
    const QString trimmedReply = text::trimmed(reply);
    qsizetype begin = 0;
    qsizetype end = trimmedReply.size();
    while (begin < end && isGoalWrapper(trimmedReply.at(begin)))
        ++begin;
    while (end > begin && isGoalWrapper(trimmedReply.at(end - 1)))
        --end;
    const QString goal = trimmedReply.mid(begin, end - begin);
    if (goal.isEmpty() || goal.contains(u'\n') || goal.compare(u"NONE"_s, Qt::CaseInsensitive) == 0
        || text::characterCount(goal) > maximumGoalCharacters)
        return std::nullopt;
    return goal;
}

} // namespace velmora::GoalSuggestion
