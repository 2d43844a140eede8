/*
 * Turns the recorded workflow steps and the optional activity snapshot of an answer into the rows,
 * headline, summary and labels of its activity card. Steps are meant to pass through
 * `observedSteps` first, and that list feeds the headline, the summary and `visibleSteps`, which
 * folds it for display. `isExternal` divides checks of connected apps from internal work and
 * decides much of the wording. The remaining functions prepare a source's origin, excerpt, link
 * and time, returning nothing where there is nothing fit to show. No state is kept between calls.
 */
#include "Presentation/WorkflowTraceRules.h"

#include "Models/Persistence/PastCallPreview.h"
#include "Platform/Text/InternetDateTime.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSet>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace velmora::WorkflowTrace {

namespace {

using Status = WorkflowStep::Status;

const QString researchAppID = u"brindove:research"_s;
const QString connectorPrefix = u"mcp:"_s;
const QString redactionMarker = u"[redacted]"_s;
const QString fence = u"```"_s;

qsizetype countOf(const QList<WorkflowStep> &steps, Status status)
{
    return std::count_if(
        steps.begin(), steps.end(), [status](const WorkflowStep &step) { return step.status == status; });
}

QString counted(qsizetype count, const QString &one, const QString &many)
{
    return QString::number(count) + u' ' + (count == 1 ? one : many);
}

// Plain text, or JSON by its first character: the redaction marker is text although it opens
// like an array.
bool readsAsText(const QString &text)
{
    // The marker has to be tested first, since its bracket would otherwise count as JSON. Text
    // opening with a code fence is turned away as well. Only the start is examined, so callers
    // trim beforehand.
    return text.startsWith(redactionMarker)
        || !(text.startsWith(u'{') || text.startsWith(u'[') || text.startsWith(fence));
}

// The deepest nesting of arrays and objects, strings skipped; stops counting past `limit`.
int nestingDepth(QStringView json, int limit)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (QChar c : json) {
        if (inString) {
            // A character after a backslash is passed over, so an escaped quote does not end the
            // string and brackets inside strings stay uncounted: {"a":"[["} has depth 1.
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inString = false;
            continue;
        }
        if (c == u'"') {
            inString = true;
        } else if (c == u'{' || c == u'[') {
            deepest = std::max(deepest, ++depth);
            // Returning at once gives limit + 1, which is enough for the caller's "greater than"
            // test and spares the rest of the text.
            if (deepest > limit)
                return deepest;
        } else if (c == u'}' || c == u']') {
            // Stray closers can take the depth below zero; the scan does not judge validity, which
            // is left to the JSON parser.
            --depth;
        }
    }
    return deepest;
}

// The locale's short time of day (hours and minutes), local time.
QString shortTimeText(const QDateTime &at)
{
    const QLocale locale;
    // ICU hands over ownership of the format, so the unique_ptr frees it on every return path.
    const std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createTimeInstance(
        icu::DateFormat::kShort, icu::Locale(locale.name().toLatin1().constData())));
    if (!format)
        return locale.toString(at.toLocalTime().time(), u"HH:mm"_s);
    icu::UnicodeString formatted;
    // UDate is milliseconds since the epoch, so the instant goes in unconverted and ICU applies
    // its default time zone.
    format->format(UDate(at.toMSecsSinceEpoch()), formatted);
    // Both sides are UTF-16, and the QString copies the characters before `formatted` goes out of
    // scope.
    return QString(reinterpret_cast<const QChar *>(formatted.getBuffer()), formatted.length());
}

} // namespace

// True guarantees that `step.app` is set, which callers rely on when they dereference it straight
// after this test.
bool isExternal(const WorkflowStep &step)
{
    return step.app && (step.app->kind == WorkflowConnectionKind::mcp || step.app->kind == WorkflowConnectionKind::api);
}

