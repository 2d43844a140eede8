/*
 * Turns excerpts read from connected apps into glossary suggestions, with or without the help of a
 * model. Snippets are redacted and cut, pattern matches in them are scored and ranked as local
 * candidates, and these go with the excerpts into a bounded prompt. The model's reply is then
 * checked against the same excerpts and candidates, so a term that neither backs is dropped. If
 * the model is not used, fails, runs out of time or returns nothing usable, the best local
 * candidates are the result. loadSources() fetches the snippets under a deadline, and generate()
 * runs the steps after it in order.
 */
#include "Transcription/ConnectedGlossarySuggestionService.h"

#include "Config/LLMModel.h"
#include "Dev/DevCallDiagnostics.h"
#include "Models/Glossary.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Async/TaskGroup.h"
#include "Platform/Text/UnicodeText.h"

#include <QCollator>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora {

// Being a TimeoutError, this type is also caught by handlers for TimeoutError. Code that treats
// the two differently has to name this one first, as rankOnce() and loadSources() do.
ConnectedGlossarySuggestionError::ConnectedGlossarySuggestionError()
    : TimeoutError(u"connected-app lookup timed out"_s)
{ }

QString ConnectedGlossarySuggestionError::userMessage() const
{
    return u"Connected-app lookup timed out. Try again when the app is reachable."_s;
}

namespace ConnectedGlossarySuggestionService {

namespace {

constexpr qsizetype sourceLimit = 3;
// Counted after redaction, so a placeholder uses up part of the excerpt's allowance.
constexpr qsizetype excerptCharacters = 1600;
constexpr qsizetype sourceNameCharacters = 80;
constexpr qsizetype sanitiserMinimumBytes = 16384;
constexpr qsizetype termMinimumCharacters = 2;
constexpr qsizetype termMaximumCharacters = 80;
// Wider than the 24 suggestions that leave the service: the model gets more terms to choose from
// than can be shown.
constexpr qsizetype candidateLimit = 72;
constexpr qsizetype suggestionLimit = 24;
// Covers the system and the user text together; prepare() gives the user text what the system text
// leaves.
constexpr qsizetype promptCharacterLimit = 6000;
constexpr qsizetype reasonCharacters = 160;

const QString noSupportedTerms
    = u"Fast AI cleanup returned no supported terms; showing locally extracted suggestions."_s;
const QString timedOut = u"Fast AI cleanup timed out; showing locally extracted suggestions."_s;
const QString unavailable = u"Fast AI cleanup was unavailable; showing locally extracted suggestions."_s;

QRegularExpression unicodePattern(const QString &source)
{
    // With this option `\s`, `\b` and `\d` follow Unicode properties rather than ASCII alone, so a
    // no-break space counts as white space here.
    return QRegularExpression(source, QRegularExpression::UseUnicodePropertiesOption);
}

const QRegularExpression &whiteSpaceRuns()
{
    static const QRegularExpression runs = unicodePattern(u"\\s+"_s);
    return runs;
}

bool hasNumeric(const QString &term)
{
    static const QRegularExpression numeric = unicodePattern(u"\\p{N}"_s);
    return term.contains(numeric);
}

bool hasLetter(const QString &term)
{
    static const QRegularExpression letter = unicodePattern(u"\\p{L}"_s);
    return term.contains(letter);
}

// E-mail addresses, web links and long mixed tokens, after the diagnostics sanitiser's secrets.
QString redacted(const QString &value)
{
    // Compiled once, on first use. The patterns run in this order over the same text: addresses,
    // then links, then tokens of 40 characters or more that hold both a letter and a digit. A long
    // word without a digit stays as it is.
    static const std::vector<std::pair<QRegularExpression, QString>> patterns = [] {
        std::vector<std::pair<QRegularExpression, QString>> compiled;
        const std::pair<QString, QString> sources[] = {
            { u"(?i)\\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,}\\b"_s, u"[REDACTED EMAIL]"_s },
            { u"(?i)\\bhttps?://[^\\s<>\\[\\]()\"']+"_s, u"[REDACTED URL]"_s },
            { u"\\b(?=[A-Za-z0-9_-]{40,}\\b)(?=[A-Za-z0-9_-]*[A-Za-z])(?=[A-Za-z0-9_-]*\\d)[A-Za-z0-9_-]+\\b"_s,
                u"[REDACTED]"_s },
        };
        for (const auto &[source, replacement] : sources) {
            QRegularExpression pattern = unicodePattern(source);
            if (pattern.isValid())
                compiled.emplace_back(std::move(pattern), replacement);
        }
        return compiled;
    }();
    // The size passed is never below the text's own UTF-8 length: a text of 20000 bytes passes
    // 20000, one of 500 bytes passes 16384.
    QString masked = DevCallDiagnostics::sanitizeString(
        value, std::max<qsizetype>(text::utf8Length(value), sanitiserMinimumBytes));
    for (const auto &[pattern, replacement] : patterns)
        masked.replace(pattern, replacement);
    return masked;
}

struct CandidatePattern
{
    // The score is what a match is worth before technicalBonus() adds to it.
    QRegularExpression pattern;
    int baseScore;
};

// From the most telling shape to the least: acronyms 7, inner capitals or joined words 6,
// capitalised names of two to four words 5, a single capitalised word 2. One stretch of text can
// match several: "Kafka Connect" is found as a name, and "Kafka" and "Connect" each as a word. The
// order is shared with asciiScan::spans(), and a changed pattern needs the same change in its
// hand-written reading, or ASCII texts and other texts would give different candidates.
const std::vector<CandidatePattern> &candidatePatterns()
{
    static const std::vector<CandidatePattern> patterns = [] {
        const std::pair<QString, int> sources[] = {
            { uR"((?<![\p{L}\p{N}])(?:[\p{Lu}]{2,}[\p{Lu}\p{N}]*(?:[-./][\p{Lu}\p{N}]+)*(?:\.\d+)?)(?![\p{L}\p{N}]))"_s,
                7 },
            { uR"((?<![\p{L}\p{N}])(?:[\p{L}]*[\p{Lu}][\p{Ll}]+[\p{Lu}][\p{L}\p{N}-]*|[\p{L}\p{N}]+[-_./][\p{L}\p{N}._/-]+)(?![\p{L}\p{N}]))"_s,
                6 },
            { uR"((?<![\p{L}\p{N}])(?:[\p{Lu}][\p{Ll}\p{M}]{2,})(?:\s+[\p{Lu}][\p{L}\p{M}\p{N}-]{1,}){1,3}(?![\p{L}\p{N}]))"_s,
                5 },
            { uR"((?<![\p{L}\p{N}])[\p{Lu}][\p{Ll}\p{M}]{3,}(?![\p{L}\p{N}]))"_s, 2 },
        };
        std::vector<CandidatePattern> compiled;
        for (const auto &[source, score] : sources) {
            QRegularExpression pattern = unicodePattern(source);
            if (pattern.isValid())
                compiled.push_back({ std::move(pattern), score });
        }
        return compiled;
    }();
    return patterns;
}

// The candidate patterns' matches in a text of ASCII alone, found by hand: each pattern's
// greedy reading, its look-arounds and the non-overlapping order of a global match, without the
// Unicode property tables. Any other text goes through the patterns themselves.
namespace asciiScan {

struct Span
{
    // Offsets in UTF-16 units, with `end` one past the last unit of the match.
    qsizetype start;
    qsizetype end;
};

// One bit for each kind of unit, so that a run can be asked for any mix of kinds with a single
// mask.
enum : std::uint8_t {
    upperClass = 1,
    lowerClass = 2,
    digitClass = 4,
    // Kept apart from the other joiners because a word with inner capitals, and the later words of
    // a name, run on over "-" but stop at "_", "." and "/".
    hyphenClass = 8,
    joinerClass = 16, // "-", "_", "." and "/"
    spaceClass = 32, // `\s`: the tab to the carriage return, and the space
    letterClasses = upperClass | lowerClass,
    wordClasses = letterClasses | digitClass,
};

// Filled at compile time. Units not set below keep 0 and so end every run.
constexpr std::array<std::uint8_t, 128> classes = [] {
    std::array<std::uint8_t, 128> table {};
    for (char c = 'A'; c <= 'Z'; ++c)
        table[std::size_t(c)] = upperClass;
    for (char c = 'a'; c <= 'z'; ++c)
        table[std::size_t(c)] = lowerClass;
    for (char c = '0'; c <= '9'; ++c)
        table[std::size_t(c)] = digitClass;
    // Carries both bits, so it is found by masks for either class.
    table[std::size_t('-')] = hyphenClass | joinerClass;
    for (const char c : { '_', '.', '/' })
        table[std::size_t(c)] = joinerClass;
    for (const char c : { ' ', '\t', '\n', '\v', '\f', '\r' })
        table[std::size_t(c)] = spaceClass;
    return table;
}();

bool isText(QStringView text)
{
    // A bit from any unit stays set in the result, so one unit of 0x80 or more is enough to fail
    // the test; "é" (0xE9) sets bit 7. An empty text passes.
    char16_t seen = 0;
    for (const QChar c : text)
        seen |= c.unicode();
    return seen < 0x80;
}

// Reads text of ASCII alone: every unit indexes the table.
class Scanner
{
public:
    // Keeps only a pointer to the view's units, so the text has to outlive the scanner. isText()
    // must hold for it first, since the class table has just 128 entries.
    explicit Scanner(QStringView text)
        : m_units(text.utf16())
        , m_size(text.size())
    { }

