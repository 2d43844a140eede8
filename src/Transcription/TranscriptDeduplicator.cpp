#include "Transcription/TranscriptDeduplicator.h"

#include "Platform/Text/UnicodeText.h"
#include "Platform/Text/Words.h"
#include "Transcription/TranscriptNumerals.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora::TranscriptDeduplicator {

namespace {

const QHash<char32_t, QString> &cyrillicToLatin()
{
    static const QHash<char32_t, QString> map = [] {
        const QString from = u"абвгдеёжзийклмнопрстуфхцчшщъыьэюя"_s;
        const QStringList to = { u"a"_s, u"b"_s, u"v"_s, u"g"_s, u"d"_s, u"e"_s, u"e"_s, u"zh"_s, u"z"_s, u"i"_s,
            u"i"_s, u"k"_s, u"l"_s, u"m"_s, u"n"_s, u"o"_s, u"p"_s, u"r"_s, u"s"_s, u"t"_s, u"u"_s, u"f"_s, u"kh"_s,
            u"ts"_s, u"ch"_s, u"sh"_s, u"shch"_s, u""_s, u"y"_s, u""_s, u"e"_s, u"iu"_s, u"ia"_s };
        QHash<char32_t, QString> result;
        const QList<uint> scalars = from.toUcs4();
        for (qsizetype i = 0; i < scalars.size(); ++i)
            result.insert(char32_t(scalars[i]), to[i]);
        return result;
    }();
    return map;
}

// The measures of the last few hundred texts, per thread: admission asks for the words of the
// same recent lines many times over, and they never change.
template<typename Value, typename Compute> Value memoized(const QString &text, Compute compute)
{
    thread_local QHash<QString, Value> cache;
    if (const auto it = cache.constFind(text); it != cache.constEnd())
        return *it;
    if (cache.size() >= 512)
        cache.clear();
    Value value = compute(text);
    cache.insert(text, value);
    return value;
}

QString normalizedCharactersOf(const QString &text);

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

bool numeralsAgree(const QStringList &a, const QStringList &b)
{
    return TranscriptNumerals::content(a) == TranscriptNumerals::content(b);
}

double secondsBetween(const QDateTime &later, const QDateTime &earlier)
{
    return double(earlier.msecsTo(later)) / 1000.0;
}

// The last `count` characters (bytes: normalised text is ASCII).
QString lastCharacters(const QString &text, qsizetype count)
{
    return count >= text.size() ? text : text.right(count);
}

struct IndexedToken
{
    QString normalized;
    qsizetype start = 0; // index of the token's first character (UTF-16 units)
    qsizetype end = 0; // index just after the token's last character
};

QList<IndexedToken> indexedTokens(const QString &text)
{
    QList<IndexedToken> result;
    QString current;
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const auto [scalar, width] = text::scalarAt(text, i);
        if (text::isWordScalar(scalar)) { // as `tokens` splits: a combining mark stays in its word
            if (current.isEmpty())
                start = i;
            current += text.mid(i, width);
            end = i + width;
        } else if (scalar == u'\'' || scalar == U'\u2019') {
            end = i + width;
        } else if (!current.isEmpty()) {
            result.append({ text::lowercased(current), start, end });
            current.clear();
        }
        i += width;
    }
    if (!current.isEmpty())
        result.append({ text::lowercased(current), start, end });
    return result;
}

struct MatchedPair
{
    qsizetype candidate = 0;
    qsizetype reference = 0;
};

// The longest common subsequence of the two word lists, as ascending index pairs.
QList<MatchedPair> lcsMatchedPairs(const QStringList &referenceWords, const QStringList &candidateWords)
{
    // The words are compared as numbers, each word looked up once.
    QHash<QString, int> ids;
    const auto numbered = [&](const QStringList &words) {
        std::vector<int> result;
        result.reserve(size_t(words.size()));
        for (const QString &word : words) {
            auto it = ids.constFind(word);
            if (it == ids.constEnd())
                it = ids.insert(word, int(ids.size()));
            result.push_back(*it);
        }
        return result;
    };
    const std::vector<int> reference = numbered(referenceWords);
    const std::vector<int> candidate = numbered(candidateWords);
    const qsizetype rows = qsizetype(reference.size()), columns = qsizetype(candidate.size());
    std::vector<quint16> table(size_t((rows + 1) * (columns + 1)), 0);
    auto cell = [&](qsizetype r, qsizetype c) -> quint16 & { return table[size_t(r * (columns + 1) + c)]; };
    for (qsizetype r = 1; r <= rows; ++r)
        for (qsizetype c = 1; c <= columns; ++c)
            cell(r, c) = reference[size_t(r - 1)] == candidate[size_t(c - 1)]
                ? quint16(cell(r - 1, c - 1) + 1)
                : std::max(cell(r - 1, c), cell(r, c - 1));
    QList<MatchedPair> matched;
    qsizetype r = rows, c = columns;
    while (r > 0 && c > 0) {
        if (reference[size_t(r - 1)] == candidate[size_t(c - 1)]) {
            matched.append({ c - 1, r - 1 });
            --r;
            --c;
        } else if (cell(r - 1, c) < cell(r, c - 1)) {
            --c;
        } else {
            --r;
        }
    }
    std::reverse(matched.begin(), matched.end());
    return matched;
}

