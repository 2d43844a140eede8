#include "DudodidIDE/GraniteModelRuntime.h"

#include "DudodidIDE/GraniteRecognizer.h"
#include "DudodidIDE/GraniteTranscriptFormatter.h"

using namespace Qt::StringLiterals;

namespace velmora {

GraniteEngineError GraniteEngineError::unavailable()
{
    return GraniteEngineError(u"Granite speech recognition isn't available on this system."_s);
}

GraniteModelRuntime::~GraniteModelRuntime() = default;

namespace {

class UnavailableGraniteRuntime final : public GraniteModelRuntime
{
public:
    std::optional<WhisperModelManifest> modelManifest(const QString &) const override
    {
        throw GraniteEngineError::unavailable();
    }
    std::unique_ptr<GraniteRecognizer> loadRecognizer(const QString &) override
    {
        throw GraniteEngineError::unavailable();
    }
    std::unique_ptr<GraniteTranscriptFormatter> loadFormatter(const QString &modelFolder) override
    {
        return std::make_unique<PunctuationFormatter>(modelFolder);
    }
};

} // namespace

std::shared_ptr<GraniteModelRuntime> GraniteModelRuntime::platformDefault()
{
    return std::make_shared<UnavailableGraniteRuntime>();
}

} // namespace velmora
