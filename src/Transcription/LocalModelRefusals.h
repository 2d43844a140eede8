#pragma once

#include "Platform/Async/Errors.h"

#include <QSet>
#include <QString>

#include <exception>
#include <mutex>

namespace velmora {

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

// The on-device models the model hub refused in this launch. A refused model is not asked for again
// by every chunk and prewarm that wants it, only once the user acts (Retry, a choice of model, a
// new recording) or at the next launch. One for the process; safe from any thread.
class LocalModelRefusals final
{
public:
    static LocalModelRefusals &shared();

    // Throws the remembered refusal of `model`; nothing when it was not refused.
    void throwIfRefused(const QString &model) const;
    // What a download of `model` that failed with `failure` rethrows: a refusal of the hub is
    // remembered and becomes a LocalModelRefusal; any other failure is itself.
    std::exception_ptr noted(const QString &model, std::exception_ptr failure);

    bool isRefused(const QString &model) const;
    // Whether a catalogue model other than `model` was not refused in this launch.
    bool anotherModelMayAnswer(const QString &model) const;

    // The user acted on `model`: the next attempt asks the hub again.
    void forget(const QString &model);
    void forgetAll();

private:
    mutable std::mutex m_lock;
    QSet<QString> m_refused; // canonical catalogue ids
};

} // namespace velmora
