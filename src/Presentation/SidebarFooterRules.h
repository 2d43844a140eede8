#pragma once

#include "Presentation/RecordingFacade.h"

#include <QString>

#include <optional>

namespace velmora {

// What the home screen's status and account bar shows: the status chip, which account control,
// and the controls' labels and help texts.
namespace SidebarFooterRules {

enum class ChipTone { caution, danger };

struct StatusChip
{
    QString text;
    ChipTone tone = ChipTone::caution;

    bool operator==(const StatusChip &) const = default;
};

// Shown only while the recording changes state, is paused or in trouble; an error's message is
// never shown in it.
std::optional<StatusChip> statusChip(RecordingFacade::Phase phase);

enum class AccountControl { none, signIn, accountMenu };
// The override decides when given; else whether the account backend is configured.
AccountControl accountControl(std::optional<bool> accountAvailable, bool backendAvailable, bool signedIn);

QString signInHelp(bool callIsLive);
// The account menu's label for assistive tools, its help text and its first line.
QString accountAccessibleName(const QString &email);
QString accountHelp(const QString &email);
QString accountMenuTitle(const QString &email);
QString settingsHelp();

} // namespace SidebarFooterRules

} // namespace velmora
