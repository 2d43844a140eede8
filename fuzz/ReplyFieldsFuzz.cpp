// The single fields read out of services' replies: the "error" text of a refusal, a named string
// member, an id made a path segment, and AssemblyAI's upload address and transcript id. No body
// crashes a reader or makes it throw another error than its own; what reaches a notice is bounded
// and what reaches a URL path is one plain segment.
#include "FuzzSupport.h"

#include "Integrations/AssemblyAIService.h"
#include "Net/HttpExchange.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

bool isJsonObject(const QByteArray &body)
{
    QJsonParseError error;
    return QJsonDocument::fromJson(body, &error).isObject() && error.error == QJsonParseError::NoError;
}

void refusal(const QByteArray &body)
{
    const QString text = Http::flatErrorText(body);
    fuzz::require(text::characterCount(text) <= 501, "an error text longer than a notice takes");
    fuzz::require(text.isEmpty() || isJsonObject(body), "an error text from a body that is not an object");
}

void member(const QByteArray &body)
{
    const std::optional<QString> value = Http::nonEmptyStringMember(body, u"error"_s);
    fuzz::require(!value || !value->isEmpty(), "an empty member read as present");
    fuzz::require(!value || isJsonObject(body), "a member of a body that is not an object");
}

void segment(const QByteArray &body)
{
    const std::optional<QString> id = Http::safePathSegment(QString::fromUtf8(body));
    if (!id)
        return;
    fuzz::require(!id->isEmpty(), "an empty path segment");
    for (const QChar c : *id) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'
            || c == u'_';
        fuzz::require(plain, "a path segment that needs encoding");
    }
}

template<typename Decode> void assemblyField(const QByteArray &body, Decode decode)
{
    try {
        (void)decode(body);
        fuzz::require(isJsonObject(body), "a field from a body that is not an object");
    } catch (const AssemblyAIError &error) {
        fuzz::require(error.kind() == AssemblyAIError::Kind::failed, "a reply read as another failure than its own");
    }
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    return fuzz::pickReader(data, size,
        { refusal, member, segment,
            [](const QByteArray &body) { assemblyField(body, AssemblyAIService::decodeUploadURL); },
            [](const QByteArray &body) { assemblyField(body, AssemblyAIService::decodeTranscriptID); } });
}
