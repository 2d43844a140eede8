#include "Context/ContextFolderRetriever.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

ImportedContextFile file(const QString &name, const QString &text)
{
    ImportedContextFile made;
    made.id = QUuid::createUuid();
    made.name = name;
    made.text = text;
    return made;
}

// Named, as the store names it, with the last component of the path.
ContextFolder folder(const QString &path, const QList<ImportedContextFile> &files)
{
    ContextFolder made { .path = path, .files = files };
    made.name = path.section(u'/', -1);
    return made;
}

// The "Folder/file" of each header, in the order rendered.
QStringList rendered(const QString &block)
{
    static const QRegularExpression header(u"^=== Folder: (.*) ===$"_s, QRegularExpression::MultilineOption);
    QStringList names;
    for (auto it = header.globalMatch(block); it.hasNext();)
        names.append(it.next().captured(1));
    return names;
}

TEST(ContextFolderRetriever, filesAreChosenByTheQuestionsWordsInTheirNameAndText)
{
    const QList<ContextFolder> folders { folder(u"/home/u/Specs"_s,
        { file(u"notes.txt"_s, u"budget budget budget, nothing else"_s),
            file(u"docs/plan.md"_s, u"The plan is the plan."_s), file(u"misc.txt"_s, u"Unrelated words only."_s),
            file(u"many.txt"_s, QStringList(20, u"plan"_s).join(u' ')) }) };
    struct Case
    {
        const char *name;
        QString query;
        QStringList expected;
    };
    const Case cases[] = {
        // plan 40 by name + 8 by text = 48; many.txt 8 counted occurrences = 32; notes.txt budget 3 × 4 = 12.
        { "stop words dropped, scores ordered", u"What is the plan for the budget?"_s,
            { u"Specs/docs/plan.md"_s, u"Specs/many.txt"_s, u"Specs/notes.txt"_s } },
        { "nothing matches: the first file alone", u"zebra giraffe"_s, { u"Specs/docs/plan.md"_s } },
        // No terms: directly in the folder 9, one level down 8; then the localized order of names.
        { "no usable words", u"a b c"_s,
            { u"Specs/many.txt"_s, u"Specs/misc.txt"_s, u"Specs/notes.txt"_s, u"Specs/docs/plan.md"_s } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rendered(ContextFolderRetriever::render(folders, c.query, 12000, 6)), c.expected);
    }
}

TEST(ContextFolderRetriever, withoutWordsReadmesThenOverviewsAndIndexesThenShallowFilesComeFirst)
{
    const QList<ContextFolder> folders { folder(u"/p/Zeta"_s, { file(u"a/b/c.txt"_s, u"deep"_s) }),
        folder(u"/p/Alpha"_s,
            { file(u"notes.txt"_s, u"notes"_s), file(u"guide/index.md"_s, u"index"_s),
                file(u"README.md"_s, u"readme"_s) }) };
    EXPECT_EQ(rendered(ContextFolderRetriever::render(folders, QString(), 12000, 6)),
        (QStringList { u"Alpha/README.md"_s, u"Alpha/guide/index.md"_s, u"Alpha/notes.txt"_s, u"Zeta/a/b/c.txt"_s }));
}

TEST(ContextFolderRetriever, limitsRepeatsAndHeadersBoundTheBlock)
{
    QList<ImportedContextFile> many;
    for (int i = 0; i < 10; ++i)
        many.append(file(u"f%1.txt"_s.arg(i), u"launch text %1"_s.arg(i)));
    const QList<ContextFolder> folders { folder(u"/x/Docs"_s, many) };
    EXPECT_TRUE(ContextFolderRetriever::render(folders, u"launch"_s, 12000, 0).isEmpty());
    EXPECT_TRUE(ContextFolderRetriever::render(folders, u"launch"_s, 0, 6).isEmpty());
    EXPECT_TRUE(ContextFolderRetriever::render({}, u"launch"_s, 12000, 6).isEmpty());
    EXPECT_EQ(rendered(ContextFolderRetriever::render(folders, u"launch"_s, 12000, 10)).size(), 6);

    const QString block = ContextFolderRetriever::render(folders, u"launch"_s, 12000, 2);
    EXPECT_EQ(block, u"=== Folder: Docs/f0.txt ===\nlaunch text 0\n\n=== Folder: Docs/f1.txt ===\nlaunch text 1"_s)
        << "no blank line before the first header, one before each later one";

    const QList<ContextFolder> twice { folder(u"/a/One"_s, { file(u"same.txt"_s, u"launch plan"_s) }),
        folder(u"/a/Two"_s, { file(u"same.txt"_s, u"launch plan"_s) }) };
    EXPECT_EQ(rendered(ContextFolderRetriever::render(twice, u"launch"_s, 12000, 6)).size(), 1)
        << "the same content in two folders is rendered once";

    const QString header = u"=== Folder: Docs/f0.txt ===\n"_s;
    EXPECT_EQ(ContextFolderRetriever::render(folders, u"launch"_s, int(header.size()) + 6, 6), header + u"launch"_s);
    EXPECT_TRUE(ContextFolderRetriever::render(folders, u"launch"_s, int(header.size()), 6).isEmpty())
        << "a header that does not fit ends the block";
    QList<ImportedContextFile> big;
    for (int i = 0; i < 6; ++i)
        big.append(file(u"big%1.txt"_s.arg(i), u"launch "_s + QString(3000, QChar(u'k' + i))));
    EXPECT_EQ(ContextFolderRetriever::render({ folder(u"/b/Big"_s, big) }, u"launch"_s, 50000, 6).size(), 12000)
        << "a larger limit is lowered to 12,000 characters";
}

