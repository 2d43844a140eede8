/*
 * Holds the fixed search hints and reading questions for known connected apps and turns a goal
 * into a search text. Two constant tables, one keyed by server id and one by team service name,
 * are built on first use and then only read. A lookup goes through probe(), which tries the server
 * table before the team table, and query() joins the hint it finds to the caller's goal. An id
 * found in neither table is no error: the goal is then searched as it stands.
 */
#include "ConnectorProbeStrategy.h"

#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora {

// Each entry lists the query hint, the reading question and the set of strong themes, in the order
// Probe declares them. The first two are both strings, so swapping them would compile and send the
// reading question to the app as search text. Keys are matched exactly, so they must equal the
// server ids used elsewhere, such as "google-analytics" with its hyphen, which
// ConnectorReadAdapter also compares against.
const QHash<QString, ConnectorProbeStrategy::Probe> &ConnectorProbeStrategy::byServerID()
{
    // A function-local static is built once, on the first call, and C++ makes that step safe when
    // several threads arrive together. The table is const afterwards, so readers need no lock. A
    // hash keeps one entry per key, so repeating an id in this list would not give it a second
    // probe. An empty last element means that no theme is marked as strong for the app, as with
    // "notion" and "zapier".
    static const QHash<QString, Probe> probes {
        { u"slack"_s,
            { u"related messages, threads, team decisions and concerns"_s,
                u"the team concern or prior decision relevant to this call"_s, {} } },
        { u"hubspot"_s,
            { u"objections, stalled deals, close date changes, prior pricing discussion"_s,
                u"objections this buyer or similar deals raised before, and any close date that has already slipped — flag anything not mentioned on this call"_s,
                { CallTheme::sales, CallTheme::customerSuccess, CallTheme::strategy } } },
        { u"attio"_s,
            { u"account history, previous conversations, deal stage changes"_s,
                u"what changed on this account since the last conversation, especially a sponsor who moved or a stage that went backwards"_s,
                { CallTheme::sales, CallTheme::customerSuccess } } },
        { u"pipedrive"_s,
            { u"deal stage, open activities, last contact, lead status"_s,
                u"which stage this deal really sits in, the activities still open on it, and when the last contact happened — flag a stage that went backwards or a follow-up nobody did"_s,
                { CallTheme::sales, CallTheme::customerSuccess } } },
        { u"close"_s,
            { u"lead status, opportunity stage, last call or email, next task"_s,
                u"which stage this opportunity sits in, what the last call or email established, and which task is overdue — flag a lead that went quiet"_s,
                { CallTheme::sales, CallTheme::customerSuccess } } },
        { u"folk"_s,
            { u"contact groups, last interaction, deal notes, reminders"_s,
                u"who in this company the team already knows, what the last interaction noted, and which reminder is overdue"_s,
                { CallTheme::sales, CallTheme::customerSuccess, CallTheme::strategy } } },
        { u"monday"_s,
            { u"board items, status, owner, due date, latest update"_s,
                u"the item's current status and owner on the board, the latest update posted, and any due date already passed"_s,
                {} } },
        { u"salesloft"_s,
            { u"cadence step, last email or call, replies, opportunity"_s,
                u"where this person sits in the cadence, what the last touch was and whether they replied — surface a reply nobody acted on"_s,
                { CallTheme::sales } } },
        { u"gong"_s,
            { u"previous calls with this account, objections raised, commitments, next steps"_s,
                u"what this account said on earlier calls — the objection that came up, the commitment made, the next step that never happened"_s,
                { CallTheme::sales, CallTheme::customerSuccess } } },
        { u"apollo"_s,
            { u"contact and account records, sequence activity, replies, opportunity, tasks"_s,
                u"what Apollo holds on this contact and account — sequence touches, replies, the open opportunity and tasks — never Apollo's paid enrichment"_s,
                { CallTheme::sales } } },
        { u"affinity"_s,
            { u"relationship history, introductions, account interactions, deal changes"_s,
                u"who actually has the strongest relationship with this account, what the last interaction established, and whether the deal changed since then"_s,
                { CallTheme::sales, CallTheme::customerSuccess, CallTheme::strategy } } },
        { u"fireflies"_s,
            { u"previous meeting with these attendees, commitments made, action items"_s,
                u"what these same people promised in earlier calls — surface any promise that has gone quiet rather than been completed"_s,
                {} } },
        { u"zoom"_s,
            { u"previous meeting recording, AI Companion summary, decisions and action items"_s,
                u"what the previous Zoom conversation with these people decided or promised, including a commitment that this call is silently revising"_s,
                {} } },
        { u"gmail"_s,
            { u"related email thread, prior commitments, objections, dates and approvals"_s,
                u"the written commitment or objection in email that the room has omitted, especially an agreed date, owner, or approval"_s,
                { CallTheme::sales, CallTheme::customerSuccess, CallTheme::legal } } },
        { u"linear"_s,
            { u"open issues, in-progress work, recent bugs for the feature discussed"_s,
                u"whether work being promised on this call is already open, already blocked, or contradicted by an existing issue"_s,
                { CallTheme::engineering, CallTheme::product, CallTheme::standup, CallTheme::strategy } } },
        { u"atlassian"_s,
            { u"open tickets, specs, decision pages for the topic discussed"_s,
                u"the written spec or ticket that contradicts what was just said out loud"_s,
                { CallTheme::engineering, CallTheme::product, CallTheme::strategy, CallTheme::legal } } },
        { u"miro"_s,
            { u"boards, diagrams, workshop outcomes for the topic discussed"_s,
                u"the board or diagram where this was already mapped — a flow, decision tree or retro note the room has forgotten"_s,
                { CallTheme::product, CallTheme::strategy } } },
        { u"clickup"_s,
            { u"tasks, owners, due dates, docs for the workstream discussed"_s,
                u"whether the work being promised already exists as a task with an owner and a date, and whether that state contradicts the room"_s,
                { CallTheme::standup, CallTheme::product, CallTheme::engineering } } },
        { u"notion"_s,
            { u"spec, PRD, decision doc, meeting notes on the topic"_s,
                u"the document that already decided this, or that states something different from what the room believes"_s,
                {} } },
        { u"asana"_s,
            { u"tasks, owners, due dates for the workstream discussed"_s,
                u"whether the work discussed already has an owner and a date somewhere, and whether that date is realistic given what was said"_s,
                { CallTheme::strategy, CallTheme::standup, CallTheme::product } } },
        { u"sentry"_s,
            { u"error rate, recent regressions, unresolved issues for the feature"_s,
                u"whether the thing being promised or demoed is actually stable right now — an error rate nobody in the room has looked at"_s,
                { CallTheme::engineering, CallTheme::product, CallTheme::customerSuccess } } },
        { u"intercom"_s,
            { u"recent support conversations, complaints, feature requests"_s,
                u"what customers have been reporting about this area, especially complaints that contradict the optimism in the room"_s,
                { CallTheme::customerSuccess, CallTheme::product, CallTheme::sales } } },
        { u"posthog"_s,
            { u"feature usage, funnel conversion, retention for the product area discussed"_s,
                u"actual usage of the feature being discussed — if the room is asserting that users want or love something, check whether behaviour agrees, and say so plainly when it does not"_s,
                { CallTheme::product, CallTheme::strategy, CallTheme::customerSuccess, CallTheme::leadership } } },
        { u"amplitude"_s,
            { u"event volume, conversion funnel, cohort retention for the flow discussed"_s,
                u"the conversion or retention numbers for the flow under discussion — quote the number, and flag any claim in the room that the data does not support"_s,
                { CallTheme::product, CallTheme::strategy, CallTheme::sales } } },
        { u"google-analytics"_s,
            { u"sessions, active users, conversion and event counts for the feature discussed"_s,
                u"what GA4 actually recorded for the flow under discussion — quote the number, and if the room is asserting usage or demand the data does not support, say so plainly"_s,
                { CallTheme::product, CallTheme::strategy, CallTheme::sales, CallTheme::customerSuccess } } },
        { u"mixpanel"_s,
            { u"event trends, funnel drop-off, active users for the feature discussed"_s,
                u"where users actually drop off in the flow being discussed, versus where the room assumes they do"_s,
                { CallTheme::product, CallTheme::strategy } } },
        { u"zapier"_s,
            { u"records related to the accounts and topics discussed"_s,
                u"anything from the connected systems that contradicts or completes what was said"_s, {} } },
    };
    // Returned by reference to an object that lives until the program ends, so callers can hold on
    // to the table or to the entries in it without copying them.
    return probes;
}

