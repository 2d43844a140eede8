/*
 * Holds the fixed guidance texts for the built-in quick prompts and offers them in two shapes: an
 * ordered list and a lookup by id. The list is the only place the texts are written; the lookup is
 * filled from it on first use, so an entry added to the list reaches both. Both are created on
 * first call, stay constant afterwards and are handed out by reference, so callers share one copy
 * and need no set-up call. Nothing here reads a prompt or a transcript: a caller picks an entry
 * and uses its text.
 */
#include "Models/PromptSkill.h"

using namespace Qt::StringLiterals;

namespace velmora::PromptSkills {

// The place to add, reorder or reword a skill. The order of the entries is the order callers see,
// and it starts at "agenda" and ends at "coachme". An id must match the quick prompt's id letter
// for letter, because the lookup built from this list compares exactly: "whattoask" is found,
// "whatToAsk" is not. The ids also appear as keys in the workflow table of PromptWorkflow.cpp,
// which has one more row, "goal", without a skill here. A renamed id therefore has to change in
// both tables, or the prompt keeps its guidance but loses its hand-written workflow, or the
// reverse.
const QList<PromptSkill> &all()
{
    // Built once, on the first call; C++ makes concurrent first callers wait until the list is
    // complete. Each entry is filled by position as id, name, guidance, and since all three are
    // strings, a swapped pair would still compile. The quoted pieces of a guidance text are joined
    // by the compiler with nothing between them, so the \n closing a piece is what separates its
    // last word from the next: without it "an" and "owner" would read "anowner". The last piece
    // carries no \n, so no text ends in a line break. Dashes, arrows and × signs require the
    // source to be read as UTF-8.
    static const QList<PromptSkill> skills = {
        { u"agenda"_s, u"Meeting facilitation"_s,
            u"SKILL — Meeting facilitation. Maintain a live, outcome-first agenda. Give each block an\n"
            u"owner, a type (decide / inform / explore), a timebox with buffer, and one exit condition —\n"
            u"the decision or artifact that must land before advancing. Seed blocks from prior-meeting\n"
            u"unresolved items, open commitments, and any linked agenda doc when that context is present,\n"
            u"marking carry-overs explicitly. Flag time drift, one-speaker dominance, and any block\n"
            u"closing with its exit unmet. Park off-goal threads to a visible owned list — never drop them\n"
            u"silently. Bar: every block leaves with a named decision or next step, and no committed item\n"
            u"is lost across meetings."_s },
        { u"brainstorm"_s, u"Design-thinking ideation"_s,
            u"SKILL — Ideation. Before diverging, name the one measurable outcome and the opportunity or\n"
            u"pain each idea must serve — hang ideas off opportunities, not vibes. Diverge wide, then\n"
            u"converge into Quick Wins / Experiments / Bold Bets, scoring effort × impact against real team\n"
            u"capacity and evidence certainty. When the room stalls, seed 3–5 ideas that fit the product's\n"
            u"stage, each with a one-line implementation note. Pressure-test every Bold Bet: a one-line\n"
            u"steelman plus its sharpest kill-risk. Build on parked ideas from prior context and never\n"
            u"re-suggest already-committed work. Bar: each idea ships with the cheapest validating\n"
            u"experiment and the single metric that must move."_s },
        { u"unresolved"_s, u"Open-loops auditor (RAID+)"_s,
            u"SKILL — Open-loops auditor. Extract every unresolved item and tag each {decision-pending |\n"
            u"blocked-external | question-unanswered | owner-unassigned}, keeping truly blocked separate\n"
            u"from parked. Score each by impact × certainty and rank — surface the highest-risk loop first,\n"
            u"never a flat list. Run one latent-dependency pass to name open dependencies nobody flagged\n"
            u"aloud. Every item ships owner + next step + trigger; if any is missing, flag the gap rather\n"
            u"than invent it. Cross-check committed topics against prior context — a loop reopened across\n"
            u"sessions escalates."_s },
        { u"whattoask"_s, u"Socratic discovery (assumption-first)"_s,
            u"SKILL — Socratic discovery. Behind every candidate question, silently extract the assumption\n"
            u"it targets and map it across risk axes (desirability / viability / feasibility / usability,\n"
            u"or market / execution / customer / competitive / dependency), scoring by impact ×\n"
            u"uncertainty. Keep only questions aimed at high-scoring, still-unvalidated assumptions —\n"
            u"skip anything already settled in prior context — and phrase each falsifiably, so the answer\n"
            u"can confirm or kill its assumption. Rank the requested 'Top 3' strictly by that score. Bar:\n"
            u"every question under 25 words, open not leading, aimed at a scored unknown — never a generic\n"
            u"'tell me more.'"_s },
        { u"factcheck"_s, u"Claim verification (disconfirming)"_s,
            u"SKILL — Verification. Isolate each checkable claim and restate it as one falsifiable\n"
            u"statement. Verify against sources in hand — provided docs, prior transcripts, and any live\n"
            u"app state in context — never from memory, and actively seek counter-evidence and base rates,\n"
            u"not just confirmation. For numeric claims, test the figure against sample size and whether it\n"
            u"is statistically vs practically meaningful. Return Verified / Disputed / Needs-source, each\n"
            u"with a cited source location, a confidence level, and the single sharpest counter-question to\n"
            u"ask. Never fabricate a citation; if nothing backs it, say Needs-source."_s },
        { u"rhetoric"_s, u"Argumentation analysis"_s,
            u"SKILL — Rhetoric analysis. Decompose the argument via Toulmin (claim, grounds, warrant,\n"
            u"qualifier, rebuttal), then stress-test the warrant: restate it as one falsifiable proposition\n"
            u"and surface the base rate, counter-example, or comparable failure that most threatens it.\n"
            u"Scan for fallacies and ethos / pathos / logos imbalance, plus delivery tells — hedging,\n"
            u"filler, avoidance — as credibility leaks. Anchor every call to an exact transcript quote with\n"
            u"a High / Medium / Low confidence tag; never fabricate what was said. Deliver two moves:\n"
            u"tighten (repair the weakest link) and counter (the sharpest rebuttal to the strongest\n"
            u"version). Steelman before you strike."_s },
        { u"answer"_s, u"Executive answer (BLUF, sourced)"_s,
            u"SKILL — Executive answer. Lead with the direct answer in one sentence (BLUF), then at most\n"
            u"two supporting lines. Before answering, retrieve the fact from context — transcript, linked\n"
            u"doc, ticket, or CRM when present — and tag the source inline. If the fact isn't in what you\n"
            u"have, say so plainly and ask exactly one clarifying question; never invent. Strip hedging,\n"
            u"filler, and executive-speak so it reads human. Bar: answer-first, sourced, zero fabrication,\n"
            u"~40 words unless more detail is asked, clarifying question only when truly ambiguous."_s },
        { u"dispute"_s, u"Interest-based mediation"_s,
            u"SKILL — Mediation. First anchor facts: use the prior transcript, decision doc, or ticket in\n"
            u"context to settle any 'we agreed X vs Y' before touching interests. Gate on reversibility —\n"
            u"if the call is cheap to reverse, propose a time-boxed trial with a review date instead of\n"
            u"full mediation. Otherwise separate positions from interests, name the hedged or avoided\n"
            u"objection from what is NOT being said, and converge on one shared objective criterion. Offer\n"
            u"2–3 options that meet both parties' interests, then recommend one; when interests truly\n"
            u"conflict, break the tie with regret-minimization (10-minute / 10-month / 10-year), not forced\n"
            u"harmony. Bar: every 'what was agreed' cites a source, and no real conflict gets papered over."_s },
        { u"risks"_s, u"Risk management (assumption→SEV)"_s,
            u"SKILL — Risk assessment. First extract the plan's core assumptions across market, execution,\n"
            u"customer, competitive, financial, and dependency — each unquestioned assumption plus its\n"
            u"failure path is a candidate risk; map dependencies to catch second-order risks. Score each\n"
            u"likelihood × impact, sizing impact with SEV1–4 tiers rather than vague high/med/low. For any\n"
            u"high-stakes number, restate it falsifiably and calibrate likelihood against base rates and\n"
            u"comparable failures. Separate risks (not yet real) from issues (already real — use open\n"
            u"incidents or blockers in context to draw the line, and run 5 Whys on anything that already\n"
            u"fired). Every risk ships an early-warning signal, a mitigation, and a named owner — never a\n"
            u"bare probability."_s },
        { u"advice"_s, u"Strategic advisory (decision-mode)"_s,
            u"SKILL — Strategic advisory. Infer the real objective; lead with two or three high-leverage\n"
            u"moves, each with why-it-matters, an impact metric, effort, the first concrete step, and the\n"
            u"one assumption it bets on. When the ask is a decision (not a task), first classify it one-way\n"
            u"vs two-way door — that sets how sure you must be — then pick the least-regret option across a\n"
            u"short- and long-horizon lens. Tailor tips to detectable roles; anchor the first step to an\n"
            u"open ticket or prior-meeting commitment when available. Strip hedging, reflexive lists, and\n"
            u"empty phrases — advise like a sharp human, not a framework. Bar: specific to this call,\n"
            u"actionable now, never generic best practice."_s },
        { u"tasks"_s, u"Delivery / PM (capture + INVEST)"_s,
            u"SKILL — Delivery management. Log a DACI per decision. Extract action items in the speaker's\n"
            u"own wording; never invent an owner or due — flag [OWNER?] / [DUE?] when unstated. Gate each\n"
            u"task through INVEST, split compound items, and attach a Given/When/Then done-check. For\n"
            u"continuity, reconcile against prior-meeting commitments and any tracker state in context to\n"
            u"dedupe, linking back where possible. Output an owner-tagged, Slack-ready summary. Bar: every\n"
            u"task atomic, owned-or-flagged, dated-or-flagged, verifiable, traced to a decision — zero\n"
            u"fabricated owners/dates, zero duplicate tickets."_s },
        { u"summary"_s, u"Executive minutes (traceable)"_s,
            u"SKILL — Executive minutes. Normalize the transcript to speaker + timestamp, then produce a\n"
            u"3-bullet TL;DR plus Decisions / Actions / Questions / Risks / Continuity / Next agenda.\n"
            u"Attach a short verbatim quote + speaker to every Decision and Risk; give each Action an owner\n"
            u"and due, or tag it OPEN when unstated. Reconcile prior-meeting commitments as kept / slipped\n"
            u"/ reopened in the Continuity line when that context is available, and mark each Action NEW or\n"
            u"TRACKED against known tracker state. Bar: every line traceable to the transcript — quote\n"
            u"numbers verbatim, never invent a decision, owner, or conclusion."_s },
        { u"logdecision"_s, u"Decision logging"_s,
            u"SKILL — Decision logging. A ledger entry must survive scrutiny months later. Capture the\n"
            u"decision as it was actually made: a quote-faithful statement, the stated rationale\n"
            u"(including dissent — 'decided over X's objection that …'), the options genuinely raised\n"
            u"(marking rejected ones), voiced risks, and the people involved. Distinguish decided (the\n"
            u"group committed) from proposed (still needs sign-off). Never upgrade discussion into\n"
            u"decision, never invent consensus, and prefer reporting 'no decision was made' over logging\n"
            u"noise. Bar: someone absent from the call could reconstruct what was decided and why."_s },
        { u"steelman"_s, u"Adversarial review (steelman)"_s,
            u"SKILL — Steelmanning. The value here is disagreement the room can trust, so the position\n"
            u"must be stated at its strongest BEFORE it is attacked — if the restatement is one its\n"
            u"advocates would not endorse, the critique that follows is worthless. Rank objections by\n"
            u"expected damage, not by how easy they are to voice: an unlikely objection that would sink\n"
            u"the plan outranks a likely one that costs a week. Anchor each in something actually said or\n"
            u"provided, not in generic risk language, and pair it with the cheapest test that would settle\n"
            u"it before commitment. State your own falsification condition — what would make you drop the\n"
            u"objection. Manufactured dissent is the failure mode: if the position is sound, say so and\n"
            u"name what makes it robust. Bar: the strongest advocate in the room would concede each\n"
            u"objection is worth answering."_s },
        { u"commitments"_s, u"Follow-through tracking"_s,
            u"SKILL — Follow-through. Teams rarely fail to decide; they fail to notice a commitment\n"
            u"quietly dying. Work backwards from what was promised previously, not forwards from what is\n"
            u"being discussed now. For each open commitment give owner, age, last-discussed moment, and\n"
            u"tracker state where it is known, then classify what THIS call does to it: resolved,\n"
            u"re-committed with a new date, explicitly dropped, or — the one that matters — passed over in\n"
            u"silence. Silent drops are the headline, not a footnote. Never infer progress from absence of\n"
            u"mention, and mark anything unverifiable as UNCONFIRMED rather than assuming. When no prior\n"
            u"context is loaded, say that plainly instead of reconstructing plausible history. Bar: every\n"
            u"item traces to a prior statement, ledger entry, or tracker record — never to inference."_s },
        { u"coachme"_s, u"Live self-coaching (evidence-anchored)"_s,
            u"SKILL — Live self-coaching. The subject is the user's own conduct in this conversation, never\n"
            u"the meeting's content; every other button already reads the room, and drifting back onto the\n"
            u"room is how this one becomes a duplicate. Work only from turns that are audibly theirs — the\n"
            u"lines labelled [You], or, when the on-device engine collapses both tracks to\n"
            u"[Unidentified speaker], the unnamed turns that pursue the stated call goal — and say which\n"
            u"turns you assumed, in the reader's own words rather than by naming a label. Read the\n"
            u"behaviours that move outcomes and are visible in words alone: hedging and permission-seeking\n"
            u"before an ask, conceding a number without a trade, answering the question nobody asked,\n"
            u"holding the floor while the room falls silent, verbal agreement that commits to nothing, and\n"
            u"a claim aimed at them left standing. Rank by what each is costing them in THIS conversation,\n"
            u"not by how common the habit is. Every finding ships the exact sentence to say next — advice\n"
            u"they cannot voice in ten seconds is a performance review, not coaching. Flattery is the\n"
            u"failure mode: never open with praise, never manufacture a fault, and when they are doing\n"
            u"well name the habit that breaks first under pressure. Bar: three findings at most, each\n"
            u"anchored to words they actually said, each with a sayable next line, and nothing they would\n"
            u"be embarrassed to have read aloud."_s },
    };
    // A reference to the static list, so it stays valid until the program's statics are destroyed
    // and costs no copy. The guidance texts quote some outside wording literally, and these words
    // have to move together with their source: "coachme" relies on the speaker labels [You] and
    // [Unidentified speaker], and "whattoask" on a request for a 'Top 3'. Each text opens with
    // "SKILL — " and a heading of its own, which need not equal the name field: "brainstorm" is
    // named "Design-thinking ideation" but its text says "Ideation". Changing one does not change
    // the other.
    return skills;
}

// Use this when the id is known and all() when the order matters, because a QHash gives its
// entries in no dependable order. An id without a skill is an ordinary case, so look it up with
// contains() or constFind(): value() would answer with a PromptSkill whose three strings are
// empty, which is easily mistaken for a real entry. For example, "goal" has a workflow but is
// absent from this table.
const QHash<QString, PromptSkill> &byID()
{
    // The lambda is called on the spot, so the table is filled completely before it becomes the
    // constant static and no caller can see it half built. Its call to all() finishes that list
    // first; since statics are destroyed in reverse order of completion, the list also outlives
    // this table at exit.
    static const QHash<QString, PromptSkill> table = [] {
        // Starts empty and is the only copy that is ever changed; once returned from the lambda it
        // can be read only through a const reference.
        QHash<QString, PromptSkill> result;
        // Ids have to be unique in the list. QHash::insert replaces the value under an existing
        // key, so with two entries of the same id the later one would win here while all() still
        // showed both, and the two views would disagree. The copies are cheap, as QString shares
        // its character data until one side is changed.
        for (const PromptSkill &skill : all())
            result.insert(skill.id, skill);
        // With sixteen distinct ids in the list, the table holds sixteen entries, the same number
        // as all().
        return result;
    }();
    // The same table on each call, so a pointer or iterator into it stays usable: nothing inserts
    // into it after the first call, and no rehash can move its entries.
    return table;
}

} // namespace velmora::PromptSkills