TEST(ContextFolderRetriever, theExcerptStartsShortlyBeforeTheFirstMatch)
{
    const QString text = QString(5000, u'a') + u" needle "_s + QString(4992, u'b');
    const QString block = ContextFolderRetriever::render(
        { folder(u"/c/Long"_s, { file(u"long.txt"_s, text) }) }, u"needle"_s, 12000, 6);
    const QString excerpt = block.section(u'\n', 1);
    EXPECT_TRUE(excerpt.startsWith(u"… "_s + QString(10, u'a')));
    EXPECT_EQ(excerpt.mid(2), text.mid(4201, 2398)) << "800 characters of lead-in, cut to the window";

    const QString early = u"needle "_s + QString(3000, u'c');
    const QString fromStart
        = ContextFolderRetriever::render({ folder(u"/c/Early"_s, { file(u"e.txt"_s, early) }) }, u"needle"_s, 12000, 6);
    EXPECT_TRUE(fromStart.section(u'\n', 1).startsWith(u"needle "_s)) << "a match in the first 800: no marker";
}

TEST(ContextFolderRetriever, scoresAndExcerptsFollowTheQuestionsWords)
{
    const QString acute = u"e\u0301"_s; // one character of two code units
    QString accented;
    for (int i = 0; i < 5000; ++i)
        accented += acute;
    const QString longQuery = u"alpha "_s + QString(3000, u' ') + u"middle"_s + QString(3000, u' ') + u" omega"_s;
    struct Case
    {
        const char *name;
        QList<ImportedContextFile> files;
        QString query;
        QStringList expected;
    };
    const Case cases[] = {
        // 40 by name alone beats 32, the most the text can add; 20 occurrences count as 8.
        { "the name outweighs the text",
            { file(u"notes.txt"_s, QStringList(20, u"plan"_s).join(u' ')), file(u"docs/plan.md"_s, u"nothing"_s) },
            u"plan"_s, { u"F/docs/plan.md"_s, u"F/notes.txt"_s } },
        { "name and text add up",
            { file(u"plan-a.md"_s, u"x"_s), file(u"plan-b.md"_s, u"plan plan"_s), file(u"other.md"_s, u"plan"_s) },
            u"What is the plan for the launch?"_s, { u"F/plan-b.md"_s, u"F/plan-a.md"_s, u"F/other.md"_s } },
        // aaaaa holds two occurrences of aa that do not overlap (8), the other file three (12).
        { "occurrences never overlap", { file(u"x.txt"_s, u"aaaaa"_s), file(u"y.txt"_s, u"aa aa aa"_s) }, u"aa"_s,
            { u"F/y.txt"_s, u"F/x.txt"_s } },
        // plan stops counting at 8 (32), budget still counts after it (36); the other file 32.
        { "one term at its cap, the others still count",
            { file(u"b.txt"_s, QStringList(9, u"budget"_s).join(u' ')),
                file(u"a.txt"_s, QStringList(20, u"plan"_s).join(u' ') + u" budget"_s) },
            u"plan budget"_s, { u"F/a.txt"_s, u"F/b.txt"_s } },
        { "a long question keeps only its head and tail",
            { file(u"a.txt"_s, u"middle"_s), file(u"b.txt"_s, u"omega"_s) }, longQuery, { u"F/b.txt"_s } },
        { "a blank text is passed over", { file(u"README.md"_s, u"  \n "_s), file(u"z.txt"_s, u"text"_s) }, QString(),
            { u"F/z.txt"_s } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            rendered(ContextFolderRetriever::render({ folder(u"/f/F"_s, c.files) }, c.query, 12000, 6)), c.expected);
    }

    // Positions and windows count characters, not code units.
    const QString text = accented + u" needle "_s + QString(4992, u'b');
    const QString excerpt
        = ContextFolderRetriever::render({ folder(u"/c/Long"_s, { file(u"long.txt"_s, text) }) }, u"needle"_s, 12000, 6)
              .section(u'\n', 1);
    QString expected;
    for (int i = 0; i < 799; ++i)
        expected += acute;
    expected += u" needle "_s;
    EXPECT_TRUE(excerpt.startsWith(u"… "_s + expected));
    EXPECT_EQ(excerpt.size(), 2 + 2 * 799 + (2398 - 799)) << "2,398 characters after the marker";
}

} // namespace

} // namespace VELMORA_UNITY_ID
