#include "DesignSystem/Typo.h"

#include "Config/Config.h"

#include <QFontDatabase>

#include <atomic>

namespace velmora {

namespace {
std::atomic<double> g_readingScale { 1.0 };
} // namespace

double Typo::readingScale()
{
    return g_readingScale.load(std::memory_order_relaxed);
}

void Typo::setReadingScale(double scale)
{
    g_readingScale.store(Config::clampedReadingTextScale(scale), std::memory_order_relaxed);
}

QFont Typo::font(const FontToken &token)
{
    // No rounded system face exists here: rounded tokens use the standard family at their weight.
    QFont font = token.design == FontToken::Design::monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                                               : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Sizes are device-independent pixels; Qt's points are 1/72 in at 96 dpi.
    font.setPointSizeF(token.size * readingScale() * 72.0 / 96.0);
    font.setWeight(token.weight);
    return font;
}

} // namespace velmora
