/*
 * Feeds call transcripts to ImportedCallStarters at three depths: counting signal lines, turning
 * those counts into a reason and weight for one prompt id, and ranking the finished starters. The
 * evidence test works on hand-made counts, so it can fail or pass independently of how text is
 * scanned. The ranking tests start from whole transcripts, which must reach 400 characters to
 * yield anything, so they go through a helper that pads them.
 */
#include "Models/AI/ImportedCallStarters.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using ImportedCallStarters::Signals;
using ImportedCallStarters::Starter;

// Lines joined by line feeds, padded with a neutral line to at least `minimum` characters.
QString transcript(QStringList lines, qsizetype minimum = 400)
{
    // The joining line feed uses up one of the missing characters, hence the minus 1 below:
    // "Hello" has 5, so one line feed and 394 z's make exactly 400.
    QString text = lines.join(u'\n');
    if (text.size() < minimum)
        text += u'\n' + QString(minimum - text.size() - 1, u'z');
    return text;
}

TEST(ImportedCallStarters, signalsCountEachLineOncePerKind)
{
    // The input mixes CRLF, LF and U+2029 line ends. Three question marks give only two question
    // lines, because "plan? Really?" is one line; the other is the Russian line with the
    // full-width mark.
    const Signals counts
        = ImportedCallStarters::signals(u"I will send the document, now that we agreed on the date.\r\n"
                                        u"  \t \n"
                                        u"Is this the plan? Really?\n"
                                        u"Готово ли это？\n"
                                        u"I'll\n"
                                        u"Growth was 50% and the risk is real\n"
                                        u"percent of nothing\n"
                                        u"Я против, это не так\u2029"
                                        u"We'll slip by 3 days"_s);
    EXPECT_EQ(counts,
        (Signals { .questionLines = 2,
            .commitmentLines = 2,
            .decisionLines = 1,
            .disagreementLines = 1,
            .figureLines = 2,
            .riskLines = 2,
            .lineCount = 8 }));
}

TEST(ImportedCallStarters, evidenceReasonsAndWeights)
{
    // Kinds left at zero matter too: with no decision lines, logdecision has no reason and weight
    // 0, while summary keeps weight 1.0 even for 0 lines. Counts of 1 and 3 check singular and
    // plural wording.
    const Signals counts { .questionLines = 1, .commitmentLines = 3, .riskLines = 1, .lineCount = 0 };
    const struct
    {
        QString id;
        std::optional<QString> reason;
        double weight;
    } cases[] = {
        { u"summary"_s, u"0 lines you have not read"_s, 1.0 },
        { u"tasks"_s, u"3 promises made out loud"_s, 3.0 },
        { u"unresolved"_s, u"1 question asked in the call"_s, 0.8 },
        { u"risks"_s, u"1 risk or blocker raised"_s, 1.0 },
        { u"logdecision"_s, std::nullopt, 0 },
        { u"advice"_s, u"worth a second read"_s, 0.1 },
        { u"coachme"_s, std::nullopt, 0 },
    };
    for (const auto &c : cases) {
        const auto found = ImportedCallStarters::evidence(c.id, counts);
        EXPECT_EQ(found.reason, c.reason) << c.id.toStdString();
        EXPECT_DOUBLE_EQ(found.weight, c.weight) << c.id.toStdString();
    }
    // Weights are capped per kind.
    EXPECT_DOUBLE_EQ(ImportedCallStarters::evidence(u"dispute"_s, { .disagreementLines = 9 }).weight, 6.0);
    // The cap limits the weight alone; the reason still tells the user the real count of 9.
    EXPECT_EQ(ImportedCallStarters::evidence(u"dispute"_s, { .disagreementLines = 9 }).reason,
        u"9 moments of disagreement"_s);
}

TEST(ImportedCallStarters, startersRankByScoreThenTableOrder)
{
    const QString calls = transcript(
        { u"Who owns this?"_s, u"When?"_s, u"Why?"_s, u"How?"_s, u"I will draft it."_s, u"We will review it."_s });
    const QList<Starter> top = ImportedCallStarters::starters(calls, false, 3);
    QStringList ids;
    for (const Starter &starter : top)
        ids << starter.promptID;
    EXPECT_EQ(ids, (QStringList { u"unresolved"_s, u"tasks"_s, u"summary"_s }));
    EXPECT_EQ(top[0], (Starter { u"unresolved"_s, u"Unresolved Issues"_s, u"4 questions asked in the call"_s }));

    // One risk line and one disagreement line tie at 2.0: risks comes first in the table.
    const QList<Starter> tie
        = ImportedCallStarters::starters(transcript({ u"That is a real risk."_s, u"I disagree."_s }), false, 9);
    // A limit of 9 returns only five starters, since prompts lacking evidence, such as tasks
    // without a promise, are left out.
    QStringList tieIds;
    for (const Starter &starter : tie)
        tieIds << starter.promptID;
    EXPECT_EQ(tieIds, (QStringList { u"summary"_s, u"risks"_s, u"dispute"_s, u"advice"_s, u"brainstorm"_s }));
}

TEST(ImportedCallStarters, nothingForShortCallsExistingAnswersOrNoRoom)
{
    const QString exact = transcript({ u"Hello"_s }, 400);
    // The cases below sit right on the length limit, 400 accepted and 399 refused, so a wrong
    // padding length must stop the test here.
    ASSERT_EQ(exact.size(), 400);
    EXPECT_EQ(ImportedCallStarters::starters(exact, false, 3).value(0).promptID, u"summary"_s);
    EXPECT_TRUE(ImportedCallStarters::starters(exact.left(399), false, 3).isEmpty());
    EXPECT_TRUE(ImportedCallStarters::starters(exact, true, 3).isEmpty());
    EXPECT_TRUE(ImportedCallStarters::starters(exact, false, 0).isEmpty());
    EXPECT_TRUE(ImportedCallStarters::starters(exact, false, -1).isEmpty());
}

} // namespace

} // namespace VELMORA_UNITY_ID
