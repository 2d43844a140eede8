/*
 * Holds the built-in quick prompts, the digits some of them answer to, and the JSON form in which
 * custom prompts are stored. Each built-in takes its model instruction from a function of its own,
 * and QuickPrompts::all() assembles them once into a shared list; the shortcuts refer to that list
 * by id. StoredCustomPrompts decodes a saved array element by element, sets aside what it cannot
 * decode, and joins both groups again on writing. A saved value that is no array at all makes the
 * list unwritable, and write() then returns nothing.
 */
#include "Models/QuickPrompt.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Appended to the prompts whose answers carry headings and markers.
const QString &languageNote()
{
    // Built on the first call and then shared by reference. The prompts that use it end their own
    // text with a space, because the note starts directly with a word. Its bracket rule is what
    // keeps markers such as [OWNER?] in the tasks prompt untranslated.
    static const QString note
        = u"The section and field names above are meanings, not text to copy: write every heading and label you "
          u"print in the language of the answer. Anything in square brackets is a literal marker — copy it "
          u"exactly."_s;
    return note;
}

// The 45 minutes are a fallback for the model, so that an unstated duration still gives an agenda
// with time boxes. Carry-overs are tied to background that shows them, which keeps the model from
// assuming earlier meetings.
QString agendaPrompt()
{
    return u"From the call name, provided context, live background, and the first minutes of this transcript, "
           u"infer the meeting type and goals. Propose a time-boxed agenda with: sections, owner per section, "
           u"desired outcome (the exit condition for the block), and a 'parking lot'. Mark carry-overs from "
           u"prior meetings explicitly when background shows them. If duration is unclear, assume 45 min. Return "
           u"in markdown with headings."_s;
}

// The timestamps are asked for only if available, since a transcript without them should still
// produce the 5–7 ideas.
QString brainstormPrompt()
{
    return u"Analyze the transcript so far and the past context to infer our goals and constraints. Generate 5–7 "
           u"ideas grouped as Quick Wins / Experiments / Bold Bets. For each: one-line rationale, expected "
           u"impact metric, and the very next step. Avoid duplicates of past ideas. Add transcript timestamp(s) "
           u"that inspired each idea if available."_s;
}

// The status is a closed set of four values in braces, and a missing owner is written 'TBD', so an
// entry keeps its fields even when the call left them open. Topics that were committed but never
// discussed can come only from the context, not from the transcript.
QString unresolvedPrompt()
{
    return u"Identify topics that remain open, were parked, or need follow-up. If the provided context or "
           u"prior-meeting background lists committed topics that were never discussed, surface those explicitly "
           u"too. Return a ranked list (highest-risk loop first): Issue • status {decision-pending | "
           u"blocked-external | question-unanswered | owner-unassigned} • owner (or 'TBD') • next step • target "
           u"date • related timestamp(s). End with a suggested mini-agenda for a follow-up meeting. "_s
        + languageNote();
}

// The limits work together: four buckets of 3–5 questions make 12 to 20 in all, so the lead line
// picks the three to ask first. A bucket with nothing in it still gets one short line, which keeps
// the four-part structure stable. The bucket names are written as plain phrases because the
// language note has the model express them in the language of the answer.
QString whattoaskPrompt()
{
    return u"Act as a sharp meeting coach. Cross-reference the live transcript against the provided context "
           u"(files + notes, incl. agenda, briefs, prior decisions, stakeholders, metrics). Produce ready-to-ask "
           u"questions I can voice in the next 1–3 minutes, grouped into exactly four buckets:\n"
           u"• what to clarify — vague, ambiguous, or jargon-heavy statements that need disambiguation. Quote "
           u"the moment (speaker + timestamp if available) and give a one-sentence clarifying question.\n"
           u"• what to probe deeper — topics that were raised but only skimmed (1–2 lines). Name the topic, say "
           u"why it matters, and give a probing follow-up question.\n"
           u"• what has not come up yet — important topics from the context (agenda items, stakeholders, risks, "
           u"dependencies, metrics, commitments) that have NOT come up yet in the transcript. Name the topic, "
           u"suggested phrasing, and why it should be raised now.\n"
           u"• what to pressure-test — confident claims, numbers, dates, or commitments asserted without "
           u"evidence. Quote the claim + timestamp, state what would confirm or falsify it, and propose a polite "
           u"challenge question.\n"
           u"\n"
           u"For every question:\n"
           u"- keep it under 25 words\n"
           u"- open-ended when the goal is discovery, closed (yes/no) when a decision is needed\n"
           u"- add a short why-it-matters tag (≤ 8 words) explaining the value of asking it\n"
           u"- cite the transcript timestamp OR the source file name from context whenever possible\n"
           u"- phrase it neutrally so it doesn't sound accusatory\n"
           u"\n"
           u"Lead the answer with a single line naming the three highest-leverage questions to ask next, then "
           u"the four grouped sections. If a bucket has nothing worth raising, say so in one short line for that "
           u"bucket. Prefer 3–5 sharp questions per bucket over long lists. Return markdown with headings. "_s
        + languageNote();
}

