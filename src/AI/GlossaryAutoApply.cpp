/*
 * Filters suggested terms and appends them to the glossary text. termsToAdd() cleans each term,
 * tests it with isPlausibleTerm() and compares its key with those of the glossary, the rejected
 * terms and the ones already picked. merge() cleans its terms again, so a list from another source
 * cannot break the separators either.
 */
#include "AI/GlossaryAutoApply.h"

#include "Models/Glossary.h"
#include "Models/Integrations/ConnectedGlossarySuggestion.h"
#include "Platform/Text/UnicodeText.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velmora::GlossaryAutoApply {

namespace {

QString collapsedWhitespace(const QString &text)
{
    static const QRegularExpression runs(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    return QString(text).replace(runs, u" "_s);
}

// The separators of the glossary text, which no term may carry.
QString withoutSeparators(const QString &term)
{
    QString result = term;
    for (QChar &c : result)
        if (c == u',' || c == u';' || text::isLineBreak(c.unicode()))
            c = u' ';
    // A term without separators comes back as it was, inner space runs included. "Acme, Inc"
    // becomes "Acme", two spaces, "Inc", and then "Acme Inc".
    return result == term ? term : text::trimmed(collapsedWhitespace(result));
}

} // namespace

QString termKey(const QString &term)
{
    return ConnectedGlossarySuggestion::termKey(term);
}

bool isPlausibleTerm(const QString &term)
{
    const QString trimmed = text::trimmed(term);
    const qsizetype characters = text::characterCount(trimmed);
    if (characters < 2 || characters > 60)
        return false;
    static const QRegularExpression whitespace(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    return trimmed.split(whitespace, Qt::SkipEmptyParts).size() <= 5;
}

QStringList termsToAdd(
    const QList<ConnectedGlossarySuggestion> &suggestions, const QString &existing, const QSet<QString> &rejectedKeys)
{
    QSet<QString> existingKeys;
    for (const QString &term : Glossary::terms(existing))
        existingKeys.insert(termKey(term));
    QSet<QString> taken;
    QStringList result;
    for (const ConnectedGlossarySuggestion &suggestion : suggestions) {
        // Cleaning comes first, so the length limits and the key apply to the form that is
        // returned.
        const QString term = withoutSeparators(text::trimmed(suggestion.term));
        if (!isPlausibleTerm(term))
            continue;
        const QString key = termKey(term);
        // `rejectedKeys` must hold termKey() values, since it is searched by key. Of suggestions
        // sharing a key, the first accepted spelling wins.
        if (key.isEmpty() || existingKeys.contains(key) || rejectedKeys.contains(key) || taken.contains(key))
            continue;
        taken.insert(key);
        result.append(term);
        if (result.size() == termLimit)
            break;
    }
    return result;
}

QString merge(const QString &existing, const QStringList &adding)
{
    QStringList terms;
    for (const QString &term : adding)
        if (const QString clean = withoutSeparators(text::trimmed(term)); !clean.isEmpty())
            terms.append(clean);
    if (terms.isEmpty())
        return existing;
    const QString trimmed = text::trimmed(existing);
    // "Foo" with Bar and Baz gives "Foo, Bar, Baz"; a blank glossary gives "Bar, Baz" with no
    // leading comma.
    return trimmed + (trimmed.isEmpty() ? QString() : u", "_s) + terms.join(u", "_s);
}

} // namespace velmora::GlossaryAutoApply
