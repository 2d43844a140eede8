/*
 * Turns stored cadence values and the presence of a backend into the texts and choices that are
 * shown; the functions hold no state.
 */
#include "Presentation/LiveSummaryRules.h"

using namespace Qt::StringLiterals;

namespace velmora::LiveSummaryRules {

LiveSummaryCadence cadence(const QString &storedRaw)
{
    // Gives a fallback without writing it back, so unknown stored text is left as it is.
    return LiveSummaryCadence::fromRawValue(storedRaw).value_or(LiveSummaryCadence::adaptive);
}

QString cadenceText(LiveSummaryCadence cadence)
{
    switch (cadence.value) {
    case LiveSummaryCadence::adaptive:
        return u"Adaptive (Recommended)"_s;
    case LiveSummaryCadence::everyFiveMinutes:
        return u"Every 5 min"_s;
    case LiveSummaryCadence::everyTenMinutes:
        return u"Every 10 min"_s;
    case LiveSummaryCadence::everyFifteenMinutes:
        return u"Every 15 min"_s;
    // Breaks to the return after the switch, so that every path through the function returns a
    // text.
    case LiveSummaryCadence::manual:
        break;
    }
    return u"Manual"_s;
}

QList<SelectChoice> cadenceOptions()
{
    QList<SelectChoice> options;
    // Pairs the shown text with the raw value, which cadence() can read back.
    for (const LiveSummaryCadence cadence : LiveSummaryCadence::allCases())
        options.append({ cadenceText(cadence), cadence.rawValue() });
    return options;
}

QString settingsCaption(bool backendAvailable)
{
    const QString what = u"Get evidence-backed changes, next steps, and private coaching during a call."_s;
    if (!backendAvailable)
        return what
            + u" Live Summary comes from the Brindove backend, which this build doesn't have, so it doesn't "
              u"run here."_s;
    return what + u" It uses the model chosen under Model."_s;
}

// The backend is checked first: without one the cadence has no effect on the note.
QString settingsNote(LiveSummaryCadence cadence, bool backendAvailable)
{
    if (!backendAvailable)
        return u"Your choices are kept, but no briefing runs in this build."_s;
    return cadence.consequence();
}

} // namespace velmora::LiveSummaryRules
