#include "MicrosoftLinkedDocuments.h"

#include "Models/Integrations/LinkScan.h"
#include "Models/Integrations/LinkedDocumentRounds.h"
#include "Models/Integrations/SourceURL.h"
#include "Platform/Text/UnicodeText.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace Qt::StringLiterals;

namespace velmora::MicrosoftLinkedDocuments {

namespace {

// Outlook on the web: work accounts, Office 365 and personal accounts.
constexpr std::u16string_view microsoftLinkedMailHosts[] { u"outlook.office.com", u"outlook.office365.com",
    u"outlook.live.com" };
constexpr std::u16string_view microsoftLinkedOneNoteDomain = u"onenote.com";

bool isMailHost(std::u16string_view host)
{
    return std::find(std::begin(microsoftLinkedMailHosts), std::end(microsoftLinkedMailHosts), host)
        != std::end(microsoftLinkedMailHosts);
}

// Punctuation after a link belongs to the sentence.
bool isTrailingPunctuation(char16_t c)
{
    switch (c) {
    case u'.':
    case u',':
    case u';':
    case u':':
    case u'!':
    case u'?':
    case u'"':
    case u'\'':
        return true;
    default:
        return false;
    }
}

std::optional<QString> microsoftLinkFirstMatch(const QString &text, const QString &pattern)
{
    const QRegularExpression expression(pattern, QRegularExpression::UseUnicodePropertiesOption);
    if (!expression.isValid() || expression.captureCount() < 1)
        return std::nullopt;
    const QRegularExpressionMatch match = expression.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

// None when an escape is malformed or the bytes are not UTF-8.
std::optional<QString> microsoftLinkPercentDecoded(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes.append(utf8[i]);
            continue;
        }
        if (i + 2 >= utf8.size() || !std::isxdigit(uchar(utf8[i + 1])) || !std::isxdigit(uchar(utf8[i + 2])))
            return std::nullopt;
        bytes.append(char(QByteArray(utf8.constData() + i + 1, 2).toInt(nullptr, 16)));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

std::optional<Reference> microsoftLinkClassified(const QString &link)
{
    const QUrl url(link, QUrl::StrictMode);
    const QString host = url.host().toLower();
    if (!url.isValid() || host.isEmpty())
        return std::nullopt;
    if (isMailHost(std::u16string_view(QStringView(host).utf16(), std::size_t(host.size())))) {
        if (!link.contains(u"/mail/"_s))
            return std::nullopt;
        const std::optional<QString> id = microsoftLinkFirstMatch(link, u"/id/([^/?#]+)"_s);
        if (!id)
            return std::nullopt;
        return Reference { MicrosoftService::mail, microsoftLinkPercentDecoded(*id).value_or(*id) };
    }
    // The service's own host or one under it: "evilonenote.com" is somebody else's.
    const QStringView oneNote(microsoftLinkedOneNoteDomain);
    if (host == oneNote || (host.endsWith(oneNote) && host.at(host.size() - oneNote.size() - 1) == u'.')) {
        if (const std::optional<QString> page = SourceURL::oneNotePageID(link))
            return Reference { MicrosoftService::oneNote, *page };
    }
    if (const std::optional<QString> share = SourceURL::oneDriveShareURL(link))
        return Reference { MicrosoftService::files, *share };
    return std::nullopt;
}

// ASCII classes for the link scan.
enum : std::uint8_t { endsLinkClass = 1, urlClass = 2, labelClass = 4, digitClass = 8 };

constexpr std::array<std::uint8_t, 128> asciiClasses = [] {
    std::array<std::uint8_t, 128> classes {};
    for (const char c : std::string_view("<>\"')]} \t\n\v\f\r"))
        classes[std::size_t(c)] |= endsLinkClass;
    for (const char c : std::string_view("-._~!$&'()*+,;=:@/?#%"))
        classes[std::size_t(c)] |= urlClass;
    for (char c = 'a'; c <= 'z'; ++c)
        classes[std::size_t(c)] |= urlClass | labelClass;
    for (char c = 'A'; c <= 'Z'; ++c)
        classes[std::size_t(c)] |= urlClass | labelClass;
    for (char c = '0'; c <= '9'; ++c)
        classes[std::size_t(c)] |= urlClass | labelClass | digitClass;
    classes[std::size_t('-')] |= labelClass;
    return classes;
}();

bool hasClass(char16_t c, std::uint8_t wanted)
{
    return c < 0x80 && (asciiClasses[c] & wanted) != 0;
}

// What ends a link: white space as Unicode has it, and the brackets and quotes that usually wrap
// one.
bool endsLink(char16_t c)
{
    if (c < 0x80)
        return (asciiClasses[c] & endsLinkClass) != 0;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200A) || c == 0x2028
        || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isHexDigit(QChar c)
{
    return c.unicode() < 0x80 && std::isxdigit(int(c.unicode()));
}

// Whether the link outside its authority has only ASCII URL characters, well-formed escapes and one
// fragment mark at most: what any strict URL reading accepts as it stands.
bool isPlainLinkRest(QStringView rest)
{
    qsizetype fragments = 0;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const char16_t c = rest[i].unicode();
        if (!hasClass(c, urlClass))
            return false;
        if (c == u'#')
            ++fragments;
        if (c == u'%' && (i + 2 >= rest.size() || !isHexDigit(rest[i + 1]) || !isHexDigit(rest[i + 2])))
            return false;
    }
    return fragments <= 1;
}

// Whether a lower-cased plain authority is a name of letter-digit-hyphen labels, not an address,
// with at most a port: a host any strict URL reading takes as it stands, cut to `host`.
bool isPlainAuthority(std::u16string_view authority, std::u16string_view &host)
{
    host = authority;
    if (const std::size_t colon = authority.find(u':'); colon != std::u16string_view::npos) {
        const std::u16string_view port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5
            || !std::all_of(port.begin(), port.end(), [](char16_t c) { return hasClass(c, digitClass); })
            || QStringView(port).toInt() > 65535)
            return false;
        host = authority.substr(0, colon);
    }
    if (host.empty() || host.size() > 253)
        return false;
    std::size_t labelStart = 0;
    bool labelAllDigits = true;
    for (std::size_t i = 0; i <= host.size(); ++i) {
        const char16_t c = i < host.size() ? host[i] : u'.';
        if (c != u'.') {
            if (!hasClass(c, labelClass) || (c == u'-' && i > labelStart && host[i - 1] == u'-'))
                return false;
            labelAllDigits = labelAllDigits && hasClass(c, digitClass);
            continue;
        }
        const std::size_t length = i - labelStart;
        if (length == 0 || length > 63 || host[labelStart] == u'-' || host[i - 1] == u'-')
            return false;
        if (i == host.size() && labelAllDigits)
            return false;
        labelStart = i + 1;
        labelAllDigits = true;
    }
    return true;
}

// Whether an authority the plain reading could not take may still name a host of one of the
// services: the host is part of it.
bool mayNameServiceHost(std::u16string_view authority)
{
    static constexpr std::u16string_view hostParts[] { u"outlook.", u"onenote.com", u"1drv.ms", u"onedrive.",
        u"sharepoint.com", u"xn--" };
    return std::any_of(std::begin(hostParts), std::end(hostParts),
        [&](std::u16string_view part) { return authority.find(part) != std::u16string_view::npos; });
}

// What a lower-cased plain authority makes of a link, which depends on nothing else.
enum class AuthorityVerdict : std::uint8_t { noService, fullReading, shareHost };

// The verdicts on the last few authorities of a scan: a text links to few hosts, again and again.
class AuthorityVerdicts
{
public:
    template<typename Judge> AuthorityVerdict verdict(std::u16string_view authority, Judge judge)
    {
        for (const Entry &entry : m_entries)
            if (entry.size == authority.size() && std::u16string_view(entry.text.data(), entry.size) == authority)
                return entry.verdict;
        const AuthorityVerdict judged = judge();
        if (authority.size() <= Entry::capacity) {
            Entry &entry = m_entries[m_next];
            m_next = (m_next + 1) % m_entries.size();
            std::copy(authority.begin(), authority.end(), entry.text.begin());
            entry.size = authority.size();
            entry.verdict = judged;
        }
        return judged;
    }

private:
    struct Entry
    {
        static constexpr std::size_t capacity = 64;
        std::array<char16_t, capacity> text {};
        std::size_t size = std::size_t(-1); // no authority yet
        AuthorityVerdict verdict = AuthorityVerdict::noService;
    };

