/*
 * Decides from timestamps alone what a silent call needs and words the notices; no state is kept,
 * so the caller passes in when it last notified and when the user dismissed.
 */
#include "IdleRecording.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::IdleRecording {

namespace {

constexpr qint64 kGraceMs = 60'000;
constexpr qint64 kNoticeMs = 600'000;
constexpr qint64 kPauseMs = 1'200'000;

QDateTime silenceReference(const std::optional<QDateTime> &lastSpeechAt, const QDateTime &startedAt)
{
    return std::max(lastSpeechAt.value_or(startedAt), startedAt);
}

} // namespace

Action action(const std::optional<QDateTime> &lastSpeechAt, const QDateTime &startedAt,
    const std::optional<QDateTime> &notifiedAt, const std::optional<QDateTime> &dismissedAt, const QDateTime &now)
{
    if (startedAt.msecsTo(now) <= kGraceMs)
        return Action::none;
    const QDateTime reference = silenceReference(lastSpeechAt, startedAt);
    const qint64 silence = reference.msecsTo(now);
    // Speech after the dismissal moves the reference past it, so the timers count again from
    // there.
    if (dismissedAt && *dismissedAt >= reference)
        return Action::none;
    // Tested before the notice, so 25 silent minutes give a pause even when no notice was sent.
    if (silence >= kPauseMs)
        return Action::pause;
    if (silence < kNoticeMs)
        return Action::none;
    return (!notifiedAt || *notifiedAt < reference) ? Action::notify : Action::none;
}

int silentMinutes(const std::optional<QDateTime> &lastSpeechAt, const QDateTime &startedAt, const QDateTime &now)
{
    const qint64 silence = silenceReference(lastSpeechAt, startedAt).msecsTo(now);
    // Division drops the remainder: 659 s gives 10. A clock behind the reference gives a negative
    // span, raised to 0.
    return int(std::max<qint64>(0, silence / 60'000));
}

NoticeText noticeText(int minutes)
{
    return { u"Still recording — "_s + QString::number(minutes) + u" min of silence"_s,
        u"No one has spoken since. Stop and save the call, or keep recording."_s };
}

NoticeText pauseText(int minutes)
{
    return { u"Recording paused after "_s + QString::number(minutes) + u" min of silence"_s,
        u"Nothing was lost — the transcript is saved. Resume to carry on the same call."_s };
}

} // namespace velmora::IdleRecording
