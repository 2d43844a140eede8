/*
 * Checks the pure functions that turn context data into what is displayed: preview lines,
 * file-type tags, counts and sizes, origin labels, the selected file, captions, and the rules for
 * adding glossary terms. Most tests are tables of input and expected output, so a new edge case is
 * usually one more row. Nothing is stored here: adding terms takes the stored glossary as text and
 * returns either a new text or a refusal.
 */
#include "Presentation/ContextPresentation.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

// Blank lines are skipped and don't use up the limit. Trimming takes more than the name says: the
// ideographic and em spaces in the last row go as well, while the two spaces inside "a  b" stay.
TEST(ContextPresentation, PreviewKeepsTheFirstNonEmptyLinesTrimmedOfSpacesAndTabs)
{
    const struct
    {
        QString text;
        // Upper limit on the lines returned. The row of rarer breaks holds seven letters, so with
        // a limit of 6 the "g" is cut off.
        int lines;
        QStringList expected;
    } cases[] = {
        { u""_s, 6, {} },
        { u"\n \t\n\u00A0\n"_s, 6, {} },
        { u"  one\t\n\ntwo  \r\nthree"_s, 6, { u"one"_s, u"two"_s, u"three"_s } },
        // Every break ends a line on its own, the rarer ones too.
        { u"a\u2028b\u2029c\u0085d\u000Be\u000Cf\rg"_s, 6, { u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s } },
        { u"1\n2\n3\n4\n5\n6\n7\n8"_s, 6, { u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s } },
        { u"one\ntwo"_s, 1, { u"one"_s } },
        // Spaces inside a line stay, and so do the words after them.
        { u"\u3000 a  b \u2003"_s, 6, { u"a  b"_s } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(ContextPresentation::preview(c.text, c.lines), c.expected) << qPrintable(c.text);
}

// The folded list is the first twelve entries of the full sorted one, so unfolding adds tags
// behind those already visible and moves none of them.
TEST(ContextPresentation, FileKindTagsAreSortedAndFoldToTwelve)
{
    const QStringList collapsed = ContextPresentation::visibleExtensionTags(false);
    EXPECT_EQ(collapsed,
        QStringList({ u"bash"_s, u"c"_s, u"cc"_s, u"cfg"_s, u"cjs"_s, u"cpp"_s, u"cs"_s, u"css"_s, u"csv"_s, u"doc"_s,
            u"docx"_s, u"fish"_s }));
    const QStringList all = ContextPresentation::visibleExtensionTags(true);
    EXPECT_EQ(all.size(), 62);
    EXPECT_TRUE(std::is_sorted(all.cbegin(), all.cend()));
    EXPECT_EQ(all.mid(0, 12), collapsed);
    // The number is what folding hides: 62 - 12 = 50. Adding a file type changes it together with
    // the total above.
    EXPECT_EQ(ContextPresentation::extensionToggleLabel(false), u"+50 more"_s);
    EXPECT_EQ(ContextPresentation::extensionToggleLabel(true), u"Show fewer"_s);
}

TEST(ContextPresentation, FolderSummariesAndSizeLabels)
{
    // The part after the dot appears only if something was skipped, and just 1 takes the singular,
    // so zero reads "0 files".
    const struct
    {
        qsizetype files;
        qsizetype skipped;
        QString expected;
    } folders[] = {
        { 1, 0, u"1 file"_s },
        { 0, 0, u"0 files"_s },
        { 3, 2, u"3 files \u00B7 2 left out"_s },
        { 1, 1, u"1 file \u00B7 1 left out"_s },
    };
    for (const auto &c : folders)
        EXPECT_EQ(ContextPresentation::folderSummary(c.files, c.skipped), c.expected);
    // The third argument overrides the counts: a folder that can't be read must not look like an
    // empty one.
    EXPECT_EQ(ContextPresentation::folderSummary(0, 0, true), u"Unavailable"_s) << "not \"0 files\"";

    // Thousands are rounded down but never below 1: 1999 gives 1k, 2999 gives 2k and 12345 gives
    // 12k, while an empty text still shows 1k.
    const struct
    {
        QString text;
        QString expected;
    } sizes[] = {
        { QString(), u"1k chars"_s },
        { QString(1999, u'x'), u"1k chars"_s },
        { QString(2000, u'x'), u"2k chars"_s },
        { QString(2999, u'x'), u"2k chars"_s },
        { QString(12345, u'x'), u"12k chars"_s },
        // Characters, not UTF-16 units: 2,000 emoji are 4,000 units; 3,000 accented letters
        // written with a combining mark are 6,000.
        { u"😀"_s.repeated(2000), u"2k chars"_s },
        { u"e\u0301"_s.repeated(3000), u"3k chars"_s },
    };
    for (const auto &c : sizes)
        EXPECT_EQ(ContextPresentation::sizeLabel(c.text), c.expected) << c.text.size();
}

// A file without an origin is labelled exactly like a local one, so callers need not fill it in
// first.
TEST(ContextPresentation, OriginsNameTheirLabelAndSymbol)
{
    using Origin = std::optional<ImportedContextOrigin>;
    const struct
    {
        Origin origin;
        QString label;
        QString symbol;
    } cases[] = {
        { std::nullopt, u"Local file \u00B7 read once at attach"_s, u"doc.text"_s },
        { ImportedContextOrigin::local, u"Local file \u00B7 read once at attach"_s, u"doc.text"_s },
        { ImportedContextOrigin::googleWorkspace, u"Google Workspace \u00B7 read with your grant"_s, u"tablecells"_s },
        { ImportedContextOrigin::microsoft365, u"Microsoft 365 \u00B7 read with your grant"_s, u"doc.text"_s },
        { ImportedContextOrigin::connectedAccount, u"Connected account"_s, u"doc.text"_s },
        { ImportedContextOrigin::mcp, u"Connected app \u00B7 read through its own tools"_s, u"cube"_s },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ContextPresentation::originLabel(c.origin), c.label);
        EXPECT_EQ(ContextPresentation::originSymbol(c.origin), c.symbol);
    }
}

TEST(ContextPresentation, TheSelectedFileFallsBackToTheFirst)
{
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    // -1 means there is nothing to select, even though an id was passed. As soon as there is a
    // file, the result is a valid index.
    EXPECT_EQ(ContextPresentation::selectedFileIndex({}, a), -1);
    EXPECT_EQ(ContextPresentation::selectedFileIndex({ a, b }, std::nullopt), 0);
    EXPECT_EQ(ContextPresentation::selectedFileIndex({ a, b }, b), 1);
    EXPECT_EQ(ContextPresentation::selectedFileIndex({ a }, b), 0) << "the picked file is gone";
}

TEST(ContextPresentation, CaptionsFollowTheCallAndTheTranscriptionRoute)
{
    EXPECT_EQ(ContextPresentation::noFilesCaption(true), u"Nothing attached — the model knows only the call."_s);
    EXPECT_EQ(ContextPresentation::noFilesCaption(false),
        u"Nothing attached. Files added here are sent whole with every ask."_s);
    // Notes made up of spaces, tabs, newlines or line separators count as none, so no empty notes
    // section is shown.
    EXPECT_FALSE(ContextPresentation::showsNotes(u" \n\t\u2028 "_s));
    EXPECT_TRUE(ContextPresentation::showsNotes(u"\n budget \n"_s));

    EXPECT_EQ(ContextPresentation::whatLeavesTitle(), u"What leaves this computer"_s);
    // The caption makes a promise about audio, so it has to match the route: the sentence that
    // audio never leaves may appear for local transcription only.
    const QString local = ContextPresentation::whatLeavesCaption(true);
    EXPECT_TRUE(local.endsWith(u"Transcription itself runs on this computer and audio never leaves it."_s))
        << qPrintable(local);
    const QString cloud = ContextPresentation::whatLeavesCaption(false);
    // The counterpart of the check above: the cloud caption must not contain the promise, but it
    // must still mention audio.
    EXPECT_FALSE(cloud.contains(u"never leaves"_s)) << qPrintable(cloud);
    EXPECT_TRUE(cloud.contains(u"audio"_s));
    EXPECT_TRUE(
        cloud.startsWith(u"Attached text and notes go to the model you choose, scrubbed by the redactor first."_s));
}

// Adding is all or nothing. One bad term refuses the whole input, and the result then has no
// glossary text, so there is no half-finished list to store.
TEST(ContextPresentation, AddingTermsAppendsToTheStoredGlossaryOrRefusesWithAReason)
{
    QString full;
    // Exactly 200 terms, term0 to term199, which is the most the vocabulary holds. Dropping the
    // first line leaves 199: "Zed" would be number 200 and "Yan" one too many, so neither is
    // added.
    for (int i = 0; i < 200; ++i)
        full += u"term%1\n"_s.arg(i);
    // One character over the limit of 80.
    const QString longTerm(81, u'x');
    const struct
    {
        const char *name;
        QString input;
        QString stored;
        // The complete new text to store, not just the added part. It is nullopt when nothing
        // should be written, which covers refusals and blank input.
        std::optional<QString> glossary;
        // Only the beginning of the message is compared. Blank input is the special row: no
        // glossary and no refusal either, whereas input made of separators alone is refused as an
        // empty term.
        QString refusalStart;
    } cases[] = {
        { "blank input", u" \t "_s, u"Kestrom"_s, std::nullopt, {} },
        { "first term", u"  Kestrom\t"_s, u""_s, u"Kestrom"_s, {} },
        { "split at comma and semicolon", u"Anna, Bob; Velmora"_s, u""_s, u"Anna\nBob\nVelmora"_s, {} },
        // The stored text is appended to as it is: its commas stay.
        { "stored with commas", u"Zed"_s, u"Anna, Bob"_s, u"Anna, Bob\nZed"_s, {} },
        // A term the term list skips (over 80 characters, past 200) is kept in the stored text.
        { "stored long term kept", u"Zed"_s, longTerm, longTerm + u"\nZed"_s, {} },
        { "duplicate in another case", u"anna"_s, u"Anna\nBob"_s, std::nullopt, u"\u201Canna\u201D is already"_s },
        { "duplicate inside the input", u"Zed, zed"_s, u""_s, std::nullopt, u"\u201Czed\u201D is already"_s },
        { "too long", longTerm, u"Anna"_s, std::nullopt, u"\u201C"_s + longTerm + u"\u201D is longer than 80"_s },
        { "one bad term refuses all", u"Zed, "_s + longTerm, u"Anna"_s, std::nullopt, u"\u201C"_s + longTerm },
        { "full", u"Zed"_s, full, std::nullopt, u"The vocabulary already holds 200 terms"_s },
        { "filled by the input", u"Zed, Yan"_s, full.section(u'\n', 1), std::nullopt,
            u"The vocabulary already holds 200 terms"_s },
        { "only separators", u" , ; "_s, u"Anna"_s, std::nullopt, u"An empty term"_s },
    };
    for (const auto &c : cases) {
        const ContextPresentation::GlossaryTermAddition addition = ContextPresentation::addingTerms(c.input, c.stored);
        EXPECT_EQ(addition.glossary, c.glossary) << c.name;
        // Each string starts with the empty string, so startsWith would accept an unexpected
        // refusal in rows that want none. They need their own check that the refusal is empty.
        if (c.refusalStart.isEmpty())
            EXPECT_TRUE(addition.refusal.isEmpty()) << c.name << ": " << qPrintable(addition.refusal);
        else
            EXPECT_TRUE(addition.refusal.startsWith(c.refusalStart)) << c.name << ": " << qPrintable(addition.refusal);
    }
    // Uses the same wide sense of blank as the preview, ideographic space included, and accepts a
    // term with spaces around it.
    EXPECT_FALSE(ContextPresentation::canAddTerm(u" \t\u3000"_s));
    EXPECT_TRUE(ContextPresentation::canAddTerm(u" x "_s));
}

} // namespace VELMORA_UNITY_ID
