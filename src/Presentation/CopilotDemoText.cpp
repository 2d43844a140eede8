/*
 * Decides what the example panes show from the motion settings and the number of cards landed:
 * that count tells whether the pane still scans, which in turn picks the indicator and its status
 * text.
 */
#include "Presentation/CopilotDemoText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::CopilotDemoText {

bool isStatic(bool atRest, bool tourMotion, bool reduceMotion)
{
    return atRest || !tourMotion || reduceMotion;
}

int shownCards(bool isStatic, int landed)
{
    // Clamped so a stray count stays in range: with two cards, 3 gives 2 and -1 gives 0.
    return isStatic ? cardCount : std::clamp(landed, 0, cardCount);
}

bool isScanning(int shownCards)
{
    // A static pane shows every card and so never scans.
    return shownCards < cardCount;
}

HeadsUpWatch::Indicator indicator(bool scanning)
{
    return scanning ? HeadsUpWatch::Indicator::scanning : HeadsUpWatch::Indicator::watching;
}

QString status(bool scanning)
{
    return HeadsUpWatch::indicatorHelp(indicator(scanning));
}

QString sourceLine(const QString &quote)
{
    return u"Source: \u201C"_s + quote + u"\u201D"_s;
}

QString ownerLine(const QString &owner)
{
    return u"Owner: "_s + owner;
}

QString blindSpotAccessibleName(const QString &title)
{
    return u"Example blind spot: "_s + title;
}

QString pastCallAccessibleName(const QString &title)
{
    return u"Example past call: "_s + title;
}

QString decisionAccessibleName(const QString &text)
{
    return u"Example decision: "_s + text;
}

} // namespace velmora::CopilotDemoText