QList<WorkflowStep> observedSteps(const QList<WorkflowStep> &steps)
{
    QList<WorkflowStep> observed;
    observed.reserve(steps.size());
    for (const WorkflowStep &step : steps) {
        // A check of an app that is still pending has not begun, so it is left out; pending
        // internal steps stay.
        if (!(step.status == Status::pending && isExternal(step)))
            observed.append(step);
    }
    return observed;
}

// Fills the folded list by priority: running steps, then failures from the latest back, then
// whatever comes first. If the limit were 3 and the steps were done, failed, done, failed, failed,
// running, the running step and the last two failures would be kept, and the first failure
// dropped.
QList<WorkflowStep> visibleSteps(const QList<WorkflowStep> &observed, bool showAll)
{
    if (showAll || observed.size() <= foldedStepLimit)
        return observed;
    // Choices are flags by position rather than a list, so the last loop can return the steps in
    // their original order whatever order they were picked in.
    QList<bool> chosen(observed.size(), false);
    qsizetype picked = 0;
    const auto pick = [&](qsizetype at) {
        // The guard makes repeated picks harmless, so the final filling loop can offer every step
        // again without using up places twice.
        if (!chosen[at] && picked < foldedStepLimit) {
            chosen[at] = true;
            ++picked;
        }
    };
    for (qsizetype i = 0; i < observed.size(); ++i) {
        if (observed.at(i).status == Status::running)
            pick(i);
    }
    for (qsizetype i = observed.size() - 1; i >= 0; --i) {
        if (observed.at(i).status == Status::failed)
            pick(i);
    }
    for (qsizetype i = 0; i < observed.size(); ++i)
        pick(i);
    QList<WorkflowStep> visible;
    for (qsizetype i = 0; i < observed.size(); ++i) {
        if (chosen.at(i))
            visible.append(observed.at(i));
    }
    return visible;
}

QList<PromptActivitySnapshot::Source> visibleSources(
    const std::optional<PromptActivitySnapshot> &activity, bool showAll)
{
    if (!activity)
        return {};
    const QList<PromptActivitySnapshot::Source> &sources = activity->sources();
    // `first` must not be asked for more elements than the list has, hence the minimum.
    return showAll ? sources : sources.first(std::min(sources.size(), foldedSourceLimit));
}

bool hasResearch(const QList<WorkflowStep> &observed, const std::optional<PromptActivitySnapshot> &activity)
{
    for (const WorkflowStep &step : observed) {
        // Only connector apps count here, not those of the api kind, and only once a check has
        // started: pending, skipped and cancelled steps do not qualify. Sources alone are also
        // enough, as the last line shows.
        if (step.app && step.app->kind == WorkflowConnectionKind::mcp
            && (step.status == Status::running || step.status == Status::succeeded || step.status == Status::failed
                || step.status == Status::noResults))
            return true;
    }
    return activity && !activity->sources().isEmpty();
}

QStringList failedAppNames(const QList<WorkflowStep> &observed)
{
    QStringList names;
    QSet<QString> taken;
    for (const WorkflowStep &step : observed) {
        // `isExternal` comes before the id lookup because a step without an app would otherwise be
        // dereferenced. Repeats are recognised by id, so two apps sharing a name are both listed.
        if (step.status != Status::failed || !isExternal(step) || taken.contains(step.app->id))
            continue;
        taken.insert(step.app->id);
        names.append(step.app->name);
    }
    return names;
}

// Shows the step's own label unless it looks like a tool identifier: empty, containing an
// underscore, or having "mcp" or "api" as a whole word. Such labels are replaced by a general
// phrase for external or internal work.
QString operation(const WorkflowStep &step)
{
    const QString label = step.label.simplified();
    bool raw = label.isEmpty() || label.contains(u'_');
    if (!raw) {
        const QString lower = label.toLower();
        QString word;
        // Runs one position past the end so that a word closing the label is tested too. Words are
        // runs of letters: "Query MCP" and "api2" are raw, while "Capital plan" is not.
        for (qsizetype i = 0; i <= lower.size() && !raw; ++i) {
            if (i < lower.size() && lower.at(i).isLetter()) {
                word.append(lower.at(i));
                continue;
            }
            raw = word == u"mcp"_s || word == u"api"_s;
            word.clear();
        }
    }
    if (!raw)
        return label;
    return isExternal(step) ? u"Check relevant context"_s : u"Prepare answer"_s;
}

