#pragma once

#include <QObject>

namespace velmora {

// Announces the changes of one user-defaults suite, a signal per key. A write of this process
// announces on the writing thread as it returns; a write of another process, seen through the
// file, announces on the defaults' own thread (receivers on other threads get it queued).
class UserDefaultsNotifier final : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    // The value under `key` changed (set, replaced or removed).
    void changed(const QString &key);
};

} // namespace velmora
