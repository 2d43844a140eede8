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
    for (const QString &piece : text.split(separators, Qt::SkipEmptyParts)) {
        if (!piece.startsWith(u"https://"_s) || !(piece.contains(u"notion.so"_s) || piece.contains(u"notion.site"_s)))
            continue;
        const QUrl url(piece, QUrl::StrictMode);
        if (!url.isValid())
            return std::nullopt;
        return url;
    }
    return std::nullopt;
}

} // namespace velmora::appstate
