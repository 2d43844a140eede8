/*
 * Builds the status values that carry a text and writes the key and debug forms of leases and
 * requests. The factories set kind and text together, because constructing from a kind alone
 * leaves the text empty. The debug operators print identifiers, revisions, flags and sizes, and
 * pass tokens and keys through secretMark. A field added to one of these types stays out of its
 * debug form until it is written there by hand.
 */
#include "AppStateRecords.h"

#include <QDebug>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// Debug forms say whether a secret is present, never what it is.
const char *secretMark(const std::optional<QString> &secret)
{
    // Presence is all that counts here: an optional that holds an empty string is still marked as
    // redacted.
    return secret ? "<redacted>" : "none";
}

const char *secretMark(const QString &secret)
{
    // A plain string has no separate absent state, so empty stands for none.
    return secret.isEmpty() ? "none" : "<redacted>";
}

} // namespace

RecordingStatus RecordingStatus::makeError(QString message)
{
    // The text takes part in the defaulted comparison, so two errors with different messages are
    // unequal.
    RecordingStatus status(error);
    status.message = std::move(message);
    return status;
}

TranscriptionState TranscriptionState::makeFailed(QString reason)
{
    TranscriptionState state(failed);
    state.reason = std::move(reason);
    return state;
}

ConnectedGlossarySuggestionStatus ConnectedGlossarySuggestionStatus::makeUnavailable(QString message)
{
    ConnectedGlossarySuggestionStatus status(unavailable);
    status.message = std::move(message);
    return status;
}

ConnectedGlossarySuggestionStatus ConnectedGlossarySuggestionStatus::makeFailed(QString message)
{
    ConnectedGlossarySuggestionStatus status(failed);
    status.message = std::move(message);
    return status;
}

QString GoogleWorkspaceContextLease::cacheKey() const
{
    // Each field of the lease goes into the key, so a change in one of them leads to another
    // entry. Generation 3 with a session, no scope and grant revision 7 gives "3|true|-|7".
    return QString::number(generation) + u'|' + (sessionExists ? u"true"_s : u"false"_s) + u'|'
        + accountScopeID.value_or(u"-"_s) + u'|' + QString::number(grantLifecycleRevision);
}

QDebug operator<<(QDebug debug, const AccountBoundModelLease &lease)
{
    // Restores the stream's spacing on return, so nospace does not leak into what the caller
    // prints next.
    QDebugStateSaver saver(debug);
    debug.nospace() << "AccountBoundModelLease(scope=" << lease.accountScopeID.value_or(u"none"_s)
                    << ", lifecycleRevision=" << lease.lifecycleRevision
                    << ", accessToken=" << secretMark(lease.accessToken) << ')';
    return debug;
}

QDebug operator<<(QDebug debug, const DiarizationRequest &request)
{
    QDebugStateSaver saver(debug);
    // The transcript snapshot appears only as its number of lines, which keeps the spoken words
    // out of logs.
    debug.nospace() << "DiarizationRequest(run=" << request.runID.toString(QUuid::WithoutBraces)
                    << ", session=" << request.sessionID.toString(QUuid::WithoutBraces)
                    << ", chunkGeneration=" << request.chunkGeneration
                    << ", lines=" << request.transcriptSnapshot.size() << ", managed=" << request.useManagedServer
                    << ", assemblyAPIKey=" << secretMark(request.assemblyAPIKey) << ')';
    return debug;
}

QDebug operator<<(QDebug debug, const BlindSpotProviderRequest &request)
{
    QDebugStateSaver saver(debug);
    // Transcript and context are call content: only their sizes are shown.
    debug.nospace() << "BlindSpotProviderRequest(transcriptChars=" << request.transcript.size()
                    << ", priorTitles=" << request.priorTitles.size() << ", grounded=" << request.grounded
                    << ", canProbe=" << request.canProbe << ", accessToken=" << secretMark(request.accessToken) << ')';
    return debug;
}

QDebug operator<<(QDebug debug, const FactCheckProviderRequest &request)
{
    QDebugStateSaver saver(debug);
    // The context, the guidance and the verbatim transcript are left out altogether.
    debug.nospace() << "FactCheckProviderRequest(transcriptChars=" << request.transcript.size()
                    << ", searchWeb=" << request.searchWeb << ", accessToken=" << secretMark(request.accessToken)
                    << ')';
    return debug;
}

} // namespace velmora::appstate