    std::array<Entry, 4> m_entries {};
    std::size_t m_next = 0;
};

// A plain link to none of the services is no reference and a plain share link is its own (a files
// reference with a null value, for the caller to copy once it is new), both told without a full
// URL reading; mail, OneNote and unusual links take the full one.
std::optional<Reference> microsoftLinkReference(
    QStringView link, qsizetype authorityStart, AuthorityVerdicts &authorities)
{
    const auto full = [&] { return microsoftLinkClassified(link.toString()); };
    // The authority is found, lower-cased and screened in one walk.
    std::array<char16_t, 256> buffer;
    const qsizetype limit = std::min(link.size(), authorityStart + qsizetype(buffer.size()) + 1);
    qsizetype length = 0;
    qsizetype hostEnd = -1;
    bool userInfo = false;
    qsizetype at = authorityStart;
#if defined(__SSE2__)
    // Eight units a step while they fit the buffer; the rest, one at a time below.
    const auto equal = [](__m128i block, char16_t c) { return _mm_cmpeq_epi16(block, _mm_set1_epi16(short(c))); };
    bool ended = false;
    while (at + 8 <= link.size() && length + 8 <= qsizetype(buffer.size())) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(link.utf16() + at));
        const int ends
            = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(equal(block, u'/'), equal(block, u'?')), equal(block, u'#')));
        const int before = ends == 0 ? 0xFFFF : (1 << std::countr_zero(unsigned(ends))) - 1;
        const __m128i ascii = _mm_cmpeq_epi16(_mm_subs_epu16(block, _mm_set1_epi16(0x7F)), _mm_setzero_si128());
        const int escaped
            = _mm_movemask_epi8(_mm_or_si128(_mm_xor_si128(ascii, _mm_set1_epi16(-1)), equal(block, u'%')));
        if ((escaped & before) != 0)
            return full();
        if (const int colons = _mm_movemask_epi8(equal(block, u':')) & before; colons != 0 && hostEnd < 0)
            hostEnd = length + std::countr_zero(unsigned(colons)) / 2;
        userInfo = userInfo || (_mm_movemask_epi8(equal(block, u'@')) & before) != 0;
        const __m128i upper = _mm_and_si128(_mm_cmpgt_epi16(block, _mm_set1_epi16(short(u'A' - 1))),
            _mm_cmplt_epi16(block, _mm_set1_epi16(short(u'Z' + 1))));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(buffer.data() + length),
            _mm_add_epi16(block, _mm_and_si128(upper, _mm_set1_epi16(u'a' - u'A'))));
        const qsizetype taken = ends == 0 ? 8 : std::countr_zero(unsigned(ends)) / 2;
        at += taken;
        length += taken;
        if (ends != 0) {
            ended = true;
            break;
        }
    }
    for (; !ended && at < limit; ++at, ++length) {
#else
    for (; at < limit; ++at, ++length) {
#endif
        const char16_t c = link[at].unicode();
        if (c == u'/' || c == u'?' || c == u'#')
            break;
        // Escaped and international names are decoded by the full reading.
        if (c >= 0x80 || c == u'%')
            return full();
        if (c == u':' && hostEnd < 0)
            hostEnd = length;
        userInfo = userInfo || c == u'@';
        if (length < qsizetype(buffer.size()))
            buffer[std::size_t(length)] = c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
    }
    if (length > qsizetype(buffer.size()))
        return full();
    const qsizetype authorityEnd = authorityStart + length;
    if (hostEnd < 0)
        hostEnd = length;
    const std::u16string_view authority(buffer.data(), std::size_t(length));
    const AuthorityVerdict verdict = authorities.verdict(authority, [&] {
        // Without user info the host is what comes before any port, and every service host ends so.
        static constexpr std::u16string_view serviceHostEnds[] { u"office.com", u"office365.com", u"live.com",
            u"onenote.com", u"1drv.ms", u"sharepoint.com", u"onedrive.com" };
        const std::u16string_view hostPart = authority.substr(0, std::size_t(hostEnd));
        if (!userInfo
            && std::none_of(std::begin(serviceHostEnds), std::end(serviceHostEnds),
                [&](std::u16string_view end) { return hostPart.ends_with(end); }))
            return AuthorityVerdict::noService;
        std::u16string_view host;
        if (!isPlainAuthority(authority, host))
            return mayNameServiceHost(authority) ? AuthorityVerdict::fullReading : AuthorityVerdict::noService;
        if (isMailHost(host) || host.ends_with(microsoftLinkedOneNoteDomain))
            return AuthorityVerdict::fullReading;
        if (!SourceURL::isOneDriveHost(QStringView(host)))
            return AuthorityVerdict::noService;
        return AuthorityVerdict::shareHost;
    });
    switch (verdict) {
    case AuthorityVerdict::noService:
        return std::nullopt;
    case AuthorityVerdict::fullReading:
        return full();
    case AuthorityVerdict::shareHost:
        break;
    }
    if (!isPlainLinkRest(link.sliced(authorityEnd)))
        return full();
    // The link itself, copied only once it is known to be new.
    return Reference { MicrosoftService::files, QString() };
}