// A run of candidate words that follows the reference in step: from `first` to `last`
// (candidate indices, both included; from `referenceFirst` to `referenceLast` in the
// reference), `matched` of them equal to the reference's words.
struct EchoRun
{
    qsizetype first = 0;
    qsizetype last = 0;
    qsizetype referenceFirst = 0;
    qsizetype referenceLast = 0;
    qsizetype matched = 0;
};

// A token in composed form, so that a negation typed with combining marks is the same word.
QString composed(const QString &token)
{
    const bool ascii = std::all_of(token.cbegin(), token.cend(), [](QChar c) { return c.unicode() < 0x80; });
    return ascii ? token : token.normalized(QString::NormalizationForm_C);
}

// Words that deny what follows them, as tokens (apostrophes gone: "can't" is "cant"), per language
// the engines transcribe. A negation is never a mishearing of its positive ("can't" of "can",
// "kein" of "ein", "no" of "now"), nor the positive of a negation: one the far side did not say is
// the user's. `prefixed`: the language writes its negation onto the word ("nemůžeme" of
// "můžeme", "невозможно" of "возможно"); `indefinites`: the question words that the same prefix
// turns into an indefinite, no denial ("несколько" of "сколько", "nekad" of "kad").
struct LanguageNegations
{
    QStringList codes;
    QSet<QString> words;
    QStringList prefixes;
    QSet<QString> indefinites;
};

QSet<QString> composedWords(const QString &list)
{
    QSet<QString> result;
    for (const QString &word : list.split(u' ', Qt::SkipEmptyParts))
        result.insert(composed(word));
    return result;
}

const QList<LanguageNegations> &languageNegations()
{
    struct Listed
    {
        QStringList codes;
        QString words;
        QStringList prefixes = {};
        QString indefinites = {};
    };
    static const QString southSlavicQuestions
        = u"tko ko što šta kad kada gdje gde kamo koliko kako kakav kakva kakvo koji koja koje ко шта кад када где "
          u"колико како какав који"_s;
    static const Listed listed[] = {
        { { u"en"_s },
            u"not no nope nah never nor none nothing nobody nowhere neither cannot cant dont doesnt didnt wont "
            u"wouldnt shouldnt couldnt isnt arent wasnt werent hasnt havent hadnt mustnt neednt mightnt shant aint"_s },
        { { u"de"_s },
            u"nicht nichts nie niemals niemand nirgends nirgendwo kein keine keinen keinem keiner keines "
            u"weder noch"_s },
        { { u"nl"_s }, u"niet geen nooit niets niks niemand nergens"_s },
        // "n'est" is "nest" once the apostrophe goes, an English word: "pas" carries it.
        { { u"fr"_s }, u"ne pas non jamais rien aucun aucune nul nulle ni guère nullement"_s },
        { { u"es"_s }, u"no nunca nada nadie ninguno ninguna ningún ningun jamás tampoco ni"_s },
        { { u"it"_s }, u"non mai niente nulla nessuno nessuna nessun né neanche nemmeno neppure"_s },
        { { u"pt"_s }, u"não nao nunca nada ninguém ninguem nenhum nenhuma nem jamais"_s },
        { { u"ro"_s }, u"nu nici niciodată nimic nimeni niciun nicio"_s },
        { { u"ca"_s }, u"no mai ningú tampoc ni"_s },
        { { u"sv"_s }, u"inte ej icke aldrig ingen inget inga ingenting"_s },
        { { u"da"_s }, u"ikke ingen intet aldrig ingenting"_s },
        { { u"no"_s, u"nb"_s, u"nn"_s }, u"ikke ingen intet aldri ingenting"_s },
        { { u"pl"_s }, u"nie nigdy nic nikt nigdzie żaden żadna żadne ani"_s },
        { { u"cs"_s }, u"ne nikdy nic nikdo žádný žádná žádné není nejsou ani"_s, { u"ne"_s },
            u"kdo co kdy kde kam kolik jak jaký který"_s },
        { { u"sk"_s }, u"nie ne nikdy nič nikto žiadny žiadna žiadne ani"_s, { u"ne"_s },
            u"kto čo kedy kde kam koľko ako aký ktorý"_s },
        { { u"sl"_s }, u"ne nikoli nihče noben nič ni"_s, { u"ne"_s },
            u"kdo kaj kdaj kje kam koliko kako kakšen kateri"_s },
        { { u"hr"_s, u"sr"_s, u"bs"_s },
            u"ne nije nisam nismo nema nikad nikada ništa nitko niko ni не није нема никад "
            u"ништа нико ни"_s,
            { u"ne"_s, u"не"_s }, southSlavicQuestions },
        { { u"hu"_s }, u"nem ne sem nincs nincsenek soha semmi senki sehol"_s },
        { { u"fi"_s }, u"ei eikä emme ette eivät älä en et"_s },
        { { u"et"_s }, u"ei mitte ära pole"_s },
        // The Baltic prefix makes a question word a denial ("nekad", "never", of "kad").
        { { u"lv"_s }, u"ne nekad nekas neviens nē"_s, { u"ne"_s } },
        { { u"lt"_s }, u"ne nėra niekada niekas nieko joks jokia"_s, { u"ne"_s } },
        { { u"mt"_s }, u"mhux qatt xejn lanqas"_s },
        { { u"ru"_s }, u"не нет ни никогда ничего ничто никто нигде никакой никакая никакое никакие нельзя"_s,
            { u"не"_s },
            u"кто что как когда где куда откуда сколько какой какая какое какие который которая которое которые "
            u"которых чего чем"_s },
        { { u"uk"_s }, u"не ні ніколи нічого ніхто ніде немає нема жоден жодна жодного"_s, { u"не"_s, u"ні"_s },
            u"хто що коли де куди скільки який яка яке які котрий"_s },
        { { u"be"_s }, u"не ні ніколі нічога ніхто нельга няма"_s, { u"не"_s, u"ні"_s },
            u"хто што калі дзе колькі які"_s },
        { { u"bg"_s }, u"не няма никога нищо никой нито"_s, { u"не"_s },
            u"кой коя кое кои какво кога къде колко как"_s },
        { { u"mk"_s }, u"не нема никогаш ништо никој"_s, { u"не"_s }, u"кој која кое кои што кога каде колку како"_s },
        { { u"el"_s }, u"δεν μην όχι ποτέ τίποτα ούτε κανένας καμία"_s },
        { { u"tr"_s }, u"değil yok hayır asla hiç hiçbir"_s },
        { { u"ar"_s }, u"لا لم لن ليس"_s },
        { { u"id"_s, u"ms"_s }, u"tidak bukan jangan"_s },
    };
    static const QList<LanguageNegations> table = [] {
        QList<LanguageNegations> result;
        for (const Listed &language : listed)
            result.append({ language.codes, composedWords(language.words), language.prefixes,
                composedWords(language.indefinites) });
        return result;
    }();
    return table;
}

