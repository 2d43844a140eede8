#include "Platform/ParakeetToolkit.h"

using namespace Qt::StringLiterals;

namespace velmora {

ParakeetDecoderState::~ParakeetDecoderState() = default;
ParakeetModels::~ParakeetModels() = default;
ParakeetRecognizer::~ParakeetRecognizer() = default;
ParakeetToolkit::~ParakeetToolkit() = default;

ParakeetToolkitError ParakeetToolkitError::unavailable()
{
    return ParakeetToolkitError(u"Parakeet speech recognition isn't available on this system."_s);
}

} // namespace velmora
