/*
 * Maps recording and account state to the chip, account control and texts of the footer. The
 * functions keep no state of their own: each result is worked out from the arguments, or for the
 * settings help from the platform's key wording.
 */
#include "Presentation/SidebarFooterRules.h"

#include "Platform/PlatformWording.h"

using namespace Qt::StringLiterals;

namespace velmora::SidebarFooterRules {

std::optional<StatusChip> statusChip(RecordingFacade::Phase phase)
{
    using Phase = RecordingFacade::Phase;
    switch (phase) {
    case Phase::idle:
    case Phase::recording:
        return std::nullopt;
    case Phase::starting:
        return StatusChip { u"Starting…"_s, ChipTone::caution };
    case Phase::paused:
        return StatusChip { u"Paused"_s, ChipTone::caution };
    case Phase::stopping:
        return StatusChip { u"Stopping…"_s, ChipTone::caution };
    case Phase::failed:
        return StatusChip { u"Needs attention"_s, ChipTone::danger };
    }
    // Reached only by a value outside the listed phases. As there is no default case, a compiler
    // that checks enum switches can point out a newly added phase.
    return std::nullopt;
}

AccountControl accountControl(std::optional<bool> accountAvailable, bool backendAvailable, bool signedIn)
{
    // The override wins both ways: false gives no control even with a backend and a signed-in
    // user, while true with no backend still offers sign-in.
    if (!accountAvailable.value_or(backendAvailable))
        return AccountControl::none;
    return signedIn ? AccountControl::accountMenu : AccountControl::signIn;
}

QString signInHelp(bool callIsLive)
{
    QString help = u"Sign in to your account."_s;
    if (callIsLive)
        help += u" Your call keeps recording — signing in never stops it."_s;
    return help;
}

QString accountAccessibleName(const QString &email)
{
    return u"Account: "_s + (email.isEmpty() ? u"signed in"_s : email);
}

QString accountHelp(const QString &email)
{
    return email.isEmpty() ? u"Account"_s : email;
}

QString accountMenuTitle(const QString &email)
{
    return email.isEmpty() ? u"Signed in"_s : email;
}

QString settingsHelp()
{
    return u"Settings ("_s + PlatformWording::commandKey() + u"+,)"_s;
}

} // namespace velmora::SidebarFooterRules