// A claim that no reachable source settles goes to the external status rather than to Disputed, so
// missing evidence is not presented as a contradiction. The answer then also says what evidence
// would be required.
QString factcheckPrompt()
{
    return u"Extract factual claims or stats from the latest portion of the transcript. For each claim: "
           u"quote/summary • speaker/timestamp • status = Verified / Disputed / Needs external source • brief "
           u"explanation • source or internal reference if available. If no reliable source is accessible, mark "
           u"it as needing external verification and suggest what evidence is required. "_s
        + languageNote();
}

// Each finding must name the technique and say whether it helps or weakens the argument, so
// appeals are judged and not merely listed. The limit on labels keeps the analysis on the
// reasoning instead of the speaker's politics.
QString rhetoricPrompt()
{
    return u"Analyze the latest portion of the transcript for persuasion quality. Identify: logical fallacies "
           u"(name them), emotional appeals (pathos), authority/credibility appeals (ethos), reasoning/structure "
           u"(logos), and unsupported or loaded framing. For each: quote the moment (speaker/timestamp if "
           u"available), name the technique, and note whether it strengthens or weakens the argument. Then give "
           u"2–3 concrete ways to respond or tighten the reasoning. Neutral tone; no partisan or ideological "
           u"labels. Return markdown."_s;
}

// The answer comes first and the question last, so the user can start speaking from the first
// line. The closing clarifying question is meant only for a case where information is missing, and
// there is exactly one.
QString answerPrompt()
{
    return u"Find the most recent question likely directed at me (by name, role, or context). Lead with the "
           u"direct answer in one sentence, then at most two supporting lines (quotes + timestamps when they "
           u"help), then the question you answered in parentheses. Use only meeting context and provided "
           u"background. If the answer hinges on missing info, say so plainly and end with exactly one "
           u"clarifying question."_s;
}

// The order matters: facts about earlier agreements are settled first, so that the options are not
// built on a point that the context already decides.
QString disputePrompt()
{
    return u"Detect the current disagreement using the transcript. First anchor the facts: use provided context "
           u"and background to settle any dispute about what was previously agreed. Then produce a recommended "
           u"option with rationale and 2–3 decision options (A/B/C) with pros/cons, plus a neutral summary of "
           u"Side A / Side B, key trade-offs, and the minimal data needed if a quick test beats deciding now. "
           u"Cite relevant timestamps."_s;
}

// Issues come before risks because they are already happening. The severity scale runs downwards,
// with SEV1 as the worst and SEV4 as the mildest, and a likelihood must name the base rate or
// comparable behind it. The register is a bulleted list, so the ten fields of an entry are
// separated by bullets and not by table columns.
QString risksPrompt()
{
    return u"Scan the discussion and provided context for explicit or implied risks. Separate issues (already "
           u"happening — list first) from risks (not yet real). Return a register as a bulleted list, one item "
           u"per entry: Axis (market/execution/customer/competitive/financial/dependency) • Description • "
           u"Likelihood (calibrated %, note the base rate or comparable it rests on) • Impact (SEV1 critical → "
           u"SEV4 minor) • Exposure note • Early warning signal • Mitigation • Owner • Next step • Timestamp(s). "
           u"Avoid table formatting or long runs of '-' characters. "_s
        + languageNote();
}

