// What the live polish reaches of the store; the queue itself is the LivePolish area's.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"

#include "AppState/LivePolish/LivePolish.h"
#include "AppState/RecordingSession/RecordingSession.h"

#include "Config/Config.h"

using namespace Qt::StringLiterals;

namespace velmora {

// The callbacks capture the store and look up its state when they are called, so the context must
// not be used after the store is gone.
appstate::LivePolishContext AppState::livePolishContext()
{
    return appstate::LivePolishContext {
        .polisher = m_dependencies.transcriptPolisher,
        .clock = storeClockRef(),
        .sleeper = storeSleeperRef(),
        .accepting =
            [this] {
                // Both conditions are read on each call, so switching the setting off or leaving
                // the recording state shows at the next question.
                return Config::transcriptPolishEnabled(userDefaults())
                    && m_recording->status().value().kind == appstate::RecordingStatus::recording;
            },
        .currentOwner = [this]() -> std::optional<appstate::LivePolishOwner> {
            const QString ownerID = m_accountScope->historyOwnerID();
            std::optional<appstate::AccountOperationContext> account = m_accountScope->captureOperationContext(false);
            // An owner exists only if the open call has an owner account, that account is the
            // current history owner and an operation context could be captured. The test also
            // guards the dereference of account below.
            if (!currentSessionOwnerAccountID || *currentSessionOwnerAccountID != ownerID || !account)
                return std::nullopt;
            return appstate::LivePolishOwner { currentSessionID, ownerID, std::move(*account) };
        },
        .stillOwns =
            [this](const appstate::LivePolishOwner &owner) {
                // Every part captured in the owner must still match. If work began in one call and
                // another is now open, the session ids differ and the answer is false, even under
                // the same account.
                return currentSessionID == owner.sessionID && currentSessionOwnerAccountID
                    && *currentSessionOwnerAccountID == owner.ownerID
                    && owner.ownerID == m_accountScope->historyOwnerID()
                    && m_accountScope->operationContextIsCurrent(owner.account, true);
            },
        .transcriptLineIDs =
            [this] {
                QSet<QUuid> ids;
                for (const TranscriptEntry &line : transcript.value())
                    ids.insert(line.id());
                return ids;
            },
    };
}

} // namespace velmora
