/*
 * Holds the one window-list provider of the process and the empty fallback. Callers get shared
 * ownership, so a provider still in use survives being replaced.
 */
#include "WindowList.h"

#include "Async/TaskContext.h"

namespace velmora {

namespace {

std::shared_ptr<WindowListProvider> &installedProvider()
{
    // Built at the first call, so it does not depend on the initialisation order of other statics.
    static std::shared_ptr<WindowListProvider> provider = std::make_shared<EmptyWindowListProvider>();
    return provider;
}

} // namespace

WindowListProvider::~WindowListProvider() = default;

QCoro::Task<QList<VisibleWindow>> EmptyWindowListProvider::visibleWindows(TaskContext context)
{
    context.checkCancellation();
    co_return QList<VisibleWindow>();
}

std::optional<QString> EmptyWindowListProvider::ownApplicationIdentifier() const
{
    return std::nullopt;
}

std::shared_ptr<WindowListProvider> windowListProvider()
{
    return installedProvider();
}

void setWindowListProvider(std::shared_ptr<WindowListProvider> provider)
{
    // Null is swapped for an empty provider here, which is why windowListProvider() can be used
    // without a null check.
    installedProvider() = provider ? std::move(provider) : std::make_shared<EmptyWindowListProvider>();
}

} // namespace velmora