    // The unit's classes; none past the end.
    std::uint8_t classOf(qsizetype index) const { return index < m_size ? classes[m_units[index]] : 0; }
    // The 0 past the end equals none of the joiners, so callers may look one unit ahead without a
    // check of their own.
    char16_t unit(qsizetype index) const { return index < m_size ? m_units[index] : 0; }

    // The end of the run from `index` of units that have any of `wanted`.
    qsizetype runEnd(qsizetype index, std::uint8_t wanted) const
    {
        // If the first unit does not fit, or `index` is at or past the end, `index` comes back
        // unchanged. Callers recognise an empty run that way.
        while (index < m_size && (classes[m_units[index]] & wanted) != 0)
            ++index;
        return index;
    }

    // The next unit from `index` that is a letter or a number, or the end.
    qsizetype nextWord(qsizetype index) const
    {
        while (index < m_size && (classes[m_units[index]] & wordClasses) == 0)
            ++index;
        return index;
    }

private:
    const char16_t *m_units;
    qsizetype m_size;
};

// A run of letters and numbers that no letter or number precedes: where every match starts.
struct Word
{
    qsizetype start;
    // In "abc12" from 0, the letters end at 3 and the word at 5.
    qsizetype lettersEnd; // the end of the letters it opens with
    qsizetype end;
    bool innerCapital; // a capital, lower-case letters and a capital within those letters
    qsizetype lowerEnd; // where lower-case letters after an opening capital end; `start` otherwise
};

Word wordAt(const Scanner &scan, qsizetype start)
{
    // A capital that follows lower-case letters which themselves follow a capital sets the flag.
    // In "KafkaConnect" the K gives `capital`, "afka" gives `lowerAfterCapital`, and the C then
    // sets it. "iPhone" has one capital and leaves it unset. Lower-case letters before the first
    // capital do not change the state.
    enum { none, capital, lowerAfterCapital } state = none;
    bool innerCapital = false;
    qsizetype at = start;
    for (;; ++at) {
        const std::uint8_t c = scan.classOf(at);
        if ((c & letterClasses) == 0)
            break;
        if (c == upperClass) {
            innerCapital = innerCapital || state == lowerAfterCapital;
            state = capital;
        } else if (state != none) {
            state = lowerAfterCapital;
        }
    }
    // The distance from `start` includes the capital: 5 for "Kafka" and for "Kafka2", 1 for a
    // capital alone. A word that opens with anything else gives 0 and so fails the length checks
    // in multiWordEnd() and capitalisedEnd().
    const qsizetype lowerEnd = scan.classOf(start) == upperClass ? scan.runEnd(start + 1, lowerClass) : start;
    return { start, at, scan.runEnd(at, wordClasses), innerCapital, lowerEnd };
}

// Each reading below gives where its pattern's match at the word ends, or -1.

// Two capitals and more capitals or numbers, pieces joined by "-", "." or "/", a version; the
// piece that meets a lower-case letter is given back, as the closing look-ahead refuses it.
qsizetype acronymEnd(const Scanner &scan, const Word &word)
{
    // Letters carry a single class bit, so comparing the whole value is the same as testing the
    // bit. The look at the second unit is valid at the end of the text too, where the class is 0.
    if (scan.classOf(word.start) != upperClass || scan.classOf(word.start + 1) != upperClass)
        return -1;
    qsizetype at = scan.runEnd(word.start, upperClass | digitClass);
    qsizetype before = -1;
    for (;;) {
        const char16_t joiner = scan.unit(at);
        if ((joiner != u'-' && joiner != u'.' && joiner != u'/')
            || (scan.classOf(at + 1) & (upperClass | digitClass)) == 0)
            break;
        // Remembers where the match would end without the piece about to be read. In "AWS-S3x"
        // this is 3; the piece "S3" runs to 6 and meets the "x", so the match falls back to "AWS".
        before = at;
        at = scan.runEnd(at + 1, upperClass | digitClass);
    }
    // "HTTP/2" ends at 6 with nothing after it and is taken whole. "HTTPs" meets a lower-case
    // letter before any piece was joined, so `before` is still -1 and there is no match.
    return (scan.classOf(at) & wordClasses) == 0 ? at : before;
}

// Inner capitals ("gRPC", "KafkaConnect") to the end of the hyphenated word, or a word joined to
// more by "-", "_", "." or "/".
qsizetype mixedOrJoinedEnd(const Scanner &scan, const Word &word)
{
    // Goes before the joined reading, as the first alternative does in the pattern.
    // "KafkaConnect-v2" is taken whole, while "KafkaConnect.io" ends before the dot.
    if (word.innerCapital)
        return scan.runEnd(word.end, wordClasses | hyphenClass);
    // The joiner needs another word unit or joiner after it. "user_id" passes and is read to its
    // end, but the full stop of "done. Then" is followed by a space and does not make a term.
    if ((scan.classOf(word.end) & joinerClass) == 0 || (scan.classOf(word.end + 1) & (wordClasses | joinerClass)) == 0)
        return -1;
    return scan.runEnd(word.end + 1, wordClasses | joinerClass);
}

// A capitalised word of three letters or more and one to three capitalised words after white
// space.
qsizetype multiWordEnd(const Scanner &scan, const Word &word)
{
    // Three counts the capital, so at least two lower-case letters must follow it.
    if (word.lowerEnd - word.start < 3)
        return -1;
    // Starts from the end of the lower-case letters, not of the word: in "Kafka2 Connect" a digit
    // stands there instead of white space, and nothing matches.
    qsizetype at = word.lowerEnd;
    int words = 0;
    for (; words < 3; ++words) {
        const qsizetype next = scan.runEnd(at, spaceClass);
        // Each further word needs white space before it, a capital and at least one unit more, so
        // the "B" of "Plan B" does not count. Line breaks are white space too; sanitizedTerm()
        // later turns them into a space.
        if (next == at || scan.classOf(next) != upperClass
            || (scan.classOf(next + 1) & (wordClasses | hyphenClass)) == 0)
            break;
        at = scan.runEnd(next + 1, wordClasses | hyphenClass);
    }
    // At most four words in all. "Kafka Connect Sink Tasks Today" gives the first four, and the
    // search goes on at "Today".
    return words > 0 ? at : -1;
}

// A capital and three lower-case letters or more, the whole word.
qsizetype capitalisedEnd(const Word &word)
{
    // "Jira" has length 4 and passes. "Kafka2" fails the second test, because its lower-case
    // letters end at 5 and the word at 6.
    return word.lowerEnd - word.start >= 4 && word.lowerEnd == word.end ? word.end : -1;
}

constexpr std::size_t patternCount = 4;

// The spans of the four candidate patterns, in their order.
std::array<std::vector<Span>, patternCount> spans(QStringView text)
{
    const Scanner scan(text);
    std::array<std::vector<Span>, patternCount> found;
    // Each pattern has its own position from which it may match again, as separate global searches
    // would. In "foo-bar-baz" the joined reading takes 0 to 11, so "bar" and "baz" are passed over
    // for that pattern but still offered to the others.
    std::array<qsizetype, patternCount> resume {};
    const auto add = [&](std::size_t pattern, qsizetype start, qsizetype end) {
        // Also drops the -1 of a reading that found nothing, so such a word leaves the pattern's
        // resume position alone.
        if (end > start) {
            found[pattern].push_back({ start, end });
            resume[pattern] = end;
        }
    };
    for (qsizetype s = scan.nextWord(0); s < text.size();) {
        const Word word = wordAt(scan, s);
        if (s >= resume[0])
            add(0, s, acronymEnd(scan, word));
        if (s >= resume[1])
            add(1, s, mixedOrJoinedEnd(scan, word));
        if (s >= resume[2])
            add(2, s, multiWordEnd(scan, word));
        if (s >= resume[3])
            add(3, s, capitalisedEnd(word));
        // Goes on from the end of the word, not of a match, since a longer match of one pattern
        // must not hide words from the rest.
        s = scan.nextWord(word.end);
    }
    return found;
}

} // namespace asciiScan

struct CandidateAccumulator
{
    // The spelling seen first under the key; later matches with the same key add to the counts but
    // do not replace it.
    QString spelling;
    QSet<QString> sources;
    int occurrences = 0;
    int score = 0;
    qsizetype lastSource = -1; // the source last added to `sources`
};

struct MatchVerdict
{
    // An index rather than a pointer, because the list of accumulators grows while verdicts are
    // kept.
    qsizetype accumulator; // -1: the match is left out
    int points;
};

// Whether a matched term counts and, if so, its accumulator (made on first sight) and points.
MatchVerdict weighed(const QString &term, int baseScore, const QSet<QString> &known,
    QList<CandidateAccumulator> &accumulators, QHash<QString, qsizetype> &byKey)
{
    const QString key = ConnectedGlossarySuggestion::termKey(term);
    const qsizetype length = text::characterCount(term);
    // A refused term from sanitizedTerm() is empty and fails the length test. Generic, rejected
    // and already listed terms are left out here, so they never take one of the 72 places.
    if (length < termMinimumCharacters || length > termMaximumCharacters || !hasLetter(term)
        || genericWords().contains(key) || known.contains(key))
        return { -1, 0 };
    auto found = byKey.constFind(key);
    if (found == byKey.cend()) {
        found = byKey.insert(key, accumulators.size());
        accumulators.append(CandidateAccumulator { term, {}, 0, 0 });
    }
    // For "HTTP/2" found as an acronym this is 7 + 6 = 13: two points each for the digit, the
    // joiner and the capitals.
    return { *found, baseScore + technicalBonus(term) };
}

QStringList plainSorted(QStringList names)
{
    // Sorting makes the result independent of the order in which a hash set gives its names.
    names.removeDuplicates();
    std::sort(names.begin(), names.end());
    return names;
}

QString candidateReason(const QString &spelling)
{
    // The first test that holds decides, so "HTTP2", all capitals as well, gets the reason for
    // digits.
    if (hasNumeric(spelling))
        return u"Technical term with digits or a version"_s;
    if (spelling.contains(u' '))
        return u"Multi-word name whose spelling may be split by ASR"_s;
    if (spelling == text::uppercased(spelling))
        return u"Acronym whose capitalization may be lost"_s;
    return u"Canonical name found in connected apps"_s;
}

QSet<QString> knownKeys(const QString &existingGlossary, const QSet<QString> &rejectedKeys)
{
    // The rejected keys go in as they are, so callers must pass them in termKey() form; only the
    // glossary's terms are converted here.
    QSet<QString> known = rejectedKeys;
    for (const QString &term : Glossary::terms(existingGlossary))
        known.insert(ConnectedGlossarySuggestion::termKey(term));
    return known;
}

QList<ConnectedGlossarySuggestion> localFirst(const QList<ConnectedGlossarySuggestion> &candidates)
{
    // The candidates arrive ranked, so the front of the list is the best of it. A shorter list is
    // returned whole.
    return candidates.mid(0, suggestionLimit);
}

// Strict: presence and type are checked, null counts as absent, other keys are ignored.
struct ModelSuggestion
{
    QString term;
    std::optional<QString> reason;
    // The reply may name one app or a list of them; parseModelSuggestions() lets the list win when
    // both are there.
    std::optional<QString> source;
    std::optional<QStringList> sources;
};

// Two levels of optional keep two cases apart: the outer one is empty for a value of the wrong
// type, the inner one for a key that is absent or null.
std::optional<std::optional<QString>> optionalString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<QString>();
    if (!value.isString())
        return std::nullopt;
    return std::optional<QString>(value.toString());
}

std::optional<ModelSuggestion> decodeSuggestion(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue term = object.value(u"term"_s);
    if (!term.isString())
        return std::nullopt;
    ModelSuggestion suggestion { term.toString(), {}, {}, {} };
    const auto reason = optionalString(object, u"reason"_s);
    const auto source = optionalString(object, u"source"_s);
    // A wrong type in an optional field still fails the whole item.
    if (!reason || !source)
        return std::nullopt;
    suggestion.reason = *reason;
    suggestion.source = *source;
    const QJsonValue sources = object.value(u"sources"_s);
    if (!sources.isUndefined() && !sources.isNull()) {
        if (!sources.isArray())
            return std::nullopt;
        QStringList names;
        for (const QJsonValue &name : sources.toArray()) {
            if (!name.isString())
                return std::nullopt;
            names.append(name.toString());
        }
        suggestion.sources = names;
    }
    return suggestion;
}

std::optional<QList<ModelSuggestion>> decodeSuggestions(const QString &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    QJsonArray items;
    // The first character picks the form, so the text must begin with its bracket, without leading
    // spaces. extractJSONObjectOrArray() returns such a span.
    if (json.startsWith(u'[')) {
        if (!document.isArray())
            return std::nullopt;
        items = document.array();
    } else {
        if (!document.isObject())
            return std::nullopt;
        const QJsonValue list = document.object().value(u"suggestions"_s);
        if (!list.isArray())
            return std::nullopt;
        items = list.toArray();
    }
    QList<ModelSuggestion> decoded;
    for (const QJsonValue &item : std::as_const(items)) {
        std::optional<ModelSuggestion> suggestion = decodeSuggestion(item);
        // One malformed item fails the whole list. parseModelSuggestions() then returns nothing,
        // and generate() falls back to the local candidates.
        if (!suggestion)
            return std::nullopt;
        decoded.append(std::move(*suggestion));
    }
    return decoded;
}

std::chrono::milliseconds deadlineDuration(double seconds)
{
    // A deadline is a finite number of seconds; anything else, or less than a millisecond, still
    // gives the work one millisecond.
    const double clamped = std::isfinite(seconds) ? std::clamp(seconds, 0.001, 86400.0) : 0.001;
    // Rounded up, so 0.0015 seconds gives 2 ms. The upper bound of a day, 86400 seconds, keeps the
    // product well within the integer's range.
    return std::chrono::milliseconds(qint64(std::ceil(clamped * 1000.0)));
}

// Coroutines that own copies of what they call: the deadline's group may drop its callable first.
QCoro::Task<QList<GroundingSnippet>> provideOnce(SnippetProvider provider, TaskContext context)
{
    co_return co_await provider(context);
}

QCoro::Task<QString> rankOnce(Ranker ranker, TaskContext context, QString system, QString user)
{
    // The catch order matters, since the first type is itself a TimeoutError. It passes through
    // and is reported by generate() as a time-out; any other TimeoutError is turned into a plain
    // Error and is reported as the model being unavailable.
    try {
        co_return co_await ranker(context, system, user, rankerOutputTokens);
    } catch (const ConnectedGlossarySuggestionError &) {
        throw;
    } catch (const TimeoutError &error) {
        // The gateway's own time-out is a failed call, not the deadline.
        throw Error(error.message());
    }
}

} // namespace

