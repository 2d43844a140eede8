// What an export may open and how its errors read: the pure rules of the answer exports.

#include "AnswerExportRules.h"

#include <QRegularExpression>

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

std::optional<QUrl> safeExternalWebURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    // Only web pages over https open in the browser: no plain http, no other scheme, and no user
    // info, which can make "https://notion.so@elsewhere" read as a trusted host.
    if (!url.isValid() || url.scheme().toLower() != u"https"_s || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QUrl> firstNotionURL(const QString &text)
{
    static const QRegularExpression separators(u"[ \\t\\r\\n\"()]+"_s);
    // The page's host must be Notion's own, or one of its subdomains: a name that only contains it
    // ("notion.so.elsewhere.example", "https://elsewhere.example/notion.so") is someone else's.
    const auto notionHost = [](const QString &host) {
        for (const QString &domain : { u"notion.so"_s, u"notion.site"_s })
            if (host == domain || host.endsWith(u"."_s + domain))
                return true;
        return false;
    };
    for (const QString &piece : text.split(separators, Qt::SkipEmptyParts)) {
        if (!piece.startsWith(u"https://"_s) || !(piece.contains(u"notion.so"_s) || piece.contains(u"notion.site"_s)))
            continue;
        const std::optional<QUrl> url = safeExternalWebURL(piece);
        if (!url)
            return std::nullopt;
        if (notionHost(url->host().toLower()))
            return url;
    }
    return std::nullopt;
}

} // namespace velmora::appstate
