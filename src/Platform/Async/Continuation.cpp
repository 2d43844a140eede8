/*
 * Holds the process-wide handler for continuations resumed twice, swapped and read under one
 * mutex, with a critical log line when none is set.
 */
#include "Continuation.h"

#include <QLoggingCategory>

namespace velmora {

namespace {
Q_LOGGING_CATEGORY(lcAsync, "brindove.async")

std::mutex &misuseMutex()
{
    static std::mutex mutex;
    return mutex;
}

async::MisuseHandler &misuseHandler()
{
    static async::MisuseHandler handler;
    return handler;
}
} // namespace

ContinuationAbandonedError::ContinuationAbandonedError(const char *name)
    : Error(QStringLiteral("The operation ended without an answer (%1).").arg(QString::fromUtf8(name)))
{ }

namespace async {

MisuseHandler setContinuationMisuseHandler(MisuseHandler handler)
{
    std::lock_guard lock(misuseMutex());
    // Passing an empty handler brings the logging back.
    return std::exchange(misuseHandler(), std::move(handler));
}

void reportContinuationMisuse(const char *continuationName)
{
    MisuseHandler handler;
    {
        std::lock_guard lock(misuseMutex());
        // Copied so that it runs unlocked: a handler that itself calls
        // setContinuationMisuseHandler() would otherwise deadlock on this mutex.
        handler = misuseHandler();
    }
    if (handler)
        handler(continuationName);
    else
        qCCritical(lcAsync, "continuation '%s' resumed more than once", continuationName);
}

} // namespace async

} // namespace velmora
