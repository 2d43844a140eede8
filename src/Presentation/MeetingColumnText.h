#pragma once

#include "Models/MicrophoneNamingGap.h"

#include <QDateTime>
#include <QString>

namespace velmora::MeetingColumnText {

// "1 context source", "0 context sources", "3 context sources".
QString contextLabel(int count);

// The header's date line, e.g. "Tuesday, Mar 3 · 2:05 PM", in the current locale and time zone.
QString sessionDateText(const QDateTime &date);

// The row about the call audio still held for the post-call passes: minutes and seconds of it and
// its size in whole mebibytes (at least 1) from the held 16-bit sample count.
QString retainedAudioText(int seconds, qint64 samples);

// Why the user's own lines carry no name.
QString microphoneNamingNotice(MicrophoneNamingGap gap);

} // namespace velmora::MeetingColumnText
