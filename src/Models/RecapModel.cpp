#include "RecapModel.h"

using namespace Qt::StringLiterals;

namespace velmora::RecapModel {

namespace recap_due_text {

bool isBlankOrParenthesis(QChar character)
{
    return character.isSpace() || character == u'(' || character == u')';
}

QString trimmedOfBlanksAndParentheses(const QString &text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isBlankOrParenthesis(text.at(from)))
        ++from;
    while (to > from && isBlankOrParenthesis(text.at(to - 1)))
        --to;
    return text.mid(from, to - from);
}

} // namespace recap_due_text

Commitment::Owner owner(const std::optional<QString> &text)
{
    const QString name = text.value_or(QString()).trimmed();
    if (name.isEmpty() || name == "[OWNER?]"_L1)
        return Commitment::Owner::unassigned();
    return Commitment::Owner::person(name);
}

Commitment::Due due(const std::optional<QString> &text)
{
    static const QString marker = u"[DUE?]"_s;
    const QString trimmed = text.value_or(QString()).trimmed();
    if (trimmed.isEmpty() || trimmed == marker)
        return Commitment::Due::unset();
    if (!trimmed.startsWith(marker))
        return Commitment::Due::stated(trimmed);
    QString suggestion = recap_due_text::trimmedOfBlanksAndParentheses(trimmed.mid(marker.size()));
    suggestion.remove(u"suggest:"_s);
    suggestion = suggestion.trimmed();
    if (suggestion.isEmpty())
        return Commitment::Due::unset();
    return Commitment::Due::suggested(suggestion);
}

} // namespace velmora::RecapModel
