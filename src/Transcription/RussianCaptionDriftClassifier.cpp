#include "Transcription/RussianCaptionDriftClassifier.h"

#include "Platform/Text/UnicodeText.h"
#include "Platform/Text/Words.h"
#include "Transcription/RussianDriftRecoveringTranscriptionService.h"
#include "Transcription/TranscriptArtifacts.h"

#include <QRegularExpression>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

RussianDriftRecoveringTranscriptionService::~RussianDriftRecoveringTranscriptionService() = default;

namespace RussianCaptionDriftClassifier {

namespace {

bool isRussian(const QString &language)
{
    const QStringList pieces = text::lowercased(text::trimmed(language)).split(u'-', Qt::SkipEmptyParts);
    return !pieces.isEmpty() && pieces.first() == u"ru"_s;
}

struct AlignmentToken
{
    QString key;
    bool isDriftFunctionWord = false;
};

QList<AlignmentToken> alignmentTokens(QString text)
{
    text.remove(u'\'').remove(u'’');
    QList<AlignmentToken> tokens;
    for (const QString &word : text::words(text)) {
        bool ascii = false, cyrillic = false, digit = false;
        int upper = 0;
        for (const char32_t scalar : word.toUcs4()) {
            ascii = ascii || (scalar < 128 && QChar::isLetter(scalar));
            cyrillic = cyrillic || (scalar >= 0x0400 && scalar <= 0x052F);
            digit = digit || QChar::digitValue(scalar) >= 0;
            upper += QChar::isUpper(scalar) ? 1 : 0;
        }
        const QString key = text::lowercased(word);
        tokens.append({ key,
            ascii && !cyrillic && !digit && upper <= 1 && CodeSwitchMetrics::englishFunctionWords().contains(key) });
    }
    return tokens;
}

bool isOrderedSubsequence(const QStringList &needle, const QStringList &haystack)
{
    if (needle.isEmpty())
        return false;
    qsizetype matched = 0;
    for (const QString &item : haystack)
        if (item == needle[matched] && ++matched == needle.size())
            return true;
    return false;
}

int protectedOccurrenceCount(const QString &term, const QString &text)
{
    const QStringList words = text::trimmed(term).split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return 0;
    QStringList escaped;
    for (const QString &word : words)
        escaped.append(QRegularExpression::escape(word));
    const QRegularExpression pattern(u"(?<![\\p{L}\\p{N}])"_s + escaped.join(u"\\s+"_s) + u"(?![\\p{L}\\p{N}])"_s,
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    if (!pattern.isValid())
        return 0;
    int count = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext(); it.next())
        ++count;
    return count;
}

} // namespace

Assessment assess(const QString &text, const QString &language)
{
    Assessment result;
    result.profile = CodeSwitchMetrics::scriptProfile(text);
    const auto &p = result.profile;
    if (!isRussian(language) || p.tokenCount == 0)
        return result;
    if (p.cyrillicOnlyCount >= 2 && p.functionWordCount >= 2 && double(p.latinOnlyCount) / p.tokenCount <= 0.6) {
        result.isLikelyDrift = double(p.functionWordCount) / p.tokenCount >= 0.2;
        return result;
    }
    result.isLikelyDrift = p.cyrillicOnlyCount == 0 && p.latinOnlyCount == p.tokenCount
        && p.functionWordCount == p.tokenCount && p.functionWordCount >= 4
        && p.distinctFunctionWordCount <= p.tokenCount / 2;
    return result;
}

std::optional<QString> preferredRecovery(
    const QString &original, const QString &candidate, const QString &language, const QStringList &protectedTerms)
{
    QString cleaned = TranscriptArtifacts::cleanInline(candidate);
    if (TranscriptArtifacts::isStandaloneHallucination(cleaned))
        cleaned.clear();
    if (cleaned.isEmpty())
        return std::nullopt;
    const auto o = assess(original, language).profile;
    const auto c = assess(cleaned, language).profile;
    const int minimum = int(std::ceil(0.6 * o.tokenCount));
    if (c.cyrillicOnlyCount < 2 || c.tokenCount < (minimum > 1 ? minimum : 2))
        return std::nullopt;
    if (c.tokenCount > std::max(2 * o.tokenCount, o.tokenCount + 4))
        return std::nullopt;
    if (o.tokenCount < 1 || !(double(c.functionWordCount) / c.tokenCount < double(o.functionWordCount) / o.tokenCount))
        return std::nullopt;
    QStringList content;
    for (const AlignmentToken &token : alignmentTokens(original))
        if (!token.isDriftFunctionWord)
            content.append(token.key);
    QStringList keys;
    for (const AlignmentToken &token : alignmentTokens(cleaned))
        keys.append(token.key);
    if (!isOrderedSubsequence(content, keys))
        return std::nullopt;
    const qsizetype extra = keys.size() - content.size();
    if (extra < 0 || extra > o.functionWordCount)
        return std::nullopt;
    for (const QString &term : protectedTerms) {
        const int count = protectedOccurrenceCount(term, original);
        if (count > 0 && protectedOccurrenceCount(term, cleaned) < count)
            return std::nullopt;
    }
    return cleaned;
}

} // namespace RussianCaptionDriftClassifier

} // namespace velmora
