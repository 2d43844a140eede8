/*
 * Checks how built-in prompts written for meetings are reworded for other kinds of recording.
 * adapt() returns the prompt unchanged when there is no kind, the kind is meeting, the prompt is
 * the user's own, or its id is not one it rewrites. Otherwise it keeps id and icon and replaces
 * the texts. Small made-up prompts pin the exact wording first, and the real built-in list then
 * confirms which ids are covered.
 */
#include "Models/RecordingPromptAdapter.h"

#include <QSet>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Spelled out in full so that the tests can find it word for word and count how often it occurs.
const QString languageNote = u"The section and field names above are meanings, not text to copy: write every heading "
                             u"and label you print in the language of the answer. Anything in square brackets is a "
                             u"literal marker — copy it exactly."_s;

// The texts all say "Meeting" and the short title is absent, so anything carried over from the
// input is easy to see in a result.
QuickPrompt builtIn(const QString &id)
{
    return { id, u"🪞"_s, u"Meeting title"_s, std::nullopt, u"Meeting tooltip"_s, u"Meeting prompt"_s, false };
}

QuickPrompt adapted(const QString &id, RecordingContextKind kind)
{
    return RecordingPromptAdapter::adapt(builtIn(id), kind);
}

} // namespace

TEST(RecordingPromptAdapter, meetingsMissingKindsAndOwnPromptsAreLeftAlone)
{
    const QuickPrompt summary = builtIn(u"summary"_s);
    EXPECT_EQ(RecordingPromptAdapter::adapt(summary, std::nullopt), summary);
    EXPECT_EQ(RecordingPromptAdapter::adapt(summary, RecordingContextKind::meeting), summary);

    // The id matches a rewritten prompt on purpose: only the isCustom flag keeps the user's text
    // from being replaced.
    QuickPrompt own = builtIn(u"summary"_s);
    own.isCustom = true;
    EXPECT_EQ(RecordingPromptAdapter::adapt(own, RecordingContextKind::lecture), own);

    // Ids are matched exactly, so "Summary" with a capital is left alone like the unknown ones.
    for (const char *id : { "factcheck", "brainstorm", "custom-1", "Summary" })
        EXPECT_EQ(adapted(QString::fromLatin1(id), RecordingContextKind::tutorial), builtIn(QString::fromLatin1(id)))
            << id;
}

// The place of the language note differs by prompt: in the middle for summary and coachme, at the
// very end for risks. Checking the text around it also catches a missing or doubled space at the
// joins.
TEST(RecordingPromptAdapter, rewritesKeepIdAndIconAndNameTheKind)
{
    const QuickPrompt summary = adapted(u"summary"_s, RecordingContextKind::podcast);
    EXPECT_EQ(summary.id, u"summary"_s);
    EXPECT_EQ(summary.icon, u"🪞"_s);
    EXPECT_EQ(summary.title, u"Summarize Podcast"_s);
    EXPECT_EQ(summary.shortTitle, u"Summary"_s);
    EXPECT_EQ(summary.tooltip, u"Summarize ideas, steps, examples, and project relevance"_s);
    EXPECT_FALSE(summary.isCustom);
    EXPECT_TRUE(summary.prompt.startsWith(u"Summarize this podcast so far. Return: TL;DR • "_s));
    EXPECT_TRUE(summary.prompt.contains(u"open questions. "_s + languageNote + u" Cite timestamps"_s));
    EXPECT_TRUE(summary.prompt.endsWith(u"due dates, or a next meeting."_s));

    const QuickPrompt coach = adapted(u"coachme"_s, RecordingContextKind::presentation);
    // The kind's noun is its label in lower case, so "Presentation / demo" appears in mid-sentence
    // as "presentation / demo", once in the opening and once in the condition about missing
    // speech.
    EXPECT_EQ(coach.prompt.count(u"presentation / demo"_s), 2);
    EXPECT_TRUE(coach.prompt.startsWith(u"Coach me on how I am showing up in this presentation / demo, using only"_s));
    EXPECT_TRUE(coach.prompt.contains(u"If this presentation / demo contains no speech of mine — it is"_s));
    EXPECT_TRUE(coach.prompt.contains(u"shows it. "_s + languageNote + u" A clock time may appear only"_s));
    EXPECT_EQ(coach.title, u"Coach Me"_s);
    EXPECT_EQ(coach.shortTitle, u"Coach Me"_s);

    const QuickPrompt risks = adapted(u"risks"_s, RecordingContextKind::lecture);
    EXPECT_TRUE(risks.prompt.endsWith(u"Do not assign owners or due dates. "_s + languageNote));
    EXPECT_TRUE(risks.prompt.startsWith(u"From this lecture and the attached project context"_s));
}

TEST(RecordingPromptAdapter, elevenBuiltInPromptsAreRewrittenForEveryOtherKind)
{
    const QSet<QString> rewritten { u"summary"_s, u"agenda"_s, u"coachme"_s, u"whattoask"_s, u"answer"_s, u"advice"_s,
        u"tasks"_s, u"logdecision"_s, u"unresolved"_s, u"risks"_s, u"commitments"_s };
    for (RecordingContextKind kind : RecordingContextKind::allCases()) {
        if (kind == RecordingContextKind::meeting)
            continue;
        const QString noun = kind.label().toLower();
        QSet<QString> changed;
        QSet<QString> titles;
        int withNote = 0;
        // A prompt counts as rewritten when the result differs from the input in some way, so an
        // id that gains or loses a rewrite changes the set compared below.
        for (const QuickPrompt &prompt : QuickPrompts::all()) {
            const QuickPrompt result = RecordingPromptAdapter::adapt(prompt, kind);
            if (result == prompt)
                continue;
            changed << result.id;
            titles << result.title;
            EXPECT_EQ(result.id, prompt.id);
            EXPECT_EQ(result.icon, prompt.icon);
            EXPECT_TRUE(result.shortTitle) << result.id.toStdString();
            EXPECT_TRUE(result.prompt.contains(u"this "_s + noun)) << result.id.toStdString();
            // Two spaces in a row would mean that sentence pieces were joined with a space on both
            // sides.
            EXPECT_FALSE(result.prompt.contains(u"  "_s)) << result.id.toStdString();
            withNote += result.prompt.count(languageNote);
        }
        EXPECT_EQ(changed, rewritten) << kind.rawValue().toStdString();
        // Eleven different titles for eleven ids, so two rewritten prompts cannot end up with the
        // same name.
        EXPECT_EQ(titles.size(), 11);
        EXPECT_EQ(withNote, 4) << "summary, coachme, whattoask and risks carry the language note once each";
    }
}

} // namespace VELMORA_UNITY_ID