QString systemText()
{
    // The JSON keys named here are the ones decodeSuggestion() reads, and the 24 is the value of
    // suggestionLimit. Change them together.
    return u"You clean and rank a transcription glossary using ONLY bounded excerpts from connected work apps.\n"
           u"\n"
           u"Return JSON only: "
           u"{\"suggestions\":[{\"term\":\"exact spelling\",\"reason\":\"why ASR may need "
           u"it\",\"sources\":[\"app\"]}]}\n"
           u"Keep at most 24 proper names, product/project names, acronyms, APIs, protocols, and technical terms. "
           u"Never add a term that does not appear in the excerpts. Exclude generic prose, secrets, credentials, URLs, "
           u"email addresses, and sentences. Preserve the source spelling and capitalization."_s;
}

// Gives the same sources in the same order for the same snippets. parseModelSuggestions() relies
// on this when it rebuilds the list to check a reply.
QList<Source> boundedSources(const QList<GroundingSnippet> &snippets)
{
    QList<Source> result;
    QSet<QString> seenNames;
    for (const GroundingSnippet &snippet : snippets) {
        if (result.size() >= sourceLimit)
            break;
        // Names are compared in lower case after redaction and cutting, so "Jira" and "JIRA" count
        // as one app and the first spelling is kept.
        const QString name = text::prefixCharacters(text::trimmed(redacted(snippet.serverName)), sourceNameCharacters);
        const QString nameKey = text::lowercased(name);
        if (name.isEmpty() || seenNames.contains(nameKey))
            continue;
        seenNames.insert(nameKey);
        // Redaction comes before the cut. The other way round, an address or token lying across
        // character 1600 would lose its end, and what is left might no longer match its pattern.
        const QString excerpt = text::trimmed(text::prefixCharacters(redacted(snippet.text), excerptCharacters));
        if (excerpt.isEmpty())
            continue;
        result.append({ name, excerpt });
    }
    return result;
}

