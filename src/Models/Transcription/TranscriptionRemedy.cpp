#include "TranscriptionRemedy.h"

using namespace Qt::StringLiterals;

namespace velmora::TranscriptionRemedy {

QString advice(bool onDevice, bool cloudAvailable)
{
    if (!onDevice)
        return u"Check your connection, or switch to on-device transcription in Settings → Transcription."_s;
    if (cloudAvailable)
        return u"Retry from the audio setup, pick another on-device model, or switch to a cloud engine in "
               u"Settings → Transcription."_s;
    return u"Retry from the audio setup, or pick another on-device model in Settings → Transcription."_s;
}

QString adviceAfterDash(bool onDevice, bool cloudAvailable)
{
    QString text = advice(onDevice, cloudAvailable);
    text[0] = text.at(0).toLower();
    return text;
}

} // namespace velmora::TranscriptionRemedy
