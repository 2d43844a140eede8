/*
 * Turns the signals of a QNetworkReply into coroutine waits. Each wait first checks for
 * cancellation, then returns at once if the reply's present state already answers it; otherwise it
 * connects to the signals that can change that state and suspends on a checked continuation. The
 * waits share one way out for a cancelled task, which aborts the reply, and one error for a reply
 * deleted too early.
 */
#include "NetworkAwait.h"

#include "Continuation.h"
#include "TaskContext.h"

#include <QNetworkReply>
#include <QPointer>

#include <algorithm>
#include <array>

namespace velmora::async {

namespace {

// The QPointer becomes null when the reply is destroyed, so a cancellation arriving after that
// does nothing instead of calling abort() on a dead object.
std::function<void()> abortOnCancel(QNetworkReply *reply)
{
    return [guard = QPointer<QNetworkReply>(reply)]() {
        if (guard)
            guard->abort();
    };
}

std::exception_ptr replyGone()
{
    return std::make_exception_ptr(Error(QStringLiteral("The request was discarded before it finished.")));
}

} // namespace

QCoro::Task<void> awaitReply(TaskContext context, QNetworkReply *reply)
{
    // Checked before isFinished(), so a cancelled task throws even when its reply is already
    // complete.
    context.checkCancellation();
    if (reply->isFinished())
        co_return;
    auto start = [reply](CheckedContinuation<void> continuation) {
        // The connection holds the continuation: if the reply is deleted first, the fallback
        // error resumes the wait.
        QObject::connect(reply, &QNetworkReply::finished, reply, [continuation]() { continuation.resume(); });
    };
    co_await withCheckedContinuation<void>(std::move(start),
        { .name = "network.reply",
            .fallbackError = replyGone(),
            .context = context,
            .onCancel = abortOnCancel(reply) });
}

QCoro::Task<bool> awaitReadable(TaskContext context, QNetworkReply *reply, qint64 atLeast)
{
    context.checkCancellation();
    // With 0 or a negative count the test below would pass on an empty buffer and report bytes
    // that aren't there.
    atLeast = std::max<qint64>(atLeast, 1);
    if (reply->bytesAvailable() >= atLeast)
        co_return true;
    // No more bytes will come, so a short remainder counts: with atLeast 4096 and 100 bytes left
    // this gives true, and with none left false.
    if (reply->isFinished())
        co_return reply->bytesAvailable() > 0;
    auto start = [reply, atLeast](CheckedContinuation<void> continuation) {
        // Whichever signal comes first resumes and disconnects both.
        auto readyConnection = std::make_shared<QMetaObject::Connection>();
        // The handles are shared because `once` is copied into the slots before connect() has
        // returned them; each copy sees the values assigned later.
        auto finishedConnection = std::make_shared<QMetaObject::Connection>();
        auto once = [continuation, readyConnection, finishedConnection]() {
            QObject::disconnect(*readyConnection);
            QObject::disconnect(*finishedConnection);
            continuation.resume();
        };
        *readyConnection = QObject::connect(reply, &QIODevice::readyRead, reply, [reply, atLeast, once] {
            // Asked for any byte, every readyRead wakes the reader, even when another slot of the
            // signal already took what came (a line pump does): it then sees what that slot did.
            if (atLeast <= 1 || reply->bytesAvailable() >= atLeast)
                once();
        });
        *finishedConnection = QObject::connect(reply, &QNetworkReply::finished, reply, once);
    };
    co_await withCheckedContinuation<void>(std::move(start),
        { .name = "network.readable",
            .fallbackError = replyGone(),
            .context = context,
            .onCancel = abortOnCancel(reply) });
    // Read again after the wait, since a finish with an empty buffer resumes it too.
    co_return reply->bytesAvailable() > 0;
}

QCoro::Task<void> awaitHead(TaskContext context, QNetworkReply *reply)
{
    context.checkCancellation();
    // These three states match the three signals connected below; a signal emitted before the call
    // won't come again for a head that is already there.
    if (reply->bytesAvailable() > 0 || reply->isFinished()
        || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_return;
    auto start = [reply](CheckedContinuation<void> continuation) {
        // Filled in after `once` has captured it, hence shared; the first signal to arrive drops
        // all three connections, so the later ones don't resume the continuation again.
        auto connections = std::make_shared<std::array<QMetaObject::Connection, 3>>();
        auto once = [continuation, connections]() {
            for (const QMetaObject::Connection &connection : *connections)
                QObject::disconnect(connection);
            continuation.resume();
        };
        (*connections)[0] = QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, once);
        (*connections)[1] = QObject::connect(reply, &QIODevice::readyRead, reply, once);
        (*connections)[2] = QObject::connect(reply, &QNetworkReply::finished, reply, once);
    };
    co_await withCheckedContinuation<void>(std::move(start),
        { .name = "network.head", .fallbackError = replyGone(), .context = context, .onCancel = abortOnCancel(reply) });
}

} // namespace velmora::async
