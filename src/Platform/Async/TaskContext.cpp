/*
 * Builds cancellation as a tree of stop sources and task-local values as an immutable linked list,
 * both shared by copies of a context. Cancelling a parent runs a stop callback that requests a
 * stop on the child's source, and so on downwards; nothing travels up. A context with no cancel
 * node is a root: it never reads as cancelled and registers no handlers.
 */
#include "TaskContext.h"

#include "Errors.h"
#include "Executor.h"

#include <QObject>
#include <QPointer>

namespace velmora {

namespace detail {

struct CancelNode
{
    std::stop_source source;
    // Links this node to its parent's cancellation; destroyed (unregistered) with the node.
    std::unique_ptr<std::stop_callback<std::function<void()>>> parentLink;
};

struct LocalNode
{
    const void *key;
    std::any value;
    std::shared_ptr<const LocalNode> next;
};

} // namespace detail

CancellationHandler::CancellationHandler(std::unique_ptr<std::stop_callback<std::function<void()>>> callback)
    : m_callback(std::move(callback))
{ }

CancellationHandler::~CancellationHandler() = default;

void CancellationHandler::reset()
{
    // Destroying a stop callback waits for a handler that is running on another thread, so the
    // caller must not hold a lock which that handler needs.
    m_callback.reset();
}

TaskContext TaskContext::child() const
{
    TaskContext result;
    result.m_locals = m_locals;
    result.m_cancel = std::make_shared<detail::CancelNode>();
    if (m_cancel) {
        // The callback captures the source, not the node: a shared pointer to the node would make
        // it own itself through parentLink. If the parent is already cancelled, the callback runs
        // during construction and the child starts cancelled.
        std::stop_source childSource = result.m_cancel->source;
        result.m_cancel->parentLink
            = std::make_unique<std::stop_callback<std::function<void()>>>(m_cancel->source.get_token(),
                std::function<void()>([childSource]() mutable { childSource.request_stop(); }));
    }
    return result;
}

TaskContext TaskContext::unlinked() const
{
    TaskContext result;
    result.m_locals = m_locals;
    result.m_cancel = std::make_shared<detail::CancelNode>();
    return result;
}

bool TaskContext::isCancelled() const noexcept
{
    return m_cancel && m_cancel->source.stop_requested();
}

void TaskContext::checkCancellation() const
{
    if (isCancelled())
        throw CancellationError();
}

std::stop_token TaskContext::stopToken() const noexcept
{
    return m_cancel ? m_cancel->source.get_token() : std::stop_token();
}

void TaskContext::cancel() const noexcept
{
    if (m_cancel)
        m_cancel->source.request_stop();
}

CancellationHandler TaskContext::onCancel(std::function<void()> handler) const
{
    if (!m_cancel)
        return {};
    return CancellationHandler(
        std::make_unique<std::stop_callback<std::function<void()>>>(m_cancel->source.get_token(), std::move(handler)));
}

CancellationHandler TaskContext::onCancel(QObject *receiver, std::function<void()> handler) const
{
    if (!m_cancel || !receiver)
        return {};
    // The guard is only read on the receiver's thread (the registering thread), where it is safe.
    QPointer<QObject> guard(receiver);
    // Taken now, because the outer callback runs on whichever thread cancels.
    auto queue = detail::currentQueue();
    auto shared = std::make_shared<std::function<void()>>(std::move(handler));
    // Even when already cancelled, the handler is posted, not run inside this call. Once posted,
    // resetting the returned handle no longer stops it.
    return onCancel([guard, queue, shared]() {
        // A receiver whose thread has ended is gone too: nothing to run.
        [[maybe_unused]] const bool queued = queue->post([guard, shared]() {
            if (guard)
                (*shared)();
        });
    });
}

const std::any *TaskContext::findLocal(const void *key) const noexcept
{
    // The newest binding comes first, so binding a key to false and then true finds true.
    for (const detail::LocalNode *node = m_locals.get(); node; node = node->next.get()) {
        if (node->key == key)
            return &node->value;
    }
    return nullptr;
}

TaskContext TaskContext::withLocal(const void *key, std::any value) const
{
    // The copy keeps the same cancel node, so cancelling either context cancels both.
    TaskContext result = *this;
    result.m_locals = std::make_shared<const detail::LocalNode>(detail::LocalNode { key, std::move(value), m_locals });
    return result;
}

} // namespace velmora
