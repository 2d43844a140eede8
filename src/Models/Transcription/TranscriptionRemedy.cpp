#include "TranscriptionRemedy.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::TranscriptionRemedy {

namespace {

// Rounded up, so that freeing what it says is enough: MB below a gigabyte, else GB to a tenth.
QString room(qint64 bytes)
{
    const qint64 megabytes = (std::max<qint64>(bytes, 1) + (1 << 20) - 1) >> 20;
    if (megabytes < 1024)
        return u"%1 MB"_s.arg(megabytes);
    const qint64 tenths = (megabytes * 10 + 1023) / 1024;
    return u"%1.%2 GB"_s.arg(tenths / 10).arg(tenths % 10);
}

// "a", "a, or b", "a, b, or c", and where they are found.
QString choices(QStringList steps)
{
    const QString last = steps.takeLast();
    return (steps.isEmpty() ? last : steps.join(u", "_s) + u", or "_s + last) + u" in Settings → Transcription."_s;
}

} // namespace

QString advice(const Offers &offers)
{
    if (!offers.onDevice)
        return u"Check your connection, or switch to on-device transcription in Settings → Transcription."_s;
    if (offers.ownModel) {
        if (!offers.catalogueModel)
            return u"Choose another file or folder for “Your own model” in Settings → Transcription."_s;
        return u"Choose another file or folder for “Your own model” in Settings → Transcription, or use the catalogue "
               u"model there."_s;
    }
    QStringList steps;
    if (offers.anotherOnDeviceModel)
        steps.append(offers.awaitingNetwork || offers.offline || offers.missingRoom
                ? u"pick an on-device model that's already downloaded"_s
                : u"pick another on-device model"_s);
    if (!offers.smallerModel.isEmpty())
        steps.append(u"pick the smaller %1 on-device model"_s.arg(offers.smallerModel));
    if (offers.parakeetReady)
        steps.append(u"turn on Parakeet"_s);
    if (offers.cloudAvailable)
        steps.append(u"switch to a cloud engine"_s);
    if (offers.awaitingNetwork) {
        // Every other catalogue model downloads from the same hub: a file of one's own needs none.
        // Offline, the download starts by itself once the network is back: a retry adds nothing.
        if (!offers.offline)
            steps.prepend(u"retry from the audio setup"_s);
        steps.append(u"use a model file of your own"_s);
        return u"It downloads by itself once the network is back. Meanwhile you can "_s + choices(steps);
    }
    QString retry = u"Retry from the audio setup"_s;
    if (offers.missingRoom) {
        retry = u"Free %1 on the disk that holds %2, then retry from the audio setup"_s.arg(
            room(offers.missingRoom->bytes), offers.missingRoom->folder);
        if (offers.offline)
            retry += u" once the network is back"_s;
    }
    if (steps.isEmpty())
        return retry + u"."_s;
    steps.prepend(retry);
    return choices(steps);
}

QString adviceAfterDash(const Offers &offers)
{
    QString text = advice(offers);
    text[0] = text.at(0).toLower();
    return text;
}

} // namespace velmora::TranscriptionRemedy