// The first matching case wins: a running app check, any other running step, streaming,
// unavailable apps, gaps, a stop, then the neutral heading. Failures therefore stay out of the
// headline while work goes on.
QString currentAction(const QList<WorkflowStep> &observed, bool streaming)
{
    for (const WorkflowStep &step : observed) {
        if (step.status == Status::running && isExternal(step))
            return u"Checking "_s + step.app->name;
    }
    for (const WorkflowStep &step : observed) {
        if (step.status == Status::running)
            return operation(step);
    }
    if (streaming)
        return u"Preparing answer"_s;
    const QStringList failed = failedAppNames(observed);
    if (failed.size() == 1)
        return failed.first() + u" unavailable"_s;
    // Three failed apps read as the first one's name "and 2 more unavailable".
    if (failed.size() > 1)
        return failed.first() + u" and "_s + QString::number(failed.size() - 1) + u" more unavailable"_s;
    // External failures have already returned above, so a failed step found here is internal. A
    // skipped step counts as a gap only when it was to check an app.
    const bool gaps = std::any_of(observed.begin(), observed.end(), [](const WorkflowStep &step) {
        return step.status == Status::failed || (step.status == Status::skipped && isExternal(step));
    });
    if (gaps)
        return u"Activity has gaps"_s;
    if (countOf(observed, Status::cancelled) > 0)
        return u"Activity stopped"_s;
    return u"How this answer was made"_s;
}

QString outcomeSummary(const QList<WorkflowStep> &observed, const std::optional<PromptActivitySnapshot> &activity)
{
    QStringList parts;
    const std::pair<Status, QString> tallies[] = {
        { Status::failed, u"failed"_s },
        { Status::skipped, u"not checked"_s },
        { Status::cancelled, u"stopped"_s },
    };
    // These tallies count steps, so two failures in one app give "2 failed"; the app figures below
    // count distinct ids.
    for (const auto &[status, word] : tallies) {
        if (const qsizetype n = countOf(observed, status); n > 0)
            parts.append(QString::number(n) + u' ' + word);
    }
    QSet<QString> checked;
    QSet<QString> empty;
    QSet<QString> found;
    for (const WorkflowStep &step : observed) {
        if (!step.app)
            continue;
        if (isExternal(step) && (step.status == Status::succeeded || step.status == Status::noResults))
            checked.insert(step.app->id);
        if (step.status == Status::noResults)
            empty.insert(step.app->id);
        if (step.status == Status::succeeded)
            found.insert(step.app->id);
    }
    if (!checked.isEmpty())
        parts.append(counted(checked.size(), u"app"_s, u"apps"_s) + u" checked"_s);
    // An app that came back empty once but succeeded in another step is not reported as having no
    // matches. If one app did both and a second only came back empty, the line says "2 apps
    // checked · 1 with no matches".
    if (const qsizetype k = empty.subtract(found).size(); k > 0)
        parts.append(QString::number(k) + u" with no matches"_s);
    // Internal work is mentioned only when nothing has been said so far. Sources are added
    // afterwards and so do not suppress it: "3 steps completed · 2 sources".
    if (checked.isEmpty() && parts.isEmpty()) {
        const qsizetype m = std::count_if(observed.begin(), observed.end(),
            [](const WorkflowStep &step) { return step.status == Status::succeeded && !isExternal(step); });
        if (m > 0)
            parts.append(counted(m, u"step"_s, u"steps"_s) + u" completed"_s);
    }
    if (activity && !activity->sources().isEmpty())
        parts.append(counted(activity->sources().size(), u"source"_s, u"sources"_s));
    return parts.join(u" · "_s);
}

bool summaryShowsFailure(const QList<WorkflowStep> &observed)
{
    return countOf(observed, Status::failed) > 0;
}

