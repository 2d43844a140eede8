#pragma once

#include "Models/MCPContextProvenance.h"

#include <QString>

namespace velmora {

// A page read through the notes connector: its title ("Notion page" when it has none), its text
// (never empty) and the connector and account it was read under.
struct MCPFetchedDocument
{
    QString title;
    QString text;
    MCPContextProvenance provenance;

    bool operator==(const MCPFetchedDocument &) const = default;
};

} // namespace velmora
