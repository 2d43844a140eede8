// Work handed to a main-thread object from another thread: it runs there, in the order posted,
// and never reaches an object that is already gone.
#include "Platform/Async/ThreadHop.h"

#include "Platform/Async/MainThreadMailbox.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace VELMORA_UNITY_ID {

using namespace velmora;

namespace {

struct Receiver final : QObject
{
    std::vector<int> seen;
    bool onMain = true;
    void take(int value)
    {
        // Latches: a single call on another thread leaves the flag false, whatever later calls do.
        onMain = onMain && QThread::currentThread() == QCoreApplication::instance()->thread();
        seen.push_back(value);
    }
};

// Not a QObject, so it is held through std::weak_ptr and exercises those overloads beside the
// QPointer ones.
struct Shared
{
    std::vector<int> seen;
};

TEST(ThreadHop, jobsFromAWorkerRunOnTheMainThreadInTheirOrder)
{
    Receiver receiver;
    auto shared = std::make_shared<Shared>();
    const QPointer<Receiver> weak(&receiver);
    const std::weak_ptr<Shared> weakShared = shared;
    std::thread worker([weak, weakShared] {
        for (int i = 0; i < 50; ++i) {
            EXPECT_TRUE(async::postToMainThread(weak, [i](Receiver &r) { r.take(i); }));
            // From a worker the run variant has to queue as well, behind the post before it. Each
            // round therefore adds i and then 100 + i: 0, 100, 1, 101 and so on up to 49, 149.
            EXPECT_TRUE(async::runOnMainThread(weak, [i](Receiver &r) { r.take(100 + i); }));
            EXPECT_TRUE(async::postToMainThread(weakShared, [i](Shared &s) { s.seen.push_back(i); }));
            EXPECT_TRUE(async::runOnMainThread(weakShared, [i](Shared &s) { s.seen.push_back(100 + i); }));
        }
    });
    // The join comes before any draining, so all the jobs are still waiting when the vectors are
    // checked for being empty, and the worker can no longer touch anything while they are read.
    worker.join();
    EXPECT_TRUE(receiver.seen.empty()) << "nothing runs inside the worker";
    EXPECT_TRUE(shared->seen.empty()) << "nothing runs inside the worker";
    ASSERT_TRUE(async::drainPostedWork());

    std::vector<int> expected;
    std::vector<int> expectedShared;
    for (int i = 0; i < 50; ++i) {
        expected.insert(expected.end(), { i, 100 + i });
        expectedShared.insert(expectedShared.end(), { i, 100 + i });
    }
    EXPECT_EQ(receiver.seen, expected);
    EXPECT_TRUE(receiver.onMain);
    EXPECT_EQ(shared->seen, expectedShared);
}

TEST(ThreadHop, aReceiverDestroyedBeforeItsTurnDropsTheWork)
{
    int ran = 0;
    auto receiver = std::make_unique<Receiver>();
    auto shared = std::make_shared<Shared>();
    std::thread worker([weak = QPointer<Receiver>(receiver.get()), weakShared = std::weak_ptr<Shared>(shared), &ran] {
        async::postToMainThread(weak, [&ran](Receiver &) { ++ran; });
        async::runOnMainThread(weak, [&ran](Receiver &) { ++ran; });
        async::postToMainThread(weakShared, [&ran](Shared &) { ++ran; });
        async::runOnMainThread(weakShared, [&ran](Shared &) { ++ran; });
    });
    worker.join();
    // Both receivers were alive while the worker queued its four jobs and go away only now. The
    // check that drops the work therefore has to happen at delivery; one made only when posting
    // would let all four run.
    receiver.reset();
    shared.reset();
    ASSERT_TRUE(async::drainPostedWork());
    EXPECT_EQ(ran, 0);

    // On the main thread a gone receiver is skipped at once too.
    async::runOnMainThread(QPointer<Receiver>(), [&ran](Receiver &) { ++ran; });
    async::runOnMainThread(std::weak_ptr<Shared>(), [&ran](Shared &) { ++ran; });
    EXPECT_EQ(ran, 0);
}

TEST(ThreadHop, onTheMainThreadOnlyTheRunVariantRunsAtOnce)
{
    Receiver receiver;
    const QPointer<Receiver> weak(&receiver);
    // Posted first yet delivered second: 1 waits for the drain while the run variant takes 2
    // immediately, giving { 2 } and then { 2, 1 }.
    async::postToMainThread(weak, [](Receiver &r) { r.take(1); });
    async::runOnMainThread(weak, [](Receiver &r) { r.take(2); });
    EXPECT_EQ(receiver.seen, std::vector<int> { 2 });
    ASSERT_TRUE(async::drainPostedWork());
    EXPECT_EQ(receiver.seen, (std::vector<int> { 2, 1 }));

    auto shared = std::make_shared<Shared>();
    const std::weak_ptr<Shared> weakShared = shared;
    async::postToMainThread(weakShared, [](Shared &s) { s.seen.push_back(1); });
    async::runOnMainThread(weakShared, [](Shared &s) { s.seen.push_back(2); });
    EXPECT_EQ(shared->seen, std::vector<int> { 2 });
    ASSERT_TRUE(async::drainPostedWork());
    EXPECT_EQ(shared->seen, (std::vector<int> { 2, 1 }));
}

// A worker reporting far faster than the main thread turns: one job waits there, and it brings the
// latest report of each kind in the order the kinds came, none of another kind lost between.
TEST(MainThreadMailbox, aFloodOfReportsIsOneJobWithTheLatestOfEachKindInOrder)
{
    struct Report
    {
        char kind;
        int value;
    };
    std::vector<std::pair<char, int>> delivered;
    // The first callback receives each delivered report. The second tries to fold a new report
    // into one already waiting: true means it was absorbed, false that it needs an entry of its
    // own.
    MainThreadMailbox<Report> mailbox([&](const Report &report) { delivered.emplace_back(report.kind, report.value); },
        [](Report &waiting, const Report &next) {
            if (waiting.kind != next.kind)
                return false;
            // Overwriting keeps just the newest value, so 20,000 reports of 'd' shrink to one
            // holding 19,999.
            waiting.value = next.value;
            return true;
        });
    ASSERT_TRUE(async::drainPostedWork());
    // Taken as a baseline after draining, so the later difference counts only what the mailbox
    // queued.
    const int queuedBefore = detail::currentQueue()->pending();
    std::thread worker([&mailbox] {
        for (int i = 0; i < 20'000; ++i)
            mailbox.put({ 'd', i });
        // Splits the flood. The 'd' reports after it must not merge into the 'd' entry before it,
        // or the order of kinds would be lost; 40,002 reports thus end as four entries: d, k, d,
        // c.
        mailbox.put({ 'k', 1 });
        for (int i = 0; i < 20'000; ++i)
            mailbox.put({ 'd', i });
        mailbox.put({ 'c', 0 });
    });
    worker.join();
    EXPECT_TRUE(delivered.empty()) << "nothing runs inside the worker";
    EXPECT_EQ(detail::currentQueue()->pending() - queuedBefore, 1);
    ASSERT_TRUE(async::drainPostedWork());
    EXPECT_EQ(
        delivered, (std::vector<std::pair<char, int>> { { 'd', 19'999 }, { 'k', 1 }, { 'd', 19'999 }, { 'c', 0 } }));

    // Once it ran, the next report is handed over again.
    mailbox.put({ 'd', 1 });
    // The earlier job is used up, so this put must queue another. Were it not to, the last
    // delivered entry would still be { 'c', 0 }.
    ASSERT_TRUE(async::drainPostedWork());
    EXPECT_EQ(delivered.back(), std::make_pair('d', 1));
}

} // namespace

} // namespace VELMORA_UNITY_ID