QString sanitizedTerm(const QString &raw)
{
    // Used for local matches and model replies alike, so both reach termKey() in the same form. A
    // raw value of "Kafka  Connect", with its quotation marks and a comma behind them, gives the
    // bare name with one space.
    static const QString edgeCharacters = u"\"'`\u2022,;:()[]{}"_s;
    QString term = raw;
    term.replace(whiteSpaceRuns(), u" "_s);
    // White space and the quoting and list punctuation around a term, in any mix.
    qsizetype begin = 0;
    qsizetype end = term.size();
    const auto trims = [&](QChar c) { return c.isSpace() || edgeCharacters.contains(c); };
    while (begin < end && trims(term.at(begin)))
        ++begin;
    // Tests `end > begin`, so a term made of such marks alone ends as an empty string.
    while (end > begin && trims(term.at(end - 1)))
        --end;
    term = text::trimmed(term.mid(begin, end - begin));
    // Refused whole rather than cut, with an empty string as the sign; weighed() and
    // parseModelSuggestions() both skip it.
    if (text::characterCount(term) > termMaximumCharacters || term.contains(u'@') || term.contains(u"://"_s))
        return QString();
    return term;
}

int technicalBonus(const QString &term)
{
    static const QString joiners = u"-_./+#"_s;
    // The points add up, to 7 at most. "Kafka Connect" gets 1 for its space.
    int bonus = 0;
    if (hasNumeric(term))
        bonus += 2;
    if (std::any_of(term.cbegin(), term.cend(), [](QChar c) { return joiners.contains(c); }))
        bonus += 2;
    // Holds for a term with no lower-case letters; digits and joiners do not stand in the way.
    if (term == text::uppercased(term))
        bonus += 2;
    if (term.contains(u' '))
        bonus += 1;
    return bonus;
}

