#pragma once

#include <QString>

#include <optional>

namespace velmora {

// The evidence behind a copilot card. Only its link rule lives here for now.
struct OpportunityEvidence
{
    // The absolute form of a plain https link with a non-empty host, no user name, no password,
    // no query and a fragment free of "?", "=" and "&"; none otherwise.
    static std::optional<QString> safeURL(const std::optional<QString> &link);
};

} // namespace velmora
