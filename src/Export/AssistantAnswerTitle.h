#pragma once

#include <QDateTime>
#include <QString>

namespace velmora::AssistantAnswerTitle {

// "Assistant chat · " and the trimmed meeting title (at most 80 characters), or the date in the
// locale's medium date and short time style when the title is blank.
QString forDialog(const QString &meetingTitle, const QDateTime &date);

} // namespace velmora::AssistantAnswerTitle
