/*
 * Lists the gap's cases and hashes a gap by its enumerator's number, in step with its equality.
 */
#include "Models/MicrophoneNamingGap.h"

#include <QHashFunctions>

namespace velmora {

QList<MicrophoneNamingGap> MicrophoneNamingGap::allCases()
{
    return { farSideAudible, farSideUnwitnessed };
}

size_t qHash(MicrophoneNamingGap gap, size_t seed) noexcept
{
    return ::qHash(int(gap.value), seed);
}

} // namespace velmora
