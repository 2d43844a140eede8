#include "DudodidIDE/GraniteTranscriptFormatter.h"

#include "DudodidIDE/GraniteModelCatalog.h"

using namespace Qt::StringLiterals;

namespace velmora {

GraniteTranscriptFormatter::~GraniteTranscriptFormatter() = default;

QString PunctuationModelLoader::defaultModelID()
{
    return GraniteModelCatalog::defaultModel(GraniteManagedModelKind::punctuation).repositoryID;
}

} // namespace velmora
