#pragma once

#include "MCP/GroundingSnippet.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

struct PromptWorkflow;

// The texts and small rules around the grounding reads of a prompt workflow.
namespace PromptWorkflows {

// The trimmed goal, else the last 200 characters of the trimmed recent transcript.
QString groundingQuery(const QString &goal, const QString &recentTranscript);
// A model-proposed query trimmed of white space and then of straight, curly and back quotes;
// none when empty, "NONE" in any case, more than one line, or longer than `maxLength` characters.
std::optional<QString> sanitizeDerivedQuery(const QString &query, qsizetype maxLength);
// Whether a connector belongs to the workflow: one of its servers by compact key, else an intent
// inferred from the id, name and research tool text that the workflow covers (the board intent
// counts only for "miro").
bool isRelevant(
    const QString &serverID, const QString &serverName, const QString &toolText, const PromptWorkflow &workflow);

// The prompt block that carries the reads to the model, empty when the grounding policy keeps
// nothing. The reads are untrusted data: the block is the fixed header and one entry per snippet,
// placed between untrustedBlockBegin() and its contract line and untrustedBlockEnd(); inside the
// entries, look-alikes of those markers are neutralised.
QString renderGrounding(const QList<GroundingSnippet> &snippets, const QString &query);
// The fixed first line of the grounding block (without its line break).
QString groundingHeader();
QString untrustedBlockBegin();
QString untrustedBlockContract();
QString untrustedBlockEnd();
// Breaks runs of three or more angle brackets (and their full-width and small forms) and the
// marker's name inside untrusted text, so it cannot close or open the untrusted block.
QString neutralizeUntrustedMarkers(const QString &text);
// The first `cap` characters of a prompt section; when the cut falls inside an untrusted block, its
// end marker follows the cut (on a line of its own), so that nothing after the section is read as
// part of the block.
QString prefixKeepingUntrustedBlocksClosed(const QString &text, qsizetype cap);

// The status line of a grounding row in the answer's trace.
QString groundingRowDetail(qint64 matches, bool cached, std::optional<double> staleAge);
// "1 minute", "7 minutes": whole minutes, never fewer than one. A non-finite age counts as 0 when
// not a number and is clamped when infinite.
QString minutesLabel(double seconds);

} // namespace PromptWorkflows

namespace PromptWorkflowReadiness {

// The readiness line of a connected app: how many prompt workflows use it, and why it is not ready.
QString summary(qint64 count, const QString &source, const std::optional<QString> &setupReason);

} // namespace PromptWorkflowReadiness

} // namespace velmora
