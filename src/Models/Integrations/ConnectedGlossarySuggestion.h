#pragma once

#include <QString>
#include <QStringList>

namespace velmora {

// One glossary term proposed from connected sources and past calls. A suggestion is known by its
// term key, the form the glossary review compares known and rejected terms in.
struct ConnectedGlossarySuggestion
{
    QString term;
    // Why the recognizer may need it, and the names of the apps it came from (plain order).
    QString reason;
    QStringList sources;

    QString id() const { return termKey(term); }
    // Case and diacritics folded, trimmed, inner white space runs made one space.
    static QString termKey(const QString &term);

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

    // "fastModel", "localFallback" or "localOnly".
    static QString rankingName(Ranking ranking);

    bool operator==(const ConnectedGlossarySuggestionMetrics &) const = default;
};

} // namespace velmora
