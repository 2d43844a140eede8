/*
 * Builds the tour card's wording from the stop's position and the speech model's state, keeping
 * nothing between calls. The hint and the primary button both ask isLast, so they change together
 * on the last stop, and the accessibility label reuses counter, so it gives the same position as
 * the card.
 */
#include "TourCalloutText.h"

#include "Platform/PlatformWording.h"

using namespace Qt::StringLiterals;

namespace velmora::TourCalloutText {

QString heading()
{
    return u"Show me around"_s;
}

QString counter(int index, int count)
{
    return QString::number(index + 1) + u" of "_s + QString::number(count);
}

QString accessibilityLabel(int index, int count, const QString &title)
{
    return u"Tour, stop "_s + counter(index, count) + u": "_s + title;
}

bool isLast(int index, int count)
{
    // At index 9 of 10, 10 >= 10 makes it the last stop. An index past the end, or a count of 0,
    // is last too, so the button then reads Done.
    return index + 1 >= count;
}

std::optional<QString> hint(int index, int count)
{
    if (!isLast(index, count))
        return std::nullopt;
    return u"Reopen any time from Help ▸ Show Me Around."_s;
}

QString primaryTitle(int index, int count)
{
    return isLast(index, count) ? u"Done"_s : u"Next"_s;
}

bool showsBack(int index)
{
    return index >= 1;
}

QString skipTitle()
{
    return u"Skip"_s;
}

QString skipAccessibilityLabel()
{
    return u"Skip the tour"_s;
}

QString backTitle()
{
    return u"Back"_s;
}

std::optional<QString> note(AppTour::StopID stop, bool modelPreparing)
{
    if (stop != AppTour::StopID::goal || !modelPreparing)
        return std::nullopt;
    return u"The speech model is still downloading — you can start now; the transcript begins when it lands. Nothing "
           u"here needs to wait for it."_s;
}

QString body(const AppTour::Stop &stop, bool modelFailed)
{
    // The failure text replaces the start stop's own text whole, so a change to that stop's
    // wording may be needed here as well.
    if (stop.id != AppTour::StopID::start || !modelFailed)
        return stop.body;
    return u"Records both sides — your mic and the call — on "_s + PlatformWording::thisComputer()
        + u". The first time, setup appears here. The speech model couldn't be downloaded, so a call started now shows "
          u"no transcript until it is in "
          u"place; the transcript area says why and what to try."_s;
}

} // namespace velmora::TourCalloutText
