/*
 * Checks the summary artifact in two halves: decoding and encoding its JSON, then rendering it as
 * Markdown. Decoding is strict about types and required keys but ignores unknown ones, and it
 * keeps absent and empty values apart. Rendering is more forgiving: it trims, shortens or drops
 * content that would read badly, without touching the stored fields.
 */
#include "Models/SummaryArtifact.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

QJsonValue parsed(const char *text)
{
    return json::parse(QByteArray(text));
}

SummaryArtifact decoded(const char *text)
{
    return SummaryArtifact::fromJson(parsed(text));
}

using Quoted = SummaryArtifact::QuotedItem;
using Action = SummaryArtifact::Action;

TEST(SummaryArtifact, decodesEveryFieldFromTheModelsSchema)
{
    // The confidence key is not part of the artifact, so it is ignored here and must be gone from
    // the written object below. The other keys must survive the round trip.
    const SummaryArtifact artifact = decoded(R"({
        "tldr": ["Launch moves to May"],
        "decisions": [{"text": "Ship in May", "quote": "we ship in May", "speaker": "Ana", "timestamp": "00:12:03"}],
        "actions": [{"task": "Send deck", "owner": "Ben", "due": "Friday", "tracked": true}],
        "openQuestions": ["Who pays?"],
        "risks": [{"text": "Vendor slips"}],
        "continuity": [{"commitment": "Hire a PM", "status": "abandoned"}],
        "parkingLot": [],
        "nextMeeting": "Tuesday",
        "confidence": 0.9
    })");
    EXPECT_EQ(artifact.tldr, QStringList { u"Launch moves to May"_s });
    ASSERT_TRUE(artifact.decisions);
    // The values are given by position, so this relies on the members being declared as text,
    // quote, speaker, timestamp. Swapping two of them would still compile, because they all take
    // strings.
    EXPECT_EQ(artifact.decisions->front(), (Quoted { u"Ship in May"_s, u"we ship in May"_s, u"Ana"_s, u"00:12:03"_s }));
    ASSERT_TRUE(artifact.actions);
    EXPECT_EQ(artifact.actions->front(), (Action { u"Send deck"_s, u"Ben"_s, u"Friday"_s, true }));
    EXPECT_EQ(artifact.risks->front(), (Quoted { .text = u"Vendor slips"_s }));
    EXPECT_EQ(artifact.continuity->front().status, u"abandoned"_s) << "any status text is kept for the validator";
    // An optional compared with a plain value is equal only if it is present, so this fails when
    // an empty array is read as absent.
    EXPECT_EQ(artifact.parkingLot, QStringList()) << "an empty array stays present";
    EXPECT_EQ(artifact.nextMeeting, u"Tuesday"_s);

    const QJsonObject written = artifact.toJson();
    EXPECT_FALSE(written.contains(u"confidence"_s));
    EXPECT_EQ(written.value(u"parkingLot"_s), QJsonValue(QJsonArray()));
    EXPECT_EQ(SummaryArtifact::fromJson(written), artifact);
}

TEST(SummaryArtifact, onlyTldrIsRequiredAndNullReadsAsAbsent)
{
    for (const char *text : { R"({"tldr": []})", R"({"tldr": [], "decisions": null, "nextMeeting": null,
                                                   "actions": null, "continuity": null})" }) {
        const SummaryArtifact artifact = decoded(text);
        // The default artifact has an empty tldr and no optionals, so this one comparison covers
        // the fields that the texts leave out or set to null.
        EXPECT_EQ(artifact, SummaryArtifact {}) << text;
        EXPECT_EQ(artifact.toJson(), parsed(R"({"tldr": []})").toObject()) << text;
    }
}

