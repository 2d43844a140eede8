#include "Detection/VisibleRecordingContext.h"

#include "Platform/Async.h"
#include "Platform/WindowList.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A window list served from memory; records how and where it was asked.
class FakeWindowList final : public WindowListProvider
{
public:
    QList<VisibleWindow> windows;
    std::optional<QString> own;
    bool refuse = false;
    // Cancels this context when asked, then waits, as a query cancelled mid-flight does.
    std::optional<TaskContext> cancelOnQuery;
    ManualClock clock;
    int calls = 0;
    bool askedOnMainThread = false;

    QCoro::Task<QList<VisibleWindow>> visibleWindows(TaskContext context) override
    {
        ++calls;
        askedOnMainThread = mainExecutor().isCurrent();
        if (refuse)
            throw Error(u"screen capture is not permitted"_s);
        if (cancelOnQuery) {
            cancelOnQuery->cancel();
            co_await clock.sleep(context, 1h);
        }
        // A copy: QCoro's return_value moves from any non-const lvalue, members included.
        co_return QList<VisibleWindow>(windows);
    }
    std::optional<QString> ownApplicationIdentifier() const override { return own; }
};

VisibleWindow window(std::optional<QString> title, const QString &identifier, const QString &name = {})
{
    return { std::move(title), WindowOwner { identifier, name } };
}

RecordingContextKind visible(const std::shared_ptr<FakeWindowList> &windows, QStringList additional = {})
{
    return test::runAsync(RecordingContextDetector::inferVisibleContext(TaskContext(), std::move(additional), windows));
}

} // namespace

TEST(RecordingContextDetector, visibleContextReadsOtherAppsWindowsAfterTheAdditionalTitles)
{
    auto windows = std::make_shared<FakeWindowList>();
    windows->own = u"app.brindove.Brindove"_s;
    windows->windows = {
        // The app's own windows never count, whatever their titles say.
        window(u"Podcast notes"_s, u"app.brindove.Brindove"_s, u"Brindove"_s),
        // Nor do windows no application owns.
        { u"Lecture wallpaper"_s, std::nullopt },
        window(std::nullopt, u"org.videolan.vlc"_s, u"VLC media player"_s),
    };
    EXPECT_EQ(visible(windows), RecordingContextKind::lecture) << "an untitled media player still counts";
    EXPECT_EQ(visible(windows, { u"Design interview"_s }), RecordingContextKind::interview);
    EXPECT_TRUE(windows->askedOnMainThread);

    windows->windows.removeLast();
    EXPECT_EQ(visible(windows), RecordingContextKind::meeting);

    windows->own.reset();
    EXPECT_EQ(visible(windows), RecordingContextKind::podcast) << "without an own identity every owned window counts";
}

TEST(RecordingContextDetector, aRefusedWindowQueryFallsBackToTheAdditionalTitles)
{
    auto windows = std::make_shared<FakeWindowList>();
    windows->refuse = true;
    windows->windows = { window(u"Podcast"_s, u"org.gnome.Podcasts"_s) };
    EXPECT_EQ(visible(windows, { u"Product keynote"_s }), RecordingContextKind::presentation);
    EXPECT_EQ(visible(windows), RecordingContextKind::meeting);
    EXPECT_EQ(windows->calls, 2);
    EXPECT_EQ(test::runAsync(RecordingContextDetector::inferVisibleContext(TaskContext(), { u"Seminar"_s }, nullptr)),
        RecordingContextKind::lecture);
}

TEST(RecordingContextDetector, aCancelledQueryIsNotTakenForAFailedOne)
{
    auto windows = std::make_shared<FakeWindowList>();
    const TaskContext context = TaskContext().child();
    windows->cancelOnQuery = context;
    EXPECT_THROW(test::runAsync(RecordingContextDetector::inferVisibleContext(context, { u"Keynote"_s }, windows)),
        CancellationError);
}

TEST(RecordingContextDetector, theWindowListIsAskedOnTheMainThreadFromAnyThread)
{
    auto windows = std::make_shared<FakeWindowList>();
    windows->windows = { window(u"Workshop: CMake presets"_s, u"org.chromium.Chromium"_s) };
    SerialExecutor worker(u"detector-test"_s);
    auto detect = [windows, &worker](TaskContext context) -> QCoro::Task<RecordingContextKind> {
        EXPECT_TRUE(worker.isCurrent());
        const RecordingContextKind kind = co_await RecordingContextDetector::inferVisibleContext(context, {}, windows);
        EXPECT_TRUE(worker.isCurrent()) << "comes back to the caller's thread";
        co_return kind;
    };
    EXPECT_EQ(test::runAsync(async::runOn(worker, TaskContext(), std::move(detect))), RecordingContextKind::tutorial);
    EXPECT_TRUE(windows->askedOnMainThread);
}

TEST(RecordingContextDetector, theInstalledWindowListIsEmptyUntilOneIsInstalled)
{
    EXPECT_EQ(test::runAsync(RecordingContextDetector::inferVisibleContext(TaskContext(), {})),
        RecordingContextKind::meeting);
    EXPECT_EQ(test::runAsync(RecordingContextDetector::inferVisibleContext(TaskContext(), { u"Lecture 4"_s })),
        RecordingContextKind::lecture);

    auto windows = std::make_shared<FakeWindowList>();
    windows->windows = { window(u"Episode 3"_s, u"firefox"_s) };
    setWindowListProvider(windows);
    EXPECT_EQ(test::runAsync(RecordingContextDetector::inferVisibleContext(TaskContext(), {})),
        RecordingContextKind::podcast);
    setWindowListProvider(nullptr);
    EXPECT_EQ(test::runAsync(RecordingContextDetector::inferVisibleContext(TaskContext(), {})),
        RecordingContextKind::meeting);
    EXPECT_EQ(windows->calls, 1);
}

} // namespace VELMORA_UNITY_ID
