#include "SentenceEmbedding.h"

namespace velmora {

std::unique_ptr<SentenceEmbedding> SentenceEmbedding::forLanguage(const QString &)
{
    return nullptr;
}

} // namespace velmora
