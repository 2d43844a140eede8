#include "FirefliesPastCalls.h"

#include "Platform/Text/UnicodeText.h"

#include <QStringList>

namespace velmora {

bool FirefliesPastCalls::looksLikeSpeakerName(const QString &name)
{
    const QStringList words = name.split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty() || words.size() > 3 || text::characterCount(name) > 40)
        return false;
    for (const QString &word : words) {
        const char32_t first = QStringView(word).toUcs4().value(0);
        if (!QChar::isUpper(first) && !QChar::isNumber(first))
            return false;
    }
    return true;
}

} // namespace velmora