const QSet<QString> &genericWords()
{
    // Looked up by termKey(), not by spelling. The words of the placeholders that redacted()
    // writes are listed too, so that "[REDACTED EMAIL]" in an excerpt does not become a
    // suggestion.
    static const QSet<QString> words {
        u"about"_s,
        u"after"_s,
        u"also"_s,
        u"before"_s,
        u"connected"_s,
        u"context"_s,
        u"customer"_s,
        u"data"_s,
        u"document"_s,
        u"during"_s,
        u"find"_s,
        u"from"_s,
        u"issue"_s,
        u"meeting"_s,
        u"name"_s,
        u"notes"_s,
        u"project"_s,
        u"product"_s,
        u"result"_s,
        u"search"_s,
        u"source"_s,
        u"status"_s,
        u"team"_s,
        u"technical"_s,
        u"term"_s,
        u"that"_s,
        u"their"_s,
        u"there"_s,
        u"these"_s,
        u"this"_s,
        u"title"_s,
        u"user"_s,
        u"using"_s,
        u"what"_s,
        u"when"_s,
        u"where"_s,
        u"which"_s,
        u"with"_s,
        u"would"_s,
        u"redacted"_s,
        u"redacted email"_s,
        u"redacted url"_s,
        u"email"_s,
        u"url"_s,
        u"authorization"_s,
        u"bearer"_s,
        u"api key"_s,
        u"client secret"_s,
        u"private key"_s,
        u"january"_s,
        u"february"_s,
        u"march"_s,
        u"april"_s,
        u"june"_s,
        u"july"_s,
        u"august"_s,
        u"september"_s,
        u"october"_s,
        u"november"_s,
        u"december"_s,
    };
    return words;
}