// Negations that are everyday words of another language the engines transcribe (the Dutch and
// Swedish "nu", "now"; the Dutch "pas" and "nul"; the German spoken "ne" and "Mitte"; the Italian
// and Romanian pronoun "ne"; the Portuguese "sem"; the Croatian "nekad"; the Romanian "mai"; the
// French "en" and "et"; the German "noch"; the English "pole"): when the call's language is not
// known, one counts only beside another negation of a language that has it ("ne … pas").
const QSet<QString> &sharedWithOtherLanguages()
{
    static const QSet<QString> words = composedWords(u"nu pas nul ne sem mitte nekad mai en et noch pole"_s);
    return words;
}

// The negations of the call's language: its code ("nl", "pt-BR"), or none known ("auto", or a
// language without a list), when every list counts but for the words they share with another
// language.
class Negations
{
public:
    explicit Negations(const QString &language)
    {
        QString code = language.trimmed().toLower();
        if (const qsizetype cut = code.indexOf(QRegularExpression(u"[-_]"_s)); cut >= 0)
            code.truncate(cut);
        for (const LanguageNegations &entry : languageNegations())
            if (entry.codes.contains(code))
                m_language = &entry;
    }

    // Whether the token of `line` denies what follows it.
    bool isNegation(const QString &token, const QStringList &line) const
    {
        const QString form = composed(token);
        if (m_language)
            return m_language->words.contains(form);
        for (const LanguageNegations &language : languageNegations()) {
            if (!language.words.contains(form))
                continue;
            if (!sharedWithOtherLanguages().contains(form))
                return true;
            if (std::any_of(line.cbegin(), line.cend(), [&](const QString &other) {
                    const QString otherForm = composed(other);
                    return otherForm != form && language.words.contains(otherForm);
                }))
                return true;
        }
        return false;
    }

    // The word without a negating prefix written onto it: what it may deny. None when the rest is
    // too short to be a word of its own, or a question word the prefix makes an indefinite of.
    std::optional<QString> withoutNegatingPrefix(const QString &word) const
    {
        if (m_language)
            return strippedBy(*m_language, word);
        // Not knowing the language, a prefix denies only where no language reads an indefinite.
        std::optional<QString> denied;
        for (const LanguageNegations &language : languageNegations()) {
            for (const QString &prefix : language.prefixes)
                if (word.startsWith(prefix) && language.indefinites.contains(composed(word.mid(prefix.size()))))
                    return std::nullopt;
            if (!denied)
                denied = strippedBy(language, word);
        }
        return denied;
    }

private:
    static std::optional<QString> strippedBy(const LanguageNegations &language, const QString &word)
    {
        for (const QString &prefix : language.prefixes) {
            if (word.size() - prefix.size() < 3 || !word.startsWith(prefix))
                continue;
            const QString rest = word.mid(prefix.size());
            if (!language.indefinites.contains(composed(rest)))
                return rest;
        }
        return std::nullopt;
    }

