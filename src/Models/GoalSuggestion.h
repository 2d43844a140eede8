#pragma once

#include <QString>

#include <optional>

// Which text is the call's effective goal, and which calendar titles and model replies are good
// enough to serve as one.
namespace velmora::GoalSuggestion {

// The trimmed user goal, else the trimmed meeting title, else the trimmed suggestion, else "".
QString resolveEffective(
    const QString &callGoal, const QString &meetingTitle, const std::optional<QString> &suggestedGoal);
// False for titles shorter than 4 or longer than 90 characters and for generic ones ("busy",
// "sync", "1:1", …).
bool isUsableCalendarTitle(const QString &title);
// The reply without surrounding quotes and punctuation; nothing for an empty, multi-line,
// "NONE" or over-long (more than 80 characters) reply.
std::optional<QString> sanitizeModelGoal(const QString &reply);

} // namespace velmora::GoalSuggestion
