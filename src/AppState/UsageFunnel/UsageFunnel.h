#pragma once

#include "AppState/StoreArea.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Settings/UserDefaults.h"

#include <functional>
#include <memory>

namespace velmora {

namespace FunnelTracker {
struct Route;
} // namespace FunnelTracker

namespace appstate {

// What the usage funnel needs of the rest of the store.
struct UsageFunnelContext
{
    // Where the opt-out, the consent and the install id are read.
    UserDefaults defaults;
    // Where events go; none are sent when null.
    std::shared_ptr<const FunnelTracker::Route> route;
    // The store's own report of each event, whatever the funnel then sends; may be empty.
    std::function<void(const AnalyticsEvent &)> analytics;
};

// The views' usage events: each is reported to the store's analytics hook, then goes to the funnel
// unless the user opted out, on a task of this area, so a send still under way ends with the store.
class UsageFunnel final : public StoreArea
{
public:
    explicit UsageFunnel(UsageFunnelContext context);
    ~UsageFunnel();

    // One appearance of a counted window or panel.
    void reportSurfaceOpened(AnalyticsEvent::Surface surface);
    // Any other event of a view's (the capture check's result): every time it happens.
    void report(const AnalyticsEvent &event);
    // A milestone counted once per installation: reported and sent the first time only, never
    // while the user opted out (nor remembered then).
    void reportOnce(const AnalyticsEvent &event);

    // Sends started and not yet ended.
    int activeSends() const { return m_tasks.activeCount(); }
    void closeTasks() { m_tasks.close(); }

private:
    UsageFunnelContext m_context;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora
