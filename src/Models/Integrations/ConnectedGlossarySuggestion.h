#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

namespace velmora {

// One glossary term proposed from connected sources and past calls. The connected-glossary
// service adds its evidence fields; the store prunes and accepts by `id` and `term`, and the
// review identifies a suggestion by its term's normalized form.
struct ConnectedGlossarySuggestion
{
    QUuid id;
    QString term;
    // Why the recognizer may need it, and the names of the apps it came from.
    QString reason;
    QStringList sources;

    bool operator==(const ConnectedGlossarySuggestion &) const = default;
};

// What one suggestion run read and sent.
struct ConnectedGlossarySuggestionMetrics
{
    enum class Ranking { fastModel, localFallback, localOnly };

    int sourceCount = 0;
    int groundingChars = 0;
    int promptChars = 0;
    int estimatedInputTokens = 0;
    int transcriptCharsSent = 0;
    QString modelID;
    Ranking ranking = Ranking::localOnly;
    // The result was reused from the last run's cache.
    bool cached = false;

    bool operator==(const ConnectedGlossarySuggestionMetrics &) const = default;
};

} // namespace velmora
