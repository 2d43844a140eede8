#pragma once

#include "Models/CallAnalysisProfile.h"
#include "Models/Suggestion.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// One blind-spot scan of the live transcript, through the backend or straight to a model.
namespace BrainstormService {

// How the backend served a scan, as received; a locally made one on the direct path.
struct ExecutionTrace
{
    // One provider attempt inside the backend, normalised while decoding.
    struct ProviderAttempt
    {
        QString provider;
        QString model;
        QString reason;

        friend bool operator==(const ProviderAttempt &, const ProviderAttempt &) = default;
    };

    QString correlationId;
    std::optional<QString> provider;
    std::optional<QString> model;
    std::optional<int> latencyMs;
    std::optional<bool> cacheHit;
    std::optional<int> attemptCount;
    std::optional<QList<ProviderAttempt>> attempts;

    friend bool operator==(const ExecutionTrace &, const ExecutionTrace &) = default;
};

// An earlier card the backend reports as dealt with in the call.
struct CoveredItem
{
    QString title;
    std::optional<QString> evidence;

    friend bool operator==(const CoveredItem &, const CoveredItem &) = default;
};

struct SuggestionResult
{
    QList<Suggestion> suggestions;
    std::optional<ExecutionTrace> execution;
    std::optional<QString> probeQuery;
    QList<CoveredItem> covered;

    friend bool operator==(const SuggestionResult &, const SuggestionResult &) = default;
};

} // namespace BrainstormService

} // namespace velmora
