/*
 * Checks two stateless mappings by calling them directly, with no store, facade or event loop.
 * RecognitionText turns an engine, a model name or a sign-in flag into the words the user reads,
 * and NoticeBars::idleBar turns a recording phase and a notice text into the bar to show. Both are
 * mostly driven by tables, so a new engine or phase needs its own row to be covered.
 */
#include "Presentation/NoticeBars.h"
#include "Presentation/RecognitionText.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Engine = EngineOption::Engine;
using Phase = RecordingFacade::Phase;

TEST(RecognitionText, eachRouteHasItsNameTitleHelpAndReasons)
{
    // The help text is matched by its start only, while the other columns must match in full. Of
    // the four engines, only deepgram has a reason that changes with the sign-in state.
    const struct Case
    {
        Engine engine;
        QString raw;
        QString route;
        QString title;
        QString helpStart;
        QString signedOutReason;
        QString signedInReason;
    } cases[] = {
        { Engine::local, u"local"_s, u"This computer"_s, u"On this computer — private"_s,
            u"Audio never leaves your computer; works offline."_s, u"Always available."_s, u"Always available."_s },
        { Engine::server, u"server"_s, u"Brindove"_s, u"Brindove cloud — large-v3"_s,
            u"Best accuracy — large-v3 + per-language models"_s, u"Not in this build."_s, u"Not in this build."_s },
        { Engine::deepgram, u"deepgram"_s, u"Cloud"_s, u"Cloud — most accurate, instant"_s,
            u"Fastest live transcript with who-said-what, streamed to Deepgram's cloud."_s,
            u"Sign in to use cloud captions"_s, u"Not available for this account."_s },
        { Engine::whisper, u"whisper"_s, u"OpenAI key"_s, u"Your own OpenAI key"_s,
            u"Bring your own OpenAI key. Live captions a few seconds behind."_s, u"Needs your own OpenAI key."_s,
            u"Needs your own OpenAI key."_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw.toStdString());
        EXPECT_EQ(RecognitionText::rawValue(c.engine), c.raw);
        EXPECT_EQ(RecognitionText::routeName(c.engine), c.route);
        EXPECT_EQ(RecognitionText::rowTitle(c.engine), c.title);
        // On failure the whole help text is printed, because the prefix check alone would report
        // just true or false.
        EXPECT_TRUE(RecognitionText::availableHelp(c.engine).startsWith(c.helpStart))
            << RecognitionText::availableHelp(c.engine).toStdString();
        // The second argument is whether the user is signed in. For deepgram, false gives "Sign in
        // to use cloud captions" and true gives "Not available for this account."
        EXPECT_EQ(RecognitionText::unavailableReason(c.engine, false), c.signedOutReason);
        EXPECT_EQ(RecognitionText::unavailableReason(c.engine, true), c.signedInReason);
        // Both summaries are built from the route name, not the row title: whisper gives
        // "Transcript: OpenAI key" and "Transcription: OpenAI key. Change".
        EXPECT_EQ(RecognitionText::summaryText(c.engine), u"Transcript: "_s + c.route);
        EXPECT_EQ(RecognitionText::summaryAccessibleName(c.engine), u"Transcription: "_s + c.route + u". Change"_s);
    }
}

TEST(RecognitionText, theSummaryTooltipNamesTheModelOnlyWhenThereIsOne)
{
    EXPECT_EQ(RecognitionText::summaryHelp(Engine::local, u"Better"_s),
        u"Transcribing on this computer — Better model. Click to change."_s);
    // A configured id with no option's title stands in for it.
    EXPECT_EQ(RecognitionText::summaryHelp(Engine::local, u"tiny.en"_s),
        u"Transcribing on this computer — tiny.en model. Click to change."_s);
    // With no model name the sentence changes form: it says "via" and the route name, and leaves
    // out the dash and the model part.
    EXPECT_EQ(RecognitionText::summaryHelp(Engine::deepgram, QString()), u"Transcribing via Cloud. Click to change."_s);
    EXPECT_EQ(RecognitionText::stepTitle(u"Best"_s), u"Switch to Best"_s);
}

TEST(NoticeBars, theIdleBarShowsOnlyOnALiveCallWithANoticeAndAnswersAfterItsState)
{
    const QString notice = u"Still recording — 10 min of silence"_s;
    // The first flag is true for both visible bars, and the second is true only for the paused
    // one. The hidden rows expect a default-constructed bar, so the icon and the button text must
    // be empty too, not just the flag off.
    const NoticeBars::IdleBar recording { true, false, u"clock.badge.exclamationmark"_s, u"Keep recording"_s };
    const NoticeBars::IdleBar paused { true, true, u"pause.circle.fill"_s, u"Resume"_s };
    const struct Case
    {
        Phase phase;
        QString notice;
        NoticeBars::IdleBar bar;
    } cases[] = {
        { Phase::recording, notice, recording },
        { Phase::paused, u"Recording paused after 20 min of silence"_s, paused },
        // A notice left over from a call that is not live shows nothing.
        { Phase::idle, notice, {} },
        { Phase::starting, notice, {} },
        { Phase::stopping, notice, {} },
        { Phase::failed, notice, {} },
        { Phase::recording, QString(), {} },
        { Phase::paused, QString(), {} },
    };
    for (const Case &c : cases) {
        // The trace shows only the number of the phase. Recording and paused each appear twice,
        // with and without a notice, so the compared bars tell which of the two rows failed.
        SCOPED_TRACE(int(c.phase));
        EXPECT_EQ(NoticeBars::idleBar(c.phase, c.notice), c.bar);
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
