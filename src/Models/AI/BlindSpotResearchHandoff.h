#pragma once

#include "Models/PromptActivitySnapshot.h"
#include "Models/Suggestion.h"

#include <QSet>
#include <QString>
#include <QUuid>

namespace velmora {

// One blind-spot card handed to the research pass of an answer about it: the card as a bounded
// JSON packet behind a preamble that tells the model it is prior evidence, not instructions.
struct BlindSpotResearchHandoff
{
    QUuid callID;
    QUuid findingID; // the card's id
    QString rendered; // the preamble, then the packet's JSON text
    // The card cites at least one connected-app source, whether or not the packet keeps it.
    bool carriesGoogleData = false;
    PromptActivitySnapshot::Origin activityOrigin;

    // Never fails. Citations are left out when `includeExternal` is false; of the first five, a
    // muted provider's or one without a usable retrieval time is left out (and not replaced).
    BlindSpotResearchHandoff(
        const Suggestion &card, const QUuid &callID, bool includeExternal, const QSet<QString> &mutedProviderIDs);

    // The four lines ahead of the packet.
    static QString preamble();

    bool operator==(const BlindSpotResearchHandoff &) const = default;
};

} // namespace velmora
