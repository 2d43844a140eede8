#include "Models/OpenCommitments.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velmora::OpenCommitments {

QString key(const QString &title)
{
    static const QRegularExpression notWordish(u"[^\\p{L}\\p{N}\\s]"_s, QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression blanks(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    QString text = title.toLower();
    text.remove(notWordish);
    text.replace(blanks, u" "_s);
    // Blanks and tabs only: line breaks are already blanks.
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && (text[from] == u' ' || text[from] == u'\t'))
        ++from;
    while (to > from && (text[to - 1] == u' ' || text[to - 1] == u'\t'))
        --to;
    return text.mid(from, to - from);
}

const QSet<QString> &titleStopwords()
{
    static const QSet<QString> words { u"the"_s, u"a"_s, u"an"_s, u"and"_s, u"or"_s, u"of"_s, u"for"_s, u"with"_s,
        u"to"_s, u"on"_s, u"in"_s, u"meeting"_s, u"call"_s, u"sync"_s, u"weekly"_s, u"daily"_s, u"monthly"_s,
        u"standup"_s, u"review"_s, u"catch"_s, u"up"_s, u"chat"_s, u"1on1"_s, u"11"_s, u"session"_s, u"followup"_s,
        u"follow"_s, u"check"_s };
    return words;
}

QSet<QString> titleWords(const QString &title)
{
    QSet<QString> words;
    for (const QString &word : key(title).split(u' ', Qt::SkipEmptyParts))
        if (!titleStopwords().contains(word))
            words.insert(word);
    return words;
}

bool titlesMatch(const QString &first, const QString &second, double threshold)
{
    return wordSetsMatch(titleWords(first), titleWords(second), threshold);
}

bool wordSetsMatch(const QSet<QString> &a, const QSet<QString> &b, double threshold)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const double shared = double(QSet<QString>(a).intersect(b).size());
    const double all = double(QSet<QString>(a).unite(b).size());
    return shared / all >= threshold;
}

} // namespace velmora::OpenCommitments
