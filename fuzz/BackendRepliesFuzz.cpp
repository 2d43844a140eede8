// The non-stream bodies the app reads from its backend and the local model server: the model list,
// the local server's loaded models, an upload transcription's text, and the error bodies the
// gateways turn into the sentence a user sees. No body crashes a reader; the local models stored
// from a reply come back as they were; a shown error is one bounded sentence.
#include "FuzzSupport.h"

#include "AI/BackendGateway.h"
#include "AI/LLMCatalogHydration.h"
#include "AI/LMStudioDiscovery.h"
#include "Config/LLMModel.h"
#include "Models/Coding/JsonCoding.h"
#include "Net/LLMError.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/UploadTranscription.h"

#include <QSet>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

void modelList(const QByteArray &body)
{
    const auto decoded = LLMCatalog::decodeModelList(body);
    if (!decoded)
        return;
    // Rows of providers the app does not know are dropped, never invented.
    fuzz::require(LLMCatalog::models(decoded->first).size() <= decoded->first.size(), "a model list that grows");
}

void localModels(const QByteArray &body)
{
    const QList<LMStudioDiscovery::Model> models = LMStudioDiscovery::parse(body);
    QSet<QString> ids;
    for (const LMStudioDiscovery::Model &model : models) {
        fuzz::require(!model.id.isEmpty() && model.id == text::trimmed(model.id), "an untrimmed local model id");
        fuzz::require(!ids.contains(model.id), "a local model twice");
        ids.insert(model.id);
    }
    // The catalogue keeps them in the settings and restores them at the next launch.
    const QList<LLMModel> catalogue = LMStudioDiscovery::catalogue(models);
    UserDefaults defaults = UserDefaults::inMemory();
    LLMCatalog::applyLocalModels(catalogue, defaults);
    fuzz::require(LLMCatalog::restoredLocalModels(defaults) == catalogue, "local models change through the settings");
}

void uploadText(const QByteArray &body)
{
    QString text;
    try {
        text = UploadTranscription::decodeText(body);
    } catch (const DecodingError &) {
        return;
    }
    (void)UploadTranscription::recognisedText(text);
}

// As the backend gateway reports a failed reply: the body's own message, else the body, cut.
void errorBody(const QByteArray &body, int status)
{
    if (const std::optional<QString> message = BackendGateway::errorMessage(body))
        fuzz::require(*message == text::trimmed(*message), "an untrimmed error message");
    if (const std::optional<QString> sentence = LLMError::serverSentence(QString::fromUtf8(body))) {
        fuzz::require(!sentence->isEmpty() && text::characterCount(*sentence) <= 300, "a server sentence too long");
        fuzz::require(!sentence->contains(u'<'), "a server sentence with markup");
    }
    const QString message = BackendGateway::errorMessage(body).value_or(QString::fromUtf8(body));
    for (const QString &name : { u"Backend"_s, u"OpenAI"_s }) {
        const LLMError error = LLMError::http(name, status, text::prefixCharacters(message, 300));
        const QString shown = error.userMessage();
        fuzz::require(!shown.isEmpty(), "an empty error message");
        fuzz::require(text::characterCount(shown) <= 400, "an error message beyond its cut");
    }
    // A direct provider's body is not cut before it is read.
    (void)LLMError::http(LLMProvider::anthropic, status, body).userMessage();
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The first byte picks the reader, the second gives an error body its status; the rest is the body.
    const QByteArray body = fuzz::bytesOf(data + 2, size - 2);
    static constexpr int statuses[] = { 400, 401, 403, 404, 409, 413, 429, 500, 502, 503, 504, 599 };
    switch (data[0] % 4) {
    case 0:
        modelList(body);
        break;
    case 1:
        localModels(body);
        break;
    case 2:
        uploadText(body);
        break;
    default:
        errorBody(body, statuses[data[1] % std::size(statuses)]);
        break;
    }
    return 0;
}