// Role tips depend on roles that can be detected in the call; without them the answer is just the
// three recommendations.
QString advicePrompt()
{
    return u"As a domain expert, infer the primary objective from this call and past context. Provide Top 3 "
           u"recommendations with: why it matters, expected impact metric, effort (Low/Med/High), and the first "
           u"concrete step. If participant roles are detectable, add role-specific tips (PM/Eng/Design/etc.). "
           u"Keep it actionable."_s;
}

// [OWNER?] and [DUE?] stand for values that nobody stated, and they must stay in square brackets
// to fall under the literal-marker rule of the language note. A suggested date is added next to
// [DUE?] and does not replace it, so a guess stays distinguishable from a stated date. TRACKED
// relies on tracker background being part of the prompt.
QString tasksPrompt()
{
    return u"From decisions and requests in the transcript, produce:\n"
           u"A) DACI per decision (Driver, Approver, Contributors, Informed) and\n"
           u"B) Action list: Task • Owner (stated, else [OWNER?]) • Due (stated, else [DUE?]; append '(suggest: "
           u"…)' only when a date is clearly implied) • Done-check (Given/When/Then) • Dependency • Related "
           u"decision/timestamp.\n"
           u"Mark tasks already present in tracker background as TRACKED instead of duplicating them. Finish "
           u"with a Slack/Teams-ready summary (one paragraph). "_s
        + languageNote();
}

// Only the most recent concrete decision is wanted, with its dissent and rejected options, so a
// call with several decisions needs one request for each.
QString logdecisionPrompt()
{
    return u"Capture the most recent concrete decision made on this call — quote-faithful statement, rationale "
           u"(including voiced dissent), options considered, risks, stakeholders — and file it into the Decision "
           u"Ledger."_s;
}

// The continuity part is conditional on prior-meeting background; without that condition the model
// would be asked to report on commitments it has never seen. Unstated owners and dates are marked
// OPEN instead of being filled in.
QString summaryPrompt()
{
    return u"Summarize this meeting so far in this structure: TL;DR (3 bullets) • decisions (each with a short "
           u"verbatim quote + speaker) • action items (owner & due, or OPEN when unstated) • open questions • "
           u"risks • continuity (prior commitments kept / slipped / reopened — only when prior-meeting "
           u"background is provided) • the parking lot • the next meeting (proposed agenda & date). Add speaker "
           u"labels and timestamps where possible. Keep it concise and scannable. "_s
        + languageNote();
}

// The position must be stated fairly before it is attacked, and each objection carries a cheap
// test, so the result can be checked and not only argued. The last sentence gives the model a way
// out when the position is sound, because the demand for 3–5 objections would otherwise push it to
// invent some.
QString steelmanPrompt()
{
    return u"Identify what this call has just converged on — the decision, plan, or assumption the room now "
           u"treats as settled. Then argue the STRONGEST honest case against it, as its most capable opponent "
           u"would: state the position fairly first (no strawman), then give the 3–5 best objections ranked by "
           u"how much damage each does if true. For each: the concrete failure it predicts, the evidence from "
           u"this transcript or context that supports it, and the cheapest test that would settle it before "
           u"committing. End with the single condition under which you would abandon the objection. Do not "
           u"hedge, and do not manufacture disagreement if the position is genuinely sound — say so and name "
           u"what makes it robust."_s;
}

// Only promises made before this call count; new ones belong to the tasks prompt. UNCONFIRMED
// separates an unknown state from real progress, and a missing history is to be reported as
// missing.
QString commitmentsPrompt()
{
    return u"Using prior-meeting background, the decision ledger, and connected trackers when present, list the "
           u"commitments made BEFORE this call that are still outstanding. For each: what was promised, who owns "
           u"it, when it was due or last discussed, current state from the tracker if known, and whether "
           u"anything said on THIS call resolves, re-commits, or silently drops it. Flag any item being dropped "
           u"without acknowledgement — that is the failure this exists to catch. Mark items you cannot verify as "
           u"UNCONFIRMED rather than assuming progress. If no prior context is available, say so plainly instead "
           u"of inventing history."_s;
}

