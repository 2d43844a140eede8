#pragma once

#include "AppState/StoreArea.h"
#include "Models/AI/WeeklyDigest.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class DevCallDiagnostics;
class SessionStore;
struct SavedSessionSummary;

namespace appstate {

// What the digest copy reads of the rest of the store.
struct WeeklyDigestCopyContext
{
    // The listed saved calls, and those of them the current history owner may see that were not
    // deleted this run.
    std::function<QList<SavedSessionSummary>()> listedCalls;
    std::function<QList<SavedSessionSummary>(const QList<SavedSessionSummary> &)> visibleCalls;
    std::function<QDateTime()> now;
    std::function<std::shared_ptr<DevCallDiagnostics>()> diagnostics;
    StoreProperty<std::optional<QString>> &notice;
};

// The tray panel's copy of the weekly digest. Main thread; keeps nothing of its own.
class WeeklyDigestCopy final : public StoreArea
{
public:
    explicit WeeklyDigestCopy(WeeklyDigestCopyContext context);

    // The digest of the last seven days for `audience`, over the calls of `store` (the listed
    // saved calls when none) that the history owner may see, handed to `write`; then the copy
    // notice and the diagnostics event.
    void copy(WeeklyDigest::Audience audience, const SessionStore *store,
        const std::function<void(const QString &text)> &write);

private:
    WeeklyDigestCopyContext m_context;
};

} // namespace appstate

} // namespace velmora
