#include "Models/Glossary.h"

#include "Platform/Text/UnicodeText.h"

#include <QSet>

namespace velmora::Glossary {

QStringList terms(const QString &text)
{
    QStringList result;
    QSet<QString> seen;
    qsizetype pieceStart = 0;
    // Walk by UTF-16 unit: the three separators are all single BMP units, so a cut never
    // lands inside a surrogate pair.
    for (qsizetype i = 0; i <= text.size() && result.size() < maximumTermCount; ++i) {
        if (i < text.size()) {
            const QChar c = text.at(i);
            if (c != u'\n' && c != u',' && c != u';')
                continue;
        }
        const QString piece = text::trimmed(text.mid(pieceStart, i - pieceStart));
        pieceStart = i + 1;
        // A piece of at most 80 UTF-16 units holds at most 80 characters: only longer ones are counted.
        if (piece.isEmpty()
            || (piece.size() > maximumTermCharacters && text::characterCount(piece) > maximumTermCharacters))
            continue;
        const QString key = text::lowercased(piece);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        result.append(piece);
    }
    return result;
}

} // namespace velmora::Glossary