    const LanguageNegations *m_language = nullptr;
};

// Whether the word is a word of `said` with a negating prefix.
bool negatesASaidWord(const QString &word, const QSet<QString> &said, const Negations &negations)
{
    const std::optional<QString> denied = negations.withoutNegatingPrefix(word);
    return denied && said.contains(*denied);
}

bool isNegatedFormOf(const QString &word, const QString &other, const Negations &negations)
{
    return negations.withoutNegatingPrefix(word) == other;
}

QSet<QString> composedSet(const QStringList &words)
{
    QSet<QString> result;
    result.reserve(words.size());
    for (const QString &word : words)
        result.insert(composed(word));
    return result;
}

// Where the microphone's words hold a negation the far side did not say.
QList<qsizetype> unheardNegations(const QStringList &heard, const QStringList &said, const Negations &negations)
{
    QList<qsizetype> found;
    std::optional<QSet<QString>> saidSet; // built on the first word that needs it
    for (qsizetype index = 0; index < heard.size(); ++index) {
        if (!saidSet)
            saidSet = composedSet(said);
        const QString form = composed(heard[index]);
        if (!saidSet->contains(form)
            && (negations.isNegation(form, heard) || negatesASaidWord(form, *saidSet, negations)))
            found.append(index);
    }
    return found;
}

// Whether every negation among the microphone's words is one the far side said too.
bool negationsHeardIn(const QStringList &heard, const QStringList &said, const Negations &negations)
{
    return unheardNegations(heard, said, negations).isEmpty();
}

// Whether the microphone's word (of `heardLine`) is the far side's word (of `saidLine`) misheard:
// nearly the same sounds, and never a number (a different number is a different thing said) or a
// negation for a word that is none.
bool soundsLike(const QString &heard, const QString &said, const QStringList &heardLine, const QStringList &saidLine,
    const Negations &negations)
{
    const auto isNumeral = [](const QString &word) { return !TranscriptNumerals::content({ word }).isEmpty(); };
    return !isNumeral(heard) && !isNumeral(said)
        && negations.isNegation(heard, heardLine) == negations.isNegation(said, saidLine)
        && !isNegatedFormOf(composed(heard), composed(said), negations)
        && !isNegatedFormOf(composed(said), composed(heard), negations)
        && characterSimilarity(normalizedCharacters(heard), normalizedCharacters(said)) >= 0.8;
}

// The runs of at least `minimumEchoRun` matched words in which each next match lies one word
// further on in both texts, or two with the far side's word misheard between. A word between that
// the far side did not say is the user's own: an echo is the far side's words in their order, so
// a common subsequence that skips over the user's words is no echo of them.
QList<EchoRun> echoRuns(const QList<MatchedPair> &pairs, const QStringList &candidate, const QStringList &reference,
    const Negations &negations)
{
    QList<EchoRun> runs;
    std::optional<EchoRun> current;
    // One common subsequence may take a later copy of a word where the run could go on: a run
    // first takes every next word that still follows the reference.
    const auto extend = [&](EchoRun &run) {
        while (run.last + 1 < candidate.size() && run.referenceLast + 1 < reference.size()
            && candidate[run.last + 1] == reference[run.referenceLast + 1]) {
            ++run.last;
            ++run.referenceLast;
            ++run.matched;
        }
    };
    const auto close = [&] {
        if (!current)
            return;
        extend(*current);
        if (current->matched >= minimumEchoRun)
            runs.append(*current);
    };
    for (const MatchedPair &pair : pairs) {
        if (current) {
            const qsizetype step = pair.candidate - current->last;
            const bool continues = (step == 1 || step == 2) && step == pair.reference - current->referenceLast
                && (step == 1
                    || soundsLike(candidate[current->last + 1], reference[current->referenceLast + 1], candidate,
                        reference, negations));
            if (continues) {
                current->last = pair.candidate;
                current->referenceLast = pair.reference;
                ++current->matched;
                continue;
            }
            close();
            if (pair.candidate <= current->last || pair.reference <= current->referenceLast) {
                current.reset();
                continue; // taken by the run's extension
            }
        }
        current = EchoRun { pair.candidate, pair.candidate, pair.reference, pair.reference, 1 };
    }
    close();
    return runs;
}

// The Jaccard index of `a` (a set built once for many comparisons) and the tokens of `b`.
double setSimilarity(const QSet<QString> &a, const QStringList &b)
{
    if (a.isEmpty() || b.isEmpty())
        return 0;
    const QSet<QString> setB(b.begin(), b.end());
    qsizetype common = 0;
    for (const QString &token : setB)
        common += a.contains(token) ? 1 : 0;
    const qsizetype all = a.size() + setB.size() - common;
    return all == 0 ? 0 : double(common) / double(all);
}

bool hasAlphanumericScalar(QStringView text)
{
    for (uint scalar : text.toUcs4())
        if (QChar::isLetterOrNumber(char32_t(scalar)))
            return true;
    return false;
}

