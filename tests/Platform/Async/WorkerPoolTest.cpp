#include "Platform/Async/WorkerPool.h"

#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(WorkerPool, sharesEveryPieceOnceOverItsWorkersAndTheCallerAfterTheLeadAndRethrowsAFailure)
{
    const WorkerPool pool(u"test.pool"_s, 4);
    EXPECT_EQ(pool.size(), 4);
    constexpr int pieces = 4000;
    std::atomic<int> next = 0;
    std::vector<std::atomic<int>> taken(pieces);
    std::mutex threadsMutex;
    std::set<QThread *> threads;
    std::atomic<int> distinct = 0;
    std::atomic<bool> leadDone = false;
    std::atomic<int> callerPiecesBeforeLead = 0;
    QThread *const caller = QThread::currentThread();
    pool.share(
        [&] {
            for (int piece; (piece = next++) < pieces;) {
                ++taken[size_t(piece)];
                if (QThread::currentThread() == caller && !leadDone)
                    ++callerPiecesBeforeLead;
                {
                    const std::lock_guard lock(threadsMutex);
                    threads.insert(QThread::currentThread());
                    distinct = int(threads.size());
                }
                // The first thread to come holds back until a second has joined: on a busy
                // 2-core machine one worker could otherwise take every piece before another runs.
                QElapsedTimer waited;
                waited.start();
                while (distinct < 2 && waited.elapsed() < 10'000)
                    QThread::yieldCurrentThread();
            }
        },
        [&] {
            // The workers start without waiting for the lead.
            QElapsedTimer waited;
            waited.start();
            while (next < pieces / 4 && waited.elapsed() < 10'000)
                QThread::yieldCurrentThread();
            EXPECT_GE(next, pieces / 4);
            leadDone = true;
        });
    for (const std::atomic<int> &count : taken)
        ASSERT_EQ(count, 1);
    EXPECT_GT(threads.size(), 1u);
    EXPECT_EQ(callerPiecesBeforeLead, 0);

    // A failure on any thread comes back to the caller once every call has returned.
    std::atomic<int> running = 0;
    std::atomic<int> finished = 0;
    EXPECT_THROW(pool.share([&] {
        ++running;
        const bool onWorker = QThread::currentThread() != caller;
        QThread::msleep(20);
        ++finished;
        if (onWorker)
            throw std::runtime_error("piece failed");
    }),
        std::runtime_error);
    EXPECT_EQ(finished.load(), running.load());
}

} // namespace

} // namespace VELMORA_UNITY_ID
