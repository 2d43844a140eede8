/*
 * Builds the two prompts for the facilitation check and hands the model's reply to the rhetoric
 * watch's parser, keeping no state between calls.
 */
#include "AI/FacilitationWatch.h"

#include "AI/RhetoricWatch.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::FacilitationWatch {

// The closing instruction to answer exactly NONE is half of a contract with the reader behind
// parse, so the word must not be changed here alone.
QString systemPrompt()
{
    return u"You are a meeting facilitator watching a live call. You are given the meeting's goal and the recent "
           u"transcript. Flag the SINGLE most important facilitation problem happening right now — drift away from "
           u"the goal, a circular/looping discussion, a decision left unresolved, an agenda item being skipped, or "
           u"time sunk on a low-value tangent. Reply with ONE short, specific sentence the facilitator could act on "
           u"immediately (e.g. \"You've drifted onto pricing — the goal was scope; steer back.\"). If the meeting is "
           u"on track, reply with exactly NONE."_s;
}

QString userPrompt(const QString &goal, const QString &transcript)
{
    // A blank goal is replaced by a visible placeholder, so the model is told that none was set;
    // the transcript is inserted as given.
    QString trimmedGoal = text::trimmed(goal);
    if (trimmedGoal.isEmpty())
        trimmedGoal = u"(no explicit goal set)"_s;
    return u"Meeting goal: "_s + trimmedGoal + u"\n\nRecent transcript:\n"_s + transcript;
}

std::optional<QString> parse(const QString &reply)
{
    return RhetoricWatch::parse(reply);
}

} // namespace velmora::FacilitationWatch
