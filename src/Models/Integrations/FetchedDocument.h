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

    // Every reader keeps at most this many characters (grapheme clusters) of a document's text.
    static constexpr qsizetype textCharacters = 20'000;
    // The first textCharacters characters, never splitting a cluster.
    static QString cutText(const QString &text);

    bool operator==(const FetchedDocument &) const = default;
};

} // namespace velmora
