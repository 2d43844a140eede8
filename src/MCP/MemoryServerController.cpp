/*
 * Runs a local memory server for one account at a time and writes the configuration an outside
 * client needs to reach it. `enable` stops the previous server, takes a new revision and tries
 * ports in a task of its own; a server is held as pending while it starts and becomes active only
 * by promotion. `disable` raises the revision, which is how an attempt suspended meanwhile learns
 * that it is outdated. The lifecycle handle's lock covers just its two server pointers, so a
 * server's termination notice is posted to the main executor before it touches the controller's
 * state.
 */
#include "MCP/MemoryServerController.h"

#include "MCP/DecisionMemoryServer.h"
#include "Models/MCP/DecisionMemoryDocument.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The outside client runs this proxy to reach the local server. Pinned, so the client never
// fetches whatever version is newest.
constexpr auto memoryClientProxyPackage = "mcp-remote@0.18.3";
// The client hands the header to the proxy through its environment: the token stays out of the
// proxy's command line, which every local user can read.
constexpr auto memoryClientAuthVariable = "BRINDOVE_MEMORY_AUTHORIZATION";
// The time budget can end the attempts sooner; either limit is reported as `noFreePort`.
constexpr int maximumStartAttempts = 8;

// Qt indents by four spaces; the configuration reads as the clients' own examples do, by two.
QString twoSpaceIndented(const QByteArray &fourSpaceJson)
{
    QStringList lines = QString::fromUtf8(fourSpaceJson).split(u'\n');
    for (QString &line : lines) {
        qsizetype spaces = 0;
        while (spaces < line.size() && line.at(spaces) == u' ')
            ++spaces;
        // Eight leading spaces lose 4 and keep 4. Just the indentation shrinks: JSON escapes line
        // breaks inside strings, so no line here starts within a value.
        line.remove(0, spaces - spaces / 2);
    }
    // Qt ends indented JSON with a line break, which the split turns into an empty last line.
    while (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines.join(u'\n');
}

} // namespace

MemoryServerControllerError::MemoryServerControllerError(Code code)
    : Error(u"memory server controller error"_s)
    , m_code(code)
{ }

QString MemoryServerControllerError::userMessage() const
{
    switch (m_code) {
    case Code::noFreePort:
        return u"No free local port for the memory server — try again."_s;
    case Code::noAccount:
        return u"Sign in to an account before sharing its meeting memory."_s;
    case Code::accountChanged:
        break;
    }
    return u"The active account changed. Try again."_s;
}

// Succeeds only while `server` is still the pending one. False means that it was replaced or
// stopped meanwhile, and the caller must then stop it itself.
bool MemoryServerLifecycleHandle::promote(const std::shared_ptr<DecisionMemoryServer> &server)
{
    std::shared_ptr<DecisionMemoryServer> previous;
    {
        const std::scoped_lock guard(m_lock);
        if (!server || m_pending != server)
            return false;
        previous = std::exchange(m_active, std::move(m_pending));
        m_pending.reset();
    }
    // Stopped after the lock is released, so a slow stop does not hold up other callers, and one
    // that leads back into this handle does not wait on itself.
    if (previous && previous != server)
        previous->stop();
    return true;
}

// Both pointers leave under one lock, so no promotion can slip in between. A second call finds
// nothing to stop.
void MemoryServerLifecycleHandle::stopAll()
{
    std::shared_ptr<DecisionMemoryServer> active;
    std::shared_ptr<DecisionMemoryServer> pending;
    {
        const std::scoped_lock guard(m_lock);
        active = std::exchange(m_active, nullptr);
        pending = std::exchange(m_pending, nullptr);
    }
    if (active)
        active->stop();
    if (pending && pending != active)
        pending->stop();
}

void MemoryServerLifecycleHandle::setPending(std::shared_ptr<DecisionMemoryServer> server)
{
    std::shared_ptr<DecisionMemoryServer> previous;
    {
        const std::scoped_lock guard(m_lock);
        previous = std::exchange(m_pending, server);
    }
    if (previous && previous != server)
        previous->stop();
}

// Clears the slot only for this server, so an outdated attempt cannot remove the pending server of
// a newer one. It does not stop the server; that is left to the caller.
void MemoryServerLifecycleHandle::dropPending(const std::shared_ptr<DecisionMemoryServer> &server)
{
    const std::scoped_lock guard(m_lock);
    if (m_pending == server)
        m_pending.reset();
}

// The token tells servers apart: a late notice from a replaced server does not match the current
// one and changes nothing.
bool MemoryServerLifecycleHandle::dropActive(const QString &token)
{
    const std::scoped_lock guard(m_lock);
    if (!m_active || m_active->token() != token)
        return false;
    m_active.reset();
    return true;
}

std::shared_ptr<DecisionMemoryServer> MemoryServerLifecycleHandle::active() const
{
    const std::scoped_lock guard(m_lock);
    return m_active;
}

std::shared_ptr<DecisionMemoryServer> MemoryServerLifecycleHandle::pending() const
{
    const std::scoped_lock guard(m_lock);
    return m_pending;
}