// The keys equal the raw values of TeamService, "slack" and "confluence", so a service's
// rawValue() can be looked up here directly. Its sourceID() cannot, because the "team:" prefix is
// not part of a key. A service added to TeamService has no probe until it gets an entry here.
const QHash<QString, ConnectorProbeStrategy::Probe> &ConnectorProbeStrategy::byTeamService()
{
    static const QHash<QString, Probe> probes {
        { u"slack"_s,
            { u"recent discussion, decisions, complaints about the topic"_s,
                u"what the team has been saying about this in channel — especially a concern raised there that nobody has repeated on this call"_s,
                {} } },
        { u"confluence"_s,
            { u"specs, runbooks, decision records on the topic"_s,
                u"the written record that contradicts what the room believes"_s,
                { CallTheme::engineering, CallTheme::strategy, CallTheme::legal } } },
    };
    return probes;
}

// Returns a pointer into one of the static tables, or null for an unknown id. The pointer stays
// valid for the rest of the program, and the caller must not delete it. The two id spaces are
// searched as one, so the order matters where a name is in both.
const ConnectorProbeStrategy::Probe *ConnectorProbeStrategy::probe(const QString &id)
{
    // "slack" is in both tables and resolves here, so probe() gives the server wording for it. The
    // team wording for "slack" is read through byTeamService().
    if (const auto server = byServerID().constFind(id); server != byServerID().cend())
        return &*server;
    // Of the ids in the team table, "confluence" is the one that gets this far, since the server
    // table has no such key.
    if (const auto team = byTeamService().constFind(id); team != byTeamService().cend())
        return &*team;
    return nullptr;
}

// Puts the goal before the hint, so that when the text is cut the hint is shortened first and the
// goal survives as long as it fits. With the goal "Renewal risk", the server "linear" and a limit
// of 20, the goal takes 12 characters and the separator 3, which leaves 5 for the hint: "Renewal
// risk — open ".
QString ConnectorProbeStrategy::query(const QString &goal, const QString &serverID, qsizetype maxChars)
{
    // Trimming comes first, so a goal of blanks only counts as empty and leading blanks do not use
    // up the limit.
    const QString trimmed = text::trimmed(goal);
    // The starting value covers an id without a probe; if the goal is empty as well, the result is
    // an empty string.
    QString searched = trimmed;
    // The separator is added only when there is a goal, so a search never starts with a stray
    // dash.
    if (const Probe *found = probe(serverID))
        searched = trimmed.isEmpty() ? found->queryHint : trimmed + u" — "_s + found->queryHint;
    // The cut applies to the joined text, so the limit covers goal, separator and hint together,
    // and also a goal that has no probe.
    return text::prefixCharacters(searched, maxChars);
}

} // namespace velmora
