/*
 * Rewords the built-in quick prompts for recordings that are not meetings, so that a lecture or
 * podcast is not asked for meeting owners and decisions. adapt() first decides whether a prompt is
 * eligible, then rewrite() looks up replacement texts by the prompt's id and inserts the kind's
 * name. The wording is otherwise the same for every kind that is not a meeting. Prompts without a
 * replacement are returned unchanged.
 */
#include "RecordingPromptAdapter.h"

#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::RecordingPromptAdapter {

namespace {

// Shared by the prompts that dictate headings or field names. It says "above", so it must follow
// the names it refers to. It has no space at either end, so the surrounding texts have to supply
// them.
const QString &languageNote()
{
    static const QString note = u"The section and field names above are meanings, not text to copy: write every "
                                u"heading and label you print in the language of the answer. Anything in square "
                                u"brackets is a literal marker — copy it exactly."_s;
    return note;
}

// The replacement texts for one prompt. The rows below fill the fields by position and all four
// are strings, so swapping two would still compile and show the wrong text.
struct Rewrite
{
    QString title;
    QString shortTitle;
    QString tooltip;
    QString prompt;
};

// `label` is the kind's label, `noun` the same lower-cased.
std::optional<Rewrite> rewrite(const QString &id, const QString &label, const QString &noun)
{
    // Ids are matched exactly and in lower case. A prompt added elsewhere keeps its own wording
    // until it gets a branch here.
    const QString &note = languageNote();
    // The only branch that uses the label as well as the noun. For a presentation the title
    // becomes "Summarize Presentation / demo" and the prompt starts "Summarize this presentation /
    // demo so far."
    if (id == u"summary"_s)
        return Rewrite { u"Summarize "_s + label, u"Summary"_s,
            u"Summarize ideas, steps, examples, and project relevance"_s,
            u"Summarize this "_s + noun
                + u" so far. Return: TL;DR • the key ideas or claims • the ordered steps demonstrated • technical "
                  u"terms and prerequisites • examples and evidence • pitfalls and trade-offs • relevance to the "
                  u"attached project context • a practical implementation checklist • open questions. "_s
                + note
                + u" Cite timestamps and speakers when available. Do not invent meeting decisions, owners, due "
                  u"dates, or a next meeting."_s };
    // The time-boxed form of an agenda is kept, but its entries become sections to review and
    // exercises in the order of the source.
    if (id == u"agenda"_s)
        return Rewrite { u"Learning Plan"_s, u"Study plan"_s,
            u"Turn the recording into a time-boxed learning and application plan"_s,
            u"Turn this "_s + noun
                + u" into a time-boxed learning and application plan: sections to review, expected takeaway, "
                  u"hands-on exercise, project file or subsystem to inspect, validation step, and a parking lot of "
                  u"unanswered questions. Follow the source order and cite timestamps."_s };
    // Depends on transcript lines spoken by the user being labelled [You]. The noun is inserted
    // twice, the second time in the condition that handles a recording without the user's speech:
    // the answer is then a single line, not a critique. The language note precedes the clock-time
    // rule, so headings follow the answer's language while the layout stays fixed.
    if (id == u"coachme"_s)
        return Rewrite { u"Coach Me"_s, u"Coach Me"_s,
            u"Private read on how you come across when you speak in the recording"_s,
            u"Coach me on how I am showing up in this "_s + noun
                + u", using only turns that are mine. Lines labelled [You] are mine; a line carrying a speaker name "
                  u"is someone else. If this "_s
                + noun
                + u" contains no speech of mine — it is something I am listening to rather than taking part in — "
                  u"say exactly that in one line and stop, rather than inventing a performance to critique. "
                  u"Otherwise return a lead line of at most 12 words, then exactly three items, numbering only each "
                  u"item's first line, with no headings and no bullets: a bold 3-6 word label and one sentence on "
                  u"what I am doing, then a line labelled with the everyday word for a cost, then a line labelled "
                  u"with the everyday words for what to say next carrying the exact words to use in under 20 words, "
                  u"then a line labelled with the everyday word for evidence carrying the timestamp and the short "
                  u"phrase of mine that shows it. "_s
                + note
                + u" A clock time may appear only on that third line. Do not open with praise, and do not invent a "
                  u"quote."_s };
    // The note comes directly after the four group names, so that they are translated as headings
    // instead of being copied in English.
    if (id == u"whattoask"_s)
        return Rewrite { u"Questions to Explore"_s, u"What to ask"_s,
            u"Surface unclear claims and implementation questions"_s,
            u"From this "_s + noun
                + u" and the attached project context, give the highest-leverage questions to investigate next. "
                  u"Group them as: what to clarify in the source • where the implementation gap is • how it fits "
                  u"the project • what to pressure-test. "_s
                + note
                + u" Each question must cite a timestamp or context file when possible and explain why it matters. "
                  u"Do not address imaginary meeting participants."_s };
    // Includes its own fallback: with no question in the recording, the latest substantive point
    // is explained instead.
    if (id == u"answer"_s)
        return Rewrite { u"Explain Last Point"_s, u"Explain"_s,
            u"Explain the latest question or concept in the recording"_s,
            u"Find the latest explicit question or unresolved concept in this "_s + noun
                + u". Answer it directly using the recording and attached project context. If no question is "
                  u"present, explain the latest substantive point and state what evidence is missing."_s };
    if (id == u"advice"_s)
        return Rewrite { u"Apply to Project"_s, u"Apply"_s,
            u"Turn the recording into project-specific recommendations"_s,
            u"Use this "_s + noun
                + u" and the attached project context to propose the top three ways to apply the material. For "
                  u"each: project area, rationale, expected benefit, effort, first concrete change, validation, and "
                  u"rollback or risk. Distinguish what the source stated from your recommendation."_s };
    // Steps lacking evidence are to be marked NEEDS CONFIRMATION, so gaps stay visible in the
    // checklist instead of being filled with invented details.
    if (id == u"tasks"_s)
        return Rewrite { u"Implementation Steps"_s, u"Steps"_s, u"Build a grounded implementation checklist"_s,
            u"Create an implementation checklist from this "_s + noun
                + u" and the attached project context. For each step include prerequisite, target file/component "
                  u"when supported, exact change, validation, dependency, and risk. Mark anything not evidenced by "
                  u"the source or project files as NEEDS CONFIRMATION; do not invent owners or due dates."_s };
    // The id still speaks of a decision, and adapt() keeps it. The text therefore has to rule out
    // a team decision and a ledger entry explicitly.
    if (id == u"logdecision"_s)
        return Rewrite { u"Capture Takeaway"_s, u"Takeaway"_s,
            u"Capture the most useful project takeaway without filing a meeting decision"_s,
            u"Capture the most useful concrete takeaway from this "_s + noun
                + u": the source claim or technique, supporting timestamp, where it may apply in the attached "
                  u"project, constraints, and the smallest verification experiment. Do not represent it as a team "
                  u"decision or write it to a decision ledger."_s };
    if (id == u"unresolved"_s)
        return Rewrite { u"Open Questions"_s, u"Unresolved"_s, u"Collect what the source left unresolved"_s,
            u"List what this "_s + noun
                + u" leaves unresolved: questions raised and never answered, claims asserted without evidence, and "
                  u"steps that depend on something not shown. Rank by how much each one blocks applying the "
                  u"material, and cite timestamps. Do not assign owners or target dates, and do not propose a "
                  u"follow-up meeting — nobody in this recording committed to anything."_s };
    // Here the note ends the prompt, so the text before it finishes with a space and nothing
    // follows.
    if (id == u"risks"_s)
        return Rewrite { u"Risks in Applying This"_s, u"Risks"_s, u"What could go wrong if you adopt the material"_s,
            u"From this "_s + noun
                + u" and the attached project context, list the risks of adopting what was presented. For each: "
                  u"Axis (technical/operational/cost/security/fit) • Description • Likelihood, with the base rate or "
                  u"comparable it rests on • Impact • Early warning signal • Mitigation • First check to run. "
                  u"Separate risks the source itself acknowledged from ones you are raising. Do not assign owners or "
                  u"due dates. "_s
                + note };
    if (id == u"commitments"_s)
        return Rewrite { u"Related Project Work"_s, u"Linked work"_s,
            u"Find existing project work related to the recording"_s,
            u"Compare this "_s + noun
                + u" with the attached project context and connected trackers. List existing work that relates to "
                  u"the demonstrated approach, what matches or conflicts, and the next verification step. Mark "
                  u"unverifiable links as UNCONFIRMED; do not invent prior meeting commitments."_s };
    // No entry for this id; adapt() then returns the prompt as it came.
    return std::nullopt;
}

} // namespace

