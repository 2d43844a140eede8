/*
 * Chooses the idle bar's icon and answer title from the recording phase and the guard's notice.
 */
#include "NoticeBars.h"

using namespace Qt::StringLiterals;

namespace velmora::NoticeBars {

IdleBar idleBar(RecordingFacade::Phase phase, const QString &notice)
{
    using Phase = RecordingFacade::Phase;
    // The default IdleBar is hidden with empty texts, so all hidden results compare equal.
    if (notice.isEmpty() || (phase != Phase::recording && phase != Phase::paused))
        return {};
    const bool paused = phase == Phase::paused;
    return { true, paused, paused ? u"pause.circle.fill"_s : u"clock.badge.exclamationmark"_s,
        paused ? u"Resume"_s : u"Keep recording"_s };
}

} // namespace velmora::NoticeBars
