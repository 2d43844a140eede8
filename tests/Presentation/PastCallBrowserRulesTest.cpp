/*
 * Checks the text and selection rules behind browsing past calls: the labels for attaching
 * excerpts, the state of the excerpt bar, how a transcript line is displayed, and which call is
 * shown. The rules are plain functions of their arguments, so each test passes in values and
 * compares what comes back. Picks are sets of line ids, while a call's lines and an attached
 * excerpt are ordered lists, and several checks turn on that difference.
 */
#include "Presentation/PastCallBrowserRules.h"
#include "Models/Coding/JsonCoding.h"
#include "Models/Persistence/SavedSession.h"
#include "Models/TranscriptEntry.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace VELMORA_UNITY_ID {

using namespace velmora;
namespace rules = PastCallBrowser;

// Each call makes a new id, so two entries with the same text are still different lines. By
// default there is no speaker and the source is system, which the labels below show as "Them".
TranscriptEntry spoken(const QString &text, const std::optional<QString> &speaker = std::nullopt,
    TranscriptSource source = TranscriptSource::system, std::optional<TranscriptionEngine> engine = std::nullopt)
{
    return TranscriptEntry(QUuid::createUuid(), source, text, QDateTime::currentDateTimeUtc(), speaker, engine);
}

TEST(PastCallBrowserRules, theAttachAndCountLabelsFollowWhatIsAttached)
{
    // No picks gives "Attach selected" whatever is attached. Otherwise an attached excerpt reads
    // "Update", a whole attached call "Narrow", and nothing attached "Attach".
    const struct
    {
        qsizetype count;
        bool excerpted;
        bool whole;
        const char16_t *label;
    } attach[] = {
        { 0, false, false, u"Attach selected" },
        { 0, true, true, u"Attach selected" },
        { 1, false, false, u"Attach 1 line" },
        { 3, false, false, u"Attach 3 lines" },
        { 3, true, false, u"Update to 3 lines" },
        { 12, false, true, u"Narrow to 12 lines" },
    };
    for (const auto &c : attach)
        EXPECT_EQ(rules::attachLabel(c.count, c.excerpted, c.whole), QString::fromUtf16(c.label));
    // The plural follows the total, not the picks: "0 of 1 line", but "2 of 40 lines".
    EXPECT_EQ(rules::pickedLabel(2, 40), u"2 of 40 lines"_s);
    EXPECT_EQ(rules::pickedLabel(0, 1), u"0 of 1 line"_s);
    EXPECT_EQ(rules::pickedLabel(1, 1), u"1 of 1 line"_s);
    EXPECT_EQ(rules::modeButton(false).title, u"Select excerpts…"_s);
    EXPECT_EQ(rules::modeButton(true).title, u"Edit excerpt…"_s);
    EXPECT_EQ(rules::modeButton(true).accessibleName, u"Edit the transcript excerpt used as context"_s);
}

TEST(PastCallBrowserRules, theExcerptBarStates)
{
    QList<QUuid> lines;
    for (int at = 0; at < 12; ++at)
        lines.append(QUuid::createUuid());
    // Three of the twelve lines, not next to each other, so the picks are no simple range.
    const QSet<QUuid> three { lines.at(0), lines.at(4), lines.at(7) };

    const rules::ExcerptBar opened = rules::excerptBar(u"Retro"_s, lines, {}, false, std::nullopt, true);
    EXPECT_EQ(opened.picked, u"0 of 12 lines"_s);
    EXPECT_EQ(opened.attachTitle, u"Attach selected"_s);
    EXPECT_FALSE(opened.attachEnabled);
    EXPECT_FALSE(opened.tooLarge) << "no picks: no warning";
    EXPECT_EQ(opened.selectAllTitle, u"Select all"_s);
    EXPECT_EQ(opened.selectAllAccessibleName, u"Select every line of Retro"_s);

    // The whole call is attached and no excerpt is, so the note appears and attaching would narrow
    // the context to the three picks.
    const rules::ExcerptBar whole = rules::excerptBar(u"Retro"_s, lines, three, true, std::nullopt, true);
    EXPECT_TRUE(whole.wholeCallNote);
    EXPECT_EQ(whole.attachTitle, u"Narrow to 3 lines"_s);
    EXPECT_EQ(whole.attachAccessibleName, u"Narrow to 3 lines from Retro for AI context"_s);
    EXPECT_TRUE(whole.attachEnabled);

    // Here both the whole-call flag and an excerpt are given, and the excerpt wins: no note, and
    // "Update" instead of "Narrow". The last argument, false, says that the picks do not fit,
    // which raises the warning and disables attaching.
    const rules::ExcerptBar tooLarge
        = rules::excerptBar(u"Retro"_s, lines, three, true, QList<QUuid> { lines.at(0) }, false);
    EXPECT_FALSE(tooLarge.wholeCallNote);
    EXPECT_TRUE(tooLarge.tooLarge);
    EXPECT_FALSE(tooLarge.attachEnabled);
    EXPECT_EQ(tooLarge.attachTitle, u"Update to 3 lines"_s);

    // Select all picks every line; then it clears. Twelve picks of which one is not a line of the
    // call are not "all".
    const QSet<QUuid> all = rules::afterSelectAll(lines, three);
    EXPECT_EQ(all.size(), 12);
    EXPECT_EQ(rules::excerptBar(u"Retro"_s, lines, all, false, std::nullopt, true).selectAllTitle, u"Clear all"_s);
    EXPECT_TRUE(rules::afterSelectAll(lines, all).isEmpty());
    // Still twelve ids, but one belongs to no line of the call. Comparing counts alone would take
    // this for a full selection and clear it.
    QSet<QUuid> stale = all;
    stale.remove(lines.first());
    stale.insert(QUuid::createUuid());
    EXPECT_EQ(rules::afterSelectAll(lines, stale).size(), 12);
    EXPECT_EQ(rules::excerptBar(u"Retro"_s, lines, stale, false, std::nullopt, true).selectAllTitle, u"Select all"_s);

    // The attachment lists the same ids in another order and still matches, because order does not
    // count. With no attachment, three picks match nothing.
    EXPECT_TRUE(rules::picksMatchAttachment(QList<QUuid> { lines.at(4), lines.at(0), lines.at(7) }, three));
    EXPECT_FALSE(rules::picksMatchAttachment(std::nullopt, three));
}

