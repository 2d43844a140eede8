/*
 * Remembers, by canonical model id, why downloads failed, so that a known refusal or unreachable
 * hub is thrown again without another request. noted() sorts a failure into the refused,
 * out-of-reach or lacking-room record and returns the exception to pass on; throwIfRefused()
 * replays the first two for later callers. Other methods query these records or clear them, each
 * as far as its event justifies. One mutex guards the records and the network pointer; it isn't
 * recursive, so a method holding it must not call another that locks.
 */
#include "Transcription/LocalModelRefusals.h"

#include "Config/LocalWhisperModel.h"
#include "Config/Log.h"
#include "Platform/ModelFileInstaller.h"
#include "Platform/ModelHubClient.h"
#include "Platform/NetworkReachability.h"
#include "Platform/PlatformWording.h"

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace velmora {

LocalModelRefusal::LocalModelRefusal(const QString &model)
    : Error(u"The model hub this computer reaches doesn't offer the %1 on-device model."_s.arg(
        LocalWhisperModel::titleOf(model)))
    , m_model(model)
{ }

namespace {

QString outOfReachSentence(const QString &model, bool computerOffline)
{
    const QString computer = PlatformWording::thisComputer();
    const QString place = computerOffline ? QString(computer.left(1).toUpper() + computer.mid(1) + u" is offline"_s)
                                          : QString(u"The model hub can't be reached from "_s + computer);
    return u"%1, and the %2 on-device model needs to download once before it can transcribe."_s.arg(
        place, LocalWhisperModel::titleOf(model));
}

} // namespace

LocalModelOutOfReach::LocalModelOutOfReach(const QString &model, bool computerOffline)
    : Error(outOfReachSentence(model, computerOffline))
    , m_model(model)
    , m_computerOffline(computerOffline)
{ }

LocalModelRefusals &LocalModelRefusals::shared()
{
    static LocalModelRefusals refusals;
    return refusals;
}

void LocalModelRefusals::throwIfRefused(const QString &model) const
{
    const QString id = LocalWhisperModel::canonicalID(model);
    // Three states: empty for nothing remembered, false for a hub out of reach with the network up
    // or unknown, true for an offline computer. The later test is thus for presence, and false
    // still throws.
    std::optional<bool> offline;
    {
        std::lock_guard lock(m_lock);
        if (m_refused.contains(id))
            throw LocalModelRefusal(id);
        if (const auto found = m_outOfReach.constFind(id); found != m_outOfReach.constEnd())
            offline = *found;
    }
    if (offline)
        throw LocalModelOutOfReach(id, *offline);
}

std::exception_ptr LocalModelRefusals::noted(const QString &model, std::exception_ptr failure)
{
    const QString id = LocalWhisperModel::canonicalID(model);
    {
        std::lock_guard lock(m_lock);
        // Cleared whatever the failure turns out to be, so that a remembered shortfall can only
        // come from the latest one.
        m_shortfalls.remove(id);
    }
    try {
        // Rethrown only so that the handlers can tell its type; `failure` must not be null.
        std::rethrow_exception(failure);
    } catch (const ModelInstallError &error) {
        if (const std::optional<ModelInstallError::MissingRoom> &room = error.missingRoom()) {
            std::lock_guard lock(m_lock);
            // Filled by position: the install error's bytes become Shortfall::missing.
            m_shortfalls.insert(id, { room->folder, room->bytes, room->free });
        }
        return failure;
    } catch (const ModelHubError &error) {
        if (error.isUnreachable()) {
            std::lock_guard lock(m_lock);
            // Read under the lock that followNetwork() takes, so the pointer can't be swapped
            // between the test and the call. The answer is stored, and later throws repeat it even
            // if the network has changed since.
            const bool offline = m_network && m_network->state() == NetworkReachability::State::offline;
            qCWarning(Log::transcribe,
                "the model hub can't be reached for the on-device model \"%s\" (%s); not asked again until the "
                "network comes back or the user acts: %s",
                qUtf8Printable(model), offline ? "the computer is offline" : "the network is up or unknown",
                qUtf8Printable(error.message()));
            m_outOfReach.insert(id, offline);
            return std::make_exception_ptr(LocalModelOutOfReach(id, offline));
        }
        // Neither unreachable nor a refusal: nothing is remembered, so this failure doesn't make
        // throwIfRefused() stop the next attempt.
        if (!error.isRefusal())
            return failure;
        // The hub's own words (the file, the status) stay in the log.
        qCWarning(Log::transcribe,
            "the model hub refused the on-device model \"%s\"; not asked again until the user "
            "acts: %s",
            qUtf8Printable(model), qUtf8Printable(error.message()));
        {
            std::lock_guard lock(m_lock);
            m_refused.insert(id);
        }
        return std::make_exception_ptr(LocalModelRefusal(id));
    } catch (...) {
        return failure;
    }
}

bool LocalModelRefusals::isRefused(const QString &model) const
{
    std::lock_guard lock(m_lock);
    return m_refused.contains(LocalWhisperModel::canonicalID(model));
}

bool LocalModelRefusals::isOutOfReach(const QString &model) const
{
    std::lock_guard lock(m_lock);
    return m_outOfReach.contains(LocalWhisperModel::canonicalID(model));
}

bool LocalModelRefusals::computerOffline() const
{
    std::lock_guard lock(m_lock);
    return std::any_of(m_outOfReach.cbegin(), m_outOfReach.cend(), [](bool offline) { return offline; });
}

std::optional<LocalModelRefusals::Shortfall> LocalModelRefusals::shortfall(const QString &model) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_shortfalls.constFind(LocalWhisperModel::canonicalID(model));
    return found == m_shortfalls.constEnd() ? std::nullopt : std::optional(*found);
}

