/*
 * Recognises, with fixed regular expressions, the text that speech recognisers write when nobody
 * speaks, and judges whether a call is held in English. Inline cleaning cuts markers out of a line
 * and keeps the speech around them, while the standalone and stock tests only answer yes or no
 * about a text as a whole. The language test uses no expressions: it reads a pinned code first and
 * counts letters by script only when nothing is pinned. The expression tables are function-local
 * statics, compiled on first use and kept from then on.
 */
#include "Transcription/TranscriptArtifacts.h"

#include "Platform/Text/IcuRegex.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The expressions are fixed: one that failed to compile would be a programming error, and it
// then matches nothing rather than everything.
text::IcuRegex pattern(const QString &source, bool caseInsensitive = true)
{
    std::optional<text::IcuRegex> compiled = text::IcuRegex::compile(source, caseInsensitive);
    Q_ASSERT(compiled);
    // Q_ASSERT vanishes from release builds, so this fallback is what they rely on. An empty
    // negative lookahead fails at every position.
    return compiled ? *compiled : *text::IcuRegex::compile(u"(?!)"_s);
}

// Recognisers hallucinate caption credits naming this volunteer subtitling community.
const QString subtitlingCommunityAddress = u"amara\\.org"_s;

} // namespace

QString TranscriptArtifacts::cleanInline(const QString &text)
{
    // Each expression works on what the previous one left. The one for names takes square brackets
    // only, and only letters, spaces, hyphens and apostrophes: "[John Smith]" goes, while
    // "[Speaker 1]" and "(my brother)" stay.
    static const QList<text::IcuRegex> markers = {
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
    static const text::IcuRegex spaces = pattern(u"\\s{2,}"_s, false);
    QString cleaned = text;
    for (const text::IcuRegex &marker : markers)
        cleaned = marker.replacingLiterally(cleaned, QString());
    // Must follow the marker loop: "Hello [MUSIC] there" has by now become "Hello", two spaces,
    // "there", and the gap closes here. A line made of markers alone comes back empty.
    return text::trimmed(spaces.replacingLiterally(cleaned, u" "_s));
}

// Both ends of each expression are anchored, so "Thanks for watching" matches but "Thanks for
// watching the kids" does not. The credit patterns let at most 100 characters follow their opening
// words; a longer line is kept as speech.
const QList<text::IcuRegex> &TranscriptArtifacts::standaloneHallucinationPatterns()
{
    static const QList<text::IcuRegex> patterns = {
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
    return patterns;
}

bool TranscriptArtifacts::isStandaloneHallucination(const QString &line)
{
    for (const text::IcuRegex &p : standaloneHallucinationPatterns())
        if (!p.matches(line).isEmpty())
            return true;
    return false;
}

// Splits the text at sentence marks and requires each piece to be a stock phrase in full: "Thank
// you. Call me." fails on its second piece. A comma does not split, so "Thank you, bye" fails too.
bool TranscriptArtifacts::isStockEnglishSegment(const QString &text)
{
    static const text::IcuRegex stock = pattern(
        u"^(?:thanks?(?:\\s+(?:you|a\\s+lot|so\\s+much|very\\s+much))?(?:\\s+for\\s+(?:watching|listening|joining|"
        u"everything))?|thank\\s+you(?:\\s+(?:very|so)\\s+much)?|have\\s+a\\s+(?:nice|good|great|lovely)\\s+"
        u"(?:year|day|evening|night|weekend|one)|(?:good)?bye(?:\\s*bye)?|see\\s+you(?:\\s+(?:soon|later|again|"
        u"next\\s+time))?|you['’]?re\\s+welcome|damn)$"_s);
    QStringList pieces;
    QString piece;
    const auto close = [&] {
        if (const QString trimmed = text::trimmed(piece); !trimmed.isEmpty())
            pieces.append(trimmed);
        piece.clear();
    };
    for (const QChar c : text) {
        if (c == u'.' || c == u'!' || c == u'?' || c == u'\u2026')
            close();
        else
            piece += c;
    }
    // The last piece may have no closing mark; without this call "Thank you. Call me" would be
    // judged on "Thank you" alone.
    close();
    // std::all_of is true for an empty list, so a text of nothing but marks ("...") would
    // otherwise count as a closing.
    if (pieces.isEmpty())
        return false;
    return std::all_of(pieces.begin(), pieces.end(), [](const QString &p) { return !stock.matches(p).isEmpty(); });
}

// True comes only from a pinned "en". Latin letters never prove English, since many languages
// share them.
std::optional<bool> TranscriptArtifacts::callIsEnglish(const QString &pinnedLanguage, const QStringList &recentLines)
{
    QString code = text::lowercased(text::trimmedSpacesAndTabs(pinnedLanguage));
    // Drops the region, so "en-US" is compared as "en".
    if (const qsizetype dash = code.indexOf(u'-'); dash >= 0)
        code.truncate(dash);
    static const QStringList unpinned = { u""_s, u"auto"_s, u"multi"_s, u"automatic"_s };
    if (!unpinned.contains(code))
        return code == u"en"_s;
    qsizetype latin = 0, other = 0;
    for (const QString &line : recentLines) {
        for (uint s : line.toUcs4()) {
            // Letters of scripts outside these ranges, such as Greek or Arabic, count for neither
            // side, so lines written in them leave the question open.
            if ((s >= u'A' && s <= u'Z') || (s >= u'a' && s <= u'z') || (s >= 0xC0 && s <= 0x24F))
                ++latin;
            else if ((s >= 0x400 && s <= 0x52F) || (s >= 0x900 && s <= 0x97F) || (s >= 0x3040 && s <= 0x30FF)
                || (s >= 0x4E00 && s <= 0x9FFF))
                ++other;
        }
    }
    const qsizetype counted = latin + other;
    // Too few letters decide nothing, and testing the count first also avoids dividing by zero.
    // With 7 Cyrillic and 5 Latin letters the share is 7/12, about 0.58, and the answer is false;
    // 11 Cyrillic letters alone still give none.
    if (counted >= 12 && double(other) / double(counted) >= 0.5)
        return false;
    return std::nullopt;
}

} // namespace velmora