TEST(SummaryArtifact, anyViolationAtAnyDepthRejectsTheWholeArtifact)
{
    struct Case
    {
        const char *name;
        const char *json;
    };
    // Bad values are refused, not converted: the string "false" is no boolean and the number 5 is
    // no quote. In "action without task" the first action is valid, so the row shows that a faulty
    // entry is not skipped to save the rest.
    const Case cases[] = {
        { "no tldr", R"({"decisions": []})" },
        { "null tldr", R"({"tldr": null})" },
        { "tldr as a string", R"({"tldr": "one"})" },
        { "a number in tldr", R"({"tldr": ["one", 2]})" },
        { "decision without text", R"({"tldr": [], "decisions": [{"quote": "q"}]})" },
        { "quote as a number", R"({"tldr": [], "risks": [{"text": "r", "quote": 5}]})" },
        { "action without task", R"({"tldr": [], "actions": [{"task": "a"}, {"owner": "Ben"}]})" },
        { "tracked as a string", R"({"tldr": [], "actions": [{"task": "a", "tracked": "false"}]})" },
        { "continuity without status", R"({"tldr": [], "continuity": [{"commitment": "c"}]})" },
        { "null status", R"({"tldr": [], "continuity": [{"commitment": "c", "status": null}]})" },
        { "next meeting as an object", R"({"tldr": [], "nextMeeting": {"date": "Tue"}})" },
        { "open questions as a string", R"({"tldr": [], "openQuestions": "none"})" },
    };
    for (const Case &c : cases)
        EXPECT_THROW(decoded(c.json), DecodingError) << c.name;
}

TEST(SummaryArtifact, twoArtifactsDifferingOnlyInActionOrderAreNotEqual)
{
    const Action a { .task = u"a"_s };
    const Action b { .task = u"b"_s };
    EXPECT_NE((SummaryArtifact { .actions = QList<Action> { a, b } }),
        (SummaryArtifact { .actions = QList<Action> { b, a } }));
    // A present but empty list differs from an absent one, even though both render the same.
    EXPECT_NE((SummaryArtifact { .actions = QList<Action> {} }), SummaryArtifact {});
}

// Markdown

TEST(SummaryArtifactMarkdown, rendersTheWorkedExample)
{
    // The second action covers both meanings of open: its absent owner is shown as OPEN, while a
    // due of "open" carries no date and is dropped. Tracked set to false gives NEW and true gives
    // TRACKED.
    const SummaryArtifact artifact {
        .tldr = { u"Launch moves to May"_s, u"Budget approved"_s },
        .decisions = QList<Quoted> { { u"Ship in May"_s, u"we ship in May"_s, u"Ana"_s, u"00:12:03"_s } },
        .actions = QList<Action> { { u"Send deck"_s, u"Ben"_s, u"Friday"_s, false },
            { u"Book room"_s, std::nullopt, u"open"_s, true } },
    };
    // Sections are separated by one empty line and the text ends without a line break, so the last
    // expected line has none.
    EXPECT_EQ(artifact.markdown(),
        u"## TL;DR\n"
        "- Launch moves to May\n"
        "- Budget approved\n"
        "\n"
        "## Decisions\n"
        "- Ship in May\n"
        "  - “we ship in May” — Ana, 00:12:03\n"
        "\n"
        "## Action items\n"
        "- Send deck — **Ben** · Friday · NEW\n"
        "- Book room — **OPEN** · TRACKED"_s);
}

TEST(SummaryArtifactMarkdown, tldrShowsAtMostThreeEntries)
{
    // The TL;DR heading is written even with nothing under it, which is why the expected texts in
    // the later tests begin with it.
    EXPECT_EQ(SummaryArtifact {}.markdown(), u"## TL;DR"_s);
    // The limit belongs to rendering: the artifact holds five entries, and the fourth and fifth
    // are merely not shown.
    const SummaryArtifact five { .tldr = { u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s } };
    EXPECT_EQ(five.markdown(), u"## TL;DR\n- 1\n- 2\n- 3"_s);
}

