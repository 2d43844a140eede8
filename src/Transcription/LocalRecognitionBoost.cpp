/*
 * Finds the next lighter on-device model by its position in one ordered list, and builds the
 * sentences that tell the user what a step up or down costs and gains.
 */
#include "Transcription/LocalRecognitionBoost.h"

#include "Config/LocalWhisperModel.h"
#include "Platform/PlatformWording.h"

using namespace Qt::StringLiterals;

namespace velmora::LocalRecognitionBoost {

const QStringList &ladder()
{
    // Order matters: previousStep takes the entry one place earlier as the lighter model.
    static const QStringList rungs { LocalWhisperModel::baseID(), LocalWhisperModel::smallID(),
        LocalWhisperModel::largeID() };
    return rungs;
}

QString Upgrade::caution() const
{
    QString text = targetTitle + u" catches more names and jargon, but uses noticeably more CPU — "_s
        + PlatformWording::yourComputer() + u" will run hotter and the battery will drain faster."_s;
    // approxDownload is read only here and goes in verbatim, so it must carry its own unit.
    if (!targetDownloaded)
        text += u" First use downloads "_s + approxDownload + u"."_s;
    return text + u" Applies to your next recording; audio still stays on "_s + PlatformWording::thisComputer()
        + u"."_s;
}

QString Downgrade::caution() const
{
    return targetTitle + u" uses noticeably less CPU — "_s + PlatformWording::yourComputer()
        + u" runs cooler and the battery lasts longer — but it misses more names and jargon. "_s
        + u"Applies to your next recording; audio still stays on "_s + PlatformWording::thisComputer() + u"."_s;
}

std::optional<Downgrade> previousStep(const QString &model)
{
    // indexOf matches whole strings, so an alias such as "large-v3" must become its canonical ID
    // first.
    const QString current = LocalWhisperModel::canonicalID(model);
    const qsizetype index = ladder().indexOf(current);
    // -1 is an ID off the ladder and 0 the lightest rung; index 2 steps down to 1.
    if (index <= 0)
        return std::nullopt;
    const QString target = ladder().at(index - 1);
    return Downgrade { current, target, LocalWhisperModel::titleOf(target) };
}

} // namespace velmora::LocalRecognitionBoost
