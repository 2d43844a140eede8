#pragma once

#include <QString>

namespace velmora::SyntheticCallReplayService {

// Which transcript a developer replay produced, by a digest of it.
struct TranscriptOwnership
{
    QString digest;

    bool operator==(const TranscriptOwnership &) const = default;
};

} // namespace velmora::SyntheticCallReplayService