// Where the link whose body starts at `from` ends. Eight units at a time are screened for one that
// may end it (an ASCII bracket, quote, space or control, or any non-ASCII unit); each such unit is
// then judged alone.
qsizetype linkEnd(QStringView text, qsizetype from)
{
    const char16_t *const units = text.utf16();
    const qsizetype size = text.size();
    qsizetype at = from;
#if defined(__SSE2__)
    const __m128i spaces = _mm_set1_epi16(0x20);
    const __m128i ascii = _mm_set1_epi16(0x7F);
    const __m128i zero = _mm_setzero_si128();
    const auto equal = [](__m128i block, char16_t c) { return _mm_cmpeq_epi16(block, _mm_set1_epi16(short(c))); };
    while (at + 8 <= size) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + at));
        const __m128i controlOrSpace = _mm_cmpeq_epi16(_mm_subs_epu16(block, spaces), zero);
        const __m128i notASCII = _mm_xor_si128(_mm_cmpeq_epi16(_mm_subs_epu16(block, ascii), zero), _mm_set1_epi16(-1));
        const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_or_si128(equal(block, u'<'), equal(block, u'>')),
                                               _mm_or_si128(equal(block, u'"'), equal(block, u'\''))),
            _mm_or_si128(_mm_or_si128(equal(block, u')'), equal(block, u']')), equal(block, u'}')));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(controlOrSpace, notASCII), marks));
        if (mask == 0) {
            at += 8;
            continue;
        }
        const qsizetype candidate = at + qsizetype(std::countr_zero(unsigned(mask)) / 2);
        if (endsLink(units[candidate]))
            return candidate;
        at = candidate + 1;
    }
