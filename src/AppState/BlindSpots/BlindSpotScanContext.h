#pragma once

#include "AppState/AccountModelAccess.h"
#include "AppState/AppStateRecords.h"
#include "Context/ContextFolder.h"
#include "Models/AI/LedgerDecision.h"
#include "Models/CallAgenda.h"
#include "Models/GroundingSourceRead.h"
#include "Models/ImportedContextFile.h"
#include "Models/Integrations/GoogleLinkedDocuments.h"
#include "Models/MCP/GroundingSnippet.h"
#include "Models/PromptWorkflow.h"
#include "Platform/Async/TaskContext.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class Clock;
class Executor;
class MCPConnectionManager;

namespace appstate {

// The call's material a scan's local context is made of, as the store holds it at that moment.
struct BlindSpotLocalSources
{
    CallAgenda agenda;
    // The decisions of this call, oldest first.
    QList<LedgerDecision> decisions;
    QString notes;
    // The context files the account may put in a prompt: its namespace's, past-call excerpts only
    // of its own calls (the store's safe-files rule).
    QList<ImportedContextFile> files;
    // The attached folders with the files the account may see.
    QList<ContextFolder> folders;
};

// The connector manager a grounded read found in the store: which object, and the scope of its
// grounding cache.
struct BlindSpotConnectorStamp
{
    ObjectIdentity manager = 0;
    quint64 groundingScope = 0;

    friend bool operator==(const BlindSpotConnectorStamp &, const BlindSpotConnectorStamp &) = default;
};

// What a grounded read reaches of the store, one member each.
struct BlindSpotGroundingAccess
{
    // The scan run is still current (same generation and call, recording, scans on, not snoozed).
    std::function<bool(const BlindSpotRunIdentity &)> runIsCurrent;
    // The account context (captured with connectors), its model lease (no managed token
    // required) and their checks.
    AccountModelAccess account;
    // The grounding reads of one probe lens's workflow under the account and lease, for no answer
    // run, with at most `maxSources` sources and the query as given. They leave what they could
    // not read in the three gap readers below.
    std::function<QCoro::Task<QList<GroundingSnippet>>(TaskContext, PromptWorkflow workflow, QString probeID,
        QString query, int maxSources, AccountOperationContext, AccountBoundModelLease)>
        readSnippets;
    std::function<QList<GroundingSourceRead>()> connectorGaps;
    std::function<QList<GoogleLinkedDocuments::DocumentRead>()> linkedDocumentGaps;
    std::function<std::optional<GroundingReadState>()> ledgerGap;
    // The connector manager the store holds now; none without one.
    std::function<std::optional<BlindSpotConnectorStamp>()> connectorState;
    // Changes the developer trace only when it belongs to the run.
    std::function<void(const BlindSpotRunIdentity &, const std::function<void(BlindSpotDevTrace &)> &)> changeTrace;
    // The trace's wall-clock stamps.
    Clock &clock;
    // Where the connector text is packed; the compressor's own worker when none.
    Executor *packingExecutor = nullptr;
};

// The context one blind-spot scan sends besides the transcript: the call's open agenda, its
// decisions, notes, files and folder passages, and connector facts read once per probe lens and
// packed without a model call. Notes, files, folder passages and connector facts are outside text
// for the model, so each kind goes inside the untrusted-data markers of the prompt workflows with
// look-alikes of the markers neutralised. Lengths count user-perceived characters.
namespace BlindSpotScanContext {

// What a scan asks for: the local context within 6,000 characters for the goal and the last
// 3,000 characters of the window, and a request context within 8,000.
inline constexpr qsizetype localContextCap = 6'000;
inline constexpr qsizetype localQueryTail = 3'000;
inline constexpr qsizetype requestContextCap = 8'000;

// One untrusted block of the sections "Agenda still open:" (8 open items), "Already decided this
// call:" (the last 5), "Notes:", up to 8 files (1,500 characters each) and the folders' passages
// for `query` in what is left (at most 3,000 characters, 3 files); blank lines apart, at most
// `cap` characters (the block is cut inside and stays closed), empty when there is nothing or no
// room for the block.
QString localContext(const BlindSpotLocalSources &sources, const QString &query, qsizetype cap);
// The query a scan's local context is read for: the goal, a line break and the end of the window.
QString localContextQuery(const QString &goal, const QString &window);

// "Packed connector facts:" and the untrusted block of the packed reads (one read per probe
// lens, 2 sources for a single lens, else 1), then the disclosures of what was not read. None as
// soon as the run, the account, the lease or the connector manager it started with is no longer
// current, when nothing was read or nothing packed. `explicitQuery` (cut to 320 characters) takes
// the place of the background query.
QCoro::Task<std::optional<QString>> groundedContext(TaskContext context, BlindSpotGroundingAccess access, QString goal,
    QString transcript, QStringList probeIDs, BlindSpotRunIdentity identity, std::optional<QString> explicitQuery);

// The request's context: the non-empty ones of the local context and the grounded text, a blank
// line apart, cut to `cap` characters with every untrusted block still closed (the grounded
// disclosures go first, then the packed facts); none when empty.
std::optional<QString> requestContext(
    const QString &localContext, const std::optional<QString> &grounded, qsizetype cap = requestContextCap);

// Why a missed-opportunities scan cannot compare the call with connected apps; none when it can.
std::optional<QString> opportunityUnavailableReason(
    const MCPConnectionManager *manager, bool useConnectedAppsInPrompts);

} // namespace BlindSpotScanContext

} // namespace appstate
} // namespace velmora