// The piece of text with the separators at both ends dropped: an echo cut must not leave a
// stranded comma or dash.
QString withoutEdgeSeparators(QStringView piece)
{
    qsizetype start = 0;
    while (start < piece.size()) {
        const qsizetype width = text::scalarAt(piece, start).width;
        if (hasAlphanumericScalar(piece.mid(start, width)))
            break;
        start += width;
    }
    qsizetype end = piece.size();
    while (end > start) {
        const text::Scalar scalar = text::scalarBefore(piece, end);
        // A closing mark after the last word stays with it ("friday?").
        if (hasAlphanumericScalar(piece.mid(end - scalar.width, scalar.width)) || scalar.value == u'?'
            || scalar.value == u'!' || scalar.value == u'.')
            break;
        end -= scalar.width;
    }
    return text::trimmed(piece.mid(start, end - start).toString());
}

// The indices of the recent lines of the entry's track within `window` seconds of it, newest
// first; the walk stops at the first line older than that.
QList<qsizetype> sameTrackLinesWithin(const TranscriptEntry &entry, const QList<TranscriptEntry> &recent, double window)
{
    QList<qsizetype> indices;
    for (qsizetype index = recent.size() - 1; index >= 0; --index) {
        const TranscriptEntry &line = recent[index];
        const double delta = secondsBetween(entry.timestamp(), line.timestamp());
        if (delta > window)
            break;
        if (delta >= -window && line.source() == entry.source())
            indices.append(index);
    }
    return indices;
}

// Whether all but `allowedMissing` of the words sound like a word of `heard` (the same
// characters once transliterated, or nearly: a misheard ending).
bool wordsHeardIn(const QStringList &words, const QStringList &heard, qsizetype allowedMissing)
{
    const QSet<QString> exact(heard.cbegin(), heard.cend());
    QStringList heardCharacters;
    qsizetype missing = 0;
    for (const QString &word : words) {
        if (exact.contains(word))
            continue;
        if (heardCharacters.isEmpty())
            for (const QString &other : heard)
                heardCharacters.append(normalizedCharacters(other));
        const QString characters = normalizedCharacters(word);
        const bool found = std::any_of(heardCharacters.cbegin(), heardCharacters.cend(),
            [&](const QString &other) { return characters == other || characterSimilarity(characters, other) >= 0.8; });
        if (!found && ++missing > allowedMissing)
            return false;
    }
    return true;
}

QDateTime lineEnd(const TranscriptEntry &line, double lineSeconds)
{
    if (line.endTimestamp())
        return *line.endTimestamp();
    return line.timestamp().addMSecs(qint64(std::max(0.0, lineSeconds) * 1000));
}

// Whether a microphone text spoken from `micStart` to `micEnd` can hold the system line's echo.
bool spanCanHoldEchoOf(
    const QDateTime &micStart, const QDateTime &micEnd, const TranscriptEntry &system, double lineSeconds)
{
    const qint64 slack = qint64(echoTimingSlackSeconds * 1000);
    const qint64 latency = qint64(echoLatencySeconds * 1000);
    return system.timestamp().addMSecs(-slack) <= micEnd
        && lineEnd(system, lineSeconds).addMSecs(latency + slack) >= micStart;
}

} // namespace

QStringList tokens(const QString &text)
{
    return memoized<QStringList>(text, [](const QString &of) {
        // An apostrophe neither ends a word nor belongs to it: "don't" is one token.
        return text::words(text::lowercased(of).remove(u'\'').remove(u'\u2019'));
    });
}

QString normalizedCharacters(const QString &text)
{
    return memoized<QString>(text, [](const QString &of) { return normalizedCharactersOf(of); });
}

namespace {

QString normalizedCharactersOf(const QString &text)
{
    QString result;
    const auto &map = cyrillicToLatin();
    for (uint scalar : text::lowercased(text).toUcs4()) {
        if (result.size() >= 400)
            break;
        if (const auto it = map.constFind(char32_t(scalar)); it != map.constEnd())
            result.append(*it);
        else if (scalar <= 0x7F
            && ((scalar >= u'a' && scalar <= u'z') || (scalar >= u'A' && scalar <= u'Z')
                || (scalar >= u'0' && scalar <= u'9')))
            result.append(QChar(char16_t(scalar)));
    }
    return result;
}

} // namespace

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

bool overlapsAtChunkBoundary(const QStringList &previous, const QStringList &next, int minimumRun)
{
    for (qsizetype k = std::min(previous.size(), next.size()); k >= minimumRun && k > 0; --k) {
        if (std::equal(previous.end() - k, previous.end(), next.begin()))
            return double(k) / double(next.size()) >= 0.6;
    }
    return false;
}

double characterSimilarity(const QString &a, const QString &b)
{
    const QByteArray bytesA = a.toUtf8();
    const QByteArray bytesB = b.toUtf8();
    if (bytesA.isEmpty() || bytesB.isEmpty())
        return 0;
    return 2.0 * double(longestCommonSubsequence(bytesA, bytesB)) / double(bytesA.size() + bytesB.size());
}

