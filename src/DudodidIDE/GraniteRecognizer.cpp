#include "DudodidIDE/GraniteRecognizer.h"

using namespace Qt::StringLiterals;

namespace velmora {

GraniteRecognizer::~GraniteRecognizer() = default;

} // namespace velmora
