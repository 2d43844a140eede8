#include "TranscriptionRemedy.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace velmora::TranscriptionRemedy {

QString advice(const Offers &offers)
{
    if (!offers.onDevice)
        return u"Check your connection, or switch to on-device transcription in Settings → Transcription."_s;
    if (offers.ownModel)
        return u"Choose another file or folder for “Your own model” in Settings → Transcription, or use the catalogue "
               u"model there."_s;
    QStringList steps;
    if (offers.anotherOnDeviceModel)
        steps.append(offers.awaitingNetwork ? u"pick an on-device model that's already downloaded"_s
                                            : u"pick another on-device model"_s);
    if (offers.parakeetReady)
        steps.append(u"turn on Parakeet"_s);
    if (offers.cloudAvailable)
        steps.append(u"switch to a cloud engine"_s);
    if (offers.awaitingNetwork) {
        // Every other catalogue model downloads from the same hub: a file of one's own needs none.
        steps.prepend(u"retry from the audio setup"_s);
        steps.append(u"use a model file of your own"_s);
        const QString last = steps.takeLast();
        return u"It downloads by itself once the network is back. Meanwhile you can "_s + steps.join(u", "_s)
            + u", or "_s + last + u" in Settings → Transcription."_s;
    }
    if (steps.isEmpty())
        return u"Retry from the audio setup."_s;
    const QString last = steps.takeLast();
    steps.prepend(u"Retry from the audio setup"_s);
    return steps.join(u", "_s) + u", or "_s + last + u" in Settings → Transcription."_s;
}

QString adviceAfterDash(const Offers &offers)
{
    QString text = advice(offers);
    text[0] = text.at(0).toLower();
    return text;
}

} // namespace velmora::TranscriptionRemedy