bool showsCard(
    bool streaming, const QList<WorkflowStep> &observed, const std::optional<PromptActivitySnapshot> &activity)
{
    // Looks only at the snapshot's sources, whereas `isEmpty` below asks the snapshot itself, so
    // neither function should be replaced by the negation of the other.
    return streaming || !observed.isEmpty() || (activity && !activity->sources().isEmpty());
}

bool isEmpty(bool streaming, const QList<WorkflowStep> &observed, const std::optional<PromptActivitySnapshot> &activity)
{
    return !streaming && observed.isEmpty() && (!activity || activity->isEmpty());
}

QString toggleAccessibleName(bool expanded, const QString &currentAction)
{
    return (expanded ? u"Collapse"_s : u"Expand"_s) + u" activity: "_s + currentAction;
}

// The step's detail is shown only when it equals one of a few known phrases; any other detail
// gives way to fixed wording. A failed step never shows its detail.
QString outcome(const WorkflowStep &step)
{
    const QString detail = step.detail.value_or(QString());
    switch (step.status.value) {
    case Status::pending:
        return u"Waiting"_s;
    case Status::running:
        return detail == u"Reading selected content"_s ? detail : u"In progress"_s;
    case Status::succeeded:
        if (detail == u"Source found"_s)
            return detail;
        return isExternal(step) ? u"Check finished"_s : u"Complete"_s;
    case Status::skipped:
        return detail == u"This check was not allowed"_s ? detail : u"Not checked"_s;
    case Status::failed:
        return isExternal(step) ? u"Could not check this app"_s : u"Could not finish"_s;
    case Status::cancelled:
        return u"Stopped"_s;
    case Status::noResults:
        return u"No matching content"_s;
    }
    return {};
}

std::optional<QString> providerID(const WorkflowStep &step)
{
    // The size test refuses a bare prefix, so a returned id is never empty: "mcp:notion" gives
    // "notion" and "mcp:" gives none.
    if (!step.app || step.app->kind != WorkflowConnectionKind::mcp || !step.app->id.startsWith(connectorPrefix)
        || step.app->id.size() == connectorPrefix.size())
        return std::nullopt;
    return step.app->id.mid(connectorPrefix.size());
}

QString statusSymbol(WorkflowStep::Status status)
{
    switch (status.value) {
    case Status::pending:
        return u"circle"_s;
    case Status::running:
        return u"circle.inset.filled"_s;
    case Status::succeeded:
        return u"checkmark.circle"_s;
    case Status::skipped:
        return u"minus.circle"_s;
    case Status::failed:
        return u"exclamationmark.circle"_s;
    case Status::cancelled:
        return u"stop.circle"_s;
    case Status::noResults:
        return u"magnifyingglass"_s;
    }
    return {};
}

QString statusWord(WorkflowStep::Status status)
{
    // Depends on the status alone, unlike `outcome`, whose words also vary with the detail and
    // with whether an app was involved.
    switch (status.value) {
    case Status::pending:
        return u"Pending"_s;
    case Status::running:
        return u"In progress"_s;
    case Status::succeeded:
        return u"Completed"_s;
    case Status::skipped:
        return u"Skipped"_s;
    case Status::failed:
        return u"Failed"_s;
    case Status::cancelled:
        return u"Stopped"_s;
    case Status::noResults:
        return u"No results"_s;
    }
    return {};
}

QString appName(const WorkflowStep &step)
{
    return step.app ? step.app->name : u"Brindove"_s;
}

QString rowAccessibleName(const WorkflowStep &step)
{
    return operation(step) + u", "_s + appName(step) + u", "_s + statusWord(step.status);
}

QString retryAccessibleName(const WorkflowStep &step)
{
    return u"Retry "_s + (step.app ? step.app->name : u"app check"_s);
}

bool showsResearcherLine(bool hasResearch, const QList<WorkflowStep> &visible)
{
    // Takes the visible steps, not the observed ones, so the line also appears when the research
    // step exists but is folded away.
    return hasResearch && std::none_of(visible.begin(), visible.end(), [](const WorkflowStep &step) {
        return step.app && step.app->id == researchAppID;
    });
}

