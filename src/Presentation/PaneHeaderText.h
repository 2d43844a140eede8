#pragma once

#include "Models/AppNavigation.h"

#include <QString>

#include <optional>

namespace velmora {

// The texts of a side pane's title strip and of its answer counter.
namespace PaneHeaderText {

// The title as shown: upper-cased.
QString shownTitle(const QString &title);
// "Hide " and the title as written, then the shortcut in brackets when there is one.
QString collapseToolTip(const QString &title, const std::optional<QString> &shortcut);
// Never names the shortcut.
QString collapseAccessibleName(const QString &title);
// Empty below 1; "1 answer"; otherwise the plain decimal number and " answers".
QString answerCount(int count);

} // namespace PaneHeaderText

// The texts of the handle that brings a hidden copilot column back.
namespace CopilotEdgeTabText {

inline constexpr double width = 24;
inline constexpr double height = 132;
inline constexpr double caretInset = 14;

QString toolTip();
// The unseen count is named from 1 on, always in the plural.
QString accessibleName(int unseen);
// Empty below 1.
QString badge(int unseen);

} // namespace CopilotEdgeTabText

// The title and subtitle over a screen other than the live one.
namespace ScreenHeaderText {

struct Heading
{
    QString title;
    QString subtitle;
    bool operator==(const Heading &) const = default;
};

// None for the live screen, which has no header.
std::optional<Heading> heading(AppScreen screen);
QString backTitle();

} // namespace ScreenHeaderText

} // namespace velmora
