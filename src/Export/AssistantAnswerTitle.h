#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace velmora::AssistantAnswerTitle {

// "Assistant chat · " and the trimmed meeting title (at most 80 characters), or the date in the
// locale's medium date and short time style when the title is blank.
QString forDialog(const QString &meetingTitle, const QDateTime &date);
// A title from a model's reply: its first non-blank line without a "title:" label, marks, quotes
// and trailing punctuation, words single-spaced, at most 100 characters ending on a whole word;
// none when nothing is left.
std::optional<QString> cleanedReply(const QString &raw);
// cleanedReply, else fallback(prompt): never empty.
QString cleaned(const QString &raw, const QString &prompt);
// The prompt's first line, without marks and end punctuation, at most eight words and 100
// characters; "Brindove Assistant Answer" when nothing is left.
QString fallback(const QString &prompt);

} // namespace velmora::AssistantAnswerTitle
