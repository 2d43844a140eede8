#pragma once

#include <QString>
#include <QUuid>

namespace velmora {

// One glossary term proposed from connected sources and past calls. The connected-glossary
// service adds its evidence fields; the store prunes and accepts by `id` and `term`.
struct ConnectedGlossarySuggestion
{
    QUuid id;
    QString term;

    bool operator==(const ConnectedGlossarySuggestion &) const = default;
};

} // namespace velmora