#endif
    while (at < size && !endsLink(units[at]))
        ++at;
    return at;
}

// The start of an "http://" or "https://" link whose "://" is at `colon`, not before `from`.
std::optional<qsizetype> linkStart(QStringView text, qsizetype colon, qsizetype from)
{
    static constexpr std::u16string_view https = u"https";
    static constexpr std::u16string_view http = u"http";
    const std::u16string_view before(text.utf16(), std::size_t(colon));
    if (colon >= from + 5 && before.ends_with(https))
        return colon - 5;
    if (colon >= from + 4 && before.ends_with(http))
        return colon - 4;
    return std::nullopt;
}

} // namespace

QSet<MicrosoftService> readableServices()
{
    return { MicrosoftService::files, MicrosoftService::oneNote, MicrosoftService::mail };
}

QString toolName(MicrosoftService service)
{
    switch (service.value) {
    case MicrosoftService::files:
        return u"shares.driveItem"_s;
    case MicrosoftService::oneNote:
        return u"onenote.pages.content"_s;
    case MicrosoftService::calendar:
        return u"calendarView"_s;
    case MicrosoftService::mail:
        return u"messages.get"_s;
    case MicrosoftService::teamsChat:
    case MicrosoftService::teamsTranscripts:
    case MicrosoftService::sharePoint:
    case MicrosoftService::tasks:
        break;
    }
    return {};
}

QList<Reference> references(const QStringList &texts)
{
    QList<Reference> found;
    LinkScan::SeenTexts seenLinks;
    AuthorityVerdicts authorities;
    std::set<std::pair<int, QString>> seen;
    for (const QString &text : texts) {
        const QStringView view(text);
        // Each "://" is found by a vector search for its colon; a link ends at white space or a
        // wrapping bracket or quote, and the next one starts after it.
        qsizetype resume = 0;
        for (qsizetype colon = LinkScan::nextASCII(view, resume, ':'); colon >= 0;
             colon = LinkScan::nextASCII(view, colon + 1, ':')) {
            if (colon + 3 >= view.size() || view[colon + 1] != u'/' || view[colon + 2] != u'/'
                || endsLink(view[colon + 3].unicode()))
                continue;
            const std::optional<qsizetype> start = linkStart(view, colon, resume);
            if (!start)
                continue;
            const qsizetype authority = colon + 3;
            const qsizetype end = linkEnd(view, authority);
            resume = end;
            colon = end - 1;
            qsizetype kept = end;
            while (kept > authority && isTrailingPunctuation(view[kept - 1].unicode()))
                --kept;
            std::optional<Reference> reference
                = microsoftLinkReference(view.sliced(*start, kept - *start), authority - *start, authorities);
            if (!reference)
                continue;
            if (reference->service != MicrosoftService::files) {
                if (seen.insert({ int(reference->service.value), reference->value }).second)
                    found.append(std::move(*reference));
                continue;
            }
            // Share links, the most common, are told apart by a cheaper hash of their text, which
            // stays where it is: in the scanned text, or in the list the reference moves into.
            const QStringView link
                = reference->value.isNull() ? view.sliced(*start, kept - *start) : QStringView(reference->value);
            if (!seenLinks.insert(std::u16string_view(link.utf16(), std::size_t(link.size()))))
                continue;
            if (reference->value.isNull())
                reference->value = link.toString();
            found.append(std::move(*reference));
        }
    }
    return found;
}

QCoro::Task<Round> render(TaskContext context, QList<Reference> references, QSet<MicrosoftService> granted,
    int limitPerService, int cap, Reader read)
{
    return LinkedDocumentRounds::render<Round>(std::move(context), MicrosoftService::allCases(), readableServices(),
        std::move(granted), std::move(references), limitPerService, cap, std::move(read),
        [](MicrosoftService service) { return toolName(service); });
}

} // namespace velmora::MicrosoftLinkedDocuments