// The labels [You], [Other speaker] and [Unidentified speaker] are quoted literally, so they have
// to match the ones in the transcript that the model receives; if they differ, it cannot tell
// whose turns to coach.
QString coachmePrompt()
{
    // An item is four lines: a numbered one and then cost, next words and evidence. The language
    // note is inserted in the middle, and the text after it begins with a space and speaks of "the
    // third of those lines", which means the evidence line. Adding or reordering the placeholder
    // lines would therefore move the clock time to the wrong place. The angle-bracket names are
    // explained as placeholders because the note protects only square brackets.
    return u"Every other button reads the room; this one reads me — not the meeting. How I am showing up in this "
           u"conversation, what it is costing me, and the next thing to say.\n"
           u"\n"
           u"First work out which turns are mine. Lines labelled [You] are mine and lines labelled [Other "
           u"speaker] are the other participants. A line carrying a speaker name is someone else — speaker "
           u"labels are only ever assigned to the remote track. If every line is labelled [Unidentified speaker] "
           u"with no speaker names, the on-device engine could not separate the capture tracks: infer my turns "
           u"from the call goal and the attached context, and say which turns you treated as mine on its own "
           u"line before the items, so I can correct you. Never present that guess as certainty.\n"
           u"\n"
           u"Return, in this order and nothing else: one lead line of at most 12 words naming the single change "
           u"worth making in the next two minutes; optionally one short line saying whose turns you treated as "
           u"mine; then exactly three items. Number ONLY the first line of each item — the three lines under it "
           u"are never numbered. No headings, no bullets, one blank line between items. Write each item as:\n"
           u"\n"
           u"1. **<3-6 word label>** — what I am doing, one sentence.\n"
           u"<cost>: what it is costing me in this conversation, one sentence.\n"
           u"<say next>: \"<the exact words to use, under 20 words, on this one line>\"\n"
           u"<evidence>: <timestamp> \"<a short phrase of mine that shows it>\"\n"
           u"\n"
           u"<cost>, <say next> and <evidence> are placeholders for the everyday words for a cost, for what to "
           u"say next, and for evidence — never print them as written. "_s
        + languageNote()
        + u" A clock time may appear ONLY on the third of those lines — nowhere else in the item.\n"
          u"\n"
          u"Rank the three by what each is costing me right now, worst first, and take them only from behaviour "
          u"visible in the words: hedging or asking permission before a request, conceding a number without "
          u"asking for anything back, answering a question nobody asked, holding the floor while the room goes "
          u"quiet, agreeing out loud without committing to anything, re-arguing a point I have already won, or "
          u"letting a claim aimed at me stand unanswered.\n"
          u"\n"
          u"Do not open with praise and do not soften the finding — I pressed this because I want the "
          u"uncomfortable version. If I am genuinely doing well, say so in the lead line and still name the "
          u"habit that will break first under pressure. Never invent a quote: if something cannot be shown in "
          u"words I said, drop it and coach what you can quote. This is private — write it to me alone, never "
          u"as something to read out."_s;
}

// The values are given in the order of the struct's fields. Five of them are plain strings, so
// swapping two here or in a call still compiles and only shows up as wrong text. The final false
// marks the prompt as built in.
QuickPrompt builtIn(
    QString id, QString icon, QString title, std::optional<QString> shortTitle, QString tooltip, QString prompt)
{
    return QuickPrompt { std::move(id), std::move(icon), std::move(title), std::move(shortTitle), std::move(tooltip),
        std::move(prompt), false };
}

} // namespace

QString QuickPrompt::customIDPrefix()
{
    return u"custom-"_s;
}

// The comparison is case-sensitive: "custom-7" matches, "Custom-7" and "agenda" do not. Giving a
// built-in id this prefix would make it count as custom here.
bool QuickPrompt::hasCustomID(const QString &id)
{
    return id.startsWith(customIDPrefix(), Qt::CaseSensitive);
}

QJsonObject QuickPrompt::toJson(const CodingOptions &options) const
{
    // These keys are the stored format and must stay the same as those in fromJson, since a saved
    // list passes through both.
    json::Writer writer(options);
    writer.set(u"id"_s, id)
        .set(u"icon"_s, icon)
        .set(u"title"_s, title)
        .setOptional(u"shortTitle"_s, shortTitle)
        .set(u"tooltip"_s, tooltip)
        .set(u"prompt"_s, prompt)
        .set(u"isCustom"_s, isCustom);
    return writer.object();
}

