#include "Transcription/ChunkStitcher.h"

#include "Platform/Text/UnicodeText.h"
#include "Transcription/TranscriptDeduplicator.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <vector>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

struct Word
{
    QString normalized;
    qsizetype endOffset = 0;
};

char32_t scalarAt(const QString &text, qsizetype i, qsizetype &width)
{
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        width = 2;
        return QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
    }
    width = 1;
    return char32_t(text.at(i).unicode());
}

QList<Word> words(const QString &text)
{
    QList<Word> result;
    QString current;
    qsizetype end = 0;
    for (qsizetype i = 0; i < text.size();) {
        qsizetype width = 1;
        const char32_t scalar = scalarAt(text, i, width);
        if (QChar::isLetterOrNumber(scalar)) {
            current += text.mid(i, width);
            end = i + width;
        } else if (!current.isEmpty()) {
            result.append({text::lowercased(current), end});
            current.clear();
        }
        i += width;
    }
    if (!current.isEmpty())
        result.append({text::lowercased(current), end});
    return result;
}

bool wordsMatch(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    const QString na = TranscriptDeduplicator::normalizedCharacters(a);
    const QString nb = TranscriptDeduplicator::normalizedCharacters(b);
    if (na.size() >= 3 && nb.size() >= 3)
        return TranscriptDeduplicator::characterSimilarity(na, nb) >= 0.72;
    return na == nb;
}

double agreement(const QList<Word> &a, const QList<Word> &b)
{
    if (a.isEmpty() || b.isEmpty())
        return 0;
    std::vector<int> previous(size_t(b.size() + 1), 0), current(size_t(b.size() + 1), 0);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        for (qsizetype j = 1; j <= b.size(); ++j)
            current[j] = wordsMatch(a[i - 1].normalized, b[j - 1].normalized) ? previous[j - 1] + 1
                                                                                : std::max(previous[j], current[j - 1]);
        std::swap(previous, current);
    }
    return double(previous[size_t(b.size())]) / double(std::max(a.size(), b.size()));
}

QString remainder(const QString &text, qsizetype k, const QList<Word> &textWords)
{
    if (k < 1 || k > textWords.size())
        return text;
    static const QString stranded = u".,;:!?)]}"_s;
    qsizetype start = textWords[k - 1].endOffset;
    while (start < text.size() && (text.at(start).isSpace() || stranded.contains(text.at(start))))
        ++start;
    return text::trimmed(text.mid(start));
}

bool sameWords(const QList<Word> &p, qsizetype pFrom, const QList<Word> &n, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i)
        if (p[pFrom + i].normalized != n[i].normalized)
            return false;
    return true;
}

QRegularExpression pattern(const QString &source, bool caseInsensitive = true)
{
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (caseInsensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    return QRegularExpression(source, options);
}

// Recognisers hallucinate caption credits naming this volunteer subtitling community.
const QString subtitlingCommunityAddress = u"amara\\.org"_s;

} // namespace

QString ChunkStitcher::stitch(const QString &previous, const QString &next)
{
    const QList<Word> p = words(previous);
    const QList<Word> n = words(next);
    if (p.isEmpty() || n.isEmpty())
        return next;
    const qsizetype k0 = std::min({p.size(), n.size(), qsizetype(24)});
    if (k0 < 2)
        return next;
    for (qsizetype k = k0; k >= 2; --k)
        if (sameWords(p, p.size() - k, n, k))
            return remainder(next, k, n);
    if (k0 < 3)
        return next;
    std::optional<qsizetype> best;
    double bestAgreement = -1;
    for (qsizetype k = k0; k >= 3; --k) {
        const double value = agreement(p.mid(p.size() - k), n.mid(0, k));
        const bool candidate = k >= 4 ? value >= 0.65 : value >= 0.999;
        // Walking down from the largest k, a strictly better agreement is needed to replace.
        if (candidate && value > bestAgreement) {
            best = k;
            bestAgreement = value;
        }
    }
    return best ? remainder(next, *best, n) : next;
}

QString TranscriptArtifacts::cleanInline(const QString &text)
{
    static const QList<QRegularExpression> markers = {
        pattern(u"[\\[(]\\s*(?:BLANK[_ ]?AUDIO|MUSIC(?:\\s+PLAYING)?|NOISE|INAUDIBLE|SILENCE|APPLAUSE|LAUGHTER|"
                u"CROSSTALK|TYPING|COUGHING|SIGHS?)\\s*[\\])]"_s),
        pattern(u"[\\[(]\\s*(?:all\\s+|both\\s+|everyone\\s+)?(?:[a-zа-яё]+\\s+){0,2}(?:(?:laugh|chuckl|giggl|talk|"
                u"speak|chatter|cough|sneez|clap|bang|tap|ring|buzz|hum|whisper|mutter|mumbl|shout|cry|sigh|breath|"
                u"typ|scream|yell|sniff|snort|splash|rustl|thump|thud|knock|click|crackl|rumbl|hiss|beep|snor|chew|"
                u"slurp|crunch|scratch|shuffl|open|clos|play|honk|bark|creak|squeak|tick|dripp|slam|groan|moan|gasp|"
                u"whistl|sing|blow|clatter|jingl|rattl|scrap|applaud|cheer|boo)ing|footsteps|thuds?|thumps?|music|"
                u"applause|noise|silence|static|beeps?|clicks?|knocks?|bangs?|laughter|chatter|murmur|no\\s+audio|"
                u"audio|смех|смеётся|смеется|музыка|шум|аплодисменты|тишина|кашель|вздох|шаги|стук)"
                u"(?:\\s+[a-zа-яё]+){0,2}\\s*[\\])]"_s),
        pattern(u"\\[\\s*end\\s+of\\s+transcript\\s*\\]"_s),
        pattern(u"\\[\\s*[A-Za-zА-Яа-яЁё][A-Za-zА-Яа-яЁё'’ \\-]{0,40}\\]"_s),
        pattern(u"\\(\\s*(?:speaking[^)]{0,60}language|speaks\\s[^)]{0,40}|foreign\\s+language[^)]{0,40})\\s*\\)"_s),
    };
    static const QRegularExpression spaces = pattern(u"\\s{2,}"_s, false);
    QString cleaned = text;
    for (const QRegularExpression &marker : markers)
        cleaned.remove(marker);
    cleaned.replace(spaces, u" "_s);
    return text::trimmed(cleaned);
}

