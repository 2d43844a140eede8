/*
 * Finds document ids and share links in pasted or stored text. The id lookups try a link pattern
 * first and fall back to reading the whole trimmed text as a bare id. The two ways cannot clash
 * over a link, because a bare id may not hold a "/". Share links take another path: the text is
 * parsed as a URL and its host is checked against a fixed list.
 */
#include "SourceURL.h"

#include "Platform/Text/UnicodeText.h"

#include <QRegularExpression>
#include <QStringView>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <algorithm>
#include <iterator>
#include <string_view>

using namespace Qt::StringLiterals;

namespace velmora::SourceURL {

namespace {

std::optional<QString> sourceURLFirstCapture(const QRegularExpression *pattern, const QString &text)
{
    // A null pattern stands for a service without document links, so googleID for calendar or
    // drive goes straight on to the bare id.
    if (!pattern || !pattern->isValid())
        return std::nullopt;
    const QRegularExpressionMatch match = pattern->match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

// None for calendar and drive, which have no document links.
const QRegularExpression *sourceURLGooglePattern(GoogleService service)
{
    static const QRegularExpression docs(u"/document/d/([a-zA-Z0-9_-]+)"_s);
    static const QRegularExpression sheets(u"/spreadsheets/d/([a-zA-Z0-9_-]+)"_s);
    static const QRegularExpression slides(u"/presentation/d/([a-zA-Z0-9_-]+)"_s);
    // Published-form links ("/forms/d/e/...") count too.
    static const QRegularExpression forms(u"/forms/d/(?:e/)?([a-zA-Z0-9_-]+)"_s);
    switch (service.value) {
    case GoogleService::docs:
        return &docs;
    case GoogleService::sheets:
        return &sheets;
    case GoogleService::slides:
        return &slides;
    case GoogleService::forms:
        return &forms;
    case GoogleService::calendar:
    case GoogleService::drive:
        break;
    }
    return nullptr;
}

// Every user-perceived character is a letter or a number (judged by its first scalar) or one of
// `extra`.
bool sourceURLOnlyIDCharacters(const QString &text, QStringView extra)
{
    // Walking by grapheme keeps a letter and its combining marks together, so an accented letter
    // typed as two code points passes as one letter. Empty text would pass, which is why callers
    // test for it first.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const QStringView cluster = QStringView(text).mid(start, end - start);
        start = end;
        // Decoding to UCS-4 joins surrogate pairs, so letters outside the basic plane are judged
        // as whole characters.
        const char32_t first = cluster.toUcs4().value(0);
        if (QChar::isLetterOrNumber(first))
            continue;
        // The size test lets an extra character through only when it stands alone; "_" followed by
        // a combining mark is refused.
        if (cluster.size() == 1 && extra.contains(cluster.front()))
            continue;
        return false;
    }
    return true;
}

} // namespace

std::optional<QString> bareID(const QString &text)
{
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty() || trimmed.contains(u'/') || !sourceURLOnlyIDCharacters(trimmed, u"_-"))
        return std::nullopt;
    return trimmed;
}

std::optional<GoogleLinkedDocumentReference> googleReference(const QString &text)
{
    if (const auto id = sourceURLFirstCapture(sourceURLGooglePattern(GoogleService::docs), text))
        return GoogleLinkedDocumentReference { GoogleService::docs, *id };
    if (const auto id = bareID(text))
        return GoogleLinkedDocumentReference { GoogleService::docs, *id };
    // Reached only after the bare-id test, which a sheets or slides link has failed because of its
    // slashes.
    for (const GoogleService service : { GoogleService::sheets, GoogleService::slides }) {
        if (const auto id = sourceURLFirstCapture(sourceURLGooglePattern(service), text))
            return GoogleLinkedDocumentReference { service, *id };
    }
    return std::nullopt;
}

std::optional<QString> googleID(const QString &text, GoogleService service)
{
    if (const auto id = sourceURLFirstCapture(sourceURLGooglePattern(service), text))
        return id;
    return bareID(text);
}

std::optional<QString> oneDriveShareURL(const QString &text)
{
    const QString trimmed = text::trimmed(text);
    // Text without a scheme, such as a host and path alone, parses with an empty host and is
    // turned away here.
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http"_s && scheme != u"https"_s)
        return std::nullopt;
    // isOneDriveHost compares exactly, so the host is lower-cased before the call.
    if (!isOneDriveHost(url.host().toLower()))
        return std::nullopt;
    return trimmed;
}

bool isOneDriveHost(QStringView host)
{
    static constexpr std::u16string_view shortLinkHost = u"1drv.ms";
    static constexpr std::u16string_view suffixes[] { u"onedrive.live.com", u"sharepoint.com", u"onedrive.com" };
    const std::u16string_view name(host.utf16(), std::size_t(host.size()));
    if (name == shortLinkHost)
        return true;
    // The host is the domain itself or one under it: "evilsharepoint.com" is neither.
    return std::any_of(std::begin(suffixes), std::end(suffixes), [&](std::u16string_view suffix) {
        // Equality is tested first, so when ends_with holds the name is longer than the suffix and
        // the index is valid. For "team.sharepoint.com" it is 19 - 14 - 1 = 4, the dot.
        return name == suffix || (name.ends_with(suffix) && name[name.size() - suffix.size() - 1] == u'.');
    });
}

std::optional<QString> oneNotePageID(const QString &text)
{
    static const QRegularExpression page(u"/pages/([A-Za-z0-9!._-]+)"_s);
    if (const auto id = sourceURLFirstCapture(&page, text))
        return id;
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty() || trimmed.contains(u'/') || !sourceURLOnlyIDCharacters(trimmed, u"!._-"))
        return std::nullopt;
    return trimmed;
}

} // namespace velmora::SourceURL
