/*
 * Decides which connected sources a quick prompt may draw on and how much text to take from each.
 * A prompt with a known id gets its hand-written row; for another prompt the title and text are
 * normalized and searched for keywords, the intents found are turned into servers, Google services
 * and flags, and with no intent the prompt works from the transcript alone. Tables are built on
 * first use and never changed, and callers of workflowFor receive their own copy. A workflow can
 * also be turned into a text key for comparing it with others, or reduced to the intents it
 * serves.
 */
#include "PromptWorkflow.h"

#include "Models/QuickPrompt.h"
#include "Platform/Text/UnicodeText.h"
#include "Platform/Text/Words.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

// These names are written into groundingShapeKey and read back by fromRawValue, so changing one
// changes the keys and makes the old name unreadable. The switch has no default, which lets the
// compiler warn when a new intent has no name.
QString SourceIntent::rawValue() const
{
    switch (value) {
    case calendar:
        return u"calendar"_s;
    case documents:
        return u"documents"_s;
    case meetings:
        return u"meetings"_s;
    case tasks:
        return u"tasks"_s;
    case crm:
        return u"crm"_s;
    case incidents:
        return u"incidents"_s;
    case teamChat:
        return u"teamChat"_s;
    case boards:
        return u"boards"_s;
    }
    // Reached only by a value without a case above. The result is a null string, which Qt treats
    // as equal to an empty one.
    return {};
}

// Matches exactly, including case: "teamChat" gives an intent, "teamchat" and "" give nullopt.
std::optional<SourceIntent> SourceIntent::fromRawValue(const QString &raw)
{
    // Searching through rawValue() keeps the names in one place, but an intent missing from
    // allCases() could be written and never read back.
    for (const SourceIntent intent : allCases()) {
        if (intent.rawValue() == raw)
            return intent;
    }
    return std::nullopt;
}

// Must list each intent: fromRawValue searches this list, and the "zapier" connector in
// relevantIntents stands for all of it.
QList<SourceIntent> SourceIntent::allCases()
{
    return { calendar, documents, meetings, tasks, crm, incidents, teamChat, boards };
}

// Becomes the fourth part of groundingShapeKey, so these names have to stay distinct.
QString QueryStrategy::name() const
{
    switch (value) {
    case goal:
        return u"goal"_s;
    case topics:
        return u"topics"_s;
    case claims:
        return u"claims"_s;
    }
    return {};
}

QList<QueryStrategy> QueryStrategy::allCases()
{
    return { goal, topics, claims };
}

namespace {

// Takes the list by value because it sorts its own copy. Callers fill it from a QSet, whose order
// can differ from run to run; sorting makes equal sets give equal text, so {zoom, asana} is
// "asana,zoom" either way. An empty list gives "".
QString sortedJoin(QStringList texts)
{
    std::sort(texts.begin(), texts.end(),
        [](const QString &a, const QString &b) { return text::compareByScalars(a, b) < 0; });
    return texts.join(u',');
}

// Keeps the table rows short by filling the fields in order and leaving refine unset. The two
// flags stand side by side, team first and ledger second, and swapping them would still compile.
PromptWorkflow row(QSet<QString> servers, QSet<GoogleService> google, QSet<SourceIntent> intents, bool team,
    bool ledger, QueryStrategy strategy, int maxChars)
{
    return { std::move(servers), std::move(google), std::move(intents), team, ledger, strategy, maxChars,
        std::nullopt };
}

// Drops diacritics and width variants and nothing else: case is left to the lower-casing after it.
QString foldDiacriticsAndWidth(const QString &text)
{
    // The canonical decomposition splits "é" into "e" and a combining accent, so the accent can be
    // dropped by itself. Going through UCS-4 makes each step see a whole character, never half of
    // a surrogate pair.
    const QList<uint> scalars = text.normalized(QString::NormalizationForm_D).toUcs4();
    QString folded;
    folded.reserve(text.size());
    for (const uint scalar : scalars) {
        if (QChar::category(char32_t(scalar)) == QChar::Mark_NonSpacing)
            continue;
        // Canonical decomposition leaves width variants alone, so they are replaced here: a
        // full-width "Ａ" becomes "A". Other compatibility forms, such as ligatures, carry a
        // different tag and pass through unchanged.
        const QChar::Decomposition tag = QChar::decompositionTag(char32_t(scalar));
        if (tag == QChar::Wide || tag == QChar::Narrow)
            folded += QChar::decomposition(char32_t(scalar));
        else
            folded += QString::fromUcs4(reinterpret_cast<const char32_t *>(&scalar), 1);
    }
    // Puts back together what decomposition split but the loop kept, such as Korean syllables,
    // whose parts are letters and not marks.
    return folded.normalized(QString::NormalizationForm_C);
}

} // namespace

