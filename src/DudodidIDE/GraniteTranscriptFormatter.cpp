#include "DudodidIDE/GraniteTranscriptFormatter.h"

using namespace Qt::StringLiterals;

namespace velmora {

GraniteTranscriptFormatter::~GraniteTranscriptFormatter() = default;

QString PunctuationModelLoader::defaultModelID()
{
    return u"brindove/punctuation-fullstop-truecase-english-mlx-q8"_s;
}

} // namespace velmora