bool TranscriptArtifacts::matchesStandaloneHallucination(const QString &line)
{
    static const QList<QRegularExpression> patterns = {
        pattern(u"^\\s*[\\[(]\\s*[A-Za-zА-Яа-яЁё][A-Za-zА-Яа-яЁё' -]{1,30}\\s*[\\])]\\s*[.!…]*\\s*$"_s),
        pattern(u"^\\s*(?:thanks?|thank\\s+you)(?:\\s+so\\s+much)?\\s+for\\s+(?:watching|listening)[.!]?\\s*$"_s),
        pattern(u"^\\s*takk\\s+for\\s+at\\s+du\\s+så\\s+med[.!]?\\s*$"_s),
        pattern(u"^\\s*(?:undertekster|undertexter|subtitles?|captions?)\\s+(?:av|af|by|:).{0,100}$"_s),
        pattern(u"^\\s*(?:sous-titres\\s+(?:réalisés\\s+)?par|subtítulos\\s+(?:realizados\\s+)?por).{0,100}$"_s),
        pattern(u"^\\s*(?:[a-z]{3}\\.)?"_s + subtitlingCommunityAddress + u".{0,100}$"_s),
        pattern(u"^\\s*(?:to\\s+be\\s+continued|продолжение(?:\\s+следует)?)\\s*[.!…]*\\s*$"_s),
        pattern(u"^\\s*sighs?\\s*[.!…]*\\s*$"_s),
        pattern(u"^\\s*спасибо\\s+за\\s+(?:просмотр|внимание|то,?\\s+что\\s+смотрели)\\s*[.!…]*\\s*$"_s),
        pattern(u"^\\s*субтитры\\s+(?:выполнил[аи]?|подготовил[аи]?|:).{0,100}$"_s),
        pattern(u"^\\s*спокойная\\s+музыка\\s*[.!…]*\\s*$"_s),
        pattern(u"^\\s*(?:редактор|корректор)\\s+субтитров\\s*[:—-]?.{0,100}$"_s),
        pattern(u"^\\s*субтитры\\s*[:—-]?\\s*(?:редактор|корректор).{0,100}$"_s),
    };
    for (const QRegularExpression &p : patterns)
        if (p.match(line).hasMatch())
            return true;
    return false;
}

bool TranscriptArtifacts::isStockEnglishSegment(const QString &text)
{
    static const QRegularExpression separators(u"[.!?…]"_s);
    static const QRegularExpression stock = pattern(
        u"^(?:thanks?(?:\\s+(?:you|a\\s+lot|so\\s+much|very\\s+much))?(?:\\s+for\\s+(?:watching|listening|joining|"
        u"everything))?|thank\\s+you(?:\\s+(?:very|so)\\s+much)?|have\\s+a\\s+(?:nice|good|great|lovely)\\s+"
        u"(?:year|day|evening|night|weekend|one)|(?:good)?bye(?:\\s*bye)?|see\\s+you(?:\\s+(?:soon|later|again|"
        u"next\\s+time))?|you['’]?re\\s+welcome|damn)$"_s);
    QStringList pieces;
    for (const QString &piece : text.split(separators, Qt::SkipEmptyParts)) {
        const QString trimmed = text::trimmed(piece);
        if (!trimmed.isEmpty())
            pieces.append(trimmed);
    }
    if (pieces.isEmpty())
        return false;
    return std::all_of(pieces.begin(), pieces.end(), [](const QString &p) { return stock.match(p).hasMatch(); });
}

std::optional<bool> TranscriptArtifacts::callIsEnglish(const QString &pinnedLanguage, const QStringList &recentLines)
{
    QString code = text::lowercased(text::trimmedSpacesAndTabs(pinnedLanguage));
    if (const qsizetype dash = code.indexOf(u'-'); dash >= 0)
        code.truncate(dash);
    static const QStringList unpinned = {u""_s, u"auto"_s, u"multi"_s, u"automatic"_s};
    if (!unpinned.contains(code))
        return code == u"en"_s;
    qsizetype latin = 0, other = 0;
    for (const QString &line : recentLines) {
        for (uint s : line.toUcs4()) {
            if ((s >= u'A' && s <= u'Z') || (s >= u'a' && s <= u'z') || (s >= 0xC0 && s <= 0x24F))
                ++latin;
            else if ((s >= 0x400 && s <= 0x52F) || (s >= 0x900 && s <= 0x97F) || (s >= 0x3040 && s <= 0x30FF)
                     || (s >= 0x4E00 && s <= 0x9FFF))
                ++other;
        }
    }
    const qsizetype counted = latin + other;
    if (counted >= 12 && double(other) / double(counted) >= 0.5)
        return false;
    return std::nullopt;
}

} // namespace velmora
