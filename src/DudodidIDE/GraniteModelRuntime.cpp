#include "DudodidIDE/GraniteModelRuntime.h"

#include "DudodidIDE/GraniteRecognizer.h"
#include "DudodidIDE/GraniteTranscriptFormatter.h"

namespace velmora {

GraniteModelRuntime::~GraniteModelRuntime() = default;

namespace {

class CPUGraniteRuntime final : public GraniteModelRuntime
{
public:
    std::unique_ptr<GraniteRecognizer> loadRecognizer(const QString &modelFolder) override
    {
        return std::make_unique<GraniteCTCRecognizer>(modelFolder);
    }
    std::unique_ptr<GraniteTranscriptFormatter> loadFormatter(const QString &modelFolder) override
    {
        return std::make_unique<PunctuationFormatter>(modelFolder);
    }
};

} // namespace

std::shared_ptr<GraniteModelRuntime> GraniteModelRuntime::platformDefault()
{
    return std::make_shared<CPUGraniteRuntime>();
}

} // namespace velmora
