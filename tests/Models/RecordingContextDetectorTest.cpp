/*
 * Runs one table of window titles, application identifiers and application names through infer()
 * and compares the recording kind it picks. The order of the checks matters as much as the
 * keywords: a podcast application wins over the titles, a telling title wins over a media player,
 * and a meeting is what remains when nothing matches.
 */
#include "Models/RecordingContextDetector.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

// A video site in the title changes the ranking. "Interview: tutorial writing" is an interview by
// itself, but a tutorial once "- YouTube" follows; a video title without a further keyword is a
// lecture.
TEST(RecordingContextDetector, inferFollowsTheKeywordCascade)
{
    // Many rows hold two competing signals, so moving one check ahead of another turns a specific
    // row red. Keywords ignore case and match inside longer words, which is why "Coursera" counts
    // as a course. Titles are not run together: "How" and "to fix it" do not form "how to".
    const struct
    {
        const char *name;
        QStringList titles;
        QStringList identifiers;
        QStringList names;
        RecordingContextKind expected;
    } cases[] = {
        { "nothing", {}, {}, {}, RecordingContextKind::meeting },
        { "ordinary call", { u"Weekly sync — Acme"_s }, { u"org.mozilla.firefox"_s }, { u"Firefox"_s },
            RecordingContextKind::meeting },
        { "bare video site", { u"YouTube"_s }, {}, {}, RecordingContextKind::lecture },
        { "video site how-to", { u"How To build a parser - YouTube"_s }, {}, {}, RecordingContextKind::tutorial },
        { "coursera contains course", { u"Machine Learning | Coursera"_s }, {}, {}, RecordingContextKind::tutorial },
        { "video site episode", { u"Episode 12 – Vimeo"_s }, {}, {}, RecordingContextKind::podcast },
        { "video site demo", { u"Product demo · vimeo"_s }, {}, {}, RecordingContextKind::presentation },
        { "webinar", { u"WEBINAR: Q3 launch"_s }, {}, {}, RecordingContextKind::lecture },
        { "podcast beats interview", { u"Podcast interview with Dana"_s }, {}, {}, RecordingContextKind::podcast },
        { "interview beats tutorial off a video site", { u"Interview: tutorial writing"_s }, {}, {},
            RecordingContextKind::interview },
        { "tutorial beats interview on a video site", { u"Interview: tutorial writing - YouTube"_s }, {}, {},
            RecordingContextKind::tutorial },
        { "inside a longer word", { u"Implementation review"_s }, {}, {}, RecordingContextKind::tutorial },
        { "keynote", { u"Сессия KEYNOTE"_s }, {}, {}, RecordingContextKind::presentation },
        { "no keyword across two titles", { u"How"_s, u"to fix it"_s }, {}, {}, RecordingContextKind::meeting },
        { "no site across two titles", { u"youtu"_s, u"be"_s }, {}, {}, RecordingContextKind::meeting },
        { "podcast app by name", { u"Acme sync"_s }, { u"com.example.player"_s }, { u"Pocket PODCASTS"_s },
            RecordingContextKind::podcast },
        { "podcast app before an interview title", { u"Interview prep"_s }, { u"com.apple.podcasts"_s }, {},
            RecordingContextKind::podcast },
        { "media player without a telling title", { u"Acme sync"_s }, { u"org.videolan.vlc"_s }, {},
            RecordingContextKind::lecture },
        { "a telling title before the media player", { u"Interview"_s }, { u"org.videolan.VLC"_s }, {},
            RecordingContextKind::interview },
        { "Linux media player binary", {}, { u"mpv"_s }, { u"mpv"_s }, RecordingContextKind::lecture },
        { "Linux podcast app", {}, { u"org.gpodder.gpodder"_s }, { u"gPodder"_s }, RecordingContextKind::podcast },
        { "media player names do not count as titles", { u"Acme sync"_s }, { u"org.gnome.Totem"_s }, { u"Videos"_s },
            RecordingContextKind::lecture },
    };
    // The row's name is printed on failure, since the kind alone would not tell which rule broke.
    for (const auto &c : cases)
        EXPECT_EQ(RecordingContextDetector::infer(c.titles, c.identifiers, c.names), c.expected) << c.name;
}

} // namespace VELMORA_UNITY_ID
