/*
 * Covers the kinds of recording, the modes a user can select, and the selection that joins a mode
 * with an optional custom label. A selection is resolved against a detected kind: automatic passes
 * the detected kind on, a preset mode replaces it, and custom has no kind and relies on its label.
 * Labels are sanitised on creation but kept raw when decoded from JSON, so the tests check both
 * the stored and the shown form.
 */
#include "Models/RecordingContext.h"

#include "Platform/Text/UnicodeText.h"

#include <QSet>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

using Mode = RecordingContextSelection::Mode;

namespace {

// Parses the text and decodes it in one call. Exceptions pass through to the caller, which the
// malformed-input test depends on.
RecordingContextSelection decoded(const char *json)
{
    return RecordingContextSelection::fromJson(json::parse(QByteArray(json)));
}

} // namespace

// Raw values and labels are gathered during the loop and compared as whole lists afterwards, so a
// new, missing or reordered kind fails as well as a renamed one.
TEST(RecordingContextKind, casesRawValuesLabelsAndGuidanceFollowTheTable)
{
    QStringList raws;
    QStringList labels;
    for (RecordingContextKind kind : RecordingContextKind::allCases()) {
        raws << kind.rawValue();
        labels << kind.label();
        EXPECT_EQ(kind.id(), kind.rawValue());
        EXPECT_EQ(RecordingContextKind::fromRawValue(kind.rawValue()), kind);
        EXPECT_EQ(RecordingContextKind::fromJson(kind.toJson()), kind);
        const QString sentence = kind.guidanceSentence();
        EXPECT_TRUE(sentence.startsWith(u"Treat the recording as "_s)) << kind.rawValue().toStdString();
        EXPECT_TRUE(sentence.endsWith(u'.')) << kind.rawValue().toStdString();
    }
    EXPECT_EQ(raws,
        (QStringList { u"meeting"_s, u"tutorial"_s, u"lecture"_s, u"interview"_s, u"podcast"_s, u"presentation"_s }));
    EXPECT_EQ(labels,
        (QStringList {
            u"Meeting"_s, u"Tutorial"_s, u"Lecture"_s, u"Interview"_s, u"Podcast"_s, u"Presentation / demo"_s }));
    // The enumerator is wrapped in a RecordingContextKind first because the bare enumerator has no
    // member functions.
    EXPECT_TRUE(RecordingContextKind(RecordingContextKind::tutorial)
                    .guidanceSentence()
                    .contains(u"the user's supplied project context. Do not invent meeting participants"_s));
    // An unknown or wrongly cased raw value gives an empty optional here, whereas fromJson throws
    // for an unknown string and for a value that is not a string.
    EXPECT_FALSE(RecordingContextKind::fromRawValue(u"Meeting"_s));
    EXPECT_FALSE(RecordingContextKind::fromRawValue(u"video"_s)) << "video is a mode, not a kind";
    EXPECT_THROW(RecordingContextKind::fromJson(QJsonValue(u"webinar"_s)), DecodingError);
    EXPECT_THROW(RecordingContextKind::fromJson(QJsonValue(3)), DecodingError);
    // Podcast is listed twice but stored once, which needs the hash and the equality of the kind
    // to agree.
    const QSet<RecordingContextKind> kinds { RecordingContextKind::podcast, RecordingContextKind::podcast,
        RecordingContextKind::lecture };
    EXPECT_EQ(kinds.size(), 2);
}

// Video and lecture are separate modes with the same preset, so a mode cannot be recovered from
// its kind. Automatic and custom have no preset, for different reasons: one waits for detection,
// the other is described by its label.
TEST(RecordingContextSelectionMode, casesAndPresetsFollowTheTable)
{
    const struct
    {
        const char *raw;
        std::optional<RecordingContextKind> preset;
    } table[] = {
        { "automatic", std::nullopt },
        { "meeting", RecordingContextKind::meeting },
        { "tutorial", RecordingContextKind::tutorial },
        { "video", RecordingContextKind::lecture },
        { "lecture", RecordingContextKind::lecture },
        { "interview", RecordingContextKind::interview },
        { "podcast", RecordingContextKind::podcast },
        { "presentation", RecordingContextKind::presentation },
        { "custom", std::nullopt },
    };
    const QList<Mode> modes = Mode::allCases();
    // The sizes must match before the loop, which indexes the modes by table position.
    ASSERT_EQ(modes.size(), std::size(table));
    for (size_t i = 0; i < std::size(table); ++i) {
        EXPECT_EQ(modes[i].rawValue(), QString::fromLatin1(table[i].raw));
        EXPECT_EQ(modes[i].preset(), table[i].preset) << table[i].raw;
        EXPECT_EQ(Mode::fromRawValue(QString::fromLatin1(table[i].raw)), modes[i]);
    }
    EXPECT_FALSE(Mode::fromRawValue(u"Custom"_s));
}

