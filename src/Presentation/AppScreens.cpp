/*
 * Maps screens to their raw strings and back through one table, so both directions and the list of
 * all screens agree.
 */
#include "AppScreens.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace velmora::AppScreens {

namespace {
// The row order is the order of all(). A screen with no row would be missing there and get a null
// string from rawValue().
const std::pair<AppScreen, const char16_t *> rawValues[] = {
    { AppScreen::live, u"live" },
    { AppScreen::context, u"context" },
    { AppScreen::apps, u"apps" },
    { AppScreen::prepare, u"prepare" },
};
} // namespace

QList<AppScreen> all()
{
    QList<AppScreen> screens;
    for (const auto &[screen, raw] : rawValues)
        screens << screen;
    return screens;
}

QString rawValue(AppScreen screen)
{
    for (const auto &[candidate, raw] : rawValues) {
        if (candidate == screen)
            return QString::fromUtf16(raw);
    }
    return {};
}

std::optional<AppScreen> fromRawValue(const QString &raw)
{
    for (const auto &[screen, candidate] : rawValues) {
        if (raw == QStringView(candidate))
            return screen;
    }
    return std::nullopt;
}

} // namespace velmora::AppScreens
