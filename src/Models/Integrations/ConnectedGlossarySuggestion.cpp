/*
 * Reduces glossary terms to comparable keys and gives the ranking modes their text names.
 */
#include "ConnectedGlossarySuggestion.h"

#include "Platform/Text/UnicodeText.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velmora {

QString ConnectedGlossarySuggestion::termKey(const QString &term)
{
    static const QRegularExpression spaces(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    // Trimming first keeps outer white space from surviving as a single space: " foo \t bar "
    // becomes "foo bar".
    return text::trimmed(text::folded(term)).replace(spaces, u" "_s);
}

QString ConnectedGlossarySuggestionMetrics::rankingName(Ranking ranking)
{
    switch (ranking) {
    case Ranking::fastModel:
        return u"fastModel"_s;
    case Ranking::localFallback:
        return u"localFallback"_s;
    case Ranking::localOnly:
        break;
    }
    return u"localOnly"_s;
}

} // namespace velmora
