#include "FirefliesPastCalls.h"

#include "Platform/Text/UnicodeText.h"

namespace velmora {

bool FirefliesPastCalls::looksLikeSpeakerName(QStringView name)
{
    // Never more characters than UTF-16 units: only a long name needs counting.
    if (name.size() > 40 && text::characterCount(name.toString()) > 40)
        return false;
    int words = 0;
    bool atWordStart = true;
    for (qsizetype at = 0; at < name.size(); ++at) {
        if (name[at] == u' ') {
            atWordStart = true;
            continue;
        }
        if (!atWordStart)
            continue;
        atWordStart = false;
        if (++words > 3)
            return false;
        const char32_t first = name[at].isHighSurrogate() && at + 1 < name.size()
            ? QChar::surrogateToUcs4(name[at], name[at + 1])
            : name[at].unicode();
        if (!QChar::isUpper(first) && !QChar::isNumber(first))
            return false;
    }
    return words > 0;
}

} // namespace velmora