void LocalModelRefusals::downloadStarting(const QString &model)
{
    const QString id = LocalWhisperModel::canonicalID(model);
    std::lock_guard lock(m_lock);
    // A refusal or a hub out of reach stays remembered; forget(), forgetAll() or, for the latter,
    // networkReturned() lifts it.
    m_shortfalls.remove(id);
}

void LocalModelRefusals::followNetwork(const NetworkReachability *network)
{
    std::lock_guard lock(m_lock);
    // Not owned: noted() calls through it, so it has to be replaced or set to null before the
    // object dies.
    m_network = network;
}

const NetworkReachability *LocalModelRefusals::followedNetwork() const
{
    std::lock_guard lock(m_lock);
    return m_network;
}

bool LocalModelRefusals::anotherModelMayAnswer(const QString &model) const
{
    const QString current = LocalWhisperModel::canonicalID(model);
    std::lock_guard lock(m_lock);
    // Models out of reach still count as possible answers. With two options, asking about one
    // returns false once the other is refused.
    for (const LocalWhisperModel &option : LocalWhisperModel::options())
        if (option.id != current && !m_refused.contains(option.id))
            return true;
    return false;
}

void LocalModelRefusals::forget(const QString &model)
{
    const QString id = LocalWhisperModel::canonicalID(model);
    std::lock_guard lock(m_lock);
    m_refused.remove(id);
    m_outOfReach.remove(id);
    m_shortfalls.remove(id);
}

void LocalModelRefusals::forgetAll()
{
    std::lock_guard lock(m_lock);
    m_refused.clear();
    m_outOfReach.clear();
    m_shortfalls.clear();
}

bool LocalModelRefusals::networkReturned()
{
    std::lock_guard lock(m_lock);
    const bool waiting = !m_outOfReach.isEmpty();
    // Refusals stay, as a returning network doesn't change what the hub answered. A second call
    // with no new failure in between returns false.
    m_outOfReach.clear();
    return waiting;
}

} // namespace velmora
