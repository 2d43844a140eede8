#pragma once

#include <QDateTime>
#include <QString>

// What the home screen's saved-calls section shows and allows, from the recording status, the
// listed calls and the suggestions: decided here so that it is tested without a window.
namespace velmora::HistorySectionRules {

// The sidebar lists this many calls; the rest are reached through the past-call browser.
inline constexpr int maximumRows = 15;

// Which parts of the section are drawn.
struct Layout
{
    bool shown = false; // nothing at all while live with no past call to offer
    bool suggestions = false;
    bool emptyState = false;
    int rows = 0;
    bool browserLink = false;

    bool operator==(const Layout &) const = default;
};
Layout layout(bool live, qsizetype visibleCount, qsizetype suggestionCount);

// The actions menu: the past-call browser only while live, the import and clean-up entries
// greyed while live, undo only when some batch can be undone.
struct Menu
{
    bool browse = false;
    bool importEnabled = false;
    bool undoShown = false;
    bool undoEnabled = false;
    bool clearEnabled = false;

    bool operator==(const Menu &) const = default;
};
Menu menu(bool live, qsizetype visibleCount, bool undoableImport);

// How a row opens: a preview in the browser while live; nothing while a recording starts or
// stops or the status holds an error.
struct RowMode
{
    bool disabled = false;
    bool previewOnly = false;

    bool operator==(const RowMode &) const = default;
};
RowMode rowMode(bool live, bool idle);
QString rowHelp(const RowMode &mode);
QString rowAccessibleName(const QString &displayTitle, bool previewOnly);
QString deleteAccessibleName(const QString &displayTitle);
inline constexpr double deleteOpacityAtRest = 0.35;
// When the call started, relative to `now`, in abbreviated units ("5 min. ago").
QString relativeStart(const QDateTime &startedAt, const QDateTime &now);
// A row's line under its title: when it started, and for a call still waiting for its words that
// it has no transcript yet ("5 min. ago · no transcript yet").
QString rowSubtitle(const QDateTime &startedAt, const QDateTime &now, bool awaitingWords);

// The two confirmations.
QString deleteTitle(const QString &storedTitle);
QString deleteMessage();
QString clearAllButton(qsizetype count);
QString clearAllMessage();

// The way to the past-call browser, naming the command palette's shortcut.
QString browserLinkTitle();

} // namespace velmora::HistorySectionRules