// The constructor drops a label given with any of the other modes tried here, so a selection made
// this way does not carry leftover text. A blank label for custom becomes absent, the same as
// giving none.
TEST(RecordingContextSelection, creatingKeepsASanitisedLabelOnlyForCustom)
{
    const RecordingContextSelection custom(Mode::custom, u"  Design \n\t  review \r\n"_s);
    EXPECT_EQ(custom.customLabel, u"Design review"_s);
    EXPECT_EQ(RecordingContextSelection(Mode::lecture, u"Design review"_s).customLabel, std::nullopt);
    EXPECT_EQ(RecordingContextSelection(Mode::automatic, u"x"_s).customLabel, std::nullopt);
    EXPECT_EQ(RecordingContextSelection(Mode::custom, u" \n "_s).customLabel, std::nullopt);
    EXPECT_TRUE(RecordingContextSelection().isAutomatic());
    EXPECT_FALSE(custom.isAutomatic());
}

// Runs of white space become one plain space and the ends are trimmed; if nothing is left the
// result is absent, not an empty string. Unicode spaces count too, such as the line separator
// U+2028, the no-break space U+00A0 and the wide space U+3000.
TEST(RecordingContextSelection, sanitizeCollapsesWhiteSpaceAndCutsAtEightyCharacters)
{
    EXPECT_EQ(RecordingContextSelection::sanitizeCustomLabel(std::nullopt), std::nullopt);
    EXPECT_EQ(RecordingContextSelection::sanitizeCustomLabel(u""_s), std::nullopt);
    EXPECT_EQ(RecordingContextSelection::sanitizeCustomLabel(u" \n\u2028\u00A0\t"_s), std::nullopt);
    EXPECT_EQ(RecordingContextSelection::sanitizeCustomLabel(u"Разбор\u3000кода"_s), u"Разбор кода"_s);

    const QString hundred = QString(100, u'a');
    EXPECT_EQ(RecordingContextSelection::sanitizeCustomLabel(hundred), QString(80, u'a'));

    // A family emoji is seven code points; 41 of them must be cut between characters.
    const QString family = u"👨‍👩‍👧‍👦"_s;
    QString emoji;
    for (int i = 0; i < 41; ++i)
        emoji += family;
    // Doubling the text gives 82 families, two over the limit. Exactly 80 must remain and the last
    // must be whole, which a cut by code units or code points would not give.
    const auto cut = RecordingContextSelection::sanitizeCustomLabel(emoji + emoji);
    ASSERT_TRUE(cut);
    EXPECT_EQ(text::characterCount(*cut), 80);
    EXPECT_TRUE(cut->endsWith(family));

    // Each of the 85 letters is followed by a combining accent, two code units for one character.
    // Cutting at 80 characters therefore leaves 160 units; a limit on units would keep only 40
    // letters.
    const QString accents = QString(85, u'e').replace(u"e"_s, u"e\u0301"_s);
    EXPECT_EQ(RecordingContextSelection::sanitizeCustomLabel(accents)->size(), 160) << "mark stays with its letter";
}

