/*
 * These tests check what the blind-spot panel says and offers for a given state of the call, and
 * how its status sentence becomes text with a sign-in link. `resolve` gets the state as plain
 * arguments, including the current time, and returns one presentation value that is compared
 * whole. Several conditions can hold at once, so most of its table is about which one wins. The
 * `BlindSpotStatusText` tests then find a link phrase in a sentence, render it as rich text and
 * recognise the link's address again.
 */
#include "Presentation/BlindSpotPanelPresentation.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// A fixed moment stands in for the clock, so the age of a scan is exact and the minute texts can't
// change while the tests run.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc());
const QString kOff = u"Turn on Ridav uzivu during calls in Settings ▸ AI to resume."_s;
const QString kGoal
    = u"Add a goal in the Copilot block to start blind-spot scans — Brindove needs one to know what to check for."_s;
const QString kListening = u"Listening for suggestions…"_s;
const QString kWaiting = u"A scan is waiting for the model — it runs as soon as the answer is done."_s;
const QString kClosing = u"Scanning the whole call one last time…"_s;
const QString kDropped = u"The last scan was stopped before it finished."_s;

// The defaults describe a recording call with a goal, no cards, no failure and no scan yet, which
// resolves to the listening line. Each table row names just what differs from that. Designated
// initialisers must follow declaration order, so moving a field here can stop rows from compiling.
struct Inputs
{
    bool enabled = true;
    bool snoozed = false;
    bool isRecording = true;
    bool goalSet = true;
    bool hasSuggestions = false;
    std::optional<QString> failure;
    // An age in place of a time, which keeps the rows readable. Unset means no empty scan has
    // happened; 0 would mean one that ended right now.
    std::optional<qint64> emptyScanSecondsAgo;
    BlindSpotScanDelay delay = BlindSpotScanDelay::none;
};

BlindSpotPanelPresentation resolveFor(const Inputs &in)
{
    std::optional<QDateTime> scan;
    // An age of 180 becomes the moment 180 seconds before `kNow`; an unset age leaves `scan`
    // empty.
    if (in.emptyScanSecondsAgo)
        scan = kNow.addSecs(-*in.emptyScanSecondsAgo);
    return BlindSpotPanelPresentation::resolve(
        in.enabled, in.snoozed, in.isRecording, in.goalSet, in.hasSuggestions, in.failure, scan, kNow, in.delay);
}

} // namespace

TEST(BlindSpotPanelPresentation, resolvesTitleLineToneAndOffersInOrder)
{
    using Tone = BlindSpotStatusTone;
    // Read the rows as an order of precedence. Off beats a failure, cards and a waiting scan;
    // paused beats a failure; a failure with text beats cards and a waiting scan; a waiting scan
    // beats cards. A blank failure counts as none, and a missing goal beats the last-scan line.
    const struct
    {
        const char *name;
        Inputs in;
        // In the rows below, the first flag is false for a call that isn't recording, unless a
        // closing or dropped scan still has something to say. The fifth value follows
        // `hasSuggestions`, even when the panel is off. The sixth is true while an enabled,
        // unpaused call records, and the last is true just for the paused one.
        BlindSpotPanelPresentation out;
    } cases[] = {
        { "off wins over a failure and cards",
            { .enabled = false, .hasSuggestions = true, .failure = u"Scan failed."_s },
            { true, u"Ridav uzivu off"_s, kOff, Tone::neutral, true, false, false } },
        { "paused while recording with a failure", { .snoozed = true, .failure = u"Scan failed."_s },
            { true, u"Ridav uzivu paused"_s, u"Paused for this call."_s, Tone::neutral, false, false, true } },
        { "blank failure falls through to listening", { .failure = u"  \n\t "_s },
            { true, std::nullopt, kListening, Tone::neutral, false, true, false } },
        { "blank failure falls through to the last-scan line", { .failure = u" "_s, .emptyScanSecondsAgo = 180 },
            { true, std::nullopt, u"Last scan 3 min ago found nothing to flag — still listening."_s, Tone::neutral,
                false, true, false } },
        { "failure trimmed over cards", { .hasSuggestions = true, .failure = u"  Sign in to scan.\n"_s },
            { true, std::nullopt, u"Sign in to scan."_s, Tone::warning, true, true, false } },
        { "failure while not recording offers no pause", { .isRecording = false, .failure = u"Offline. "_s },
            { false, std::nullopt, u"Offline."_s, Tone::warning, false, false, false } },
        { "cards speak for themselves", { .hasSuggestions = true, .emptyScanSecondsAgo = 30 },
            { true, std::nullopt, std::nullopt, Tone::hidden, true, true, false } },
        { "nothing recording and no cards", { .isRecording = false },
            { false, std::nullopt, std::nullopt, Tone::hidden, false, false, false } },
        { "no goal even after an empty scan", { .goalSet = false, .emptyScanSecondsAgo = 600 },
            { true, std::nullopt, kGoal, Tone::neutral, false, true, false } },
        { "listening before any empty scan", {},
            { true, std::nullopt, kListening, Tone::neutral, false, true, false } },
        { "a waiting scan is said over cards and the last-scan line",
            { .hasSuggestions = true, .emptyScanSecondsAgo = 30, .delay = BlindSpotScanDelay::waiting },
            { true, std::nullopt, kWaiting, Tone::neutral, true, true, false } },
        { "a waiting scan gives way to a failure",
            { .failure = u"Scan failed."_s, .delay = BlindSpotScanDelay::waiting },
            { true, std::nullopt, u"Scan failed."_s, Tone::warning, false, true, false } },
        { "a waiting scan of a call not recording is not said",
            { .isRecording = false, .delay = BlindSpotScanDelay::waiting },
            { false, std::nullopt, std::nullopt, Tone::hidden, false, false, false } },
        { "the stopped call's last scan keeps the pane up",
            { .isRecording = false, .delay = BlindSpotScanDelay::closing },
            { true, std::nullopt, kClosing, Tone::neutral, false, false, false } },
        { "a scan stopped part-way is said once the call no longer records",
            { .isRecording = false, .hasSuggestions = true, .delay = BlindSpotScanDelay::dropped },
            { true, std::nullopt, kDropped, Tone::neutral, true, false, false } },
        { "a dropped scan of a recording call is made up, not reported", { .delay = BlindSpotScanDelay::dropped },
            { true, std::nullopt, kListening, Tone::neutral, false, true, false } },
        { "off wins over a waiting scan", { .enabled = false, .delay = BlindSpotScanDelay::waiting },
            { true, u"Ridav uzivu off"_s, kOff, Tone::neutral, false, false, false } },
    };
    // One comparison covers every compared field of the result, so the name is what tells which
    // row failed.
    for (const auto &c : cases)
        EXPECT_EQ(resolveFor(c.in), c.out) << c.name;
}