// Both providers may be empty: without a port provider `randomPort` is used, and without an owner
// provider `providerNames` accepts each owner.
MemoryServerController::MemoryServerController(
    std::shared_ptr<SessionStore> store, OwnerProvider currentOwnerProvider, PortProvider portProvider, Hooks hooks)
    : m_store(std::move(store))
    , m_currentOwnerProvider(std::move(currentOwnerProvider))
    , m_portProvider(portProvider ? std::move(portProvider) : PortProvider(&MemoryServerController::randomPort))
    , m_hooks(std::move(hooks))
{ }

MemoryServerController::~MemoryServerController()
{
    // The attempts must end before the servers are stopped; otherwise one could still put a new
    // pending server into the handle.
    m_tasks.close();
    m_lifecycle->stopAll();
}

bool MemoryServerController::providerNames(const QString &owner) const
{
    if (!m_currentOwnerProvider)
        return true;
    return DecisionMemoryDocument::validOwner(m_currentOwnerProvider()) == owner;
}

// Asked again after suspensions: a later `enable` or `disable` changes the revision, so an older
// attempt fails here even when the owner is the same.
bool MemoryServerController::stillCurrent(const TaskContext &context, const QString &owner, quint64 revision) const
{
    return !context.isCancelled() && revision == m_enableRevision && m_pendingOwnerID == owner;
}

QCoro::Task<void> MemoryServerController::enable(
    TaskContext context, std::optional<QString> ownerID, double timeoutSeconds)
{
    using Code = MemoryServerControllerError::Code;
    context.checkCancellation();
    const std::optional<QString> owner = DecisionMemoryDocument::validOwner(ownerID);
    // This check and the next come before `disable`, so a refused request leaves a running server
    // as it was.
    if (!owner)
        throw MemoryServerControllerError(Code::noAccount);
    if (!providerNames(*owner))
        throw MemoryServerControllerError(Code::accountChanged);
    // Already serving this account: the server keeps its port and token, and configurations handed
    // out earlier still fit.
    if (m_running.value() && m_activeOwnerID == owner)
        co_return;
    // Must precede the assignments below, since it clears them. It raises the revision as well:
    // from 4 it goes to 5 here and to 6 on the next line, so an attempt holding 4 is outdated.
    disable();
    const quint64 revision = ++m_enableRevision;
    m_pendingOwnerID = owner;
    m_starting = true;
    // The attempts are the controller's own task, so they end with it; the caller's
    // cancellation reaches them through the link.
    const TaskHandle<void> attempts
        = m_tasks.spawn([this, owner = *owner, timeoutSeconds, revision](TaskContext inner) -> QCoro::Task<void> {
              return attemptStarts(std::move(inner), owner, timeoutSeconds, revision);
          });
    const CancellationHandler link = context.onCancel([attempts] { attempts.cancel(); });
    co_await attempts.value();
}

QCoro::Task<void> MemoryServerController::attemptStarts(
    TaskContext context, QString owner, double timeoutSeconds, quint64 revision)
{
    using Code = MemoryServerControllerError::Code;
    using Clock = std::chrono::steady_clock;
    // One budget for all attempts together, held between 0.05 and 10 s: a request for 60 s gets
    // 10, one for 0 gets 0.05. The steady clock keeps it unaffected by changes of the system time.
    const Clock::time_point budgetEnd = Clock::now()
        + std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(std::clamp(timeoutSeconds, 0.05, 10.0)));
    try {
        for (int attempt = 0; attempt < maximumStartAttempts; ++attempt) {
            context.checkCancellation();
            if (!stillCurrent(context, owner, revision))
                throw CancellationError();
            const auto remaining = std::chrono::duration<double>(budgetEnd - Clock::now()).count();
            if (remaining <= 0)
                throw MemoryServerControllerError(Code::noFreePort);
            const quint16 port = m_portProvider();
            DecisionMemoryServer::Options options;
            options.afterDispatchForTesting = m_hooks.afterMemoryDispatchForTesting;
            options.requestDeadline = m_hooks.requestDeadline;
            // The notice may arrive after the controller is gone, so it holds a weak pointer and
            // checks it on the main executor. It carries the token and not the server, so it does
            // not keep the server alive.
            options.onTermination = [alive = std::weak_ptr<MemoryServerController *>(m_alive)](const QString &token) {
                (void)mainExecutor().post([alive, token] {
                    if (const std::shared_ptr<MemoryServerController *> controller = alive.lock())
                        (*controller)->listenerTerminated(token);
                });
            };
            const std::shared_ptr<DecisionMemoryServer> server
                = m_store ? DecisionMemoryServer::make(port, *m_store, owner, std::move(options)) : nullptr;
            if (!server)
                throw MemoryServerControllerError(Code::noAccount);
            // Registered before the first suspension, so `disable` can find and stop a server that
            // is still starting.
            m_lifecycle->setPending(server);
            bool retry = false;
            try {
                if (m_hooks.beforeListenerStartForTesting) {
                    co_await m_hooks.beforeListenerStartForTesting(context);
                    if (!stillCurrent(context, owner, revision) || m_lifecycle->pending() != server)
                        throw CancellationError();
                    if (!providerNames(owner))
                        throw MemoryServerControllerError(Code::accountChanged);
                }
                co_await server->start(context, std::chrono::duration<double>(budgetEnd - Clock::now()).count());
                // The start may finish after a `disable`, after another server took the pending
                // slot, or with the listener already ended; none of these may be promoted.
                if (!stillCurrent(context, owner, revision) || m_lifecycle->pending() != server || !server->isActive())
                    throw CancellationError();
                if (!providerNames(owner))
                    throw MemoryServerControllerError(Code::accountChanged);
                if (!m_lifecycle->promote(server))
                    throw CancellationError();
            } catch (const CancellationError &) {
                m_lifecycle->dropPending(server);
                server->stop();
                // Cancellation is final if the caller cancelled or the revision moved on.
                // Otherwise only this attempt was lost, for instance because its listener ended
                // right after the start, and the next port is tried.
                if (context.isCancelled() || revision != m_enableRevision)
                    throw;
                retry = true;
            } catch (const MemoryServerControllerError &) {
                // A changed account is not retried, since another port would not help.
                m_lifecycle->dropPending(server);
                server->stop();
                throw;
            } catch (const Error &) {
                // The port is taken or the network refused: another port.
                m_lifecycle->dropPending(server);
                server->stop();
                retry = true;
            }
            if (retry)
                continue;
            // Set before `m_running`, so an observer told of the running server can already get a
            // complete `clientConfig`. The update group makes it see both properties change
            // together.
            m_currentPort = port;
            m_activeOwnerID = owner;
            Qt::beginPropertyUpdateGroup();
            m_running = true;
            if (revision == m_enableRevision) {
                m_pendingOwnerID.reset();
                m_starting = false;
            }
            Qt::endPropertyUpdateGroup();
            co_return;
        }
        throw MemoryServerControllerError(Code::noFreePort);
    } catch (...) {
        // An outdated attempt must leave these fields alone: they then belong to the newer
        // `enable`.
        if (revision == m_enableRevision) {
            m_pendingOwnerID.reset();
            m_starting = false;
        }
        throw;
    }
}

