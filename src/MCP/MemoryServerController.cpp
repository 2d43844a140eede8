#include "MCP/MemoryServerController.h"

#include "Platform/Text/UnicodeText.h"

#include <QElapsedTimer>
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
constexpr auto memoryClientProxyPackage = "mcp-remote@0.15.1";
// The client hands the header to the proxy through its environment: the token stays out of the
// proxy's command line, which every local user can read.
constexpr auto memoryClientAuthVariable = "BRINDOVE_MEMORY_AUTHORIZATION";
constexpr int maximumStartAttempts = 32;

bool isAccountOwner(const QString &owner)
{
    return owner.startsWith(u"account:"_s) && owner.size() > 8;
}

// Qt indents by four spaces; the configuration reads as the clients' own examples do, by two.
QString twoSpaceIndented(const QByteArray &fourSpaceJson)
{
    QStringList lines = QString::fromUtf8(fourSpaceJson).split(u'\n');
    for (QString &line : lines) {
        qsizetype spaces = 0;
        while (spaces < line.size() && line.at(spaces) == u' ')
            ++spaces;
        line.remove(0, spaces - spaces / 2);
    }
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

void MemoryServerController::Lifecycle::stopAll()
{
    auto [active, pending] = state.withLock([](State &s) {
        auto taken = std::pair { std::move(s.active), std::move(s.pending) };
        s.active.reset();
        s.pending.reset();
        s.activeOwner.reset();
        s.pendingOwner.reset();
        return taken;
    });
    if (active)
        active->stop();
    if (pending && pending != active)
        pending->stop();
}

MemoryServerController::MemoryServerController(
    std::shared_ptr<SessionStore> store, OwnerProvider currentOwnerProvider, PortProvider portProvider)
    : m_store(std::move(store))
    , m_currentOwnerProvider(std::move(currentOwnerProvider))
    , m_portProvider(portProvider ? std::move(portProvider) : PortProvider(&MemoryServerController::randomPort))
{ }

void MemoryServerController::reconcileOwner(const std::optional<QString> &owner)
{
    const bool mismatched = m_lifecycle->state.withLock(
        [&](const Lifecycle::State &s) { return (s.active || s.pending) && s.activeOwner != owner; });
    if (mismatched) {
        m_lifecycle->stopAll();
        m_running = false;
        m_starting = false;
    }
}

void MemoryServerController::enable(const std::optional<QString> &ownerID, double timeoutSeconds)
{
    using Code = MemoryServerControllerError::Code;
    const QString owner = text::trimmed(ownerID.value_or(QString()));
    if (!isAccountOwner(owner))
        throw MemoryServerControllerError(Code::noAccount);
    if (m_currentOwnerProvider) {
        const std::optional<QString> current = m_currentOwnerProvider();
        if (!current || !isAccountOwner(*current) || *current != owner)
            throw MemoryServerControllerError(Code::accountChanged);
    }
    const bool alreadyServing
        = m_lifecycle->state.withLock([&](const Lifecycle::State &s) { return s.active && s.activeOwner == owner; });
    if (alreadyServing && m_running.value())
        return;
    if (!m_starter)
        throw MemoryServerControllerError(Code::noFreePort);

    disable();
    m_lifecycle->state.withLock([&](Lifecycle::State &s) {
        s.pendingOwner = owner;
        ++s.enableRevision;
    });
    m_starting = true;
    const qint64 limitMs = qint64(std::clamp(timeoutSeconds, 0.05, 10.0) * 1000);
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        for (int attempt = 0; attempt < maximumStartAttempts && elapsed.elapsed() < limitMs; ++attempt) {
            const quint16 port = m_portProvider();
            std::shared_ptr<MemoryServer> server = m_starter(owner, port);
            if (!server)
                continue;
            m_lifecycle->state.withLock([&](Lifecycle::State &s) {
                s.active = std::move(server);
                s.activeOwner = owner;
                s.pendingOwner.reset();
                s.port = port;
            });
            m_starting = false;
            m_running = true;
            return;
        }
    } catch (...) {
        m_lifecycle->state.withLock([](Lifecycle::State &s) { s.pendingOwner.reset(); });
        m_starting = false;
        throw;
    }
    m_lifecycle->state.withLock([](Lifecycle::State &s) { s.pendingOwner.reset(); });
    m_starting = false;
    throw MemoryServerControllerError(Code::noFreePort);
}

void MemoryServerController::disable()
{
    m_lifecycle->stopAll();
    m_lifecycle->state.withLock([](Lifecycle::State &s) {
        s.port.reset();
        ++s.enableRevision;
    });
    m_starting = false;
    m_running = false;
}

std::optional<quint16> MemoryServerController::currentPort() const
{
    return m_lifecycle->state.withLock([](const Lifecycle::State &s) { return s.port; });
}

std::optional<QString> MemoryServerController::clientConfig() const
{
    if (!m_running.value())
        return std::nullopt;
    const auto [port, token] = m_lifecycle->state.withLock([](const Lifecycle::State &s) {
        return std::pair { s.port, s.active ? s.active->accessToken() : QString() };
    });
    if (!port || token.isEmpty())
        return std::nullopt;
    const QString address = u"http://127.0.0.1:%1/mcp"_s.arg(*port);
    const QString variable = QString::fromLatin1(memoryClientAuthVariable);
    const QJsonObject entry {
        { u"command"_s, u"npx"_s },
        { u"args"_s,
            QJsonArray { u"-y"_s, QString::fromLatin1(memoryClientProxyPackage), address, u"--header"_s,
                QString(u"Authorization:${"_s + variable + u"}"_s) } },
        { u"env"_s, QJsonObject { { variable, QString(u"Bearer "_s + token) } } },
    };
    const QJsonObject config { { u"mcpServers"_s, QJsonObject { { u"brindove-memory"_s, entry } } } };
    return twoSpaceIndented(QJsonDocument(config).toJson(QJsonDocument::Indented));
}

quint16 MemoryServerController::randomPort()
{
    return quint16(QRandomGenerator::global()->bounded(49200, 64001));
}

} // namespace velmora
