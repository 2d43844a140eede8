/*
 * Pins the order of file names, first pair by pair with the exact sign expected, then through
 * whole sorts. The pairs show which difference decides, and the sorts show that those decisions
 * add up to one consistent order.
 */
#include "Platform/Text/Collation.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(Collation, ordersNamesAsAFileManagerListsThem)
{
    struct Case
    {
        QString left;
        QString right;
        int order;
    };
    // Plain code unit order would fail several of these: '1' sorts before '2', which would put
    // file10 ahead of file2, and 'R' (82) sorts before 'n' (110).
    const Case cases[] = {
        { u"file2.txt"_s, u"file10.txt"_s, -1 }, // digit runs by value
        { u"file10.txt"_s, u"file9.txt"_s, 1 },
        { u"notes.txt"_s, u"README.md"_s, -1 }, // case ignored
        { u"alpha"_s, u"Beta"_s, -1 },
        { u"Zeta.txt"_s, u"alpha.txt"_s, 1 },
        { u"Plan"_s, u"plan"_s, -1 }, // equal to the collation: scalar order decides
        { u"plan"_s, u"Plan"_s, 1 },
        { u"plan"_s, u"plan"_s, 0 },
        { u"docs/a"_s, u"docs/b"_s, -1 },
        { u"é"_s, u"f"_s, -1 }, // an accented letter sorts with its base letter
        { u""_s, u"a"_s, -1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString(c.left + u" ? "_s + c.right).toStdString());
        EXPECT_EQ(text::localizedStandardCompare(c.left, c.right), c.order);
    }
}

TEST(Collation, sortsALongerListStably)
{
    QStringList names { u"file10"_s, u"File1"_s, u"file1"_s, u"file2"_s, u"FILE02"_s };
    std::sort(names.begin(), names.end(),
        [](const QString &a, const QString &b) { return text::localizedStandardCompare(a, b) < 0; });
    // The same order whatever order the list came in.
    QStringList reversed(names.crbegin(), names.crend());
    std::sort(reversed.begin(), reversed.end(),
        [](const QString &a, const QString &b) { return text::localizedStandardCompare(a, b) < 0; });
    // std::sort may leave tied elements in any order, so the two results can be relied on to match
    // only if no two different names compare as 0, not even file2 and FILE02.
    EXPECT_EQ(names, reversed);
    EXPECT_EQ(names.last(), u"file10"_s);
    EXPECT_TRUE(names.indexOf(u"file2"_s) > names.indexOf(u"file1"_s));
}

} // namespace VELMORA_UNITY_ID
