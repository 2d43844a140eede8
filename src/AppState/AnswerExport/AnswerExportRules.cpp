// What an export may open and how its errors read: the pure rules of the answer exports.

#include "AnswerExportRules.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

QString exportErrorText(AssistantAnswerExportError::Code code)
{
    switch (code) {
    case AssistantAnswerExportError::Code::noAnswer:
        return u"There is no assistant answer to export."_s;
    case AssistantAnswerExportError::Code::answerStillStreaming:
        return u"Wait for the assistant to finish before exporting."_s;
    case AssistantAnswerExportError::Code::answerChanged:
        return u"The assistant answer changed while its title was being created. Try exporting again."_s;
    }
    return {};
}

} // namespace

AssistantAnswerExportError::AssistantAnswerExportError(Code code)
    : Error(exportErrorText(code))
    , m_code(code)
{ }

QString AssistantAnswerExportError::userMessage() const
{
    return exportErrorText(m_code);
}

namespace {

// A web page over https with a host: no plain http, no other scheme, and no user info, which can
// make "https://notion.so@elsewhere" read as a trusted host.
std::optional<QUrl> httpsWebURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != u"https"_s || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    return url;
}

// The host as the URL reading names it (lower case, international names in their ASCII form) is
// one of `domains` or lies under one at a "." boundary: "docs.google.com" is Google's;
// "evilgoogle.com", "google.com.elsewhere.example" and a trailing-dot "google.com." are not.
bool isOrUnder(const QUrl &url, std::initializer_list<QStringView> domains)
{
    const QString host = url.host(QUrl::EncodeUnicode).toLower();
    return std::any_of(domains.begin(), domains.end(), [&](QStringView domain) {
        return host == domain
            || (host.size() > domain.size() && host.endsWith(domain)
                && host.at(host.size() - domain.size() - 1) == u'.');
    });
}

} // namespace

std::optional<QUrl> safeExternalWebURL(const QString &text)
{
    // A Google export opens only the Google page it created: a reply naming some other host,
    // however like Google's it reads, stays shut.
    std::optional<QUrl> url = httpsWebURL(text);
    if (!url || !isOrUnder(*url, { u"google.com" }))
        return std::nullopt;
    return url;
}

std::optional<QUrl> firstNotionURL(const QString &text)
{
    static const QRegularExpression separators(u"[ \\t\\r\\n\"()]+"_s);
    for (const QString &piece : text.split(separators, Qt::SkipEmptyParts)) {
        if (!piece.startsWith(u"https://"_s) || !(piece.contains(u"notion.so"_s) || piece.contains(u"notion.site"_s)))
            continue;
        const std::optional<QUrl> url = httpsWebURL(piece);
        if (!url)
            return std::nullopt;
        // Notion's own hosts or their subdomains: a name that only contains one
        // ("notion.so.elsewhere.example", "https://elsewhere.example/notion.so") is someone else's.
        if (isOrUnder(*url, { u"notion.so", u"notion.site" }))
            return url;
    }
    return std::nullopt;
}

} // namespace velmora::appstate