double characterContainment(const QString &fragment, const QString &text)
{
    const QByteArray a = fragment.toUtf8();
    const QByteArray b = text.toUtf8();
    if (a.isEmpty() || b.isEmpty())
        return 0;
    return double(longestCommonSubsequence(a, b)) / double(a.size());
}

double bestWindowSimilarity(const QString &fragment, const QString &text)
{
    const QByteArray a = fragment.toUtf8();
    const QByteArray b = text.toUtf8();
    if (a.isEmpty() || b.isEmpty())
        return 0;
    const qsizetype n = a.size();
    double best = 0;
    for (qsizetype w = std::max<qsizetype>(1, n - 2); w <= n + 2 && w <= b.size(); ++w)
        for (qsizetype start = 0; start + w <= b.size(); ++start)
            best = std::max(best, 2.0 * double(longestCommonSubsequence(a, b.mid(start, w))) / double(n + w));
    return best;
}

const QSet<QString> &fillerSingletons()
{
    static const QSet<QString> words = [] {
        const QStringList list = u"и, в, а, с, у, ну, вот, э, мм, the, so, and, o, uh, um"_s.split(u", "_s);
        return QSet<QString>(list.begin(), list.end());
    }();
    return words;
}

bool canHoldEchoOf(const TranscriptEntry &mic, const TranscriptEntry &system, double lineSeconds)
{
    return spanCanHoldEchoOf(mic.timestamp(), lineEnd(mic, lineSeconds), system, lineSeconds);
}

bool isEchoOf(const TranscriptEntry &mic, const TranscriptEntry &system, const QString &language)
{
    const Negations negations(language);
    const QStringList t = tokens(mic.text());
    const QStringList o = tokens(system.text());
    if (t.isEmpty() || o.isEmpty())
        return false;
    if (t == o)
        return true;
    if (t.size() >= minimumEchoRun && withoutEchoedRuns(mic.text(), o, language).isEmpty())
        return true;
    // The character tests below judge the line as a whole; a word of the user's own must not
    // hide in it, and a negation the far side did not say never does.
    if (!negationsHeardIn(t, o, negations) || !wordsHeardIn(t, o, t.size() > 3 ? 1 : 0))
        return false;
    const QString a = normalizedCharacters(mic.text());
    const QString b = normalizedCharacters(system.text());
    // A short piece of the far side's line.
    if (t.size() <= 5 && t.size() < o.size() && a.size() >= 5 && bestWindowSimilarity(a.left(6), b) >= 0.8
        && characterContainment(a, b) >= 0.75 && numeralsAgree(t, o))
        return true;
    // The same sounds written in other words or another script (transliteration makes the
    // characters match where the words do not).
    if ((t.size() == 2 || t.size() == 3) && a.size() >= 14 && characterSimilarity(a, b) >= 0.78
        && similarity(t, o) <= 0.25 && numeralsAgree(t, o))
        return true;
    return earlierMicLineIsEcho(mic, system, language);
}

bool isDuplicate(const TranscriptEntry &entry, const QList<TranscriptEntry> &recent, double window,
    bool microphoneHearsFarSide, double lineSeconds, const QString &language)
{
    const QStringList t = tokens(entry.text());
    if (t.isEmpty())
        return true;
    if (recent.isEmpty())
        return false;
    std::optional<QSet<QString>> tSet; // the entry's token set, built once on demand
    auto entryTokenSet = [&]() -> const QSet<QString> & {
        if (!tSet)
            tSet = QSet<QString>(t.begin(), t.end());
        return *tSet;
    };
    std::optional<QString> a; // normalised characters of the entry, computed once on demand
    auto entryCharacters = [&]() -> const QString & {
        if (!a)
            a = normalizedCharacters(entry.text());
        return *a;
    };
    const bool micHearsFarSide = microphoneHearsFarSide && entry.source() == TranscriptSource::mic;
    for (qsizetype index = recent.size() - 1; index >= 0; --index) {
        const TranscriptEntry &line = recent[index];
        const double delta = secondsBetween(entry.timestamp(), line.timestamp());
        if (delta > window)
            return false;
        if (delta < -window)
            continue;
        if (line.source() != entry.source()) {
            // The system track never carries the user's voice, and with headphones the microphone
            // never carries the far side's: only an echo the loudspeakers played counts.
            if (micHearsFarSide && line.source() == TranscriptSource::system && canHoldEchoOf(entry, line, lineSeconds)
                && isEchoOf(entry, line, language))
                return true;
            continue;
        }
        const QStringList o = tokens(line.text());
        if (o.isEmpty())
            continue;
        if (o == t)
            return true;
        const bool near = std::abs(delta) <= 6.0;
        if (near && t.size() < 4) {
            // A short tail re-recognised on its own.
            const QString &chars = entryCharacters();
            const QString b = normalizedCharacters(line.text());
            if (chars.size() >= 5 && b.size() >= chars.size()
                && characterSimilarity(chars, lastCharacters(b, chars.size() + 4)) >= 0.66)
                return true;
        }
        if (t.size() < 4 || o.size() < 4)
            continue;
        if (isClippedRepeat(t, o))
            return true;
        if (overlapsAtChunkBoundary(o, t, 4))
            return true;
        if (setSimilarity(entryTokenSet(), o) >= 0.72 && numeralsAgree(t, o))
            return true;
    }
    return false;
}

