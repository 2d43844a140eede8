/*
 * Cuts document text to the shared limit, counted in whole grapheme clusters.
 */
#include "Models/Integrations/FetchedDocument.h"

#include "Platform/Text/UnicodeText.h"

namespace velmora {

QString FetchedDocument::cutText(const QString &text)
{
    return text::prefixCharacters(text, textCharacters);
}

} // namespace velmora