// With a preset, the detected kind has no say: video stays a lecture even when a meeting was
// detected. Automatic returns what was detected, including nothing at all.
TEST(RecordingContextSelection, resolvesKindLabelAndGuidance)
{
    const RecordingContextSelection automatic;
    EXPECT_EQ(automatic.resolvedKind(std::nullopt), std::nullopt);
    EXPECT_EQ(automatic.resolvedKind(RecordingContextKind::podcast), RecordingContextKind::podcast);
    EXPECT_EQ(automatic.resolvedLabel(RecordingContextKind::presentation), u"Presentation / demo"_s);

    const RecordingContextSelection video(Mode::video);
    EXPECT_EQ(video.resolvedKind(RecordingContextKind::meeting), RecordingContextKind::lecture);
    EXPECT_EQ(video.resolvedKind(std::nullopt), RecordingContextKind::lecture);
    const RecordingContextKind lecture = RecordingContextKind::lecture;
    EXPECT_EQ(video.promptGuidance(RecordingContextKind::meeting),
        u"Recording type: Lecture. "_s + lecture.guidanceSentence());

    // Custom ignores the detected meeting and reports no kind, so the guidance cannot use a kind's
    // sentence. It uses its own wording, with "Other recording" in place of the absent label.
    const RecordingContextSelection unnamed(Mode::custom);
    EXPECT_EQ(unnamed.resolvedKind(RecordingContextKind::meeting), std::nullopt);
    EXPECT_EQ(unnamed.resolvedLabel(RecordingContextKind::meeting), u"Other recording"_s);
    EXPECT_EQ(unnamed.promptGuidance(RecordingContextKind::meeting),
        u"Recording type (set by the user): Other recording. Interpret the transcript according to that type; "
        u"do not assume it is a meeting unless the transcript says so."_s);

    const RecordingContextSelection named(Mode::custom, u"Board  game night"_s);
    EXPECT_TRUE(named.promptGuidance(RecordingContextKind::lecture)
                    .startsWith(u"Recording type (set by the user): Board game night. Interpret"_s));
}

// Decoding does not clean the label, so the stored text survives unchanged. Cleaning happens again
// when the label is shown or put in a prompt, and both uses must keep doing so, because a decoded
// label may still hold line breaks.
TEST(RecordingContextSelection, decodedLabelsAreKeptAsStoredButShownSanitised)
{
    const auto selection = decoded(R"({"mode":"custom","customLabel":"  Sprint \n demo  "})");
    EXPECT_EQ(selection.mode, Mode::custom);
    EXPECT_EQ(selection.customLabel, u"  Sprint \n demo  "_s);
    EXPECT_EQ(selection.resolvedLabel(RecordingContextKind::meeting), u"Sprint demo"_s);
    EXPECT_TRUE(selection.promptGuidance(RecordingContextKind::meeting).contains(u": Sprint demo. Interpret"_s));

    // A stored label on another mode is read too, and ignored by the rules.
    const auto lecture = decoded(R"({"mode":"lecture","customLabel":"ignored","extra":1})");
    EXPECT_EQ(lecture.customLabel, u"ignored"_s);
    EXPECT_EQ(lecture.resolvedLabel(RecordingContextKind::meeting), u"Lecture"_s);
    // Equality compares the stored label even where the mode makes no use of it, so two selections
    // that show the same text can still differ.
    EXPECT_NE(lecture, RecordingContextSelection(Mode::lecture));
}

// A null label is read as absent, and an absent label is written by leaving the key out. Null
// therefore does not survive a round trip as null, though the selection stays equal.
TEST(RecordingContextSelection, codingRoundTripsAndOmitsAnAbsentLabel)
{
    const auto unnamed = decoded(R"({"mode":"custom","customLabel":null})");
    EXPECT_EQ(unnamed, RecordingContextSelection(Mode::custom));
    EXPECT_EQ(unnamed.toJson(), (QJsonObject { { u"mode"_s, u"custom"_s } }));

    const RecordingContextSelection named(Mode::custom, u"Стендап 🚀"_s);
    EXPECT_EQ(named.toJson(), (QJsonObject { { u"mode"_s, u"custom"_s }, { u"customLabel"_s, u"Стендап 🚀"_s } }));
    EXPECT_EQ(RecordingContextSelection::fromJson(named.toJson()), named);
}

// The mode is required and must be an exact known string, and a label of the wrong type is an
// error rather than being treated as absent. The last two rows are valid JSON but not objects.
TEST(RecordingContextSelection, malformedJsonFailsToDecode)
{
    const char *cases[] = {
        R"({})",
        R"({"mode":null})",
        R"({"mode":"Custom"})",
        R"({"mode":"webinar"})",
        R"({"mode":1})",
        R"({"mode":"custom","customLabel":5})",
        R"(["custom"])",
        R"("automatic")",
    };
    for (const char *json : cases)
        EXPECT_THROW(decoded(json), DecodingError) << json;
}

} // namespace VELMORA_UNITY_ID