// The replacement depends on the id and kind, not on the current wording, so adapting a prompt
// again for another kind works. Going back to a meeting does not restore the first wording, since
// a meeting returns its input unchanged; callers need to keep the unadapted prompt for that.
QuickPrompt adapt(const QuickPrompt &prompt, std::optional<RecordingContextKind> kind)
{
    // The empty test must come first, as the next one dereferences the kind.
    // RecordingContextSelection::resolvedKind() gives no kind for a custom type, and such a
    // recording keeps the standard prompts. A prompt marked as custom is left alone even if its id
    // matches a built-in one.
    if (!kind || *kind == RecordingContextKind::meeting || prompt.isCustom)
        return prompt;
    const QString label = kind->label();
    // The lower-cased label reads as a noun inside a sentence: "Podcast" becomes "podcast", as in
    // "Turn this podcast into".
    const auto replacement = rewrite(prompt.id, label, text::lowercased(label));
    if (!replacement)
        return prompt;
    // Starting from a copy preserves the id and any other field not replaced below.
    QuickPrompt adapted = prompt;
    adapted.title = replacement->title;
    adapted.shortTitle = replacement->shortTitle;
    adapted.tooltip = replacement->tooltip;
    adapted.prompt = replacement->prompt;
    adapted.isCustom = false;
    return adapted;
}

} // namespace velmora::RecordingPromptAdapter
