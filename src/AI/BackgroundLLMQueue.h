#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <mutex>

namespace velmora {

// Admits the background model jobs of a call's watches: at most two at once, and never twice
// for input a key was already admitted with. A refused caller skips its cycle. Serialised: its
// operations never interleave.
class BackgroundLLMQueue final
{
public:
    // True when the job may start now; records the signature on admission.
    bool reserve(const QString &key, qint64 signature);
    // Once per admitted job, however it ended.
    void finish(const QString &key);

    qint64 activeCount() const;

    static constexpr qint64 maxConcurrent = 2;

private:
    mutable std::mutex m_lock;
    QHash<QString, qint64> m_lastSignature;
    QSet<QString> m_inFlight;
    qint64 m_activeCount = 0;
};

} // namespace velmora