TEST(BlindSpotPanelPresentation, emptyScanClockCountsWholeMinutesCutTowardZero)
{
    // Seconds are divided by 60 and the rest is dropped, not rounded: 119 gives 1 and 150 gives 2.
    // Less than one whole minute reads "just now".
    const struct
    {
        // Negative means the scan lies ahead of `kNow`: -300 puts it five minutes in the future,
        // and the text must not count backwards.
        qint64 secondsAgo;
        QString text;
    } cases[] = {
        { 0, u"just now"_s }, { 59, u"just now"_s }, { 60, u"1 min ago"_s }, { 119, u"1 min ago"_s },
        { 150, u"2 min ago"_s }, { 60 * 1234, u"1234 min ago"_s }, // no digit grouping
        { -300, u"just now"_s }, // a scan stamped after now
    };
    for (const auto &c : cases)
        EXPECT_EQ(BlindSpotPanelPresentation::emptyScanClock(kNow.addSecs(-c.secondsAgo), kNow), c.text)
            << c.secondsAgo;
}

TEST(BlindSpotStatusText, linksOnlyTheFirstFoundPhraseInListOrder)
{
    // Offsets count UTF-16 units of the plain sentence. In the third row "Sign in" stands at 0,
    // yet the link starts at 12, because the phrase looked for first wins over the one that comes
    // first in the text.
    const struct
    {
        QString text;
        qsizetype start; // -1: nothing linked
        qsizetype length;
    } cases[] = {
        { u"Sign in to use the live briefing."_s, 0, 7 },
        { u"Please sign in to continue."_s, -1, 0 }, // case-sensitive
        { u"Sign in, or Sign up for free."_s, 12, 7 }, // "Sign up" is looked for first
        { u"Sign up now. Sign up later."_s, 0, 7 }, // first occurrence only
        { u"The scan timed out."_s, -1, 0 },
        { QString(), -1, 0 },
    };
    for (const auto &c : cases) {
        const BlindSpotStatusText::Attributed made = BlindSpotStatusText::attributed(c.text);
        // The sentence itself must come back unchanged, since the start and length point into it.
        EXPECT_EQ(made.text, c.text);
        EXPECT_EQ(made.linkStart, c.start) << c.text.toStdString();
        EXPECT_EQ(made.linkLength, c.length) << c.text.toStdString();
        // With no phrase found the address must be absent too, so that callers can't get a link
        // with a start of -1.
        if (c.start < 0)
            EXPECT_FALSE(made.link.has_value());
        else
            EXPECT_EQ(made.link, QUrl(u"brindove://sign-in"_s));
    }
}

TEST(BlindSpotStatusText, richTextEscapesTheSentenceAndMarksUpOnlyTheSignInLink)
{
    // The link starts at 3 in the plain sentence, but the text before it grows from 3 to 9
    // characters once escaped. The pieces around the link therefore have to be cut by the plain
    // offsets first and escaped afterwards. Markup that arrives in the sentence ends up as visible
    // text.
    EXPECT_EQ(BlindSpotStatusText::attributed(u"<b>Sign in</b> & <a href=\"https://x\">go</a>"_s).richText(),
        u"&lt;b&gt;<a href=\"brindove://sign-in\"><u>Sign in</u></a>&lt;/b&gt; &amp; &lt;a "
        "href=&quot;https://x&quot;&gt;go&lt;/a&gt;"_s);
    EXPECT_EQ(BlindSpotStatusText::attributed(u"1 < 2"_s).richText(), u"1 &lt; 2"_s);
    // Passing a colour adds a style attribute to the link; the calls above pass none and get no
    // such attribute.
    EXPECT_EQ(BlindSpotStatusText::attributed(u"Sign up"_s).richText(u"#8f5f00"_s),
        u"<a style=\"color: #8f5f00\" href=\"brindove://sign-in\"><u>Sign up</u></a>"_s);

    // The match is on the whole address. An added path, another scheme, another host and an empty
    // string are all turned down.
    EXPECT_TRUE(BlindSpotStatusText::isSignInLink(u"brindove://sign-in"_s));
    for (const QString &other :
        { u"brindove://sign-in/x"_s, u"https://sign-in"_s, u"brindove://settings"_s, QString() })
        EXPECT_FALSE(BlindSpotStatusText::isSignInLink(other)) << other.toStdString();
}

} // namespace VELMORA_UNITY_ID
