#include "VisibleRecordingContext.h"

#include "Models/RecordingContextDetector.h"
#include "Platform/Async.h"
#include "Platform/WindowList.h"

using namespace Qt::StringLiterals;

namespace velmora::RecordingContextDetector {

namespace {

struct WindowSnapshot
{
    QList<VisibleWindow> windows;
    std::optional<QString> ownIdentifier;
};

} // namespace

QCoro::Task<RecordingContextKind> inferVisibleContext(TaskContext context, QStringList additionalTitles)
{
    co_return co_await inferVisibleContext(std::move(context), std::move(additionalTitles), windowListProvider());
}

QCoro::Task<RecordingContextKind> inferVisibleContext(
    TaskContext context, QStringList additionalTitles, std::shared_ptr<WindowListProvider> windows)
{
    // The window system is asked on the main thread, whichever thread the caller is on.
    auto query = [windows](TaskContext child) -> QCoro::Task<WindowSnapshot> {
        if (!windows)
            throw Error(u"no window list"_s);
        WindowSnapshot snapshot;
        snapshot.ownIdentifier = windows->ownApplicationIdentifier();
        snapshot.windows = co_await windows->visibleWindows(child);
        co_return snapshot;
    };
    WindowSnapshot snapshot;
    bool listed = false;
    try {
        snapshot = co_await async::runOn(mainExecutor(), context, std::move(query));
        listed = true;
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &) {
        // A refused or failed query is not reported; the additional titles decide alone.
    }
    if (!listed)
        co_return infer(additionalTitles, {}, {});

    QStringList titles = additionalTitles;
    QStringList identifiers;
    QStringList names;
    for (const VisibleWindow &window : std::as_const(snapshot.windows)) {
        if (!window.owner)
            continue;
        if (snapshot.ownIdentifier && window.owner->identifier == *snapshot.ownIdentifier)
            continue;
        if (window.title)
            titles << *window.title;
        identifiers << window.owner->identifier;
        names << window.owner->name;
    }
    co_return infer(titles, identifiers, names);
}

} // namespace velmora::RecordingContextDetector