std::optional<std::pair<double, QString>> closestScore(
    const TranscriptEntry &entry, const QList<TranscriptEntry> &recent, double window)
{
    const QStringList t = tokens(entry.text());
    if (t.size() <= 3 || recent.isEmpty())
        return std::nullopt;
    std::optional<std::pair<double, QString>> best;
    const QSet<QString> tSet(t.begin(), t.end());
    for (qsizetype index = recent.size() - 1; index >= 0; --index) {
        const TranscriptEntry &line = recent[index];
        const double delta = secondsBetween(entry.timestamp(), line.timestamp());
        if (delta > window)
            break;
        if (delta < -window)
            continue;
        const QStringList o = tokens(line.text());
        if (o.size() <= 3)
            continue;
        const double score = setSimilarity(tSet, o);
        if (!best || score > best->first)
            best = std::pair(score, line.text());
    }
    return best;
}

std::optional<qsizetype> supersededIndex(
    const TranscriptEntry &entry, const QList<TranscriptEntry> &recent, double window)
{
    const QStringList t = tokens(entry.text());
    if (t.size() < 5)
        return std::nullopt;
    for (const qsizetype index : sameTrackLinesWithin(entry, recent, window)) {
        const QStringList o = tokens(recent[index].text());
        if (o.size() >= 4 && o.size() < t.size() && isClippedRepeat(o, t))
            return index;
    }
    return std::nullopt;
}

std::optional<QString> afterRepeatedOpening(
    const TranscriptEntry &entry, const QList<TranscriptEntry> &recent, double window)
{
    const QList<IndexedToken> t = indexedTokens(entry.text());
    if (t.size() <= minimumEchoRun)
        return std::nullopt;
    QStringList words;
    for (const IndexedToken &token : t)
        words.append(token.normalized);
    for (const qsizetype index : sameTrackLinesWithin(entry, recent, window)) {
        const QStringList o = tokens(recent[index].text());
        // A line that ends where this one starts, all of it, is carried on (supersededIndex).
        for (qsizetype k = std::min(o.size(), words.size()) - 1; k >= minimumEchoRun; --k) {
            if (!std::equal(o.end() - k, o.end(), words.begin()))
                continue;
            const QString rest = withoutEdgeSeparators(QStringView(entry.text()).mid(t[k - 1].end));
            if (!tokens(rest).isEmpty())
                return rest;
            break;
        }
    }
    return std::nullopt;
}

bool isNoiseArtifact(const TranscriptEntry &entry, const QStringList &glossary)
{
    const QStringList t = tokens(entry.text());
    if (t.size() == 1 && fillerSingletons().contains(t.front()))
        return true;
    if (t.isEmpty() || glossary.isEmpty())
        return false;
    QSet<QString> words;
    for (const QString &term : glossary)
        for (const QString &token : tokens(term))
            words.insert(token);
    return !words.isEmpty()
        && std::all_of(t.begin(), t.end(), [&](const QString &token) { return words.contains(token); });
}

namespace {

// A run that reaches from one far-side line into the next never takes a single word of either:
// one word at a line's edge is as likely the user's own, said next to the echo.
void trimAtLineEdges(EchoRun &run, const QList<qsizetype> &lineStarts)
{
    const auto lineStartAfter = std::upper_bound(lineStarts.cbegin(), lineStarts.cend(), run.referenceFirst);
    if (lineStartAfter != lineStarts.cend() && *lineStartAfter <= run.referenceLast
        && *lineStartAfter - run.referenceFirst < 2) {
        const qsizetype cut = *lineStartAfter - run.referenceFirst;
        run.first += cut;
        run.referenceFirst += cut;
        run.matched -= cut;
    }
    const auto lineStartBefore = std::upper_bound(lineStarts.cbegin(), lineStarts.cend(), run.referenceLast);
    if (lineStartBefore != lineStarts.cbegin()) {
        const qsizetype start = *std::prev(lineStartBefore);
        if (start > run.referenceFirst && run.referenceLast - start + 1 < 2) {
            const qsizetype cut = run.referenceLast - start + 1;
            run.last -= cut;
            run.referenceLast -= cut;
            run.matched -= cut;
        }
    }
}

// `lineStarts`: where each far-side line's words begin in `reference`, when it joins several.
QString withoutEchoedRuns(
    const QString &text, const QStringList &reference, const QList<qsizetype> &lineStarts, const Negations &negations)
{
    const QList<IndexedToken> candidate = indexedTokens(text);
    // The table's cells are 16 bits: both lists stay far below that many words.
    if (candidate.size() < minimumEchoRun || reference.size() < minimumEchoRun || candidate.size() > 1024
        || reference.size() > 2048)
        return text;
    QStringList candidateWords;
    candidateWords.reserve(candidate.size());
    for (const IndexedToken &token : candidate)
        candidateWords.append(token.normalized);
    const QList<MatchedPair> pairs = lcsMatchedPairs(reference, candidateWords);
    if (pairs.isEmpty())
        return text;
    // A negation the far side did not say, before words of the far side's that it denies, turns
    // them into the user's answer ("no we can't sign the contract on friday", "wir können den
    // Vertrag am Freitag nicht unterschreiben"): cut, the line would keep only "no we can't". One
    // after the last of them denies nothing of the echo.
    const QList<qsizetype> negated = unheardNegations(candidateWords, reference, negations);
    if (!negated.isEmpty() && negated.front() < pairs.back().candidate)
        return text;
    QList<EchoRun> runs;
    for (EchoRun run : echoRuns(pairs, candidateWords, reference, negations)) {
        trimAtLineEdges(run, lineStarts);
        if (run.matched >= minimumEchoRun)
            runs.append(run);
    }
    if (runs.isEmpty())
        return text;
    QStringList kept;
    qsizetype from = 0;
    for (const EchoRun &run : runs) {
        const QString piece = withoutEdgeSeparators(QStringView(text).mid(from, candidate[run.first].start - from));
        if (!piece.isEmpty())
            kept.append(piece);
        from = candidate[run.last].end;
    }
    const QString piece = withoutEdgeSeparators(QStringView(text).mid(from));
    if (!piece.isEmpty())
        kept.append(piece);
    // What stays must hold a word: a lone mark is no speech of the user's.
    const QString result = kept.join(u' ');
    return tokens(result).isEmpty() ? QString() : result;
}

} // namespace

