/*
 * Checks when a request leads to a clarifying question. plan() looks in the prompt for a general
 * reference such as "the doc" and asks only if several candidates could be meant and the prompt
 * names none of them. Documents and trackers are handled as separate questions, documents first,
 * with the candidates as options.
 */
#include "Models/AI/ClarificationPlanner.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

namespace CP = ClarificationPlanner;

QStringList labels(const ClarifyingQuestion &question)
{
    QStringList result;
    for (const auto &option : question.options)
        result.append(option.label);
    return result;
}

TEST(ClarificationPlanner, asksWhichCandidateOnlyForAGeneralReferenceToSeveral)
{
    const QStringList files { u"Q3 Plan.pdf"_s, u"Roadmap.key"_s };
    struct Case
    {
        QString prompt;
        QStringList documents;
        QStringList expectedOptions; // empty: no question
    };
    // Names are split into pieces and searched for in the prompt in any case. "Q3 Plan.pdf" gives
    // "q3", too short to count, and "plan", which "planning" contains, so nothing is asked. Blank
    // candidates are dropped before counting, which leaves a single one beside "Q3 Plan.pdf" and
    // so no question. Labels keep their original spaces, and of six files the first four are
    // offered.
    const Case cases[] = {
        { u"Summarize the deck"_s, files, files },
        // "plan" occurs inside "planning": the request names a candidate.
        { u"Summarize the deck for planning"_s, files, {} },
        { u"Compare THE ROADMAP with the doc"_s, files, {} },
        { u"Read the docs"_s, files, files }, // substring match of "the doc"
        { u"What did they decide?"_s, files, {} },
        { u"Check the contract"_s, { u"Q3 Plan.pdf"_s, u"   "_s }, {} }, // one usable candidate
        { u"Check the contract"_s, { u" a.txt "_s, u"\t"_s, u"b.txt"_s }, { u" a.txt "_s, u"b.txt"_s } },
        { u"Check the contract"_s, { u"1.md"_s, u"2.md"_s, u"3.md"_s, u"4.md"_s, u"5.md"_s, u"6.md"_s },
            { u"1.md"_s, u"2.md"_s, u"3.md"_s, u"4.md"_s } },
        // Pieces shorter than four characters never count as naming a candidate.
        { u"Open the file about q3"_s, files, files },
        // The extension is not part of the name: "docs/notes.text" gives "notes".
        { u"Open the file, the notes one"_s, { u"docs/notes.text"_s, u"Other.pdf"_s }, {} },
        { u"Open the file with the texts"_s, { u"docs/notes.text"_s, u"Other.pdf"_s },
            { u"docs/notes.text"_s, u"Other.pdf"_s } },
    };
    for (const Case &c : cases) {
        // The tracker list is empty, so any question that comes back is about documents.
        const auto questions = CP::plan(c.prompt, { c.documents, {} });
        if (c.expectedOptions.isEmpty()) {
            EXPECT_TRUE(questions.isEmpty()) << c.prompt.toStdString();
            continue;
        }
        // Has to be an ASSERT: first() below must not be called on an empty list.
        ASSERT_EQ(questions.size(), 1) << c.prompt.toStdString();
        const ClarifyingQuestion &question = questions.first();
        EXPECT_EQ(question.header, u"Document"_s);
        EXPECT_EQ(question.question, u"Which document do you mean?"_s);
        EXPECT_FALSE(question.multiSelect);
        EXPECT_EQ(labels(question), c.expectedOptions) << c.prompt.toStdString();
        for (const auto &option : question.options)
            EXPECT_FALSE(option.detail);
    }
}

TEST(ClarificationPlanner, asksTheDocumentQuestionBeforeTheTrackerOneWithFreshIDs)
{
    const CP::Candidates candidates { { u"A.pdf"_s, u"B.pdf"_s }, { u"Jira"_s, u"Linear"_s, u"Asana"_s } };
    const auto questions = CP::plan(u"Turn the doc into tickets and file them"_s, candidates);
    ASSERT_EQ(questions.size(), 2);
    EXPECT_EQ(questions[0].header, u"Document"_s);
    EXPECT_EQ(questions[1].header, u"Tracker"_s);
    EXPECT_EQ(questions[1].question, u"Which tracker should this go to?"_s);
    EXPECT_EQ(labels(questions[1]), candidates.trackers);

    const auto again = CP::plan(u"Turn the doc into tickets and file them"_s, candidates);
    QSet<QUuid> ids;
    for (const auto &list : { questions, again }) {
        for (const auto &question : list) {
            ids.insert(question.id);
            for (const auto &option : question.options)
                ids.insert(option.id);
        }
    }
    // Two plans, each with a document question and its 2 options and a tracker question and its 3,
    // make 14 IDs. The set drops repeats, so one ID reused within a plan or across both would
    // lower the count.
    EXPECT_EQ(ids.size(), 2 * (1 + 2 + 1 + 3));
    // "the tracker" is a general reference, but Jira is named, and no document is referred to.
    EXPECT_TRUE(CP::plan(u"File it into the tracker for Jira"_s, candidates).isEmpty());
    // These sizes pin the word lists; adding or removing a referent has to change them.
    EXPECT_EQ(CP::documentReferents().size(), 11);
    EXPECT_EQ(CP::trackerReferents().size(), 13);
}

} // namespace

} // namespace VELMORA_UNITY_ID
