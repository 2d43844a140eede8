/*
 * Decides from the scan's state what the blind-spot panel shows: whether it is visible, whether it
 * has cards, its title, its status line and tone, and whether it can be paused or resumed. The off
 * and paused states return early, and after them the first matching status wins. A separate set of
 * helpers finds a sign-in phrase in a status text, renders it as a rich-text link and recognises
 * that link when it comes back as a target.
 */
#include "Presentation/BlindSpotPanelPresentation.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace velmora {

BlindSpotPanelPresentation BlindSpotPanelPresentation::resolve(bool enabled, bool snoozed, bool isRecording,
    bool goalSet, bool hasSuggestions, const std::optional<QString> &failureMessage,
    const std::optional<QDateTime> &lastEmptyScanAt, const QDateTime &now, BlindSpotScanDelay delay)
{
    // A failure of blanks only is no failure: it must not show as an empty warning.
    std::optional<QString> failure;
    if (failureMessage) {
        const QString trimmed = failureMessage->trimmed();
        if (!trimmed.isEmpty())
            failure = trimmed;
    }

    BlindSpotPanelPresentation made;
    const bool closing = delay == BlindSpotScanDelay::closing;
    // A dropped scan matters only after the recording; during one, the panel falls through to the
    // ordinary listening lines.
    const bool dropped = delay == BlindSpotScanDelay::dropped && !isRecording;
    // Set before the early returns, so it also holds for the off and paused states. A failure
    // message alone does not make the panel visible.
    made.isVisible = hasSuggestions || isRecording || closing || dropped;
    made.showsCards = hasSuggestions;
    const auto line = [&made](const QString &text, BlindSpotStatusTone tone) {
        made.statusText = text;
        made.tone = tone;
    };

    if (!enabled) {
        made.title = u"Ridav uzivu off"_s;
        line(u"Turn on Ridav uzivu during calls in Settings ▸ AI to resume."_s, BlindSpotStatusTone::neutral);
        return made;
    }
    if (snoozed) {
        made.title = u"Ridav uzivu paused"_s;
        line(u"Paused for this call."_s, BlindSpotStatusTone::neutral);
        made.canResume = true;
        return made;
    }

    made.canPause = isRecording;
    // The order is the priority: a failure hides a waiting scan, and both show even above cards.
    // With cards and no failure or delay the status line is hidden. The branches after that one
    // therefore run only while recording with no cards, and a missing goal is told before any scan
    // result.
    if (failure)
        line(*failure, BlindSpotStatusTone::warning);
    else if (delay == BlindSpotScanDelay::waiting && isRecording)
        line(waitingText(), BlindSpotStatusTone::neutral);
    else if (closing)
        line(closingText(), BlindSpotStatusTone::neutral);
    else if (dropped)
        line(droppedText(), BlindSpotStatusTone::neutral);
    else if (hasSuggestions || !isRecording)
        made.tone = BlindSpotStatusTone::hidden;
    else if (!goalSet)
        line(u"Add a goal in the Copilot block to start blind-spot scans — Brindove needs one to know what to "
             "check for."_s,
            BlindSpotStatusTone::neutral);
    else if (!lastEmptyScanAt)
        line(u"Listening for suggestions…"_s, BlindSpotStatusTone::neutral);
    else
        line(u"Last scan "_s + emptyScanClock(*lastEmptyScanAt, now) + u" found nothing to flag — still listening."_s,
            BlindSpotStatusTone::neutral);
    return made;
}

const QString &BlindSpotPanelPresentation::waitingText()
{
    // Built once and kept for the program's life, so the returned reference stays valid; the two
    // texts below work the same way.
    static const QString text = u"A scan is waiting for the model — it runs as soon as the answer is done."_s;
    return text;
}

const QString &BlindSpotPanelPresentation::closingText()
{
    static const QString text = u"Scanning the whole call one last time…"_s;
    return text;
}

const QString &BlindSpotPanelPresentation::droppedText()
{
    static const QString text = u"The last scan was stopped before it finished."_s;
    return text;
}

// For example, 59,999 ms gives 0 and reads "just now", 119,000 ms gives "1 min ago", and three
// hours read "180 min ago", as there is no larger unit.
QString BlindSpotPanelPresentation::emptyScanClock(const QDateTime &scanAt, const QDateTime &now)
{
    // Whole minutes cut toward zero; a scan stamped after now reads as just now.
    const qint64 minutes = scanAt.msecsTo(now) / 1000 / 60;
    if (minutes < 1)
        return u"just now"_s;
    if (minutes == 1)
        return u"1 min ago"_s;
    return QString::number(minutes) + u" min ago"_s;
}

namespace BlindSpotStatusText {

const QUrl &signInURL()
{
    static const QUrl url(u"brindove://sign-in"_s);
    return url;
}

const QStringList &phrases()
{
    // The order matters: a text with both phrases gets its link on "Sign up", even where "Sign in"
    // stands earlier.
    static const QStringList list { u"Sign up"_s, u"Sign in"_s };
    return list;
}

Attributed attributed(const QString &text)
{
    Attributed made { .text = text };
    for (const QString &phrase : phrases()) {
        const qsizetype at = text.indexOf(phrase, 0, Qt::CaseSensitive);
        if (at < 0)
            continue;
        // Offsets count characters of the unescaped text: "Sign in to continue" gives start 0 and
        // length 7. With no phrase found, link stays unset and richText returns plain escaped
        // text.
        made.linkStart = at;
        made.linkLength = phrase.size();
        made.link = signInURL();
        break;
    }
    return made;
}

QString Attributed::richText(const QString &linkColor) const
{
    if (!link || linkStart < 0)
        return text.toHtmlEscaped();
    // With no colour given the style attribute is left out, so the displaying widget's own link
    // colour applies.
    const QString style = linkColor.isEmpty() ? QString() : u" style=\"color: "_s + linkColor.toHtmlEscaped() + u"\""_s;
    // The text is cut first and each piece escaped afterwards. In "A & B: Sign in" the link starts
    // at 7, but escaping turns "&" into "&amp;" and would move it to 11.
    return text.first(linkStart).toHtmlEscaped() + u"<a"_s + style + u" href=\""_s + link->toString().toHtmlEscaped()
        + u"\"><u>"_s + text.sliced(linkStart, linkLength).toHtmlEscaped() + u"</u></a>"_s
        + text.sliced(linkStart + linkLength).toHtmlEscaped();
}

bool isSignInLink(const QString &target)
{
    // Compares whole URLs, so the same scheme with another host, path or query does not match.
    return QUrl(target) == signInURL();
}

} // namespace BlindSpotStatusText

} // namespace velmora
