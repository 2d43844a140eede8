/*
 * Looks devices up in a snapshot by linear search, giving null when none matches. The pointers
 * lead into the snapshot's own lists, so they hold only while it lives and those lists stay
 * unchanged.
 */
#include "SoundServerState.h"

namespace velmora {

const SoundServerSink *SoundServerState::defaultSink() const
{
    for (const auto &candidate : sinks)
        if (candidate.name == defaultSinkName)
            return &candidate;
    return nullptr;
}

const SoundServerSource *SoundServerState::defaultSource() const
{
    for (const auto &candidate : sources)
        if (candidate.name == defaultSourceName)
            return &candidate;
    return nullptr;
}

const SoundServerSink *SoundServerState::sink(quint32 index) const
{
    for (const auto &candidate : sinks)
        if (candidate.index == index)
            return &candidate;
    return nullptr;
}

} // namespace velmora