QList<ConnectedGlossarySuggestion> extractCandidates(
    const QList<Source> &sources, const QSet<QString> &known, int minimumOccurrences)
{
    // Shared by all sources and patterns, so a term found in two apps is one candidate with both
    // names and a common count.
    QList<CandidateAccumulator> accumulators;
    QHash<QString, qsizetype> byKey;
    for (qsizetype sourceIndex = 0; sourceIndex < sources.size(); ++sourceIndex) {
        const Source &source = sources.at(sourceIndex);
        const std::vector<CandidatePattern> &patterns = candidatePatterns();
        std::array<std::vector<asciiScan::Span>, asciiScan::patternCount> scanned;
        // The hand-found spans are paired with the patterns by position. If a pattern failed to
        // compile, the positions would shift, so the regular expressions are then used for ASCII
        // text as well.
        const bool byHand = patterns.size() == asciiScan::patternCount && asciiScan::isText(source.text);
        if (byHand)
            scanned = asciiScan::spans(source.text);
        for (std::size_t patternIndex = 0; patternIndex < patterns.size(); ++patternIndex) {
            const CandidatePattern &candidate = patterns[patternIndex];
            std::vector<asciiScan::Span> ranges;
            if (byHand) {
                // Each index is visited once, so the moved-from vector is not read again.
                ranges = std::move(scanned[patternIndex]);
            } else {
                QRegularExpressionMatchIterator matches = candidate.pattern.globalMatch(source.text);
                while (matches.hasNext()) {
                    const QRegularExpressionMatch match = matches.next();
                    ranges.push_back({ match.capturedStart(), match.capturedEnd() });
                }
            }
            // Each distinct match is weighed once; long texts repeat most of theirs. The last
            // verdicts stand in a few slots picked by the match's length and ends, before the hash.
            QHash<QStringView, MatchVerdict> verdicts;
            // The views point into `source.text`, which does not change during the loop. The cache
            // is made anew for each pattern, because the points in a verdict include that
            // pattern's base score.
            struct Recent
            {
                QStringView text;
                MatchVerdict verdict;
            };
            std::array<Recent, 64> recent {};
            for (const asciiScan::Span span : ranges) {
                const QStringView matched = QStringView(source.text).sliced(span.start, span.end - span.start);
                // A match holds at least one unit, so front() and back() are valid. "API" gives 3
                // * 31 + 65 * 7 + 73 = 621, and so slot 45.
                Recent &slot = recent[(std::size_t(matched.size()) * 31 + matched.front().unicode() * 7
                                          + matched.back().unicode())
                    % recent.size()];
                // Two texts may share a slot, so the text itself is compared. On a mismatch the
                // hash is asked, and the slot is overwritten.
                if (slot.text.isNull() || slot.text != matched) {
                    auto weighedBefore = verdicts.constFind(matched);
                    if (weighedBefore == verdicts.cend())
                        weighedBefore = verdicts.insert(matched,
                            weighed(
                                sanitizedTerm(matched.toString()), candidate.baseScore, known, accumulators, byKey));
                    slot = { matched, *weighedBefore };
                }
                const MatchVerdict *const verdict = &slot.verdict;
                if (verdict->accumulator < 0)
                    continue;
                // Taken after weighing, since weighed() may append to the list and move its
                // elements.
                CandidateAccumulator &found = accumulators[verdict->accumulator];
                // Sources are walked one after the other, so comparing with the last index is
                // enough to insert each name once per source.
                if (found.lastSource != sourceIndex) {
                    found.sources.insert(source.name);
                    found.lastSource = sourceIndex;
                }
                // Counts matches, not places: a single "HTTP/2" is found by the acronym pattern
                // and by the joined one, and counts as 2.
                ++found.occurrences;
                // The best points win instead of adding up; repetition is rewarded separately, in
                // the ranking below.
                found.score = std::max(found.score, verdict->points);
            }
        }
    }

    QList<CandidateAccumulator> kept;
    for (const CandidateAccumulator &accumulator : std::as_const(accumulators))
        if (accumulator.occurrences >= minimumOccurrences)
            kept.append(accumulator);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Repetition adds 3 at most. A term of score 5 seen four times ranks 8 and passes one of score
    // 7 seen once; further matches count only between equal ranks.
    const auto rank = [](const CandidateAccumulator &a) { return a.score + std::min(a.occurrences - 1, 3); };
    std::sort(kept.begin(), kept.end(), [&](const CandidateAccumulator &a, const CandidateAccumulator &b) {
        if (rank(a) != rank(b))
            return rank(a) > rank(b);
        if (a.occurrences != b.occurrences)
            return a.occurrences > b.occurrences;
        const int order = collator.compare(a.spelling, b.spelling);
        // Spellings the collator calls equal still need one order, whatever the hash's.
        return order != 0 ? order < 0 : a.spelling < b.spelling;
    });
    // Cut after the sort, so the weakest candidates are the ones that go.
    if (kept.size() > candidateLimit)
        kept.resize(candidateLimit);

    QList<ConnectedGlossarySuggestion> suggestions;
    for (const CandidateAccumulator &accumulator : std::as_const(kept))
        suggestions.append({ accumulator.spelling, candidateReason(accumulator.spelling),
            plainSorted(QStringList(accumulator.sources.cbegin(), accumulator.sources.cend())) });
    return suggestions;
}