// Works on a copy, so a shared row from byID() is left as it was. Ids already present are not
// doubled. sourceIntents stays the same, so on a workflow that names its intents the added servers
// do not alter relevantIntents.
PromptWorkflow PromptWorkflow::addingServers(const QSet<QString> &serverIDs) const
{
    PromptWorkflow widened = *this;
    widened.servers.unite(serverIDs);
    return widened;
}

// Two workflows get the same key when they would read the same things in the same way; the
// prompt's id plays no part, so "coachme" and "rhetoric" share
// "fireflies||meetings|goal|-|-|3000|-". A new field that affects what is read has to be added
// here, or workflows differing only in it would look equal.
QString PromptWorkflow::groundingShapeKey() const
{
    QStringList google;
    for (const GoogleService service : googleServices)
        google.append(service.rawValue());
    QStringList intents;
    for (const SourceIntent intent : sourceIntents)
        intents.append(intent.rawValue());
    // The positions are fixed and empty sets keep their place: the transcript-only workflow gives
    // "|||goal|-|-|3000|-". Server ids should hold no comma or bar, since neither is escaped. The
    // free text of refine comes last, where a bar in it cannot shift another part.
    const QStringList parts {
        sortedJoin(QStringList(servers.cbegin(), servers.cend())),
        sortedJoin(google),
        sortedJoin(intents),
        queryStrategy.name(),
        includeTeam ? u"team"_s : u"-"_s,
        includeLedger ? u"ledger"_s : u"-"_s,
        QString::number(maxCharsPerSource),
        refine.value_or(u"-"_s),
    };
    return parts.join(u'|');
}

