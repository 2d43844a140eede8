/*
 * Lists the read states and words the decision ledger's prompt block for those in which it went
 * unread.
 */
#include "GroundingSourceRead.h"

using namespace Qt::StringLiterals;

namespace velmora {

QList<GroundingReadState> GroundingReadState::allCases()
{
    return { notRead, read, muted, signedOut, unavailable };
}

// Read and muted return before the sentence is built, so the other states must each set a reason.
// A new state needs a case here and an entry in allCases().
std::optional<QString> GroundingReadState::groundingRefusalBlock() const
{
    QString reason;
    switch (value) {
    case read:
    case muted:
        return std::nullopt;
    case notRead:
        reason = u"the read did not finish"_s;
        break;
    case signedOut:
        reason = u"there is no account session, so no request was sent"_s;
        break;
    case unavailable:
        reason = u"the request failed"_s;
        break;
    }
    return u"Your team's Decision Ledger was not read — "_s + reason + u". Answer "_s
        + u"without it, and say the ledger could not be checked rather than "_s + u"treating it as empty."_s;
}

} // namespace velmora
