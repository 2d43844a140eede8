/*
 * Translates between text and the token ids of a Whisper model. The constructor splits the id
 * range into text tokens below m_eot, special and language tokens from there, and timestamps at
 * the top, and sorts the text ids by their bytes. encode() looks up byte strings through that
 * sorted index, while decode() goes from ids back to bytes and then to UTF-8. Languages are tied
 * to ids by their position in one fixed list.
 */
#include "Platform/Whisper/WhisperTokenizer.h"

#include "Platform/Whisper/WhisperModelFile.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace velmora::whisper {

// The order is part of the token layout: the code at index i belongs to id startOfTranscript() + 1
// + i, so "en" comes directly after the start token and "zh" after that. Inserting or moving an
// entry would shift the languages behind it to wrong ids.
const QStringList &WhisperTokenizer::languageCodes()
{
    static const QStringList codes = { u"en"_s, u"zh"_s, u"de"_s, u"es"_s, u"ru"_s, u"ko"_s, u"fr"_s, u"ja"_s, u"pt"_s,
        u"tr"_s, u"pl"_s, u"ca"_s, u"nl"_s, u"ar"_s, u"sv"_s, u"it"_s, u"id"_s, u"hi"_s, u"fi"_s, u"vi"_s, u"he"_s,
        u"uk"_s, u"el"_s, u"ms"_s, u"cs"_s, u"ro"_s, u"da"_s, u"hu"_s, u"ta"_s, u"no"_s, u"th"_s, u"ur"_s, u"hr"_s,
        u"bg"_s, u"lt"_s, u"la"_s, u"mi"_s, u"ml"_s, u"cy"_s, u"sk"_s, u"te"_s, u"fa"_s, u"lv"_s, u"bn"_s, u"sr"_s,
        u"az"_s, u"sl"_s, u"kn"_s, u"et"_s, u"mk"_s, u"br"_s, u"eu"_s, u"is"_s, u"hy"_s, u"ne"_s, u"mn"_s, u"bs"_s,
        u"kk"_s, u"sq"_s, u"sw"_s, u"gl"_s, u"mr"_s, u"pa"_s, u"si"_s, u"km"_s, u"sn"_s, u"yo"_s, u"so"_s, u"af"_s,
        u"oc"_s, u"ka"_s, u"be"_s, u"tg"_s, u"sd"_s, u"gu"_s, u"am"_s, u"yi"_s, u"lo"_s, u"uz"_s, u"fo"_s, u"ht"_s,
        u"ps"_s, u"tk"_s, u"nn"_s, u"mt"_s, u"sa"_s, u"lb"_s, u"my"_s, u"bo"_s, u"tl"_s, u"mg"_s, u"as"_s, u"tt"_s,
        u"haw"_s, u"ln"_s, u"ha"_s, u"ba"_s, u"jw"_s, u"su"_s, u"yue"_s };
    return codes;
}

WhisperTokenizer::WhisperTokenizer(const WhisperVocabulary &vocabulary, int vocabularySize)
    : m_vocabulary(vocabulary)
    , m_size(vocabularySize)
{
    // The published vocabularies: 51864 ids for English-only models, 51865 (51866 with one more
    // language) for multilingual ones. Smaller ones put the specials right after the file's tokens.
    if (vocabularySize >= 51865)
        m_eot = 50257;
    else if (vocabularySize == 51864)
        m_eot = 50256;
    else
        m_eot = int(vocabulary.size());
    // Timestamps fill the end of the id range, so their start is counted back from its size. Six
    // ids must fit between the start token and them: with m_eot at 50257, they may begin at 50264
    // at the earliest.
    m_timestampBegin = vocabularySize - timestampCount;
    if (m_timestampBegin - 6 < m_eot + 1)
        throw WhisperLoadError(
            u"Whisper vocabulary of %1 ids has no room for its special tokens"_s.arg(vocabularySize));
    // The ids between the start token and translate() are the language tokens. A model with fewer
    // of them than the list has codes loses the codes at the end, "yue" first.
    m_languages = std::min(int(languageCodes().size()), translate() - startOfTranscript() - 1);
    m_multilingual = vocabularySize != 51864 && m_languages > 0;
    // Only text tokens stay, so idOf() and encode() never answer with an id from m_eot up, even
    // for text that spells a special token.
    m_vocabulary = m_vocabulary.first(m_eot);
    m_byBytes.resize(size_t(m_vocabulary.size()));
    for (size_t i = 0; i < m_byBytes.size(); ++i)
        m_byBytes[i] = int32_t(i);
    // Stable, so that of equal strings the last id comes last: the one idOf answers.
    std::stable_sort(
        m_byBytes.begin(), m_byBytes.end(), [this](int32_t a, int32_t b) { return m_vocabulary[a] < m_vocabulary[b]; });
}

int WhisperTokenizer::idOf(QByteArrayView bytes) const
{
    // Finds the first entry greater than the key, so the one before it is the last equal entry, if
    // there is one. For bytes stored under ids 5 and 9 the answer is 9.
    const auto end = std::upper_bound(m_byBytes.begin(), m_byBytes.end(), bytes,
        [this](QByteArrayView key, int32_t id) { return key < m_vocabulary[id]; });
    if (end == m_byBytes.begin() || m_vocabulary[*(end - 1)] != bytes)
        return -1;
    return *(end - 1);
}

