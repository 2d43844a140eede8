#include "SettingsFollower.h"

#include "ChangeCoalescer.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Settings/UserDefaultsNotifier.h"

namespace velmora {

void followSettings(ChangeCoalescer &changes, const UserDefaults &defaults, const QStringList &keys)
{
    // The coalescer is the context: a write on another thread arrives queued, and none after it goes.
    QObject::connect(
        defaults.notifier(), &UserDefaultsNotifier::changed, &changes, [&changes, keys](const QString &key) {
            if (keys.contains(key))
                changes.schedule();
        });
}

} // namespace velmora