QuickPrompt QuickPrompt::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    QuickPrompt result;
    result.id = reader.string(u"id"_s);
    result.icon = reader.string(u"icon"_s);
    result.title = reader.string(u"title"_s);
    result.shortTitle = reader.optionalString(u"shortTitle"_s);
    result.tooltip = reader.string(u"tooltip"_s);
    result.prompt = reader.string(u"prompt"_s);
    // The flag may be absent, and then the id decides: "custom-7" gives true and "agenda" gives
    // false. A stored flag takes precedence over the prefix, even when the two disagree.
    result.isCustom = reader.optionalBoolean(u"isCustom"_s).value_or(hasCustomID(result.id));
    return result;
}

namespace QuickPrompts {

const QList<QuickPrompt> &all()
{
    // Created on the first call and kept until the program ends, so the returned reference stays
    // valid. The ids are lookup keys: digitOrder() repeats six of them and the built-in workflows
    // are keyed by them too, so renaming one here alone breaks those links. Fact Check and Coach
    // Me have no short title, and code that shows one must handle its absence.
    static const QList<QuickPrompt> prompts = {
        builtIn(u"agenda"_s, u"🗓️"_s, u"Current Agenda"_s, u"Agenda"_s,
            u"Draft a time-boxed agenda with owners and parking lot"_s, agendaPrompt()),
        builtIn(u"brainstorm"_s, u"💡"_s, u"Brainstorm Ideas"_s, u"Brainstorm"_s,
            u"Group new ideas with rationale and next steps"_s, brainstormPrompt()),
        builtIn(u"unresolved"_s, u"❓"_s, u"Unresolved Issues"_s, u"Unresolved"_s,
            u"List open or parked topics with owners and dates"_s, unresolvedPrompt()),
        builtIn(u"whattoask"_s, u"🎯"_s, u"What to Ask"_s, u"What to ask"_s,
            u"Surface missing, shallow, or vague topics with ready-to-ask questions"_s, whattoaskPrompt()),
        builtIn(u"factcheck"_s, u"🔎"_s, u"Fact Check"_s, std::nullopt,
            u"Verify recent factual claims and mark their status"_s, factcheckPrompt()),
        builtIn(u"rhetoric"_s, u"🎭"_s, u"Rhetoric Check"_s, u"Rhetoric"_s,
            u"Flag fallacies, pressure tactics, and loaded framing"_s, rhetoricPrompt()),
        builtIn(u"answer"_s, u"🙋"_s, u"Answer Last Question"_s, u"Answer"_s,
            u"Respond to the latest question aimed at you"_s, answerPrompt()),
        builtIn(u"dispute"_s, u"🤝"_s, u"Resolve Dispute"_s, u"Dispute"_s,
            u"Summarize disagreement and offer decision options"_s, disputePrompt()),
        builtIn(u"risks"_s, u"⚠️"_s, u"Risk Assessment"_s, u"Risks"_s,
            u"Compile a risk register with likelihood and impact"_s, risksPrompt()),
        builtIn(u"advice"_s, u"🧭"_s, u"Give Advice"_s, u"Advice"_s,
            u"Offer actionable recommendations and role tips"_s, advicePrompt()),
        builtIn(u"tasks"_s, u"📋"_s, u"Tasks Follow-Up"_s, u"Tasks"_s, u"Assign roles and compile action items"_s,
            tasksPrompt()),
        builtIn(u"logdecision"_s, u"📌"_s, u"Log Decision"_s, u"Decision"_s,
            u"Capture the decision just made into your Decision Ledger"_s, logdecisionPrompt()),
        builtIn(u"summary"_s, u"📝"_s, u"Summarize Call"_s, u"Summary"_s,
            u"Provide a structured summary of the meeting"_s, summaryPrompt()),
        builtIn(u"steelman"_s, u"⚔️"_s, u"Argue Against"_s, u"Counter"_s,
            u"Argue the strongest case against what the room just agreed"_s, steelmanPrompt()),
        builtIn(u"commitments"_s, u"🔗"_s, u"Open Commitments"_s, u"Commitments"_s,
            u"Surface prior promises still outstanding and whether this call addresses them"_s, commitmentsPrompt()),
        builtIn(u"coachme"_s, u"🪞"_s, u"Coach Me"_s, std::nullopt,
            u"Private read on how you are showing up right now, and the exact next move"_s, coachmePrompt()),
    };
    return prompts;
}

} // namespace QuickPrompts

