#pragma once

#include <QString>

namespace velmora {

// One document as a workspace read returns it.
struct FetchedDocument
{
    // As the service reports it, or the reader's fallback title.
    QString title;
    // Plain text as the reader renders it; may be empty.
    QString text;

    bool operator==(const FetchedDocument &) const = default;
};

} // namespace velmora
