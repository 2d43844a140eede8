#pragma once

#include "Platform/Async/Errors.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <exception>
#include <mutex>
#include <optional>

namespace velmora {

class NetworkReachability;

// A download of an on-device model that the model hub refused (it answered 401, 403 or 404): the
// sentence says that the hub this computer reaches doesn't offer the model, by its title.
class LocalModelRefusal final : public Error
{
public:
    explicit LocalModelRefusal(const QString &model);
    const QString &model() const { return m_model; }

private:
    QString m_model;
};

// A download of an on-device model that could not reach the model hub at all: the sentence says
// that this computer is offline (or that the hub can't be reached from it) and that the model, by
// its title, needs one download. The resolver's or socket's own words stay in the log.
class LocalModelOutOfReach final : public Error
{
public:
    LocalModelOutOfReach(const QString &model, bool computerOffline);
    const QString &model() const { return m_model; }
    // The system said this computer has no network when the download failed.
    bool computerOffline() const { return m_computerOffline; }

private:
    QString m_model;
    bool m_computerOffline;
};

// The on-device models the model hub refused in this launch, and those whose download could not
// reach it. Neither is asked for again by every chunk and prewarm that wants it: a refused model
// only once the user acts (Retry, a choice of model, a new recording) or at the next launch; one
// out of reach also once the network comes back (networkReturned()). Also the room on disk the
// last download of a model lacked, for the advice; that one is tried again as usual. One for the
// process; safe from any thread.
class LocalModelRefusals final
{
public:
    // Where a download would not fit: the folder, the bytes to free on its disk, and the bytes
    // that were free there.
    struct Shortfall
    {
        QString folder;
        qint64 missing = 0;
        qint64 free = 0;
    };

    static LocalModelRefusals &shared();

    // Throws the remembered refusal of `model`, or its remembered failure to reach the hub;
    // nothing when neither holds.
    void throwIfRefused(const QString &model) const;
    // What a download of `model` that failed with `failure` rethrows: a refusal of the hub is
    // remembered and becomes a LocalModelRefusal, a hub out of reach is remembered and becomes a
    // LocalModelOutOfReach; any other failure is itself, the room it lacked on disk remembered.
    std::exception_ptr noted(const QString &model, std::exception_ptr failure);
    // A download of `model` begins: the room its last one lacked is measured again.
    void downloadStarting(const QString &model);

    bool isRefused(const QString &model) const;
    // Whether the last download of `model` could not reach the hub, and nothing since asked again.
    bool isOutOfReach(const QString &model) const;
    // Whether any model is out of reach and this computer was offline when its download failed.
    bool computerOffline() const;
    // Where the last download of `model` would not fit; none once a download of it starts again,
    // it fails otherwise, or the user acts.
    std::optional<Shortfall> shortfall(const QString &model) const;
    // Whether a catalogue model other than `model` was not refused in this launch.
    bool anotherModelMayAnswer(const QString &model) const;

    // What noted() reads to tell an offline computer from a hub out of reach; none: the latter.
    void followNetwork(const NetworkReachability *network);
    const NetworkReachability *followedNetwork() const;

    // The user acted on `model`: the next attempt asks the hub again.
    void forget(const QString &model);
    void forgetAll();
    // The network came back: every model out of reach may be asked for again. True when one was
    // waiting for it.
    bool networkReturned();

private:
    mutable std::mutex m_lock;
    QSet<QString> m_refused; // canonical catalogue ids
    QHash<QString, bool> m_outOfReach; // canonical catalogue id → whether the computer was offline
    QHash<QString, Shortfall> m_shortfalls; // canonical catalogue id → where its last download lacked room
    const NetworkReachability *m_network = nullptr;
};

} // namespace velmora