void MemoryServerController::disable()
{
    // Raised before the servers are stopped, because an attempt whose start is broken off under an
    // unchanged revision would take it for a lost port and try again. The attempt's task is not
    // cancelled here; it ends at its next check.
    ++m_enableRevision;
    m_lifecycle->stopAll();
    m_pendingOwnerID.reset();
    m_currentPort.reset();
    m_activeOwnerID.reset();
    Qt::beginPropertyUpdateGroup();
    m_starting = false;
    m_running = false;
    Qt::endPropertyUpdateGroup();
}

// Only stops and never starts a server for the new account. Signing out counts as a change, since
// no owner differs from the one being served. The two tests cover the two phases, a server still
// starting and one already running.
void MemoryServerController::reconcileOwner(const std::optional<QString> &ownerID)
{
    const std::optional<QString> owner = DecisionMemoryDocument::validOwner(ownerID);
    if (m_starting.value() && m_pendingOwnerID != owner) {
        disable();
        return;
    }
    if (m_running.value() && m_activeOwnerID != owner)
        disable();
}

void MemoryServerController::listenerTerminated(const QString &token)
{
    // After `disable` or a restart the token no longer matches, so a late notice cannot clear the
    // state of a newer server.
    if (!m_lifecycle->dropActive(token))
        return;
    m_currentPort.reset();
    m_activeOwnerID.reset();
    m_running = false;
}

std::optional<QString> MemoryServerController::clientConfig() const
{
    const std::shared_ptr<DecisionMemoryServer> active = m_lifecycle->active();
    // Port and token are those of the server running now, so a text made before a restart does not
    // fit the next server. Without a running server there is none.
    if (!m_running.value() || !m_currentPort || !active)
        return std::nullopt;
    const QString address = u"http://127.0.0.1:%1/mcp"_s.arg(*m_currentPort);
    const QString variable = QString::fromLatin1(memoryClientAuthVariable);
    // The argument holds the variable's name in `${...}`, to be filled in by the proxy, while the
    // environment holds `Bearer` and the token. The text as a whole therefore contains the token.
    const QJsonObject entry {
        { u"command"_s, u"npx"_s },
        { u"args"_s,
            QJsonArray { u"-y"_s, QString::fromLatin1(memoryClientProxyPackage), address, u"--header"_s,
                QString(u"Authorization:${"_s + variable + u"}"_s) } },
        { u"env"_s, QJsonObject { { variable, QString(u"Bearer "_s + active->token()) } } },
    };
    const QJsonObject config { { u"mcpServers"_s, QJsonObject { { u"brindove-memory"_s, entry } } } };
    return twoSpaceIndented(QJsonDocument(config).toJson(QJsonDocument::Indented));
}

quint16 MemoryServerController::randomPort()
{
    // The upper bound is exclusive: 49200 to 64000, which fits quint16. Whether the port is free
    // is not tested here; a taken one fails at the start and leads to the next attempt.
    return quint16(QRandomGenerator::global()->bounded(49200, 64001));
}

} // namespace velmora