namespace PromptWorkflows {

// Rows for the built-in ids. Three pairings hold in all of them and should survive an edit: the
// team flag goes with the teamChat intent, "miro" with boards, and "sentry" with incidents. Other
// intents cannot be worked out from the servers: "unresolved" uses "atlassian" without asking for
// documents, and "goal" asks for documents with "fireflies" as its only server.
const QHash<QString, PromptWorkflow> &byID()
{
    using G = GoogleService;
    using I = SourceIntent;
    using Q = QueryStrategy;
    static const QHash<QString, PromptWorkflow> table = [] {
        QHash<QString, PromptWorkflow> rows;
        rows.insert(u"agenda"_s,
            row({ u"miro"_s, u"fireflies"_s, u"zoom"_s, u"notion"_s, u"linear"_s, u"asana"_s, u"atlassian"_s },
                { G::calendar, G::docs, G::slides, G::forms },
                { I::boards, I::calendar, I::documents, I::meetings, I::tasks, I::teamChat }, true, true, Q::goal,
                3000));
        rows.insert(u"brainstorm"_s,
            row({ u"miro"_s, u"fireflies"_s, u"linear"_s, u"asana"_s, u"atlassian"_s, u"hubspot"_s, u"attio"_s },
                { G::docs, G::sheets, G::slides, G::forms, G::drive },
                { I::boards, I::documents, I::meetings, I::tasks, I::crm, I::teamChat }, true, false, Q::goal, 3000));
        rows.insert(u"unresolved"_s,
            row({ u"fireflies"_s, u"zoom"_s, u"linear"_s, u"asana"_s, u"atlassian"_s, u"sentry"_s }, {},
                { I::meetings, I::tasks, I::incidents, I::teamChat }, true, true, Q::topics, 3000));
        rows.insert(u"coachme"_s, row({ u"fireflies"_s }, {}, { I::meetings }, false, false, Q::goal, 3000));
        rows.insert(u"whattoask"_s,
            row({ u"miro"_s, u"fireflies"_s, u"notion"_s, u"hubspot"_s, u"attio"_s },
                { G::docs, G::sheets, G::slides, G::forms, G::drive },
                { I::boards, I::documents, I::meetings, I::crm, I::teamChat }, true, false, Q::goal, 3000));
        rows.insert(u"factcheck"_s,
            row({ u"notion"_s, u"fireflies"_s, u"sentry"_s, u"atlassian"_s, u"hubspot"_s, u"attio"_s },
                { G::docs, G::sheets, G::slides, G::forms, G::drive },
                { I::documents, I::meetings, I::tasks, I::crm, I::incidents, I::teamChat }, true, false, Q::claims,
                3000));
        rows.insert(u"rhetoric"_s, row({ u"fireflies"_s }, {}, { I::meetings }, false, false, Q::goal, 3000));
        rows.insert(u"answer"_s,
            row({ u"notion"_s, u"fireflies"_s, u"hubspot"_s, u"attio"_s },
                { G::docs, G::sheets, G::slides, G::forms, G::drive }, { I::documents, I::meetings, I::crm }, false,
                false, Q::goal, 1500));
        rows.insert(u"dispute"_s,
            row({ u"miro"_s, u"fireflies"_s, u"zoom"_s, u"notion"_s, u"linear"_s, u"atlassian"_s },
                { G::docs, G::slides, G::forms }, { I::boards, I::documents, I::meetings, I::tasks, I::teamChat }, true,
                true, Q::topics, 3000));
        rows.insert(u"risks"_s,
            row({ u"miro"_s, u"sentry"_s, u"linear"_s, u"atlassian"_s, u"asana"_s, u"fireflies"_s },
                { G::docs, G::sheets, G::slides, G::forms, G::drive },
                { I::boards, I::documents, I::meetings, I::tasks, I::incidents, I::teamChat }, true, false, Q::topics,
                3000));
        rows.insert(u"advice"_s,
            row({ u"miro"_s, u"fireflies"_s, u"linear"_s, u"asana"_s, u"atlassian"_s, u"notion"_s },
                { G::docs, G::sheets, G::slides, G::forms, G::drive },
                { I::boards, I::documents, I::meetings, I::tasks, I::teamChat }, true, false, Q::goal, 3000));
        // The tightest text limit in the table, 1200 characters per source, and the one row whose
        // id has no entry in PromptSkills.
        rows.insert(u"goal"_s, row({ u"fireflies"_s }, {}, { I::meetings, I::documents }, false, true, Q::goal, 1200));
        rows.insert(u"tasks"_s,
            row({ u"linear"_s, u"asana"_s, u"atlassian"_s, u"fireflies"_s },
                { G::docs, G::sheets, G::slides, G::forms, G::drive },
                { I::documents, I::meetings, I::tasks, I::teamChat }, true, false, Q::topics, 3000));
        rows.insert(u"logdecision"_s,
            row({ u"fireflies"_s, u"notion"_s }, { G::docs, G::slides, G::forms },
                { I::documents, I::meetings, I::teamChat }, true, true, Q::topics, 1500));
        rows.insert(u"summary"_s,
            row({ u"miro"_s, u"fireflies"_s, u"zoom"_s, u"linear"_s, u"asana"_s, u"atlassian"_s },
                { G::calendar, G::docs, G::slides, G::forms },
                { I::boards, I::calendar, I::documents, I::meetings, I::tasks, I::teamChat }, true, true, Q::goal,
                3000));
        rows.insert(u"steelman"_s,
            row({ u"fireflies"_s, u"notion"_s, u"atlassian"_s, u"sentry"_s }, { G::docs, G::slides, G::forms },
                { I::documents, I::meetings, I::incidents }, false, true, Q::claims, 3000));
        // Built in a variable because row() leaves refine unset and this is the one row that needs
        // it.
        PromptWorkflow commitments = row({ u"fireflies"_s, u"zoom"_s, u"linear"_s, u"asana"_s, u"atlassian"_s }, {},
            { I::meetings, I::tasks, I::teamChat }, true, true, Q::topics, 3000);
        commitments.refine
            = u"Verify each listed commitment traces to a prior statement, ledger entry, or tracker record present in "
              u"the context — drop anything inferred. Anything without a verifiable source must be marked UNCONFIRMED "
              u"rather than reported as progress, and a commitment passed over in silence on this call must stay "
              u"flagged, not quietly resolved."_s;
        rows.insert(u"commitments"_s, commitments);
        return rows;
    }();
    return table;
}

// The fallback when no keyword matches: no servers, services, intents, team or ledger. The 3000
// limit then has no source in this workflow to apply to.
const PromptWorkflow &transcriptOnlyWorkflow()
{
    static const PromptWorkflow workflow = row({}, {}, {}, false, false, QueryStrategy::goal, 3000);
    return workflow;
}

// Keywords are compared as written with normalized text, so each must already be in that form:
// lower case, without accents or punctuation, and with single spaces between words. "Pull-Request"
// would never match. Matching is by whole word with no stemming, which is why plurals are listed
// separately.
const QHash<SourceIntent, QStringList> &intentKeywords()
{
    // The short word users write for a design document ("the … for the login flow").
    static const QString designDocWord = u"sp"
                                         u"ec"_s;
    // Lists may overlap in effect, and a text can earn several intents: "team discussion" matches
    // teamChat and, through "discussion", meetings as well.
    static const QHash<SourceIntent, QStringList> table {
        { SourceIntent::calendar,
            { u"calendar"_s, u"calendars"_s, u"schedule"_s, u"schedules"_s, u"scheduling"_s, u"availability"_s,
                u"event"_s, u"events"_s, u"appointment"_s, u"appointments"_s, u"agenda"_s, u"agendas"_s,
                u"meeting time"_s, u"time slot"_s, u"time slots"_s } },
        { SourceIntent::documents,
            { u"doc"_s, u"docs"_s, u"document"_s, u"documents"_s, u"knowledge"_s, u"knowledge base"_s, u"notion"_s,
                u"confluence"_s, u"wiki"_s, designDocWord, designDocWord + u's', u"brief"_s, u"briefs"_s, u"note"_s,
                u"notes"_s, u"research"_s, u"sheet"_s, u"sheets"_s, u"spreadsheet"_s, u"spreadsheets"_s, u"drive"_s,
                u"file"_s, u"files"_s, u"page"_s, u"pages"_s, u"handbook"_s } },
        { SourceIntent::meetings,
            { u"meeting"_s, u"meetings"_s, u"transcript"_s, u"transcripts"_s, u"recording"_s, u"recordings"_s,
                u"call"_s, u"calls"_s, u"fireflies"_s, u"zoom"_s, u"speaker"_s, u"speakers"_s, u"discussion"_s,
                u"discussions"_s, u"conversation"_s, u"conversations"_s, u"meeting minutes"_s, u"what was said"_s } },
        { SourceIntent::tasks,
            { u"task"_s, u"tasks"_s, u"project"_s, u"projects"_s, u"ticket"_s, u"tickets"_s, u"issue"_s, u"issues"_s,
                u"backlog"_s, u"sprint"_s, u"roadmap"_s, u"assignee"_s, u"assignees"_s, u"deadline"_s, u"deadlines"_s,
                u"action item"_s, u"action items"_s, u"jira"_s, u"linear"_s, u"asana"_s, u"repository"_s,
                u"repositories"_s, u"pull request"_s, u"pull requests"_s, u"milestone"_s, u"milestones"_s,
                u"work item"_s, u"work items"_s } },
        { SourceIntent::crm,
            { u"crm"_s, u"customer"_s, u"customers"_s, u"client"_s, u"clients"_s, u"account"_s, u"accounts"_s,
                u"deal"_s, u"deals"_s, u"lead"_s, u"leads"_s, u"pipeline"_s, u"renewal"_s, u"renewals"_s, u"churn"_s,
                u"contact"_s, u"contacts"_s, u"prospect"_s, u"prospects"_s, u"company"_s, u"companies"_s, u"hubspot"_s,
                u"attio"_s, u"affinity"_s, u"intercom"_s, u"salesforce"_s, u"sales"_s } },
        { SourceIntent::incidents,
            { u"incident"_s, u"incidents"_s, u"risk"_s, u"risks"_s, u"error"_s, u"errors"_s, u"bug"_s, u"bugs"_s,
                u"outage"_s, u"outages"_s, u"failure"_s, u"failures"_s, u"crash"_s, u"crashes"_s, u"sentry"_s, u"sev"_s,
                u"security"_s, u"vulnerability"_s, u"vulnerabilities"_s, u"blocker"_s, u"blockers"_s, u"alert"_s,
                u"alerts"_s } },
        { SourceIntent::teamChat,
            { u"team chat"_s, u"slack"_s, u"chat"_s, u"chats"_s, u"message"_s, u"messages"_s, u"thread"_s, u"threads"_s,
                u"channel"_s, u"channels"_s, u"team discussion"_s, u"discord"_s, u"microsoft teams"_s } },
        { SourceIntent::boards,
            { u"miro"_s, u"board"_s, u"boards"_s, u"whiteboard"_s, u"whiteboards"_s, u"diagram"_s, u"diagrams"_s } },
    };
    return table;
}

QString normalize(const QString &text)
{
    // ASCII only, as the pattern says: "pullRequest" becomes "pull Request".
    static const QRegularExpression camelCase(u"([a-z0-9])([A-Z])"_s);
    // The split has to come first, since lower-casing removes the capitals it looks for.
    // "teamChat" becomes "team Chat" here and "team chat" at the end, while "JIRA" has no small
    // letter before a capital and stays whole.
    QString split = text;
    split.replace(camelCase, u"\\1 \\2"_s);
    const QString lowered = text::lowercased(foldDiacriticsAndWidth(split));

    // Words are runs of letters and numbers; a mark stays with the letter it belongs to.
    return text::words(lowered, text::LeadingMarks::drop).join(u' ');
}

QSet<SourceIntent> inferIntents(const QString &text)
{
    // The spaces around both the text and the keyword enforce whole words, also at the two ends:
    // "call" is found in "call notes" but not in "recall". Text without any word leaves only
    // spaces, which match nothing.
    const QString padded = u" "_s + normalize(text) + u" "_s;
    QSet<SourceIntent> intents;
    const auto &keywords = intentKeywords();
    for (auto it = keywords.cbegin(); it != keywords.cend(); ++it) {
        const bool matches = std::any_of(it.value().cbegin(), it.value().cend(),
            [&](const QString &keyword) { return padded.contains(u" "_s + keyword + u" "_s); });
        if (matches)
            intents.insert(it.key());
    }
    return intents;
}

// Brings the spellings of a server id to one form: "HubSpot", "hub-spot" and "hubspot" all give
// "hubspot". normalize() may split a name at a capital, and removing the spaces undoes that.
QString compactKey(const QString &serverID)
{
    QString key = normalize(serverID);
    key.remove(u' ');
    return key;
}

// Intents stated by the workflow win outright. Only when there are none are they derived from its
// servers, Google services and team flag.
QSet<SourceIntent> relevantIntents(const PromptWorkflow &workflow)
{
    if (!workflow.sourceIntents.isEmpty())
        return workflow.sourceIntents;
    using I = SourceIntent;
    // Keys must be in compactKey() form, because that is how they are looked up.
    static const QHash<QString, QList<SourceIntent>> byConnector {
        { u"notion"_s, { I::documents } },
        { u"miro"_s, { I::boards } },
        { u"fireflies"_s, { I::meetings } },
        { u"zoom"_s, { I::meetings } },
        { u"linear"_s, { I::tasks } },
        { u"asana"_s, { I::tasks } },
        { u"atlassian"_s, { I::documents, I::tasks } },
        { u"hubspot"_s, { I::crm } },
        { u"affinity"_s, { I::crm } },
        { u"attio"_s, { I::crm } },
        { u"intercom"_s, { I::crm } },
        { u"sentry"_s, { I::incidents } },
        { u"zapier"_s, SourceIntent::allCases() },
    };
    QSet<SourceIntent> intents;
    // An unknown server yields an empty list from value() and so adds no intent; it is not an
    // error.
    for (const QString &server : workflow.servers) {
        for (const SourceIntent intent : byConnector.value(compactKey(server)))
            intents.insert(intent);
    }
    if (workflow.googleServices.contains(GoogleService::calendar))
        intents.insert(SourceIntent::calendar);
    // These five services all count as documents; calendar is handled separately above.
    for (const GoogleService service : { GoogleService::docs, GoogleService::sheets, GoogleService::slides,
             GoogleService::forms, GoogleService::drive }) {
        if (workflow.googleServices.contains(service))
            intents.insert(SourceIntent::documents);
    }
    if (workflow.includeTeam)
        intents.insert(SourceIntent::teamChat);
    return intents;
}

// The id is checked before the text, so rewording a built-in prompt does not change its sources.
// The result is a copy the caller may alter.
PromptWorkflow workflowFor(const QuickPrompt &prompt)
{
    const auto &rows = byID();
    if (const auto it = rows.constFind(prompt.id); it != rows.constEnd())
        return *it;

    // The line break keeps the title's last word apart from the prompt's first: "sales" and
    // "risks" would otherwise merge into "salesrisks" and match neither intent.
    const QSet<SourceIntent> intents = inferIntents(prompt.title + u"\n"_s + prompt.prompt);
    if (intents.isEmpty())
        return transcriptOnlyWorkflow();

    // Starts with no sources and a limit of 2500. The ledger flag stays off on this path, whatever
    // the keywords.
    PromptWorkflow workflow = row({}, {}, intents, false, false, QueryStrategy::goal, 2500);
    // The set's order is not fixed, so each case may only add servers or services or switch a flag
    // on; then any order gives the same workflow.
    for (const SourceIntent intent : intents) {
        switch (intent.value) {
        case SourceIntent::calendar:
            workflow.googleServices.insert(GoogleService::calendar);
            break;
        // Documents and tasks turn the team flag on without adding the teamChat intent, so
        // relevantIntents still reports just what the text asked for.
        case SourceIntent::documents:
            workflow.servers.unite({ u"notion"_s, u"atlassian"_s });
            workflow.googleServices.unite({ GoogleService::docs, GoogleService::sheets, GoogleService::drive });
            workflow.includeTeam = true;
            break;
        case SourceIntent::meetings:
            workflow.servers.unite({ u"fireflies"_s, u"zoom"_s });
            break;
        case SourceIntent::tasks:
            workflow.servers.unite({ u"linear"_s, u"asana"_s, u"atlassian"_s });
            workflow.includeTeam = true;
            break;
        case SourceIntent::crm:
            workflow.servers.unite({ u"hubspot"_s, u"affinity"_s, u"attio"_s, u"intercom"_s, u"zapier"_s });
            break;
        case SourceIntent::incidents:
            workflow.servers.unite({ u"sentry"_s, u"linear"_s, u"atlassian"_s });
            break;
        // Team chat is reached through the flag alone, with no server of its own.
        case SourceIntent::teamChat:
            workflow.includeTeam = true;
            break;
        case SourceIntent::boards:
            workflow.servers.insert(u"miro"_s);
            break;
        }
    }
    // Decided from the whole set after the loop. For "Check Jira bugs" the intents are tasks and
    // incidents, which gives the servers linear, asana, atlassian and sentry, the team flag on and
    // the topics strategy. The claims strategy is never chosen on this path.
    if (intents.contains(SourceIntent::tasks) || intents.contains(SourceIntent::incidents))
        workflow.queryStrategy = QueryStrategy::topics;
    return workflow;
}

} // namespace PromptWorkflows

} // namespace velmora
