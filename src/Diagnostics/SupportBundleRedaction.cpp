#include "Diagnostics/SupportBundleExporter.h"

#include <QChar>

#include <array>
#include <optional>
#include <string_view>
#include <vector>

using namespace Qt::StringLiterals;

// Each pass finds its shapes in one left-to-right scan that looks at every unit a bounded number
// of times: regular expressions of these shapes backtracked over long runs of token characters,
// and an error message of 40,000 characters took seconds. A pass's matches are the ones an
// expression of its shapes as alternatives gives (leftmost, the first shape that fits at a start,
// not overlapping); the passes run one after the other, each over the text the last one left.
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

char16_t asciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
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

// White space as the expressions' \s reads it: the separators, the C0 spacing controls and NEL.
bool isSpaceUnit(char16_t c)
{
    return c == 0x180e || QChar::isSpace(char32_t(c));
}

bool isLineBreak(char16_t c)
{
    return (c >= 0x0a && c <= 0x0d) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isQuote(char16_t c)
{
    return c == u'"' || c == u'\'';
}

// The text one pass reads, the spans it found, and every unit looked at: a redaction's work is
// the sum over its passes, a bounded number of looks per unit.
class Scan
{
public:
    Scan(QStringView text, qsizetype &looks)
        : m_text(text)
        , m_units(text.utf16())
        , m_looks(looks)
    { }

    qsizetype size() const { return m_text.size(); }
    char16_t at(qsizetype i) const { return m_units[i]; }
    void look(qsizetype count = 1) { m_looks += count; }

    // The end of the run of units that `accept` takes, from `from`.
    template<typename Accept> qsizetype runEnd(qsizetype from, Accept accept)
    {
        qsizetype i = from;
        while (i < size() && accept(at(i)))
            ++i;
        look(i - from + 1);
        return i;
    }

    bool startsWith(qsizetype at, QStringView word, bool caseless = false)
    {
        if (at + word.size() > size())
            return false;
        for (qsizetype i = 0; i < word.size(); ++i) {
            look();
            const char16_t c = caseless ? asciiLower(this->at(at + i)) : this->at(at + i);
            if (c != word[i].unicode())
                return false;
        }
        return true;
    }

    char32_t pointAt(qsizetype i) const
    {
        const QChar unit = m_text[i];
        if (unit.isHighSurrogate() && i + 1 < size() && m_text[i + 1].isLowSurrogate())
            return QChar::surrogateToUcs4(unit, m_text[i + 1]);
        return unit.unicode();
    }

    char32_t pointBefore(qsizetype i) const
    {
        const QChar unit = m_text[i - 1];
        if (unit.isLowSurrogate() && i >= 2 && m_text[i - 2].isHighSurrogate())
            return QChar::surrogateToUcs4(m_text[i - 2], unit);
        return unit.unicode();
    }

    bool wordBefore(qsizetype i) const { return i > 0 && isWordPoint(pointBefore(i)); }
    bool wordAt(qsizetype i) const { return i < size() && isWordPoint(pointAt(i)); }
    bool boundaryAt(qsizetype i) const { return wordBefore(i) != wordAt(i); }

    void found(qsizetype begin, qsizetype end) { m_spans.push_back({ begin, end }); }
    const std::vector<Span> &spans() const { return m_spans; }

private:
    QStringView m_text;
    const char16_t *m_units;
    qsizetype &m_looks;
    std::vector<Span> m_spans;
};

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

// Letters, digits, "_", "." and "-": what the name of a query parameter, a form field, a header
// or a setting is written with.
bool isNameUnit(char16_t c)
{
    return isAsciiAlnum(c) || c == u'_' || c == u'.' || c == u'-';
}

enum class SecretName { none, plain, authorization, cookie };

// A name denotes a secret when its letters and digits, lower-cased, end with one of these words
// ("aws_secret_access_key", "X-Amz-Security-Token", "clientSecret"), or are one of the short ones.
SecretName secretName(Scan &scan, qsizetype begin, qsizetype end)
{
    static constexpr std::string_view endings[]
        = { "password", "passwd", "passphrase", "pass", "pwd", "secret", "secretkey", "token", "apikey", "accesskey",
              "privatekey", "session", "sessionid", "sessid", "credential", "credentials", "signature" };
    // "sig" is a shared-access address's signature.
    static constexpr std::string_view whole[] = { "auth", "sig" };
    constexpr qsizetype kept = 16; // longer than every word above
    char tail[kept];
    qsizetype length = 0;
    bool longer = false;
    for (qsizetype i = end; i > begin; --i) {
        scan.look();
        const char16_t c = scan.at(i - 1);
        if (!isAsciiAlnum(c))
            continue;
        if (length == kept) {
            longer = true;
            break;
        }
        tail[kept - ++length] = char(asciiLower(c));
    }
    const std::string_view folded(tail + kept - length, std::size_t(length));
    if (folded.ends_with("cookie"))
        return SecretName::cookie;
    if (folded.ends_with("authorization"))
        return SecretName::authorization;
    for (const std::string_view ending : endings)
        if (folded.ends_with(ending))
            return SecretName::plain;
    if (!longer)
        for (const std::string_view word : whole)
            if (folded == word)
                return SecretName::plain;
    return SecretName::none;
}

// An authentication scheme's word ("Basic", "token", "AWS4-HMAC-SHA256").
bool isSchemeWord(Scan &scan, qsizetype begin, qsizetype end)
{
    if (!isAsciiLetter(scan.at(begin)))
        return false;
    for (qsizetype i = begin + 1; i < end; ++i) {
        scan.look();
        if (!isAsciiAlnum(scan.at(i)) && scan.at(i) != u'-')
            return false;
    }
    return true;
}

// A percent-encoded unit ("%3D" for "=") at `at`, either case.
bool encodedAt(Scan &scan, qsizetype at, char16_t first, char16_t second)
{
    if (at + 2 >= scan.size() || scan.at(at) != u'%')
        return false;
    scan.look(2);
    return scan.at(at + 1) == first && asciiLower(scan.at(at + 2)) == asciiLower(second);
}

// A quote as a value can open or close with it: plain, escaped by backslashes (JSON written into
// a string, once or more), or percent-encoded. Its length, or 0.
struct Quote
{
    qsizetype length = 0;
    char16_t unit = 0; // the quote character
    bool escaped = false;
    bool encoded = false;
};

Quote quoteAt(Scan &scan, qsizetype at)
{
    const qsizetype quote = scan.runEnd(at, [](char16_t c) { return c == u'\\'; });
    if (quote < scan.size() && isQuote(scan.at(quote)))
        return { quote + 1 - at, scan.at(quote), quote > at, false };
    if (encodedAt(scan, at, u'2', u'2'))
        return { 3, u'"', false, true };
    if (encodedAt(scan, at, u'2', u'7'))
        return { 3, u'\'', false, true };
    return {};
}

// Whether a plain value may end at `at`: white space, "&", ";", ",", a quote, and, for a value of
// a percent-encoded pair, the encoded "&", quotes and space.
bool endsPlainValue(Scan &scan, qsizetype at, bool encoded)
{
    const char16_t c = scan.at(at);
    if (isSpaceUnit(c) || c == u'&' || c == u';' || c == u',' || isQuote(c))
        return true;
    return encoded
        && (encodedAt(scan, at, u'2', u'6') || encodedAt(scan, at, u'2', u'2') || encodedAt(scan, at, u'2', u'7')
            || encodedAt(scan, at, u'2', u'0'));
}

// A value of at least this many characters that a line break ends was wrapped there: its second half
// opens the next line, after the line's indentation.
constexpr qsizetype wrappedValueLength = 8;

// Where a value that ended at `end`, a line break, goes on past it, by the run `accept` takes.
template<typename Accept> qsizetype wrappedEnd(Scan &scan, qsizetype begin, qsizetype end, Accept accept)
{
    if (end >= scan.size())
        return end;
    // Counted in characters, a surrogate pair as one.
    qsizetype characters = 0;
    for (qsizetype at = begin; at < end && characters < wrappedValueLength; ++at) {
        scan.look();
        if (!(QChar::isLowSurrogate(scan.at(at)) && at > begin && QChar::isHighSurrogate(scan.at(at - 1))))
            ++characters;
    }
    if (characters < wrappedValueLength)
        return end;
    qsizetype next = end;
    if (scan.at(next) == u'\r')
        ++next;
    if (next < scan.size() && scan.at(next) == u'\n' && (next == end || scan.at(end) == u'\r'))
        ++next;
    if (next == end)
        return end;
    next = scan.runEnd(next, [](char16_t c) { return c == u' ' || c == u'\t'; });
    const qsizetype continued = scan.runEnd(next, accept);
    return continued > next ? continued : end;
}

// The value after a secret's name that ends at `from`: an optional closing quote of the name,
// "=" or ":" (or either percent-encoded) between optional white space, then the value. A quoted
// value is what stands between its quotes on the line, and on the next where it was wrapped; a
// header's (":") cookies are the rest of the line and its authorization a scheme's word with its
// credential; any other value runs up to white space, "&", ";", ",", or a quote, and on past a
// line break where it was wrapped.
std::optional<Span> valueOfName(Scan &scan, qsizetype from, SecretName name)
{
    qsizetype at = from;
    at += quoteAt(scan, at).length;
    at = scan.runEnd(at, isSpaceUnit);
    if (at >= scan.size())
        return std::nullopt;
    bool encoded = false;
    bool header = false;
    if (scan.at(at) == u':' || scan.at(at) == u'=') {
        header = scan.at(at) == u':';
        ++at;
    } else if (encodedAt(scan, at, u'3', u'A') || encodedAt(scan, at, u'3', u'D')) {
        encoded = true;
        at += 3;
    } else {
        return std::nullopt;
    }
    at = scan.runEnd(at, isSpaceUnit);
    if (at >= scan.size())
        return std::nullopt;
    if (const Quote quote = quoteAt(scan, at); quote.length > 0) {
        const qsizetype begin = at + quote.length;
        if (quote.encoded) {
            const char16_t code = quote.unit == u'"' ? u'2' : u'7';
            qsizetype end = begin;
            while (end < scan.size() && !isSpaceUnit(scan.at(end)) && !encodedAt(scan, end, u'2', code)) {
                scan.look();
                ++end;
            }
            if (end > begin)
                return Span { begin, end };
        } else {
            const char16_t unit = quote.unit;
            const auto inside = [unit](char16_t c) { return c != unit && !isLineBreak(c); };
            qsizetype end = scan.runEnd(begin, inside);
            if (quote.escaped) {
                // The backslashes before the closing quote escape it.
                while (end > begin && scan.at(end - 1) == u'\\')
                    --end;
            } else {
                end = wrappedEnd(scan, begin, end, inside);
            }
            if (end > begin)
                return Span { begin, end };
        }
    }
    if (header && name == SecretName::cookie) {
        const qsizetype end = scan.runEnd(at, [](char16_t c) { return !isLineBreak(c); });
        return end > at ? std::optional<Span>(Span { at, end }) : std::nullopt;
    }
    const auto notSpace = [](char16_t c) { return !isSpaceUnit(c); };
    if (header && name == SecretName::authorization) {
        const qsizetype first = scan.runEnd(at, notSpace);
        if (first == at)
            return std::nullopt;
        if (isSchemeWord(scan, at, first)) {
            const qsizetype credential = scan.runEnd(first, isSpaceUnit);
            const qsizetype end = credential > first ? scan.runEnd(credential, notSpace) : credential;
            if (end > credential)
                return Span { at, end };
        }
        return Span { at, first };
    }
    qsizetype end = at;
    while (end < scan.size() && !endsPlainValue(scan, end, encoded)) {
        scan.look();
        ++end;
    }
    if (!encoded && end > at)
        end = wrappedEnd(scan, at, end,
            [](char16_t c) { return !isSpaceUnit(c) && c != u'&' && c != u';' && c != u',' && !isQuote(c); });
    return end > at ? std::optional<Span>(Span { at, end }) : std::nullopt;
}

// The password of a user option ("curl -u user:pw", "--user=user:pw"), after the option's name
// that ends at `from`: white space or "=", an optional quote, the user up to its ":", and the
// password up to white space or a quote.
std::optional<Span> userOptionPassword(Scan &scan, qsizetype from)
{
    qsizetype at = from;
    if (at < scan.size() && scan.at(at) == u'=')
        ++at;
    else
        at = scan.runEnd(at, isSpaceUnit);
    if (at == from || at >= scan.size())
        return std::nullopt;
    if (isQuote(scan.at(at)))
        ++at;
    const qsizetype colon = scan.runEnd(at, [](char16_t c) { return !isSpaceUnit(c) && c != u':' && !isQuote(c); });
    if (colon >= scan.size() || scan.at(colon) != u':')
        return std::nullopt;
    const qsizetype end = scan.runEnd(colon + 1, [](char16_t c) { return !isSpaceUnit(c) && !isQuote(c); });
    return end > colon + 1 ? std::optional<Span>(Span { colon + 1, end }) : std::nullopt;
}

// The password of an address's user part ("postgres://user:pw@host/…"): from the user's first
// ":" to the last "@" before the host, inside the part that ends at white space, "/", "?" or "#".
std::optional<Span> addressPassword(Scan &scan, qsizetype colonSlashSlash)
{
    const qsizetype begin = colonSlashSlash + 3;
    const qsizetype end
        = scan.runEnd(begin, [](char16_t c) { return !isSpaceUnit(c) && c != u'/' && c != u'?' && c != u'#'; });
    qsizetype colon = begin;
    while (colon < end && scan.at(colon) != u':' && scan.at(colon) != u'@') {
        scan.look();
        ++colon;
    }
    if (colon >= end || scan.at(colon) != u':')
        return std::nullopt;
    for (qsizetype at = end - 1; at > colon + 1; --at) {
        scan.look();
        if (scan.at(at) == u'@')
            return Span { colon + 1, at };
    }
    return std::nullopt;
}

// The values of secrets by name: "password=…", "?access_token=…", "client_secret: …",
// "Authorization: token …", "Cookie: …", and the passwords inside addresses. Each name is read
// once from its first unit; its value, when it has one, is taken whole.
void namedSecrets(Scan &scan)
{
    qsizetype i = 0;
    while (i < scan.size()) {
        scan.look();
        const char16_t c = scan.at(i);
        if (c == u':' && scan.startsWith(i, u"://")) {
            if (const std::optional<Span> password = addressPassword(scan, i)) {
                scan.found(password->begin, password->end);
                i = password->end;
                continue;
            }
        } else if (isNameUnit(c) && (i == 0 || !isNameUnit(scan.at(i - 1)))) {
            const qsizetype end = scan.runEnd(i, isNameUnit);
            if ((i == 0 || isSpaceUnit(scan.at(i - 1))) && (scan.startsWith(i, u"-u") || scan.startsWith(i, u"--user"))
                && (end - i == 2 || (end - i == 6 && scan.at(i + 1) == u'-'))) {
                if (const std::optional<Span> password = userOptionPassword(scan, end)) {
                    scan.found(password->begin, password->end);
                    i = password->end;
                    continue;
                }
            } else if (const SecretName name = secretName(scan, i, end); name != SecretName::none) {
                if (const std::optional<Span> value = valueOfName(scan, end, name)) {
                    scan.found(value->begin, value->end);
                    i = value->end;
                    continue;
                }
            }
            i = end;
            continue;
        }
        ++i;
    }
}

// Where a key-shaped run ends at a word boundary. The run may end before its last character where
// only there a word ends: the last boundary of each run is looked for once, however many keys
// begin in it.
class RunBoundary
{
public:
    // The largest boundary in [lowest, end of the token run from `body`], if any.
    std::optional<qsizetype> at(Scan &scan, qsizetype body, qsizetype lowest)
    {
        const qsizetype end = body < m_runEnd ? m_runEnd : scan.runEnd(body, isTokenUnit);
        if (end < lowest)
            return std::nullopt;
        if (end != m_runEnd) {
            m_runEnd = end;
            m_boundary = -1;
            m_lowest = end + 1;
        }
        // Look back from the run's end only as far as no earlier look went.
        while (m_boundary < 0 && m_lowest > lowest) {
            --m_lowest;
            scan.look();
            if (scan.boundaryAt(m_lowest))
                m_boundary = m_lowest;
        }
        if (m_boundary < lowest)
            return std::nullopt;
        return m_boundary;
    }

    // A key was taken: the next run is another.
    void reset() { m_runEnd = -1; }

private:
    qsizetype m_runEnd = -1;
    qsizetype m_boundary = -1; // the last boundary at or before m_runEnd; -1 for none found
    qsizetype m_lowest = -1; // how far back the look went
};

// Keys and tokens that announce themselves by a prefix at a word's start. Most take the whole run
// of their characters; "sk-", "key-", "tok-" and "pat-" keys end at a word boundary; "Bearer", in
// any case, takes the white space and the credential after it.
void prefixedTokens(Scan &scan)
{
    enum class Ends { run, wordBoundary, credential };
    struct Shape
    {
        QStringView prefix; // lower case where the shape ignores case
        bool (*body)(char16_t);
        qsizetype minimumBody;
        Ends ends = Ends::run;
        bool caseless = false;
    };
    static constexpr auto tokenOrDot = [](char16_t c) { return isTokenUnit(c) || c == u'.'; };
    static constexpr auto alnum = [](char16_t c) { return isAsciiAlnum(c); };
    static constexpr auto alnumOrUnderscore = [](char16_t c) { return isAsciiAlnum(c) || c == u'_'; };
    static constexpr auto alnumOrHyphen = [](char16_t c) { return isAsciiAlnum(c) || c == u'-'; };
    static constexpr auto upperOrDigit = [](char16_t c) { return (c >= u'A' && c <= u'Z') || isAsciiDigit(c); };
    static constexpr auto token = [](char16_t c) { return isTokenUnit(c); };
    static const Shape shapes[] = {
        // Google access and refresh tokens and API keys.
        { u"ya29.", tokenOrDot, 10 },
        { u"1//", token, 10 },
        { u"AIza", token, 30 },
        // GitHub.
        { u"ghp_", alnum, 20 },
        { u"gho_", alnum, 20 },
        { u"ghu_", alnum, 20 },
        { u"ghs_", alnum, 20 },
        { u"ghr_", alnum, 20 },
        { u"github_pat_", alnumOrUnderscore, 20 },
        // Slack bot, user and app-level tokens.
        { u"xoxa-", alnumOrHyphen, 10 },
        { u"xoxb-", alnumOrHyphen, 10 },
        { u"xoxe-", alnumOrHyphen, 10 },
        { u"xoxp-", alnumOrHyphen, 10 },
        { u"xoxr-", alnumOrHyphen, 10 },
        { u"xoxs-", alnumOrHyphen, 10 },
        { u"xapp-", alnumOrHyphen, 10 },
        // GitLab personal access tokens, npm tokens, Hugging Face tokens.
        { u"glpat-", token, 20 },
        { u"npm_", alnum, 36 },
        { u"hf_", alnum, 30 },
        // AWS access key ids, long-lived and temporary.
        { u"AKIA", upperOrDigit, 16 },
        { u"ASIA", upperOrDigit, 16 },
        // Stripe secret and restricted keys.
        { u"sk_live_", alnum, 10 },
        { u"sk_test_", alnum, 10 },
        { u"rk_live_", alnum, 10 },
        { u"rk_test_", alnum, 10 },
        // Provider keys of the OpenAI shape and the like.
        { u"sk-", token, 12, Ends::wordBoundary },
        { u"key-", token, 12, Ends::wordBoundary },
        { u"tok-", token, 12, Ends::wordBoundary },
        { u"pat-", token, 12, Ends::wordBoundary },
        { u"bearer", nullptr, 0, Ends::credential, true },
    };
    static const auto mayStart = [] {
        std::array<bool, 128> first {};
        for (const Shape &shape : shapes) {
            const char16_t c = shape.prefix[0].unicode();
            first[c] = true;
            if (shape.caseless && c >= u'a' && c <= u'z')
                first[c - u'a' + u'A'] = true;
        }
        return first;
    }();

    RunBoundary keyEnd;
    qsizetype i = 0;
    while (i < scan.size()) {
        scan.look();
        const char16_t first = scan.at(i);
        if (first >= 128 || !mayStart[first] || scan.wordBefore(i)) {
            ++i;
            continue;
        }
        std::optional<qsizetype> end;
        for (const Shape &shape : shapes) {
            if (!scan.startsWith(i, shape.prefix, shape.caseless))
                continue;
            const qsizetype body = i + shape.prefix.size();
            switch (shape.ends) {
            case Ends::run:
                if (const qsizetype runEnd = scan.runEnd(body, shape.body); runEnd - body >= shape.minimumBody)
                    end = runEnd;
                break;
            case Ends::wordBoundary:
                end = keyEnd.at(scan, body, body + shape.minimumBody);
                break;
            case Ends::credential:
                if (const qsizetype credential = scan.runEnd(body, isSpaceUnit); credential > body) {
                    const qsizetype runEnd = scan.runEnd(credential, [](char16_t c) { return !isSpaceUnit(c); });
                    if (runEnd > credential)
                        end = runEnd;
                }
                break;
            }
            if (end)
                break;
        }
        if (end) {
            scan.found(i, *end);
            i = *end;
            keyEnd.reset();
        } else {
            ++i;
        }
    }
}

// A private key in PEM armour ("-----BEGIN RSA PRIVATE KEY-----"), from its header to the end of
// its footer, or to the end of the text when it was cut off. A header is found by its dashes and
// the footer by the next "-----END " that closes, so every unit is looked at a few times.
void privateKeyBlocks(Scan &scan)
{
    const auto label = [](char16_t c) { return (c >= u'A' && c <= u'Z') || isAsciiDigit(c) || c == u' '; };
    const auto endsWith = [&](qsizetype end, QStringView word) {
        return end - word.size() >= 0 && scan.startsWith(end - word.size(), word);
    };
    qsizetype i = 0;
    while (i < scan.size()) {
        scan.look();
        if (scan.at(i) != u'-' || !scan.startsWith(i, u"-----BEGIN ")) {
            ++i;
            continue;
        }
        const qsizetype labelBegin = i + 11;
        const qsizetype labelEnd = scan.runEnd(labelBegin, label);
        const bool privateKey = (endsWith(labelEnd, u"PRIVATE KEY") && labelEnd - 11 >= labelBegin)
            || (endsWith(labelEnd, u"PRIVATE KEY BLOCK") && labelEnd - 17 >= labelBegin);
        if (!privateKey || !scan.startsWith(labelEnd, u"-----")) {
            ++i;
            continue;
        }
        qsizetype end = scan.size();
        for (qsizetype at = labelEnd + 5; at < scan.size(); ++at) {
            scan.look();
            if (scan.at(at) != u'-' || !scan.startsWith(at, u"-----END "))
                continue;
            const qsizetype close = scan.runEnd(at + 9, [](char16_t c) { return c != u'\n' && c != u'-'; });
            if (scan.startsWith(close, u"-----")) {
                end = close + 5;
                break;
            }
            at = close - 1;
        }
        scan.found(i, end);
        i = end;
    }
}

// The secret path of a chat app's incoming webhook: what follows "hooks.slack.com/services/"
// (or "workflows/", "triggers/") and "discord.com/api/webhooks/", either case; the host stays.
void webhookPaths(Scan &scan)
{
    static const QStringView markers[] = { u"hooks.slack.com/services/", u"hooks.slack.com/workflows/",
        u"hooks.slack.com/triggers/", u"discord.com/api/webhooks/", u"discordapp.com/api/webhooks/" };
    const auto path = [](char16_t c) { return isAsciiAlnum(c) || c == u'_' || c == u'/' || c == u'-'; };
    qsizetype i = 0;
    while (i < scan.size()) {
        scan.look();
        const char16_t first = asciiLower(scan.at(i));
        if (first != u'h' && first != u'd') {
            ++i;
            continue;
        }
        std::optional<qsizetype> end;
        for (const QStringView marker : markers) {
            if (marker[0] != first || !scan.startsWith(i, marker, true))
                continue;
            const qsizetype body = i + marker.size();
            if (const qsizetype runEnd = scan.runEnd(body, path); runEnd > body) {
                scan.found(body, runEnd);
                end = runEnd;
            }
            break;
        }
        i = end ? *end : i + 1;
    }
}

// A key written as 32 or 40 hex digits standing alone.
void hexKeys(Scan &scan)
{
    qsizetype i = 0;
    while (i < scan.size()) {
        scan.look();
        if (!isHexDigit(scan.at(i))) {
            ++i;
            continue;
        }
        const qsizetype end = scan.runEnd(i, isHexDigit);
        const qsizetype length = end - i;
        if ((length == 32 || length == 40) && !scan.wordBefore(i) && !scan.wordAt(end))
            scan.found(i, end);
        i = end;
    }
}

// Three dotted runs of token characters (8, 4 and 4 or more), the shape of a signed web token;
// and a web token whose signature is short or missing: a header and a claims part that both open
// as a JSON object does ("eyJ"), a dot, and whatever signature follows. A run between two dots is
// taken whole, so only runs need looking at, each a few times.
void dottedTokens(Scan &scan)
{
    qsizetype i = 0;
    while (i < scan.size()) {
        scan.look();
        if (!isTokenUnit(scan.at(i))) {
            ++i;
            continue;
        }
        const qsizetype first = scan.runEnd(i, isTokenUnit);
        const bool dotAfterFirst = first < scan.size() && scan.at(first) == u'.';
        if (first - i >= 8 && dotAfterFirst) {
            const qsizetype second = scan.runEnd(first + 1, isTokenUnit);
            if (second - first - 1 >= 4 && second < scan.size() && scan.at(second) == u'.') {
                const qsizetype third = scan.runEnd(second + 1, isTokenUnit);
                if (third - second - 1 >= 4) {
                    scan.found(i, third);
                    i = third;
                    continue;
                }
            }
        }
        if (dotAfterFirst && scan.startsWith(i, u"eyJ") && scan.startsWith(first + 1, u"eyJ")) {
            qsizetype end = scan.runEnd(first + 1, isTokenUnit);
            if (end < scan.size() && scan.at(end) == u'.')
                end = scan.runEnd(end + 1, isTokenUnit);
            scan.found(i, end);
            i = end;
            continue;
        }
        i = first;
    }
}

// An address: a local part, "@", a domain whose last dot is followed by two or more letters.
// Local parts and domains of different "@" never share a character, so each is read once.
void addresses(Scan &scan)
{
    const auto local
        = [](char16_t c) { return isAsciiAlnum(c) || c == u'.' || c == u'_' || c == u'%' || c == u'+' || c == u'-'; };
    const auto domain = [](char16_t c) { return isAsciiAlnum(c) || c == u'.' || c == u'-'; };
    qsizetype floor = 0;
    for (qsizetype at = 0; at < scan.size(); ++at) {
        scan.look();
        if (scan.at(at) != u'@')
            continue;
        qsizetype begin = at;
        while (begin > floor && local(scan.at(begin - 1))) {
            scan.look();
            --begin;
        }
        if (begin == at)
            continue;
        const qsizetype domainEnd = scan.runEnd(at + 1, domain);
        // The last dot with a character before it and two letters after it.
        qsizetype dot = -1;
        for (qsizetype d = domainEnd - 3; d >= at + 2; --d) {
            scan.look();
            if (scan.at(d) == u'.' && isAsciiLetter(scan.at(d + 1)) && isAsciiLetter(scan.at(d + 2))) {
                dot = d;
                break;
            }
        }
        if (dot < 0) {
            at = domainEnd - 1;
            continue;
        }
        const qsizetype end = scan.runEnd(dot + 1, isAsciiLetter);
        scan.found(begin, end);
        floor = end;
        at = end - 1;
    }
}

} // namespace

} // namespace velmora::redaction

namespace velmora {

QString SupportBundle::redact(const QString &text, qsizetype &looks)
{
    using namespace redaction;
    QString redacted = text;
    for (auto pass :
        { privateKeyBlocks, webhookPaths, namedSecrets, prefixedTokens, hexKeys, dottedTokens, addresses }) {
        Scan scan(redacted, looks);
        pass(scan);
        redacted = replaced(redacted, scan.spans());
    }
    return redacted;
}

QString SupportBundle::redact(const QString &text)
{
    qsizetype looks = 0;
    return redact(text, looks);
}

} // namespace velmora
