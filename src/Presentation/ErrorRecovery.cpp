/*
 * Sorts failure messages by searching their lower-cased English text, and names the settings
 * command for a permission; it keeps no state, and an empty result means there is nothing to open.
 */
#include "ErrorRecovery.h"

using namespace Qt::StringLiterals;

namespace velmora::ErrorRecovery {

std::optional<PermissionPrompt::Kind> permissionKind(const QString &message)
{
    const QString lowered = message.toLower();
    for (const QString &phrase :
        { u"permission"_s, u"is required to capture"_s, u"not authorized"_s, u"access denied"_s }) {
        if (!lowered.contains(phrase))
            continue;
        if (lowered.contains(u"screen recording"_s))
            return PermissionPrompt::Kind::screenRecording;
        if (lowered.contains(u"microphone"_s))
            return PermissionPrompt::Kind::microphone;
        // The first phrase found decides. The two subject tests do not depend on which phrase
        // matched, so trying the others could not change the answer.
        return std::nullopt;
    }
    return std::nullopt;
}

QStringList settingsCommand(PermissionPrompt::Kind kind)
{
    switch (kind) {
    case PermissionPrompt::Kind::microphone:
        return { u"gnome-control-center"_s, u"microphone"_s };
    case PermissionPrompt::Kind::screenRecording:
        return {};
    }
    return {};
}

QStringList soundSettingsCommand()
{
    return { u"gnome-control-center"_s, u"sound"_s };
}

} // namespace velmora::ErrorRecovery