QString withoutEchoedRuns(const QString &text, const QStringList &reference, const QString &language)
{
    return withoutEchoedRuns(text, reference, {}, Negations(language));
}

QString removingCumulativeCrossTrackEcho(const QString &text, TranscriptSource source,
    const QList<TranscriptEntry> &recent, const QDateTime &from, const QDateTime &to, bool microphoneHearsFarSide,
    double lineSeconds, const QString &language)
{
    if (source != TranscriptSource::mic || !microphoneHearsFarSide)
        return text;
    QStringList reference;
    QList<qsizetype> lineStarts;
    for (const TranscriptEntry &line : recent)
        if (line.source() == TranscriptSource::system && spanCanHoldEchoOf(from, to, line, lineSeconds)) {
            lineStarts.append(reference.size());
            reference += tokens(line.text());
        }
    if (reference.size() < minimumEchoRun)
        return text;
    return withoutEchoedRuns(text, reference, lineStarts, Negations(language));
}

QList<MicEcho> micLinesEchoing(const TranscriptEntry &system, const QList<TranscriptEntry> &recent,
    bool microphoneHearsFarSide, double lineSeconds, const QString &language)
{
    // A line without a word is no evidence of anything: the duplicate test drops it, and it must
    // not take a microphone line with it.
    if (!microphoneHearsFarSide || system.source() != TranscriptSource::system || tokens(system.text()).isEmpty())
        return {};
    QList<MicEcho> result;
    for (qsizetype index = recent.size() - 1; index >= 0; --index) {
        const TranscriptEntry &line = recent[index];
        if (line.source() != TranscriptSource::mic || !canHoldEchoOf(line, system, lineSeconds))
            continue;
        if (QString kept = micTextWithoutEchoOf(line, system, language); kept != line.text())
            result.append({ index, std::move(kept) });
    }
    return result;
}

QString micTextWithoutEchoOf(const TranscriptEntry &mic, const TranscriptEntry &system, const QString &language)
{
    if (isEchoOf(mic, system, language))
        return QString();
    return withoutEchoedRuns(mic.text(), tokens(system.text()), language);
}

bool earlierMicLineIsEcho(const TranscriptEntry &mic, const TranscriptEntry &system, const QString &language)
{
    const QStringList m = tokens(mic.text());
    const QStringList s = tokens(system.text());
    const QString a = normalizedCharacters(mic.text());
    const QString b = normalizedCharacters(system.text());
    return m.size() >= 3 && m.size() < s.size() && numeralsAgree(m, s) && negationsHeardIn(m, s, Negations(language))
        && a.size() >= 5 && bestWindowSimilarity(a.left(6), b) >= 0.8 && characterContainment(a, b) >= 0.9;
}

QList<ProvisionalLine> withoutEchoedProvisionals(
    const QList<ProvisionalLine> &lines, bool microphoneHearsFarSide, const QString &language)
{
    if (!microphoneHearsFarSide || lines.isEmpty())
        return lines;
    const auto system = std::find_if(
        lines.begin(), lines.end(), [](const ProvisionalLine &l) { return l.source == TranscriptSource::system; });
    const auto mic = std::find_if(
        lines.begin(), lines.end(), [](const ProvisionalLine &l) { return l.source == TranscriptSource::mic; });
    if (system == lines.end() || mic == lines.end())
        return lines;
    const QStringList micTokens = tokens(mic->text);
    const QStringList systemTokens = tokens(system->text);
    if (micTokens.size() <= 3 || systemTokens.size() <= 3
        || !negationsHeardIn(micTokens, systemTokens, Negations(language)))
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
