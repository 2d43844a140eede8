#pragma once

#include "Models/AppNavigation.h"
#include "Models/Onboarding/WalkthroughStep.h"
#include "Models/QuickPrompt.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace velmora {

// The command palette's rows: the screens, four fixed moves and the quick prompts, grouped and
// filtered by what the user typed. Pure: reads only its arguments.
namespace PalettePresentation {

namespace Actions {
struct RunPrompt
{
    QuickPrompt prompt;
    bool operator==(const RunPrompt &) const = default;
};
struct Go
{
    AppScreen screen;
    bool operator==(const Go &) const = default;
};
// Hands the text to the ask composer; never sends it.
struct Ask
{
    QString text;
    bool operator==(const Ask &) const = default;
};
struct ExplainPanels
{
    bool operator==(const ExplainPanels &) const = default;
};
struct OpenRecap
{
    bool operator==(const OpenRecap &) const = default;
};
struct OpenSettings
{
    bool operator==(const OpenSettings &) const = default;
};
} // namespace Actions

// What choosing a row does; equal by case and payload.
using Action = std::variant<Actions::RunPrompt, Actions::Go, Actions::Ask, Actions::ExplainPanels, Actions::OpenRecap,
    Actions::OpenSettings>;

struct Item
{
    // Unique among all rows of one groups() result, whatever the prompts' own ids are.
    QString id;
    // The only text the query is matched against.
    QString title;
    std::optional<QString> subtitle;
    Action action;

    bool operator==(const Item &) const = default;
};

struct Group
{
    // "go", "do", "ask" or "freeform".
    QString id;
    QString title;
    QList<Item> items;

    bool operator==(const Group &) const = default;
};

// Go, Do and Ask (one row per prompt, in order) for a query of nothing but spaces and tabs, even
// when a group is empty; otherwise the rows whose title contains the trimmed query, ignoring case
// and accents, in the groups that keep any; when none does, one "Ask the assistant" row.
QList<Group> groups(const QList<QuickPrompt> &prompts, const QString &query);

// "four panels, one job each" for the four steps.
QString walkthroughSubtitle(const QList<WalkthroughStep> &steps);

// Every row, in group order: the list every selection index counts in.
QList<Item> flattened(const QList<Group> &groups);

// The query without the spaces and tabs at either end; line breaks stay.
QString trimmedQuery(const QString &query);

// The text as the filter compares it: case-folded, compatibility-decomposed, without combining
// marks, so "E", "é" and "É" all read as "e".
QString searchKey(const QString &text);

// The position of the first row with `id`, or -1.
qsizetype indexOf(const QList<Item> &rows, const QString &id);

// The selection after moving by `delta` over `count` rows: clamped to the rows, no wrap-around;
// 0 when there are none.
qsizetype movedSelection(qsizetype selection, qsizetype delta, qsizetype count);

// The row Return runs: the one at `selection`, clamped to the rows; none when there are none.
std::optional<Item> defaultRow(const QList<Item> &rows, qsizetype selection);

// "3 of 12" for the third of twelve rows; empty when there are no rows.
QString counterText(qsizetype selection, qsizetype count);

} // namespace PalettePresentation

} // namespace velmora