std::optional<QString> stepsButtonTitle(qsizetype observedCount, bool showAll)
{
    // Uses the same threshold as `visibleSteps`, so the button appears only when folding hides
    // something; a count equal to the limit gets none.
    if (observedCount <= foldedStepLimit)
        return std::nullopt;
    return showAll ? u"Show fewer steps"_s : u"Show all %1 steps"_s.arg(observedCount);
}

std::optional<QString> sourcesButtonTitle(qsizetype sourceCount, bool showAll)
{
    if (sourceCount <= foldedSourceLimit)
        return std::nullopt;
    return showAll ? u"Show fewer sources"_s : u"Show all %1 sources"_s.arg(sourceCount);
}

bool originHasDetail(const PromptActivitySnapshot::Origin &origin)
{
    // An empty quote counts as no quote, in step with `originQuote`, so detail is not promised
    // when there would be nothing to show.
    return (origin.quote && !origin.quote->isEmpty()) || origin.evidenceTimestamp.has_value();
}

QString originHeader(const PromptActivitySnapshot::Origin &origin)
{
    return u"From blind spot: "_s + origin.title;
}

QString originToggleAccessibleName(bool expanded, const PromptActivitySnapshot::Origin &origin)
{
    return (expanded ? u"Hide"_s : u"Show"_s) + u" blind-spot context: "_s + origin.title;
}

std::optional<QString> originQuote(const PromptActivitySnapshot::Origin &origin)
{
    if (!origin.quote || origin.quote->isEmpty())
        return std::nullopt;
    return u"“"_s + *origin.quote + u"”"_s;
}

std::optional<QString> evidenceLine(const PromptActivitySnapshot::Origin &origin)
{
    if (!origin.evidenceTimestamp)
        return std::nullopt;
    return u"Evidence at "_s + shortTimeText(*origin.evidenceTimestamp);
}

// Gives an excerpt as readable text, unwrapping at most one JSON object with a "text" string.
// {"text":"Hello"} gives "Hello"; an array, invalid JSON or an object without that string gives
// none.
std::optional<QString> previewText(const QString &excerpt)
{
    const QString trimmed = excerpt.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    if (readsAsText(trimmed))
        return trimmed;
    // One level of a tool's JSON envelope, refused before parsing when it is large or deep.
    const QByteArray json = trimmed.toUtf8();
    // The byte limit is tested first, so the depth scan runs only over text of bounded size.
    if (json.size() > maxPreviewJsonBytes || nestingDepth(trimmed, maxPreviewJsonDepth) > maxPreviewJsonDepth)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue text = document.object().value(u"text"_s);
    if (!text.isString())
        return std::nullopt;
    const QString inner = text.toString().trimmed();
    // Text that itself opens like JSON is refused rather than unwrapped again, so a nested
    // envelope is not shown raw.
    if (inner.isEmpty() || !readsAsText(inner))
        return std::nullopt;
    return inner;
}

std::optional<QUrl> sourceLink(const std::optional<QString> &address)
{
    if (!address)
        return std::nullopt;
    // Strict mode makes a malformed address invalid, where Qt's tolerant mode would try to repair
    // it.
    const QUrl url(*address, QUrl::StrictMode);
    // Only an absolute https address with a host passes, and one carrying a user name or password
    // is refused.
    if (!url.isValid() || url.isRelative() || url.scheme().toLower() != u"https"_s || url.host().isEmpty()
        || !url.userName().isEmpty() || !url.password().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    return url;
}

QString openSourceAccessibleName(const QString &providerName)
{
    return u"Open source in "_s + providerName;
}

QString checkedLine(double retrievedAt)
{
    return u"Checked "_s
        + PastCallPreview::startTimeText(
            text::dateFromUnixSeconds(retrievedAt).value_or(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)));
}

} // namespace velmora::WorkflowTrace
