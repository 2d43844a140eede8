#include "Transcription/TranscriptDeduplicator.h"

#include "Platform/Text/UnicodeText.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora::TranscriptDeduplicator {

namespace {

bool isWordScalar(char32_t scalar)
{
    if (QChar::isLetterOrNumber(scalar))
        return true;
    switch (QChar::category(scalar)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

const QHash<char32_t, QString> &cyrillicToLatin()
{
    static const QHash<char32_t, QString> map = [] {
        const QString from = u"абвгдеёжзийклмнопрстуфхцчшщъыьэюя"_s;
        const QStringList to = {u"a"_s,  u"b"_s,  u"v"_s,  u"g"_s,    u"d"_s, u"e"_s, u"e"_s, u"zh"_s, u"z"_s,
                                u"i"_s,  u"i"_s,  u"k"_s,  u"l"_s,    u"m"_s, u"n"_s, u"o"_s, u"p"_s,  u"r"_s,
                                u"s"_s,  u"t"_s,  u"u"_s,  u"f"_s,    u"kh"_s, u"ts"_s, u"ch"_s, u"sh"_s, u"shch"_s,
                                u""_s,   u"y"_s,  u""_s,   u"e"_s,    u"iu"_s, u"ia"_s};
        QHash<char32_t, QString> result;
        const QList<uint> scalars = from.toUcs4();
        for (qsizetype i = 0; i < scalars.size(); ++i)
            result.insert(char32_t(scalars[i]), to[i]);
        return result;
    }();
    return map;
}

qsizetype longestCommonSubsequence(const QByteArray &a, const QByteArray &b)
{
    std::vector<qsizetype> previous(b.size() + 1, 0), current(b.size() + 1, 0);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        for (qsizetype j = 1; j <= b.size(); ++j)
            current[j] = a[i - 1] == b[j - 1] ? previous[j - 1] + 1 : std::max(previous[j], current[j - 1]);
        std::swap(previous, current);
    }
    return previous[b.size()];
}

} // namespace

QStringList tokens(const QString &text)
{
    QStringList result;
    QString current;
    const QString lowered = text::lowercased(text);
    for (uint scalar : lowered.toUcs4()) {
        if (scalar == u'\'' || scalar == U'\u2019')
            continue;
        if (isWordScalar(char32_t(scalar))) {
            current.append(QString::fromUcs4(reinterpret_cast<const char32_t *>(&scalar), 1));
        } else if (!current.isEmpty()) {
            result.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty())
        result.append(current);
    return result;
}

QString normalizedCharacters(const QString &text)
{
    QString result;
    const auto &map = cyrillicToLatin();
    for (uint scalar : text::lowercased(text).toUcs4()) {
        if (result.size() >= 400)
            break;
        if (const auto it = map.constFind(char32_t(scalar)); it != map.constEnd())
            result.append(*it);
        else if (scalar <= 0x7F && ((scalar >= u'a' && scalar <= u'z') || (scalar >= u'A' && scalar <= u'Z')
                                    || (scalar >= u'0' && scalar <= u'9')))
            result.append(QChar(char16_t(scalar)));
    }
    return result;
}

double similarity(const QStringList &a, const QStringList &b)
{
    if (a.isEmpty() || b.isEmpty())
        return 0;
    const QSet<QString> setA(a.begin(), a.end());
    const QSet<QString> setB(b.begin(), b.end());
    const qsizetype common = QSet<QString>(setA).intersect(setB).size();
    const qsizetype all = QSet<QString>(setA).unite(setB).size();
    return all == 0 ? 0 : double(common) / double(all);
}

bool containsRun(const QStringList &haystack, const QStringList &needle)
{
    if (needle.isEmpty() || needle.size() > haystack.size())
        return false;
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

bool isClippedRepeat(const QStringList &a, const QStringList &b)
{
    const bool aIsLonger = b.size() < a.size();
    const QStringList &longer = aIsLonger ? a : b;
    const QStringList &shorter = aIsLonger ? b : a;
    if (longer.isEmpty() || !containsRun(longer, shorter))
        return false;
    return double(shorter.size()) / double(longer.size()) >= 0.6;
}

double characterSimilarity(const QString &a, const QString &b)
{
    const QByteArray bytesA = a.toUtf8();
    const QByteArray bytesB = b.toUtf8();
    if (bytesA.isEmpty() || bytesB.isEmpty())
        return 0;
    return 2.0 * double(longestCommonSubsequence(bytesA, bytesB)) / double(bytesA.size() + bytesB.size());
}

QList<ProvisionalLine> withoutEchoedProvisionals(const QList<ProvisionalLine> &lines, bool microphoneHearsFarSide)
{
    if (!microphoneHearsFarSide || lines.isEmpty())
        return lines;
    const auto system = std::find_if(lines.begin(), lines.end(),
                                     [](const ProvisionalLine &l) { return l.source == TranscriptSource::system; });
    const auto mic = std::find_if(lines.begin(), lines.end(),
                                  [](const ProvisionalLine &l) { return l.source == TranscriptSource::mic; });
    if (system == lines.end() || mic == lines.end())
        return lines;
    const QStringList micTokens = tokens(mic->text);
    const QStringList systemTokens = tokens(system->text);
    if (micTokens.size() <= 3 || systemTokens.size() <= 3)
        return lines;
    const bool echo = similarity(micTokens, systemTokens) >= 0.55 || isClippedRepeat(micTokens, systemTokens)
        || characterSimilarity(normalizedCharacters(mic->text), normalizedCharacters(system->text)) >= 0.62;
    if (!echo)
        return lines;
    QList<ProvisionalLine> result = lines;
    result.removeAt(std::distance(lines.begin(), mic));
    return result;
}

} // namespace velmora::TranscriptDeduplicator
