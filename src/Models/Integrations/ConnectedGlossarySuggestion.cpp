#include "ConnectedGlossarySuggestion.h"

#include "Platform/Text/UnicodeText.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velmora {

QString ConnectedGlossarySuggestion::termKey(const QString &term)
{
    static const QRegularExpression spaces(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    return text::trimmed(text::folded(term)).replace(spaces, u" "_s);
}

} // namespace velmora