TEST(SummaryArtifactMarkdown, quoteLinesCarryWhateverAttributionIsPresent)
{
    struct Case
    {
        const char *name;
        Quoted item;
        QString expected;
    };
    // Without quote text the whole second line goes, even if a speaker or timestamp is present.
    // The dash depends on the joined attribution being non-empty: a lone empty speaker joins to
    // nothing and gets no dash, but an empty speaker and an empty timestamp join to ", " and do.
    const Case cases[] = {
        { "no quote", { .text = u"R"_s, .speaker = u"Ana"_s }, u"- R"_s },
        { "empty quote", { .text = u"R"_s, .quote = QString(), .timestamp = u"1"_s }, u"- R"_s },
        { "no attribution", { .text = u"R"_s, .quote = u"q"_s }, u"- R\n  - “q”"_s },
        { "timestamp only", { .text = u"R"_s, .quote = u"q"_s, .timestamp = u"00:00:09"_s },
            u"- R\n  - “q” — 00:00:09"_s },
        { "empty speaker only", { .text = u"R"_s, .quote = u"q"_s, .speaker = QString() }, u"- R\n  - “q”"_s },
        { "empty speaker and timestamp",
            { .text = u"R"_s, .quote = u"q"_s, .speaker = QString(), .timestamp = QString() }, u"- R\n  - “q” — , "_s },
        { "Cyrillic with a combining mark", { .text = u"Риск"_s, .quote = u"сро́к"_s, .speaker = u"Иван"_s },
            u"- Риск\n  - “сро́к” — Иван"_s },
    };
    for (const Case &c : cases)
        EXPECT_EQ((SummaryArtifact { .risks = QList<Quoted> { c.item } }).markdown(),
            u"## TL;DR\n\n## Risks\n"_s + c.expected)
            << c.name;
}

TEST(SummaryArtifactMarkdown, actionOwnersAndDatesAreTrimmedAndOpenMarkersDropped)
{
    struct Case
    {
        const char *name;
        Action action;
        QString expected;
    };
    // Owner and due are trimmed before they are compared with "open" in any letter case, so " Open
    // " and "oPeN" both match. An owner lost this way becomes OPEN, whereas a due simply leaves
    // its slot out. An absent tracked value counts as not tracked and gives NEW, the same as
    // false.
    const Case cases[] = {
        { "spaced owner", { u"T"_s, u"  Ana\n"_s, u"Mon"_s, std::nullopt }, u"- T — **Ana** · Mon · NEW"_s },
        { "owner spelled open", { u"T"_s, u" Open "_s, std::nullopt, std::nullopt }, u"- T — **OPEN** · NEW"_s },
        { "blank owner", { u"T"_s, u" \t"_s, std::nullopt, false }, u"- T — **OPEN** · NEW"_s },
        { "blank due", { u"T"_s, u"Ana"_s, u"  "_s, true }, u"- T — **Ana** · TRACKED"_s },
        { "due spelled open", { u"T"_s, u"Ana"_s, u"oPeN"_s, true }, u"- T — **Ana** · TRACKED"_s },
        { "spaced due", { u"T"_s, u"Ана"_s, u" 5 мая "_s, true }, u"- T — **Ана** · 5 мая · TRACKED"_s },
    };
    for (const Case &c : cases)
        EXPECT_EQ((SummaryArtifact { .actions = QList<Action> { c.action } }).markdown(),
            u"## TL;DR\n\n## Action items\n"_s + c.expected)
            << c.name;
}

TEST(SummaryArtifactMarkdown, laterSectionsFollowInOrderEachAfterOneEmptyLine)
{
    // The empty risk list would expose a heading written for a section without entries. The
    // continuity pair is commitment first and status second, but the status is rendered first, in
    // brackets.
    const SummaryArtifact artifact {
        .tldr = { u"A"_s },
        .openQuestions = QStringList { u"Who?"_s },
        .risks = QList<Quoted> {},
        .continuity = QList<SummaryArtifact::Continuity> { { u"Hire"_s, u"slipped"_s } },
        .parkingLot = QStringList { u"Logo"_s },
        .nextMeeting = u" "_s,
    };
    EXPECT_EQ(artifact.markdown(),
        u"## TL;DR\n- A\n"
        "\n## Open questions\n- Who?\n"
        "\n## Continuity\n- [slipped] Hire\n"
        "\n## Parking lot\n- Logo\n"
        "\n## Next meeting\n "_s)
        << "a next meeting of spaces still counts as non-empty; an empty risk list adds nothing";
    // An empty next meeting adds no section. Only emptiness is tested, not blankness, which is why
    // the single space above does produce one.
    EXPECT_EQ((SummaryArtifact { .nextMeeting = QString() }).markdown(), u"## TL;DR"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
