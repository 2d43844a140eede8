/*
 * Checks that an observer runs inside `post` when posted from its context's thread, is queued
 * there when posted from another, and stops on removal or with its context.
 */
#include "Platform/Notifications/NotificationCenter.h"

#include "Platform/Async/Executor.h"
#include "support/RunAsync.h"

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(NotificationCenter, deliversOnTheObserversThreadAndStopsWithItsContext)
{
    NotificationCenter center;
    auto context = std::make_unique<QObject>();
    QList<QThread *> threads;
    QVariantMap lastInfo;
    center.observe(u"a"_s, context.get(), [&](const QVariantMap &info) {
        threads.append(QThread::currentThread());
        lastInfo = info;
    });
    const auto other = center.observe(u"b"_s, context.get(), [&](const QVariantMap &) { ADD_FAILURE(); });

    center.post(u"a"_s, { { u"adoption"_s, 7 } });
    ASSERT_EQ(threads.size(), 1) << "posted on the observer's thread: delivered before post returns";
    EXPECT_EQ(lastInfo.value(u"adoption"_s).toInt(), 7);

    std::thread poster([&]() { center.post(u"a"_s); });
    // Joining first means the post has returned while this thread has handled no events, so the
    // count must still be 1.
    poster.join();
    EXPECT_EQ(threads.size(), 1) << "from another thread it is queued to the observer's thread";
    ASSERT_TRUE(test::waitUntil([&]() { return threads.size() == 2; }));
    EXPECT_EQ(threads.at(1), QThread::currentThread());
    // The second post carried no info, so an empty map replaces the earlier 7.
    EXPECT_TRUE(lastInfo.isEmpty());

    center.removeObserver(other);
    // The context is still alive here, so only the explicit removal keeps b's failing observer
    // silent.
    center.post(u"b"_s);
    context.reset();
    center.post(u"a"_s);
    async::drainPostedWork();
    EXPECT_EQ(threads.size(), 2) << "a destroyed context observes nothing";
}

} // namespace VELMORA_UNITY_ID