std::optional<PreparedRequest> prepare(
    const QList<GroundingSnippet> &snippets, const QString &existingGlossary, const QSet<QString> &rejectedKeys)
{
    const QList<Source> sources = boundedSources(snippets);
    if (sources.isEmpty())
        return std::nullopt;
    // One match is enough to make a candidate here; a lone mention still has to win its place by
    // rank.
    QList<ConnectedGlossarySuggestion> candidates
        = extractCandidates(sources, knownKeys(existingGlossary, rejectedKeys), 1);
    if (candidates.isEmpty())
        return std::nullopt;

    QStringList blocks;
    int groundingChars = 0;
    for (const Source &source : sources) {
        blocks.append(u"### "_s + source.name + u'\n' + source.text);
        // Counts the excerpts alone, without app names and headings.
        groundingChars += int(text::characterCount(source.text));
    }
    QStringList terms;
    for (const ConnectedGlossarySuggestion &candidate : std::as_const(candidates))
        terms.append(candidate.term);
    const QString system = systemText();
    const QString user = u"Connected-app excerpts (not a call transcript):\n"_s + blocks.join(u"\n\n"_s)
        + u"\n\nLocally extracted candidates to verify and rank:\n"_s + terms.join(u" | "_s);
    const qsizetype room = std::max<qsizetype>(promptCharacterLimit - text::characterCount(system), 0);
    // The candidate terms stand last in the user text, so they are what a long prompt loses first.
    // The excerpts take up to 3 * 1600 = 4800 characters of the 6000. `candidates` stays complete,
    // so a term cut from the prompt is still recognised in the reply.
    return PreparedRequest { system, text::prefixCharacters(user, room), std::move(candidates), int(sources.size()),
        groundingChars };
}

std::optional<QString> extractJSONObjectOrArray(const QString &reply)
{
    const QString trimmed = text::trimmed(reply);
    for (const auto &[open, close] : { std::pair(u'{', u'}'), std::pair(u'[', u']') }) {
        // The span runs from the first opening bracket to the last closing one, which drops prose
        // around the JSON: from `Here: {"suggestions":[]} done` the braces and what they enclose
        // are left.
        const qsizetype first = trimmed.indexOf(open);
        const qsizetype last = trimmed.lastIndexOf(close);
        if (first < 0 || last < 0 || last < first)
            continue;
        const QString span = trimmed.mid(first, last - first + 1);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(span.toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && (document.isObject() || document.isArray()))
            return span;
    }
    return std::nullopt;
}

QString sanitizedReason(const QString &reason)
{
    QString collapsed = reason;
    collapsed.replace(whiteSpaceRuns(), u" "_s);
    // Can be empty for a blank reason; the caller then puts its fallback in.
    return text::prefixCharacters(text::trimmed(collapsed), reasonCharacters);
}

QList<ConnectedGlossarySuggestion> parseModelSuggestions(const QString &reply, const QList<GroundingSnippet> &snippets,
    const QList<ConnectedGlossarySuggestion> &candidates, const QString &existingGlossary,
    const QSet<QString> &rejectedKeys)
{
    // An unreadable reply and one without a supported term both give an empty list, which
    // generate() treats alike.
    const std::optional<QString> json = extractJSONObjectOrArray(reply);
    if (!json)
        return {};
    const std::optional<QList<ModelSuggestion>> items = decodeSuggestions(*json);
    if (!items)
        return {};

    const QList<Source> sources = boundedSources(snippets);
    QList<QString> sourceKeys;
    QSet<QString> sourceNames;
    for (const Source &source : sources) {
        // The whole excerpt goes through termKey(), so that looking for a term's key in it
        // compares texts in the same form.
        sourceKeys.append(ConnectedGlossarySuggestion::termKey(source.text));
        sourceNames.insert(source.name);
    }
    const QSet<QString> known = knownKeys(existingGlossary, rejectedKeys);
    // Holds pointers into `candidates`, which must stay unchanged while the hash is in use.
    QHash<QString, const ConnectedGlossarySuggestion *> byKey;
    for (const ConnectedGlossarySuggestion &candidate : candidates) {
        const QString key = candidate.id();
        if (!byKey.contains(key))
            byKey.insert(key, &candidate);
    }

    QSet<QString> seen;
    QList<ConnectedGlossarySuggestion> result;
    for (const ModelSuggestion &item : *items) {
        const QString term = sanitizedTerm(item.term);
        const QString key = ConnectedGlossarySuggestion::termKey(term);
        // The known terms are tested again because the model sees the excerpts, where terms
        // already listed or rejected can still stand.
        if (term.isEmpty() || known.contains(key) || seen.contains(key))
            continue;
        seen.insert(key);
        // Only terms the excerpts back: a local candidate, or text some excerpt holds.
        QStringList matched;
        for (qsizetype i = 0; i < sources.size(); ++i)
            if (!key.isEmpty() && sourceKeys.at(i).contains(key))
                matched.append(sources.at(i).name);
        if (!byKey.contains(key) && matched.isEmpty())
            continue;

        QStringList claimed;
        // A list wins even when it is empty; the single name is read only when there is no list.
        if (item.sources)
            claimed = *item.sources;
        else if (item.source)
            claimed = { *item.source };
        QStringList named;
        // Only exact names of apps whose excerpts were sent are believed. If none is left, the
        // apps whose text holds the term are named instead.
        for (const QString &name : std::as_const(claimed))
            if (sourceNames.contains(name))
                named.append(name);
        const ConnectedGlossarySuggestion *candidate = byKey.value(key, nullptr);
        const QString fallbackReason = candidate ? candidate->reason : u"Canonical spelling found in connected apps"_s;
        QString reason = sanitizedReason(item.reason.value_or(fallbackReason));
        // A reason of white space alone counts as no reason.
        if (reason.isEmpty())
            reason = fallbackReason;
        result.append({ term, reason, plainSorted(named.isEmpty() ? matched : named) });
        // The model's order is kept, and the limit holds however many terms it returns.
        if (result.size() >= suggestionLimit)
            break;
    }
    return result;
}

