#include "Diagnostics/SupportBundleExporter.h"

#include <QChar>

#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

// Each shape is found by one left-to-right scan that looks at every unit a bounded number of
// times: the regular expressions these scans replace backtracked over long runs of token
// characters, and an error message of 40,000 characters took seconds. The matches are the ones
// those expressions gave (leftmost, greedy, not overlapping), one shape after the other.
namespace velmora::redaction {

namespace {

struct Span
{
    qsizetype begin = 0;
    qsizetype end = 0;
};

bool isAsciiLetter(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool isAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool isAsciiAlnum(char16_t c)
{
    return isAsciiLetter(c) || isAsciiDigit(c);
}

// Letters, digits, the underscore and the hyphen: what keys and signed tokens are made of.
bool isTokenUnit(char16_t c)
{
    return isAsciiAlnum(c) || c == u'_' || c == u'-';
}

bool isHexDigit(char16_t c)
{
    return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A word character as the system's regular expressions read one with Unicode properties:
// a letter, a number or the underscore.
bool isWordPoint(char32_t point)
{
    return point == U'_' || QChar::isLetterOrNumber(point);
}

char32_t pointAt(QStringView text, qsizetype i)
{
    const QChar unit = text[i];
    if (unit.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(unit, text[i + 1]);
    return unit.unicode();
}

char32_t pointBefore(QStringView text, qsizetype i)
{
    const QChar unit = text[i - 1];
    if (unit.isLowSurrogate() && i >= 2 && text[i - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[i - 2], unit);
    return unit.unicode();
}

bool wordBefore(QStringView text, qsizetype i)
{
    return i > 0 && isWordPoint(pointBefore(text, i));
}

bool wordAt(QStringView text, qsizetype i)
{
    return i < text.size() && isWordPoint(pointAt(text, i));
}

bool boundaryAt(QStringView text, qsizetype i)
{
    return wordBefore(text, i) != wordAt(text, i);
}

// White space as the expressions' \s reads it: the separators, the C0 spacing controls and NEL.
bool isSpaceUnit(char16_t c)
{
    return c == 0x180e || QChar::isSpace(char32_t(c));
}

template<typename Accept> qsizetype runEnd(QStringView text, qsizetype from, Accept accept)
{
    while (from < text.size() && accept(text[from].unicode()))
        ++from;
    return from;
}

bool startsWithAsciiCaseless(QStringView text, qsizetype at, QStringView word)
{
    if (at + word.size() > text.size())
        return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        char16_t c = text[at + i].unicode();
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != word[i].unicode())
            return false;
    }
    return true;
}

QString replaced(QStringView text, const std::vector<Span> &spans)
{
    if (spans.empty())
        return text.toString();
    QString result;
    result.reserve(text.size());
    qsizetype kept = 0;
    for (const Span &span : spans) {
        result.append(text.sliced(kept, span.begin - kept));
        result.append(u"[redacted]"_s);
        kept = span.end;
    }
    result.append(text.sliced(kept));
    return result;
}

// Provider keys and tokens that announce themselves by a prefix: Google access and refresh
// tokens and API keys, GitHub and Slack tokens. Each takes the whole run of its characters.
std::vector<Span> prefixedTokens(QStringView text)
{
    struct Shape
    {
        QStringView prefix;
        bool (*body)(char16_t);
        qsizetype minimumBody;
    };
    static constexpr auto tokenOrDot = [](char16_t c) { return isTokenUnit(c) || c == u'.'; };
    static constexpr auto alnum = [](char16_t c) { return isAsciiAlnum(c); };
    static constexpr auto alnumOrUnderscore = [](char16_t c) { return isAsciiAlnum(c) || c == u'_'; };
    static constexpr auto alnumOrHyphen = [](char16_t c) { return isAsciiAlnum(c) || c == u'-'; };
    static constexpr auto token = [](char16_t c) { return isTokenUnit(c); };
    static const Shape shapes[] = {
        { u"ya29.", tokenOrDot, 10 },
        { u"1//", token, 10 },
        { u"AIza", token, 30 },
        { u"ghp_", alnum, 20 },
        { u"gho_", alnum, 20 },
        { u"ghu_", alnum, 20 },
        { u"ghs_", alnum, 20 },
        { u"ghr_", alnum, 20 },
        { u"github_pat_", alnumOrUnderscore, 20 },
        { u"xoxa-", alnumOrHyphen, 10 },
        { u"xoxb-", alnumOrHyphen, 10 },
        { u"xoxe-", alnumOrHyphen, 10 },
        { u"xoxp-", alnumOrHyphen, 10 },
        { u"xoxr-", alnumOrHyphen, 10 },
        { u"xoxs-", alnumOrHyphen, 10 },
    };
    std::vector<Span> spans;
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t first = text[i].unicode();
        if ((first != u'y' && first != u'1' && first != u'A' && first != u'g' && first != u'x')
            || wordBefore(text, i)) {
            ++i;
            continue;
        }
        std::optional<Span> found;
        for (const Shape &shape : shapes) {
            if (!text.sliced(i).startsWith(shape.prefix))
                continue;
            const qsizetype body = i + shape.prefix.size();
            const qsizetype end = runEnd(text, body, shape.body);
            if (end - body >= shape.minimumBody)
                found = Span { i, end };
            break;
        }
        if (found) {
            spans.push_back(*found);
            i = found->end;
        } else {
            ++i;
        }
    }
    return spans;
}

// A key written as 32 or 40 hex digits standing alone.
std::vector<Span> hexKeys(QStringView text)
{
    std::vector<Span> spans;
    qsizetype i = 0;
    while (i < text.size()) {
        if (!isHexDigit(text[i].unicode())) {
            ++i;
            continue;
        }
        const qsizetype end = runEnd(text, i, isHexDigit);
        const qsizetype length = end - i;
        if ((length == 32 || length == 40) && !wordBefore(text, i) && !wordAt(text, end))
            spans.push_back({ i, end });
        i = end;
    }
    return spans;
}

qsizetype spacesEnd(QStringView text, qsizetype from)
{
    return runEnd(text, from, isSpaceUnit);
}

// After a scheme's word ending at `from`: white space and then the credential, up to the next
// white space; where the credential ends, none without both.
std::optional<qsizetype> credentialAfter(QStringView text, qsizetype from)
{
    const qsizetype value = spacesEnd(text, from);
    const qsizetype end = runEnd(text, value, [](char16_t c) { return !isSpaceUnit(c); });
    if (value == from || end == value)
        return std::nullopt;
    return end;
}

// The credential of an "Authorization: Basic …" header; the header's name stays.
std::vector<Span> basicCredentials(QStringView text)
{
    std::vector<Span> spans;
    constexpr QStringView header = u"authorization";
    qsizetype i = 0;
    while (i < text.size()) {
        if (!startsWithAsciiCaseless(text, i, header)) {
            ++i;
            continue;
        }
        qsizetype at = spacesEnd(text, i + header.size());
        if (at < text.size() && text[at] == u':') {
            at = spacesEnd(text, at + 1);
            if (startsWithAsciiCaseless(text, at, u"basic")) {
                if (const std::optional<qsizetype> end = credentialAfter(text, at + 5)) {
                    spans.push_back({ at, *end });
                    i = *end;
                    continue;
                }
            }
        }
        ++i;
    }
    return spans;
}

// Three dotted runs of token characters (8, 4 and 4 or more), the shape of a signed web token.
// A run between two dots is taken whole, so only runs need looking at, each at most three times.
std::vector<Span> dottedTokens(QStringView text)
{
    std::vector<Span> spans;
    qsizetype i = 0;
    while (i < text.size()) {
        if (!isTokenUnit(text[i].unicode())) {
            ++i;
            continue;
        }
        const qsizetype first = runEnd(text, i, isTokenUnit);
        if (first - i >= 8 && first < text.size() && text[first] == u'.') {
            const qsizetype second = runEnd(text, first + 1, isTokenUnit);
            if (second - first - 1 >= 4 && second < text.size() && text[second] == u'.') {
                const qsizetype third = runEnd(text, second + 1, isTokenUnit);
                if (third - second - 1 >= 4) {
                    spans.push_back({ i, third });
                    i = third;
                    continue;
                }
            }
        }
        i = first;
    }
    return spans;
}

// "sk-", "key-", "tok-" or "pat-" and 12 or more token characters, between word boundaries. The
// run may end before its last character where only there a word ends: the last boundary of
// each run is looked for once, however many keys begin in it.
std::vector<Span> keyTokens(QStringView text)
{
    std::vector<Span> spans;
    qsizetype cachedRunEnd = -1;
    qsizetype cachedBoundary = -1; // the last boundary at or before cachedRunEnd; -1 for none looked at
    qsizetype cachedLowest = -1; // how far back the look went
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t first = text[i].unicode();
        if ((first != u's' && first != u'k' && first != u't' && first != u'p') || !boundaryAt(text, i)) {
            ++i;
            continue;
        }
        qsizetype prefix = 0;
        for (QStringView candidate : { u"sk-", u"key-", u"tok-", u"pat-" }) {
            if (text.sliced(i).startsWith(candidate)) {
                prefix = candidate.size();
                break;
            }
        }
        if (prefix == 0) {
            ++i;
            continue;
        }
        const qsizetype body = i + prefix;
        const qsizetype lowest = body + 12;
        const qsizetype end = body < cachedRunEnd ? cachedRunEnd : runEnd(text, body, isTokenUnit);
        if (end < lowest) {
            ++i;
            continue;
        }
        if (end != cachedRunEnd) {
            cachedRunEnd = end;
            cachedBoundary = -1;
            cachedLowest = end + 1;
        }
        // Look back from the run's end only as far as no earlier look went.
        while (cachedBoundary < 0 && cachedLowest > lowest) {
            --cachedLowest;
            if (boundaryAt(text, cachedLowest))
                cachedBoundary = cachedLowest;
        }
        if (cachedBoundary >= lowest) {
            spans.push_back({ i, cachedBoundary });
            i = cachedBoundary;
            cachedRunEnd = -1;
        } else {
            ++i;
        }
    }
    return spans;
}

// "Bearer" in any case at a word's start, white space and the credential after it.
std::vector<Span> bearerCredentials(QStringView text)
{
    std::vector<Span> spans;
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t first = text[i].unicode();
        if ((first != u'b' && first != u'B') || !startsWithAsciiCaseless(text, i, u"bearer") || !boundaryAt(text, i)) {
            ++i;
            continue;
        }
        if (const std::optional<qsizetype> end = credentialAfter(text, i + 6)) {
            spans.push_back({ i, *end });
            i = *end;
        } else {
            ++i;
        }
    }
    return spans;
}

// An address: a local part, "@", a domain whose last dot is followed by two or more letters.
// Local parts and domains of different "@" never share a character, so each is read once.
std::vector<Span> addresses(QStringView text)
{
    const auto local
        = [](char16_t c) { return isAsciiAlnum(c) || c == u'.' || c == u'_' || c == u'%' || c == u'+' || c == u'-'; };
    const auto domain = [](char16_t c) { return isAsciiAlnum(c) || c == u'.' || c == u'-'; };
    std::vector<Span> spans;
    qsizetype floor = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (text[at] != u'@')
            continue;
        qsizetype begin = at;
        while (begin > floor && local(text[begin - 1].unicode()))
            --begin;
        if (begin == at)
            continue;
        const qsizetype domainEnd = runEnd(text, at + 1, domain);
        // The last dot with a character before it and two letters after it.
        qsizetype dot = -1;
        for (qsizetype d = domainEnd - 3; d >= at + 2; --d) {
            if (text[d] == u'.' && isAsciiLetter(text[d + 1].unicode()) && isAsciiLetter(text[d + 2].unicode())) {
                dot = d;
                break;
            }
        }
        if (dot < 0) {
            at = domainEnd - 1;
            continue;
        }
        const qsizetype end = runEnd(text, dot + 1, isAsciiLetter);
        spans.push_back({ begin, end });
        floor = end;
        at = end - 1;
    }
    return spans;
}

} // namespace

} // namespace velmora::redaction

namespace velmora {

QString SupportBundle::redact(const QString &text)
{
    using namespace redaction;
    QString redacted = text;
    for (auto find :
        { prefixedTokens, hexKeys, basicCredentials, dottedTokens, keyTokens, bearerCredentials, addresses })
        redacted = replaced(redacted, find(redacted));
    return redacted;
}

} // namespace velmora
