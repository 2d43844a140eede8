/*
 * Checks how LiveChipPicker chooses the prompts offered beside a live transcript. Signals found in
 * the text come first, then fixed lists that differ before and during a call, then whatever else
 * the catalogue holds. Most checks compare ids alone, through two small helpers, so changes to
 * prompt wording do not disturb them.
 */
#include "Models/AI/LiveChipPicker.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

QStringList chipIDs(const QList<QuickPrompt> &prompts)
{
    QStringList result;
    for (const QuickPrompt &prompt : prompts)
        result << prompt.id;
    return result;
}

// Uses the full built-in catalogue, so an expected id must exist there as well as be chosen by the
// picker.
QStringList chipsFor(const QString &transcript, bool recording, const QStringList &recent = {})
{
    return chipIDs(LiveChipPicker::chips(transcript, recording, recent, QuickPrompts::all()));
}

TEST(LiveChipPicker, signalsAreRankedByStrengthScaledByHowLateTheyCame)
{
    // "next week" at 900 of 1000 characters outranks "risk" at 100.
    QString text = QString(1000, u'x');
    // Each replacement is as long as the text it overwrites, so the length stays 1000 and the
    // positions come out as 100/1000 = 0.1 and 900/1000 = 0.9.
    text.replace(100, 4, u"risk"_s);
    text.replace(900, 9, u"next week"_s);
    const QList<LiveChipPicker::Signal> found = LiveChipPicker::signals(text);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0], (LiveChipPicker::Signal { u"tasks"_s, 3.5, 0.9 }));
    EXPECT_EQ(found[1], (LiveChipPicker::Signal { u"risks"_s, 3.2, 0.1 }));

    struct Case
    {
        QString text;
        bool raisesFactCheck;
    };
    // A space between the number and its sign is accepted on either side, but the word "percent"
    // does not count as a sign.
    const Case figures[] = {
        { u"Revenue grew 12 % last year"_s, true },
        { u"it costs € 40"_s, true },
        { u"Revenue grew 12 percent"_s, false },
    };
    for (const Case &c : figures) {
        const QList<LiveChipPicker::Signal> signals = LiveChipPicker::signals(c.text);
        EXPECT_EQ(std::any_of(signals.begin(), signals.end(),
                      [](const LiveChipPicker::Signal &signal) { return signal.id == u"factcheck"_s; }),
            c.raisesFactCheck)
            << c.text.toStdString();
    }
}

TEST(LiveChipPicker, chipsComeFromSignalsThenTheFixedListsWithoutTheRecentlyAsked)
{
    struct Case
    {
        const char *name;
        QString transcript;
        bool recording;
        QStringList recent;
        QStringList expected;
    };
    // In the last case recent runs from oldest to newest, so factcheck and summary are skipped.
    // That suppresses the factcheck signal raised by "12%", while whattoask, asked earlier, may
    // return.
    const Case cases[] = {
        { "nothing said, before a call", QString(), false, {}, { u"agenda"_s, u"whattoask"_s, u"brainstorm"_s } },
        { "nothing said, during a call", QString(), true, {}, { u"summary"_s, u"whattoask"_s, u"tasks"_s } },
        { "a closing question leads", u"Can we afford this?"_s, true, {},
            { u"answer"_s, u"summary"_s, u"whattoask"_s } },
        { "only the last two asked are skipped", u"Margins are 12% now"_s, true,
            { u"whattoask"_s, u"factcheck"_s, u"summary"_s }, { u"whattoask"_s, u"tasks"_s, u"agenda"_s } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chipsFor(c.transcript, c.recording, c.recent), c.expected);
    }
}

TEST(LiveChipPicker, theTranscriptIsReadInStepsOf400CharactersAndAtMostItsLast2000)
{
    // Of 799 characters the first 400 are read: a figure past them is not read yet.
    const QString early = QString(799, u'x').replace(300, 5, u" 12% "_s);
    EXPECT_EQ(chipsFor(early, true).value(0), u"factcheck"_s);
    const QString unread = QString(799, u'x').replace(500, 5, u" 12% "_s);
    EXPECT_NE(chipsFor(unread, true).value(0), u"factcheck"_s);
    // Of 5000 characters, characters 2001 to 4000 are read.
    const QString tooOld = QString(5000, u'x').replace(1000, 5, u" 12% "_s);
    // A figure at 1000 is too far back to be seen, while one at 3000 is still within reach.
    EXPECT_NE(chipsFor(tooOld, true).value(0), u"factcheck"_s);
    const QString inWindow = QString(5000, u'x').replace(3000, 5, u" 12% "_s);
    EXPECT_EQ(chipsFor(inWindow, true).value(0), u"factcheck"_s);
}

TEST(LiveChipPicker, aSmallCatalogueIsToppedUpInItsOwnOrder)
{
    QList<QuickPrompt> catalog;
    for (const QString &id : { u"brainstorm"_s, u"coachme"_s, u"summary"_s }) {
        QuickPrompt prompt;
        prompt.id = id;
        catalog.append(prompt);
    }
    // The catalogue lists coachme before summary, yet summary comes out first: the fixed lists are
    // used up before the rest is added in catalogue order. Fixed ids that the catalogue lacks,
    // such as agenda, are passed over.
    EXPECT_EQ(chipIDs(LiveChipPicker::chips(QString(), false, {}, catalog)),
        (QStringList { u"brainstorm"_s, u"summary"_s, u"coachme"_s }));
    // A signal cannot produce a chip by itself; with an empty catalogue there is no prompt to
    // return.
    EXPECT_TRUE(LiveChipPicker::chips(u"risk?"_s, true, {}, {}).isEmpty());
}

} // namespace

} // namespace VELMORA_UNITY_ID
