#include "MeetingColumnText.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace velmora::MeetingColumnText {

QString contextLabel(int count)
{
    return QString::number(count) + u" context source"_s + (count == 1 ? QString() : u"s"_s);
}

QString sessionDateText(const QDateTime &date)
{
    return QLocale().toString(date.toLocalTime(), u"dddd, MMM d · h:mm AP"_s);
}

QString retainedAudioText(int seconds, qint64 samples)
{
    const qint64 minutes = seconds / 60;
    const qint64 rest = seconds % 60;
    // Two bytes a sample, 1,048,576 bytes a mebibyte; anything held shows as at least 1 MB.
    const qint64 mebibytes = samples > 1'048'575 ? samples >> 19 : 1;
    return u"Audio kept in memory for polish: %1m %2s · %3 MB. Cleared when a new recording starts or the app quits."_s
        .arg(minutes)
        .arg(rest)
        .arg(mebibytes);
}

QString microphoneNamingNotice(MicrophoneNamingGap gap)
{
    switch (gap.value) {
    case MicrophoneNamingGap::farSideAudible:
        return u"Your own lines are unnamed while the far side is audible on the speakers — the room's echo of them "
               "reaches the microphone too, and Brindove will not guess. Listening through headphones or a headset "
               "names them You."_s;
    case MicrophoneNamingGap::farSideUnwitnessed:
        return u"Your own lines are unnamed because nothing was capturing everyone else's audio, so an echo could not "
               "be ruled out. Listening through headphones or a headset names them You."_s;
    }
    return {};
}

} // namespace velmora::MeetingColumnText
