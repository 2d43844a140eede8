#pragma once

#include "Models/BlindSpotScanDelay.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

namespace velmora {

// How the blind-spot pane styles its status line: `hidden` means no line at all.
enum class BlindSpotStatusTone { neutral, warning, hidden };

// What the blind-spot pane shows of the running call's watch: a pure rule over the store's
// published state, evaluated again on every redraw.
struct BlindSpotPanelPresentation
{
    bool isVisible = false;
    std::optional<QString> title;
    std::optional<QString> statusText; // absent whenever the tone is hidden
    BlindSpotStatusTone tone = BlindSpotStatusTone::hidden;
    bool showsCards = false;
    bool canPause = false;
    bool canResume = false;

    bool operator==(const BlindSpotPanelPresentation &) const = default;

    // `delay`: a scan waiting for the model (said while recording, cards or not), the stopped
    // call's last scan running, or a scan stopped before it finished (said while not recording).
    static BlindSpotPanelPresentation resolve(bool enabled, bool snoozed, bool isRecording, bool goalSet,
        bool hasSuggestions, const std::optional<QString> &failureMessage,
        const std::optional<QDateTime> &lastEmptyScanAt, const QDateTime &now,
        BlindSpotScanDelay delay = BlindSpotScanDelay::none);
    static const QString &waitingText();
    static const QString &closingText();
    static const QString &droppedText();
    // "just now", "1 min ago" or "<n> min ago".
    static QString emptyScanClock(const QDateTime &scanAt, const QDateTime &now);
};

// A status or failure sentence whose first sign-in phrase opens the app's own account sign-in.
namespace BlindSpotStatusText {

// "brindove://sign-in": handled inside the app, never registered with the system.
const QUrl &signInURL();
// "Sign up", then "Sign in": the first of them found in a text is the one linked.
const QStringList &phrases();

// The text with at most one linked range.
struct Attributed
{
    QString text;
    qsizetype linkStart = -1; // -1 when nothing is linked
    qsizetype linkLength = 0;
    std::optional<QUrl> link;

    bool operator==(const Attributed &) const = default;

    // Escaped rich text for a label: only the linked phrase becomes markup. Rich text fixes a
    // link's colour when it is read, so a label passes its own (a "#rrggbb" name) to match the line.
    QString richText(const QString &linkColor = {}) const;
};

Attributed attributed(const QString &text);
// The label's link handler asks this: true only for exactly the app's sign-in address.
bool isSignInLink(const QString &target);

} // namespace BlindSpotStatusText

} // namespace velmora
