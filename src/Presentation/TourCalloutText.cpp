#include "TourCalloutText.h"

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

} // namespace velmora::TourCalloutText
