#pragma once

#include "Models/Integrations/GoogleService.h"

#include <QHashFunctions>
#include <QString>

namespace velmora {

// A Google document by service and id (GoogleLinkedDocuments::Reference).
struct GoogleLinkedDocumentReference
{
    GoogleService service;
    QString id;

    bool operator==(const GoogleLinkedDocumentReference &) const = default;
};

inline size_t qHash(const GoogleLinkedDocumentReference &reference, size_t seed = 0) noexcept
{
    return qHashMulti(seed, reference.service.rawValue(), reference.id);
}

} // namespace velmora
