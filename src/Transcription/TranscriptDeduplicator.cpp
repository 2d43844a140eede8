#include "Transcription/TranscriptDeduplicator.h"

#include "Platform/Text/UnicodeText.h"

namespace velmora::TranscriptDeduplicator {

namespace {

bool isTokenCharacter(char32_t scalar)
{
    if (QChar::isLetterOrNumber(scalar))
        return true;
    const QChar::Category category = QChar::category(scalar);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
        || category == QChar::Mark_Enclosing;
}

} // namespace

QStringList tokens(const QString &text)
{
    QString lower = text::lowercased(text);
    lower.remove(u'\'');
    lower.remove(QChar(0x2019));
    QStringList result;
    QString current;
    for (const char32_t scalar : lower.toUcs4()) {
        if (isTokenCharacter(scalar)) {
            current += QString::fromUcs4(&scalar, 1);
        } else if (!current.isEmpty()) {
            result.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty())
        result.append(current);
    return result;
}

} // namespace velmora::TranscriptDeduplicator
