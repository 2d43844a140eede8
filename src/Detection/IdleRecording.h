#pragma once

#include "Detection/NoticeText.h"

#include <QDateTime>

#include <optional>

namespace velmora {

// When a running call that went silent is left alone, noticed or paused, and the words of the
// notice and of the pause. The idle guard applies the decision; the notifier and the live
// surface show the texts, so all of them say the same thing.
namespace IdleRecording {

enum class Action {
    none,
    notify,
    pause,
};

// Silence is measured from the last speech, or from the start when nobody spoke (or spoke before
// it). The first minute of a call never acts; a dismissal keeps the current silence; one notice
// per stretch of silence, from 10 minutes; a pause from 20 minutes.
Action action(const std::optional<QDateTime> &lastSpeechAt, const QDateTime &startedAt,
    const std::optional<QDateTime> &notifiedAt, const std::optional<QDateTime> &dismissedAt, const QDateTime &now);
// Whole minutes of the current silence, never negative.
int silentMinutes(const std::optional<QDateTime> &lastSpeechAt, const QDateTime &startedAt, const QDateTime &now);

NoticeText noticeText(int minutes);
NoticeText pauseText(int minutes);

} // namespace IdleRecording

} // namespace velmora
