#pragma once

#include "Models/Integrations/MicrosoftService.h"

#include <QHashFunctions>
#include <QString>

namespace velmora {

// A Microsoft 365 document a call links to (MicrosoftLinkedDocuments::Reference).
struct MicrosoftLinkedDocumentReference
{
    MicrosoftService service;
    // files: the share link itself (trimmed); oneNote: the page id; mail: the message id,
    // percent-decoded.
    QString value;

    bool operator==(const MicrosoftLinkedDocumentReference &) const = default;
};

inline size_t qHash(const MicrosoftLinkedDocumentReference &reference, size_t seed = 0) noexcept
{
    return qHashMulti(seed, reference.service.rawValue(), reference.value);
}

} // namespace velmora
