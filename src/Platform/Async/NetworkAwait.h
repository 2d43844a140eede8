#pragma once

#include <qcoro/qcorotask.h>

class QNetworkReply;

namespace velmora {

class TaskContext;

namespace async {

// Waits for `reply` to finish. Cancelling `context` aborts the request (the connection is
// closed) and throws CancellationError; a reply deleted under the wait throws an Error.
// Call from the reply's thread.
QCoro::Task<void> awaitReply(TaskContext context, QNetworkReply *reply);

// Waits until `reply` has bytes to read or has finished; false once finished with nothing left.
// Cancellation as for awaitReply(). For streaming bodies (server-sent events, chunked output).
// With `atLeast` above 1 it waits for that many bytes (or the end): a large body then wakes its
// reader once per batch rather than once per piece the network thread hands over. The reply's
// read buffer, if bounded, must hold `atLeast`.
QCoro::Task<bool> awaitReadable(TaskContext context, QNetworkReply *reply, qint64 atLeast = 1);

// Waits until `reply` has its response head (status and headers), bytes to read, or has
// finished. Cancellation as for awaitReply(). For streams that may stay silent after the head.
QCoro::Task<void> awaitHead(TaskContext context, QNetworkReply *reply);

} // namespace async

} // namespace velmora
