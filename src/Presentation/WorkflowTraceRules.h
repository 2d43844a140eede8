#pragma once

#include "Models/PromptActivitySnapshot.h"
#include "Models/WorkflowStep.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace velmora {

// What the answer trace shows, from an answer's steps and activity record. Every text here is
// derived afresh from its inputs; texts that come from data (labels, app names) stay verbatim.
namespace WorkflowTrace {

inline constexpr qsizetype foldedStepLimit = 6;
inline constexpr qsizetype foldedSourceLimit = 3;

// A step that touched a connector or one of the app's own integrations.
bool isExternal(const WorkflowStep &step);
// The steps worth showing: connector checks that have not started are left out.
QList<WorkflowStep> observedSteps(const QList<WorkflowStep> &steps);
// The rows of the step list. Cut to six unless `showAll`: running steps first, then the latest
// failures, then the earliest of the rest, shown in list order. Rows are picked by position, so
// repeated ids never make the cut list longer.
QList<WorkflowStep> visibleSteps(const QList<WorkflowStep> &observed, bool showAll);
QList<PromptActivitySnapshot::Source> visibleSources(
    const std::optional<PromptActivitySnapshot> &activity, bool showAll);
// A connector check ran, or something was read.
bool hasResearch(const QList<WorkflowStep> &observed, const std::optional<PromptActivitySnapshot> &activity);
// Each failed external app once, by name, in the order of its first failure.
QStringList failedAppNames(const QList<WorkflowStep> &observed);
// What a step does, in words; a raw tool identifier gives a generic phrase.
QString operation(const WorkflowStep &step);
// The header's first line: the step in progress, else how the answer ended.
QString currentAction(const QList<WorkflowStep> &observed, bool streaming);
// The header's second line, e.g. "2 apps checked · 1 with no matches · 2 sources"; may be empty.
QString outcomeSummary(const QList<WorkflowStep> &observed, const std::optional<PromptActivitySnapshot> &activity);
// The summary line is drawn as a failure.
bool summaryShowsFailure(const QList<WorkflowStep> &observed);
// Whether the card shows at all, and whether the panel takes no room under it.
bool showsCard(
    bool streaming, const QList<WorkflowStep> &observed, const std::optional<PromptActivitySnapshot> &activity);
bool isEmpty(
    bool streaming, const QList<WorkflowStep> &observed, const std::optional<PromptActivitySnapshot> &activity);
QString toggleAccessibleName(bool expanded, const QString &currentAction);

// One row of the expanded list.
QString outcome(const WorkflowStep &step);
// The connector a Retry refers to: only an mcp app whose id is "mcp:" and something more.
std::optional<QString> providerID(const WorkflowStep &step);
QString statusSymbol(WorkflowStep::Status status);
QString statusWord(WorkflowStep::Status status);
// The app name shown on a row; the assistant's own work has none.
QString appName(const WorkflowStep &step);
QString rowAccessibleName(const WorkflowStep &step);
QString retryAccessibleName(const WorkflowStep &step);
// The researcher line stands in for the research row when that row is not among those shown.
bool showsResearcherLine(bool hasResearch, const QList<WorkflowStep> &visible);
// The show-all buttons' titles; none when the folded list cuts nothing.
std::optional<QString> stepsButtonTitle(qsizetype observedCount, bool showAll);
std::optional<QString> sourcesButtonTitle(qsizetype sourceCount, bool showAll);

// The blind spot an answer was started from.
bool originHasDetail(const PromptActivitySnapshot::Origin &origin);
QString originHeader(const PromptActivitySnapshot::Origin &origin);
QString originToggleAccessibleName(bool expanded, const PromptActivitySnapshot::Origin &origin);
// The quote between typographic quotation marks; none when absent or empty.
std::optional<QString> originQuote(const PromptActivitySnapshot::Origin &origin);
// "Evidence at " and the local time of day; none without a timestamp.
std::optional<QString> evidenceLine(const PromptActivitySnapshot::Origin &origin);

// One source read from a connected app.
inline constexpr qsizetype maxPreviewJsonBytes = 8 * 1024;
inline constexpr int maxPreviewJsonDepth = 8;
// The excerpt as shown: plain text as it is; a JSON object's "text" member unwrapped once
// (bounded in size and nesting); none for other JSON, for text that is not readable, or blank.
std::optional<QString> previewText(const QString &excerpt);
// The link to open: only a strictly parsed https address with a host and no user info.
std::optional<QUrl> sourceLink(const std::optional<QString> &address);
QString openSourceAccessibleName(const QString &providerName);
// "Checked " and the locale's abbreviated date and short time, local time.
QString checkedLine(double retrievedAt);

} // namespace WorkflowTrace

} // namespace velmora