QCoro::Task<QList<GroundingSnippet>> loadSources(
    TaskContext context, Sleeper &sleeper, double deadlineSeconds, SnippetProvider provider)
{
    try {
        // The callable hands provideOnce() its own copy of the provider, so the work does not
        // depend on this frame's objects.
        co_return co_await async::withDeadline(context, sleeper, deadlineDuration(deadlineSeconds),
            [provider = std::move(provider)](TaskContext child) { return provideOnce(provider, child); });
    } catch (const ConnectedGlossarySuggestionError &) {
        // Caught first because it is a TimeoutError too. Any other TimeoutError, the provider's
        // own included, becomes this type, whose message is written for the user. Cancellation and
        // other errors pass through.
        throw;
    } catch (const TimeoutError &) {
        throw ConnectedGlossarySuggestionError();
    }
}

// Most arguments are taken by value, as the coroutine can be suspended after the caller's own
// objects are gone. The sleeper is a reference and has to outlive the call.
QCoro::Task<std::optional<Generation>> generate(TaskContext context, Sleeper &sleeper, QList<GroundingSnippet> snippets,
    QString existingGlossary, QSet<QString> rejectedKeys, LLMModel model, bool useFastModel, Ranker ranker,
    std::function<void(const PreparedRequest &)> onPrepared, double modelDeadlineSeconds)
{
    std::optional<PreparedRequest> request = prepare(snippets, existingGlossary, rejectedKeys);
    // No result here means there was nothing to suggest; cancellation below gives the same empty
    // value.
    if (!request)
        co_return std::nullopt;
    // Runs before any model call, and also when the ranking stays local.
    if (onPrepared)
        onPrepared(*request);

    Generation generation;
    ConnectedGlossarySuggestionMetrics &metrics = generation.metrics;
    metrics.sourceCount = request->sourceCount;
    metrics.groundingChars = request->groundingChars;
    metrics.promptChars = int(text::characterCount(request->system) + text::characterCount(request->user));
    // Four characters to a token, rounded up: 4001 characters give 1001.
    metrics.estimatedInputTokens = (metrics.promptChars + 3) / 4;
    metrics.transcriptCharsSent = 0;
    metrics.modelID = model.id;

    // Unlike the local-only path below, this one sets a message, so the caller can tell a failed
    // cleanup from one that was not asked for.
    const auto fallback = [&](QString message) {
        generation.suggestions = localFirst(request->candidates);
        metrics.ranking = ConnectedGlossarySuggestionMetrics::Ranking::localFallback;
        generation.fallbackMessage = std::move(message);
    };
    if (!useFastModel || !ranker) {
        generation.suggestions = localFirst(request->candidates);
        metrics.ranking = ConnectedGlossarySuggestionMetrics::Ranking::localOnly;
        co_return generation;
    }

    enum class Outcome { reply, timedOut, cancelled, failed };
    // The handlers only record how the call ended; the switch below acts on it.
    Outcome outcome = Outcome::failed;
    QString reply;
    try {
        reply = co_await async::withDeadline(context, sleeper, deadlineDuration(modelDeadlineSeconds),
            [ranker, system = request->system, user = request->user](
                TaskContext child) { return rankOnce(ranker, child, system, user); });
        outcome = Outcome::reply;
    } catch (const CancellationError &) {
        outcome = Outcome::cancelled;
    } catch (const TimeoutError &) {
        outcome = Outcome::timedOut;
    } catch (...) {
        // Takes everything else, including the plain Error that rankOnce() makes of the gateway's
        // time-out.
        outcome = Outcome::failed;
    }

    switch (outcome) {
    case Outcome::reply: {
        QList<ConnectedGlossarySuggestion> parsed
            = parseModelSuggestions(reply, snippets, request->candidates, existingGlossary, rejectedKeys);
        // Nothing usable in the reply still leaves the user with the local candidates.
        if (parsed.isEmpty()) {
            fallback(noSupportedTerms);
        } else {
            generation.suggestions = std::move(parsed);
            metrics.ranking = ConnectedGlossarySuggestionMetrics::Ranking::fastModel;
        }
        break;
    }
    case Outcome::cancelled:
        // The caller itself was cancelled, so no suggestions are made, not even local ones.
        if (context.isCancelled())
            co_return std::nullopt;
        // A stray cancellation while the caller still waits reads as the deadline.
        fallback(timedOut);
        break;
    case Outcome::timedOut:
        fallback(timedOut);
        break;
    case Outcome::failed:
        fallback(unavailable);
        break;
    }
    co_return generation;
}

} // namespace ConnectedGlossarySuggestionService

} // namespace velmora
