/*
 * Pure functions that turn a few flags, counts and dates into what the saved-calls section draws,
 * allows and says. They keep no state, and the current time is passed in, so equal input gives
 * equal output. A row's mode is decided first and its help text follows from that mode.
 */
#include "HistorySectionRules.h"

#include "Platform/PlatformWording.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::HistorySectionRules {

Layout layout(bool live, qsizetype visibleCount, qsizetype suggestionCount)
{
    Layout shown;
    // During a call without visible calls every part stays off, even if suggestions were counted.
    if (live && visibleCount == 0)
        return shown;
    shown.shown = true;
    shown.suggestions = live && suggestionCount > 0;
    shown.emptyState = !live && visibleCount == 0;
    // With 40 visible calls 15 rows are shown, with 3 all of them. The link below needs just one
    // visible call, not an overflowing list.
    shown.rows = int(std::min<qsizetype>(visibleCount, maximumRows));
    shown.browserLink = visibleCount > 0;
    return shown;
}

Menu menu(bool live, qsizetype visibleCount, bool undoableImport)
{
    // The values fill Menu by position, so they must keep the order of its fields. An import that
    // can be undone stays listed during a call, but greyed.
    return { live && visibleCount > 0, !live, undoableImport, !live, !live };
}

RowMode rowMode(bool live, bool idle)
{
    // Neither live nor idle means disabled; live alone means preview. Both flags can't be set
    // together, as one needs live and the other its absence.
    return { !live && !idle, live };
}

QString rowHelp(const RowMode &mode)
{
    if (mode.disabled)
        return u"Wait for the recording transition to finish"_s;
    if (mode.previewOnly)
        return u"Preview without replacing the live call"_s;
    return u"Open this meeting"_s;
}

QString rowAccessibleName(const QString &displayTitle, bool previewOnly)
{
    if (previewOnly)
        return u"Preview "_s + displayTitle + u" without leaving the live call"_s;
    return u"Open "_s + displayTitle;
}

QString deleteAccessibleName(const QString &displayTitle)
{
    return u"Delete "_s + displayTitle;
}

QString relativeStart(const QDateTime &startedAt, const QDateTime &now)
{
    const qint64 seconds = startedAt.secsTo(now);
    // A start equal to now counts as past, and a later one is told as "in …" with the same units.
    const bool past = seconds >= 0;
    const qint64 span = past ? seconds : -seconds;
    struct Unit
    {
        qint64 seconds;
        const char16_t *one;
        const char16_t *many;
    };
    // Largest first; a span is told in the largest unit it fills at least once.
    static constexpr Unit units[] = {
        { 365 * 86'400, u"yr.", u"yr." },
        { 30 * 86'400, u"mo.", u"mo." },
        { 7 * 86'400, u"wk.", u"wk." },
        { 86'400, u"day", u"days" },
        { 3'600, u"hr.", u"hr." },
        { 60, u"min.", u"min." },
        { 1, u"sec.", u"sec." },
    };
    qint64 count = 0;
    // Stands when no unit fits, which happens only for a span of 0: the result is "0 sec. ago".
    const Unit *unit = &units[std::size(units) - 1];
    for (const Unit &candidate : units) {
        if (span >= candidate.seconds) {
            unit = &candidate;
            // The division drops the remainder: 90 minutes is 5400 s and gives "1 hr. ago", 13
            // days give "1 wk. ago". Months count as 30 days and years as 365, so 364 days give
            // "12 mo. ago".
            count = span / candidate.seconds;
            break;
        }
    }
    const QString amount = QString::number(count) + u' ' + QString::fromUtf16(count == 1 ? unit->one : unit->many);
    if (past)
        return amount + u" ago"_s;
    return u"in "_s + amount;
}

QString rowSubtitle(const QDateTime &startedAt, const QDateTime &now, bool awaitingWords)
{
    const QString started = relativeStart(startedAt, now);
    return awaitingWords ? started + u" \u00B7 no transcript yet"_s : started;
}

QString deleteTitle(const QString &storedTitle)
{
    // An empty title would leave bare quotation marks, so a fixed name takes its place.
    return u"Delete “"_s + (storedTitle.isEmpty() ? u"Untitled meeting"_s : storedTitle) + u"”?"_s;
}

QString deleteMessage()
{
    return u"This permanently deletes the recording, its transcript and its notes from "_s
        + PlatformWording::thisComputer() + u", and queues the account copy for deletion. It cannot be undone."_s;
}

QString clearAllButton(qsizetype count)
{
    // Only a count of 1 goes without the "s"; 0 reads "0 meetings".
    return u"Remove all "_s + QString::number(count) + u" meeting"_s + (count == 1 ? QString() : u"s"_s);
}

QString clearAllMessage()
{
    return u"This permanently deletes this profile's meetings from "_s + PlatformWording::thisComputer()
        + u" and queues matching account copies for deletion. Other-device and other-profile meetings stay."_s;
}

QString browserLinkTitle()
{
    return u"Search all calls · "_s + PlatformWording::commandKey() + u"+K"_s;
}

} // namespace velmora::HistorySectionRules