TEST(PastCallBrowserRules, aLinesTextSpeakerTooltipAndCheckboxLabel)
{
    // 78 letters plus "é" and "!" make exactly 80 characters, the longest text a label shows
    // uncut.
    const QString eighty = QString(78, u'a') + u"é!"_s;
    const struct
    {
        const char *name;
        TranscriptEntry entry;
        // Null for the two length cases, whose labels are built from the 80-character text and
        // checked after the loop.
        const char16_t *label;
    } cases[] = {
        { "a named speaker", spoken(u"  Ship it.  "_s, u"Anna"_s), u"Include transcript excerpt from Anna: Ship it." },
        { "blank name, on-device engine", spoken(u"Hi"_s, u"  "_s, TranscriptSource::mic, TranscriptionEngine::local),
            u"Include transcript excerpt from Speaker: Hi" },
        { "blank name, microphone", spoken(u"Hi"_s, u" "_s, TranscriptSource::mic),
            u"Include transcript excerpt from You: Hi" },
        { "exactly 80 characters", spoken(eighty), nullptr },
        { "81 characters", spoken(eighty + u"b"_s), nullptr },
    };
    for (const auto &c : cases)
        if (c.label)
            EXPECT_EQ(rules::checkboxLabel(c.entry), QString::fromUtf16(c.label)) << c.name;
    EXPECT_EQ(rules::checkboxLabel(cases[3].entry), u"Include transcript excerpt from Them: "_s + eighty);
    // With 81 characters the first 80 are kept and an ellipsis is added, so the cut text is 81
    // characters long again.
    EXPECT_EQ(rules::checkboxLabel(cases[4].entry), u"Include transcript excerpt from Them: "_s + eighty + u"…"_s);

    SavedSession call;
    const TranscriptEntry polished = spoken(u"we uh ship it "_s);
    const TranscriptEntry plain = spoken(u"Fine."_s);
    call.entries = { polished, plain };
    // The same line is stored under two spellings of its id. Only the json::uuidString() form may
    // be used for the lookup, so the lower-case entry must not turn up.
    call.polishedLines = QMap<QString, QString> { { json::uuidString(polished.id()), u"We ship it."_s },
        { polished.id().toString(QUuid::WithoutBraces), u"lower-case key"_s } };
    EXPECT_EQ(rules::displayText(call, polished), u"We ship it."_s);
    EXPECT_EQ(rules::displayText(call, plain), u"Fine."_s);
    // The tooltip quotes the line as it was said, trailing space included.
    EXPECT_EQ(rules::asSaidTooltip(u"We ship it."_s, polished), u"As said: we uh ship it "_s);
    // The shown text equals what was said, so there is nothing to explain and the tooltip is
    // empty.
    EXPECT_TRUE(rules::asSaidTooltip(u"Fine."_s, plain).isEmpty());
}

TEST(PastCallBrowserRules, theShownCallIsTheListedSelectionOrTheFirst)
{
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    EXPECT_EQ(rules::shownCall({ a, b }, b), b);
    // A selection that is no longer listed falls back to the first call, just as having no
    // selection does.
    EXPECT_EQ(rules::shownCall({ a, b }, QUuid::createUuid()), a);
    EXPECT_EQ(rules::shownCall({ a, b }, std::nullopt), a);
    // With no calls listed nothing is shown, even though a selection is still set.
    EXPECT_EQ(rules::shownCall({}, a), std::nullopt);
}

} // namespace VELMORA_UNITY_ID