namespace PromptShortcuts {

const QStringList &digitOrder()
{
    // The position is the digit, so inserting an id in the middle shifts the shortcuts behind it;
    // appending leaves the existing ones alone.
    static const QStringList order
        = { u"answer"_s, u"whattoask"_s, u"unresolved"_s, u"agenda"_s, u"tasks"_s, u"brainstorm"_s };
    return order;
}

std::optional<int> digit(const QString &id)
{
    // "tasks" is at index 4 and therefore gets digit 5. An id outside the list, such as "summary"
    // or a custom one, gives -1 and so no digit.
    const qsizetype index = digitOrder().indexOf(id);
    if (index < 0)
        return std::nullopt;
    return int(index) + 1;
}

} // namespace PromptShortcuts

// Takes over the given list and starts with no raw elements. Writing an object built this way
// stores just these prompts, so undecodable elements from an earlier read are not carried along.
StoredCustomPrompts::StoredCustomPrompts(QList<QuickPrompt> prompts)
    : m_prompts(std::move(prompts))
{ }

// Also serves as the start of the element paths passed on while decoding.
QString StoredCustomPrompts::settingsKey()
{
    return u"prompts.custom"_s;
}

StoredCustomPrompts StoredCustomPrompts::read(const QByteArray &data, const CodingOptions &options)
{
    // Empty bytes count as an empty list, not as damage. The parser reports an error for empty
    // input, so without this return a first start would end up in the unwritable case below.
    if (data.isEmpty())
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // Valid JSON with an object at its root is refused as well. The result looks like an empty
    // list, and only the cleared flag tells it apart; it makes write() return nothing, so the
    // unreadable data is not replaced by an empty array.
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        StoredCustomPrompts unreadable;
        unreadable.m_writable = false;
        return unreadable;
    }
    return fromJson(QJsonValue(document.array()), options);
}

StoredCustomPrompts StoredCustomPrompts::fromJson(const QJsonValue &value, const CodingOptions &options)
{
    StoredCustomPrompts result;
    // Undefined is what a lookup of an absent key gives, so a missing or null value is treated as
    // an empty list that can still be written.
    if (value.isUndefined() || value.isNull())
        return result;
    // Cannot happen when coming from read(), which has already checked for an array; it covers
    // callers that pass a JSON value directly.
    if (!value.isArray()) {
        result.m_writable = false;
        return result;
    }
    const QJsonArray array = value.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        // The try block sits inside the loop so that one bad element does not cost the others.
        // With a good, a bad and a good element, two prompts and one raw value result, and the
        // list stays writable. Only DecodingError is caught; other exceptions leave the function.
        try {
            // The index makes the path exact: the third element is decoded as "prompts.custom[2]".
            // If decoding throws, append is not reached, so no half-filled prompt enters the list.
            result.m_prompts.append(QuickPrompt::fromJson(array.at(i), options, settingsKey() + u"[%1]"_s.arg(i)));
        } catch (const DecodingError &) {
            // Kept raw so that writing the list back does not destroy it.
            result.m_undecodable.append(array.at(i));
        }
    }
    return result;
}

QJsonArray StoredCustomPrompts::toJson(const CodingOptions &options) const
{
    QJsonArray array;
    // Decoded prompts go first and raw values after them, so a stored A, bad, C comes back as A,
    // C, bad. Reading and writing again keeps that order. The writable flag is not looked at here;
    // write() is the method that respects it.
    for (const QuickPrompt &prompt : m_prompts)
        array.append(prompt.toJson(options));
    for (const QJsonValue &raw : m_undecodable)
        array.append(raw);
    return array;
}

std::optional<QByteArray> StoredCustomPrompts::write(const CodingOptions &options) const
{
    // No value means that the stored data should be left alone, which differs from an empty list:
    // that one gives the bytes "[]". This is how deleting the last prompt reaches storage, and
    // read() turns those bytes back into an empty, writable list.
    if (!m_writable)
        return std::nullopt;
    return QJsonDocument(toJson(options)).toJson(QJsonDocument::Compact);
}

} // namespace velmora