std::optional<int> WhisperTokenizer::languageToken(const QString &code) const
{
    if (!m_multilingual)
        return std::nullopt; // English-only models name no language
    const qsizetype index = languageCodes().indexOf(code);
    if (index < 0 || index >= m_languages)
        return std::nullopt;
    return startOfTranscript() + 1 + int(index);
}

QString WhisperTokenizer::languageCode(int token) const
{
    const int index = token - startOfTranscript() - 1;
    if (!m_multilingual || index < 0 || index >= m_languages)
        return QString();
    return languageCodes()[index];
}

QByteArray WhisperTokenizer::tokenBytes(int token) const
{
    if (token >= 0 && token < m_vocabulary.size())
        return m_vocabulary[token].toByteArray();
    if (token == m_eot)
        return "<|endoftext|>"_ba;
    if (token == startOfTranscript())
        return "<|startoftranscript|>"_ba;
    // languageCode() is empty for English-only models, so their ids fall through to the tests
    // below.
    if (!languageCode(token).isEmpty())
        return "<|" + languageCode(token).toUtf8() + "|>";
    // The first timestamp token prints as "<|0.00|>".
    if (isTimestamp(token))
        return "<|" + QByteArray::number(double(token - m_timestampBegin) * secondsPerTimestamp, 'f', 2) + "|>";
    if (token == translate())
        return "<|translate|>"_ba;
    if (token == transcribe())
        return "<|transcribe|>"_ba;
    if (token == startOfLm())
        return "<|startoflm|>"_ba;
    if (token == startOfPrevious())
        return "<|startofprev|>"_ba;
    if (token == noSpeech())
        return "<|nospeech|>"_ba;
    if (token == noTimestamps())
        return "<|notimestamps|>"_ba;
    // Reached by ids that no test above claims, negative ones included.
    return "<|unused_" + QByteArray::number(token) + "|>";
}

QString WhisperTokenizer::decode(std::span<const int> tokens, bool skipSpecial) const
{
    // Bytes are joined before the conversion because one character can be split over tokens: "é"
    // is C3 A9, and either byte converted alone would give a replacement character.
    QByteArray bytes;
    for (const int token : tokens) {
        if (skipSpecial && !isText(token))
            continue;
        if (token >= 0 && token < m_vocabulary.size())
            bytes += m_vocabulary[token];
        else
            bytes += tokenBytes(token);
    }
    return QString::fromUtf8(bytes);
}

QList<int> WhisperTokenizer::encode(const QString &text) const
{
    // Splits text into pieces that are merged separately. A space stays with the word after it,
    // and of several spaces the last goes to that word: "it's  ok" gives "it", "'s", " " and "
    // ok".
    static const QRegularExpression pieces(
        u"'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+"_s,
        QRegularExpression::UseUnicodePropertiesOption);
    QList<int> out;
    auto it = pieces.globalMatch(text);
    while (it.hasNext()) {
        const QByteArray bytes = it.next().captured().toUtf8();
        QList<QByteArray> parts;
        for (const char c : bytes)
            parts.append(QByteArray(1, c));
        // Merge the adjacent pair whose joined bytes have the lowest id until none is known.
        for (;;) {
            // With parts a, b and c, where "ab" has id 300 and "bc" has 270, "bc" is joined first
            // and "a" is then tried with "bc". The strict comparison takes the leftmost of equal
            // pairs. Each round removes one part, so the loop ends.
            int best = std::numeric_limits<int>::max();
            qsizetype at = -1;
            for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
                const int found = idOf(QByteArray(parts[i] + parts[i + 1]));
                if (found >= 0 && found < best) {
                    best = found;
                    at = i;
                }
            }
            if (at < 0)
                break;
            parts[at] += parts[at + 1];
            parts.removeAt(at + 1);
        }
        // A joined part has an id by construction, so only a single byte missing from the
        // vocabulary can be dropped here.
        for (const QByteArray &part : parts) {
            if (const int found = idOf(part); found >= 0)
                out.append(found);
        }
    }
    return out;
}

// Lists the text tokens made of symbols alone. Hyphens and apostrophes may accompany a symbol but
// do not count as one: "-(" is listed, "-" and "(a" are not.
QList<int> WhisperTokenizer::nonSpeechTokens() const
{
    static const QString symbols = u"\"#()*+/:;<=>@[\\]^_`{|}~「」『』♩♪♫♬♭♮♯"_s;
    QList<int> out;
    for (int token = 0; token < m_vocabulary.size(); ++token) {
        QString text = QString::fromUtf8(m_vocabulary[token]);
        if (text.startsWith(u' '))
            text.remove(0, 1);
        // A replacement character here means the token's bytes are not whole UTF-8 characters, so
        // its text cannot be judged.
        if (text.isEmpty() || text.contains(QChar::ReplacementCharacter))
            continue;
        bool symbol = false, other = false;
        for (const QChar c : text) {
            if (symbols.contains(c))
                symbol = true;
            else if (c != u'-' && c != u'\'')
                other = true;
        }
        if (symbol && !other)
            out.append(token);
    }
    return out;
}

} // namespace velmora::whisper
