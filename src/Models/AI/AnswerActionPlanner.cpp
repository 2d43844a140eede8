/*
 * Ranks the tools of connected servers against a finished answer and turns the best ones into
 * button offers. plan drops tools that isOfferableCapability or argumentsFillable refuses, scores
 * the rest with relevance, sorts them and builds one Action for each server until the limit is
 * reached. Tool names go through normalize first, so the lower-case tables match camel case and
 * underscored names alike. The noun found in a tool's name then steers its score, title, symbol
 * and rationale. The tables are constant and shared by these steps, so a new word can change
 * several of them at once.
 */
#include "AnswerActionPlanner.h"

#include "Models/AI/AnswerActionItems.h"
#include "Platform/Text/UnicodeText.h"
#include "Platform/Text/Words.h"

#include <algorithm>
#include <set>

using namespace Qt::StringLiterals;

namespace velmora::AnswerActionPlanner {

namespace {

constexpr qsizetype minimumAnswerCharacters = 120;
constexpr qsizetype longAnswerCharacters = 600;
constexpr int maximumActions = 3;
constexpr int perItemMinimum = 2;

struct NounRow
{
    QString key;
    QString noun;
    QString symbol;
};

const QList<NounRow> &nouns()
{
    // The first row whose key occurs in the name wins, so order matters: the comment rows stand
    // above "issue", which makes "add_issue_comment" a comment and keeps it out of the per-item
    // task offers.
    static const QList<NounRow> rows = {
        { u"issue_comment"_s, u"comment"_s, u"text.bubble"_s },
        { u"comment"_s, u"comment"_s, u"text.bubble"_s },
        { u"issue"_s, u"issue"_s, u"text.badge.plus"_s },
        { u"ticket"_s, u"ticket"_s, u"text.badge.plus"_s },
        { u"task"_s, u"task"_s, u"text.badge.plus"_s },
        { u"event"_s, u"event"_s, u"calendar.badge.plus"_s },
        { u"meeting"_s, u"meeting"_s, u"calendar.badge.plus"_s },
        { u"message"_s, u"message"_s, u"paperplane"_s },
        { u"page"_s, u"page"_s, u"doc.badge.plus"_s },
        { u"document"_s, u"document"_s, u"doc.badge.plus"_s },
        { u"doc"_s, u"document"_s, u"doc.badge.plus"_s },
        { u"note"_s, u"note"_s, u"note.text"_s },
        { u"block"_s, u"note"_s, u"note.text"_s },
        { u"record"_s, u"record"_s, u"tray.and.arrow.down"_s },
        { u"deal"_s, u"deal"_s, u"briefcase"_s },
        { u"contact"_s, u"contact"_s, u"person.crop.circle.badge.plus"_s },
        { u"email"_s, u"email"_s, u"paperplane"_s },
        { u"reminder"_s, u"reminder"_s, u"bell"_s },
        { u"memo"_s, u"note"_s, u"note.text"_s },
    };
    return rows;
}

// Matches substrings, so "create_issues" finds "issue". The pointer stays valid because the table
// is static. On null, relevance scores the tool 0, while label falls back to "note".
const NounRow *nounRow(const QString &normalized)
{
    for (const NounRow &row : nouns()) {
        if (normalized.contains(row.key))
            return &row;
    }
    return nullptr;
}

bool isTaskNoun(const QString &noun)
{
    return noun == u"issue"_s || noun == u"ticket"_s || noun == u"task"_s;
}

bool isMeetingNoun(const QString &noun)
{
    return noun == u"event"_s || noun == u"meeting"_s;
}

// Compares the noun column, not the key: "doc", "block" and "memo" tools arrive here as "document"
// or "note".
bool isPageNoun(const QString &noun)
{
    return noun == u"page"_s || noun == u"document"_s || noun == u"note"_s;
}

// Compares whole words, unlike containsAny, so "to" in a table does not match the word "tool".
bool anyWordIn(const QStringList &words, const QStringList &table)
{
    return std::any_of(words.begin(), words.end(), [&](const QString &word) { return table.contains(word); });
}

// The search is case-sensitive and the callers pass lower-cased text, so the needles must be lower
// case to be found.
bool containsAny(const QString &text, const QStringList &needles)
{
    return std::any_of(needles.begin(), needles.end(), [&](const QString &needle) { return text.contains(needle); });
}

QString capitalized(const QString &word)
{
    if (word.isEmpty())
        return word;
    // The first character may take two UTF-16 units; cutting by its width keeps such a pair
    // together.
    const qsizetype first = text::scalarAt(word, 0).width;
    return text::uppercased(word.left(first)) + word.mid(first);
}

bool isContentKey(const QString &key)
{
    return titleKeys().contains(key) || bodyKeys().contains(key);
}

// The tool can be filled from the answer: a list of pages, or content keys that cover every
// required argument.
bool argumentsFillable(const ToolCapability &capability)
{
    // A "pages" argument settles the matter before the required keys are looked at.
    if (capability.argumentKeys.contains(u"pages"_s))
        return true;
    // This test is needed because all_of is true for an empty list: a tool with no required keys
    // and no content key would otherwise pass. With "title" and "team_id" as arguments, the tool
    // passes if only "title" is required and fails if "team_id" is required too.
    if (!std::any_of(capability.argumentKeys.begin(), capability.argumentKeys.end(), isContentKey))
        return false;
    return std::all_of(capability.requiredKeys.begin(), capability.requiredKeys.end(), isContentKey);
}

} // namespace

QJsonObject Action::toJson(const CodingOptions &options) const
{
    // fromJson reads these same key strings, so a key renamed here must be renamed there as well.
    json::Writer writer(options);
    writer.set(u"id"_s, id)
        .set(u"serverID"_s, serverID)
        .set(u"serverName"_s, serverName)
        .set(u"toolName"_s, toolName)
        .set(u"title"_s, title)
        .set(u"systemImage"_s, systemImage)
        .set(u"rationale"_s, rationale)
        .set(u"isPerItem"_s, isPerItem)
        .set(u"isProposed"_s, isProposed);
    return writer.object();
}

Action Action::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    Action action;
    action.id = reader.string(u"id"_s);
    action.serverID = reader.string(u"serverID"_s);
    action.serverName = reader.string(u"serverName"_s);
    action.toolName = reader.string(u"toolName"_s);
    action.title = reader.string(u"title"_s);
    action.systemImage = reader.string(u"systemImage"_s);
    action.rationale = reader.string(u"rationale"_s);
    action.isPerItem = reader.boolean(u"isPerItem"_s);
    action.isProposed = reader.boolean(u"isProposed"_s);
    return action;
}

const QStringList &destructiveVerbs()
{
    static const QStringList list = { u"delete"_s, u"remove"_s, u"archive"_s, u"close"_s, u"cancel"_s, u"revoke"_s,
        u"drop"_s, u"purge"_s, u"trash"_s };
    return list;
}

const QStringList &unfillableNouns()
{
    static const QStringList list = { u"attachment"_s, u"file"_s, u"upload"_s, u"import"_s, u"project"_s, u"database"_s,
        u"webhook"_s, u"workspace"_s, u"repository"_s, u"repo"_s, u"board"_s, u"folder"_s, u"portfolio"_s };
    return list;
}

const QStringList &readVerbs()
{
    static const QStringList list = { u"get"_s, u"list"_s, u"search"_s, u"fetch"_s, u"read"_s, u"query"_s, u"find"_s,
        u"retrieve"_s, u"describe"_s, u"lookup"_s, u"download"_s, u"export"_s, u"count"_s };
    return list;
}

const QStringList &writeVerbs()
{
    // label takes the first entry of this list that occurs in the tool name, so moving a verb can
    // change button titles.
    static const QStringList list = { u"create"_s, u"add"_s, u"send"_s, u"post"_s, u"append"_s, u"file"_s,
        u"schedule"_s, u"assign"_s, u"comment"_s, u"insert"_s, u"publish"_s, u"draft"_s, u"log"_s, u"record"_s };
    return list;
}

const QStringList &titleKeys()
{
    static const QStringList list = { u"title"_s, u"summary"_s, u"name"_s, u"subject"_s, u"heading"_s };
    return list;
}

const QStringList &bodyKeys()
{
    static const QStringList list
        = { u"description"_s, u"body"_s, u"content"_s, u"text"_s, u"message"_s, u"details"_s, u"note"_s, u"comment"_s };
    return list;
}

const QStringList &customerMarkers()
{
    static const QStringList list = { u"customer"_s, u"client"_s, u"deal"_s, u"prospect"_s, u"renewal"_s, u"contract"_s,
        u"pricing"_s, u"objection"_s, u"sales pipeline"_s, u"churn"_s, u"upsell"_s, u"procurement"_s, u"buyer"_s,
        u"vendor"_s, u"account manager"_s, u"the account"_s };
    return list;
}

const QStringList &followUpPhrases()
{
    static const QStringList list = { u"next meeting"_s, u"follow-up meeting"_s, u"follow up meeting"_s,
        u"schedule a call"_s, u"reconvene"_s, u"next sync"_s };
    return list;
}

QString normalize(const QString &toolName)
{
    QString result;
    result.reserve(toolName.size() + 4);
    for (const char32_t scalar : toolName.toStdU32String()) {
        const QString character = QString::fromUcs4(&scalar, 1);
        // A capital gets an underscore in front unless it starts the name or already follows one:
        // "createIssue" becomes "create_issue", and "getURL" becomes "get_u_r_l".
        if (QChar::isUpper(scalar) && !result.isEmpty() && !result.endsWith(u'_'))
            result += u'_';
        result += text::lowercased(character);
    }
    result.replace(u'-', u'_');
    result.replace(u'.', u'_');
    result.replace(u' ', u'_');
    return result;
}

QStringList words(const QString &toolName)
{
    // Empty pieces are skipped because "Create-Issue" normalises to "create__issue": the capital
    // adds an underscore next to the one that replaces the hyphen.
    return normalize(toolName).split(u'_', Qt::SkipEmptyParts);
}

bool isOfferableWriteTool(const QString &name, const QString &description)
{
    // The refusing tests run before the accepting one, so a single refused word outweighs a write
    // verb: "create_or_delete_page" is turned down.
    const QStringList nameWords = words(name);
    if (anyWordIn(nameWords, destructiveVerbs()))
        return false;
    if (anyWordIn(nameWords, unfillableNouns()))
        return false;
    if (anyWordIn(nameWords, readVerbs()))
        return false;
    if (anyWordIn(nameWords, writeVerbs()))
        return true;
    // The description decides only when the name holds no word from the four tables. An empty one
    // refuses the tool, since nothing then shows that it writes.
    const QString lowered = text::lowercased(description);
    if (lowered.isEmpty())
        return false;
    // Here the verbs match as substrings, so "Shows closed issues" is refused because of "close".
    if (containsAny(lowered, destructiveVerbs()))
        return false;
    for (const QString &verb : writeVerbs()) {
        // At the start a verb may carry an ending, as in "Creates a page"; later in the text it
        // must be followed by a space, as in "Use this to create a page".
        if (lowered.startsWith(verb) || lowered.contains(verb + u' '))
            return true;
    }
    return false;
}

bool isMailCapability(const QString &serverID, const QString &serverName, const QString &toolName)
{
    const QString mail = u"mail"_s;
    if (text::lowercased(serverID).contains(mail) || text::lowercased(serverName).contains(mail))
        return true;
    const QStringList toolWords = words(toolName);
    return std::any_of(toolWords.begin(), toolWords.end(), [&](const QString &word) { return word.contains(mail); });
}

bool isOfferableCapability(const ToolCapability &capability)
{
    if (!isOfferableWriteTool(capability.toolName, capability.toolDescription))
        return false;
    // Mail goes out only as a draft the user sends: on whichever server a mail tool sits.
    if (isMailCapability(capability.serverID, capability.serverName, capability.toolName)) {
        // On the mail side "create_draft" passes, while "send_draft" fails because "send" rules a
        // tool out even beside "draft".
        const QString normalized = normalize(capability.toolName);
        return normalized.contains(u"draft"_s) && !normalized.contains(u"send"_s);
    }
    return true;
}

Label label(const QString &toolName)
{
    const QStringList toolWords = words(toolName);
    QString verb = u"send"_s;
    // The verb is chosen by table order and not by its place in the name: "comment_create" is
    // labelled "Create". A name without a write verb, accepted through its description, keeps
    // "Send".
    for (const QString &candidate : writeVerbs()) {
        if (toolWords.contains(candidate)) {
            verb = candidate;
            break;
        }
    }
    const NounRow *row = nounRow(normalize(toolName));
    return { capitalized(verb), row ? row->noun : u"note"_s, row ? row->symbol : u"paperplane"_s };
}

std::optional<QString> destination(const QString &toolName, const QString &serverName)
{
    const QStringList toolWords = words(toolName);
    qsizetype verbAt = -1;
    for (qsizetype i = 0; i < toolWords.size(); ++i) {
        if (writeVerbs().contains(toolWords.at(i))) {
            verbAt = i;
            break;
        }
    }
    // Covers both a name without a write verb (-1) and one that starts with it (0); neither has
    // words in front that could name a destination.
    if (verbAt <= 0)
        return std::nullopt;
    // A lone noun before the verb says what is made, not where it goes: "page_create" yields no
    // destination.
    if (verbAt == 1) {
        const QString &only = toolWords.first();
        if (std::any_of(nouns().begin(), nouns().end(), [&](const NounRow &row) { return row.key == only; }))
            return std::nullopt;
    }
    QStringList prefix;
    for (qsizetype i = 0; i < verbAt; ++i)
        prefix.append(capitalized(toolWords.at(i)));
    const QString candidate = prefix.join(u' ');
    // Spaces and case are ignored, so "Team Wiki" counts as a repeat of a server called
    // "TeamWiki". Containment in either direction is enough to drop the destination.
    const auto squeezed = [](const QString &text) { return text::lowercased(QString(text).remove(u' ')); };
    const QString a = squeezed(candidate);
    const QString b = squeezed(serverName);
    if (a.contains(b) || b.contains(a))
        return std::nullopt;
    return candidate;
}

bool proposesFollowUpMeeting(const QString &answer)
{
    return containsAny(text::lowercased(answer), followUpPhrases());
}

int relevance(const ToolCapability &capability, const QString &answer)
{
    const NounRow *row = nounRow(normalize(capability.toolName));
    if (!row)
        return 0;
    const QString &noun = row->noun;
    // The score 4 is kept for tools whose kind of work is found in the answer itself; without that
    // evidence, task, meeting and customer tools score 0 and are not offered.
    if (isTaskNoun(noun))
        return AnswerActionItems::parse(answer).isEmpty() ? 0 : 4;
    if (isMeetingNoun(noun))
        return proposesFollowUpMeeting(answer) ? 4 : 0;
    if (noun == u"deal"_s || noun == u"contact"_s || noun == u"record"_s)
        return containsAny(text::lowercased(answer), customerMarkers()) ? 4 : 0;
    if (noun == u"message"_s || noun == u"comment"_s)
        return 2;
    // An answer over 600 characters lifts page tools to 3, above messages and comments at 2; a
    // shorter one leaves them below at 1.
    if (isPageNoun(noun))
        return text::characterCount(answer) > longAnswerCharacters ? 3 : 1;
    // Reached by the remaining nouns of the table, "email" and "reminder".
    return 1;
}

QString rationale(const ToolCapability &capability, const QString &)
{
    const QString noun = label(capability.toolName).noun;
    // The plural is made by adding "s", which suits the three task nouns; a new one with an
    // irregular plural would need its own wording.
    if (isTaskNoun(noun))
        return u"This answer lists work with owners or dates — "_s + capability.serverName + u" can take it as "_s
            + noun + u"s."_s;
    if (isMeetingNoun(noun))
        return u"This answer proposes meeting again — "_s + capability.serverName + u" can schedule it."_s;
    if (isPageNoun(noun))
        return u"Saves the full answer into "_s + capability.serverName + u" via "_s + capability.toolName + u"."_s;
    return u"Sends the answer to "_s + capability.serverName + u" via "_s + capability.toolName + u"."_s;
}

QList<Action> plan(const QString &rawAnswer, const QList<ToolCapability> &capabilities)
{
    // Trimming comes first so that surrounding white space does not count towards the 120
    // characters.
    const QString answer = text::trimmed(rawAnswer);
    if (text::characterCount(answer) < minimumAnswerCharacters)
        return {};

    struct Scored
    {
        // Points into the caller's list, which must stay unchanged until the actions are built.
        const ToolCapability *capability;
        int score;
    };
    std::vector<Scored> scored;
    for (const ToolCapability &capability : capabilities) {
        if (!isOfferableCapability(capability) || !argumentsFillable(capability))
            continue;
        if (const int score = relevance(capability, answer); score > 0)
            scored.push_back({ &capability, score });
    }
    // Ties are broken by server ID and then by tool name, so the same tools give the same offers
    // whatever order they are passed in.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored &a, const Scored &b) {
        if (a.score != b.score)
            return a.score > b.score;
        if (const int byServer = text::compareByScalars(a.capability->serverID, b.capability->serverID))
            return byServer < 0;
        return text::compareByScalars(a.capability->toolName, b.capability->toolName) < 0;
    });

    // parse stops at twelve items, so a longer list still shows 12 in the title.
    const qsizetype itemCount = AnswerActionItems::parse(answer).size();
    std::set<QString> usedServers;
    QList<Action> actions;
    for (const Scored &entry : scored) {
        const ToolCapability &capability = *entry.capability;
        // The list is sorted by now, so the first entry of a server is its best. If server A
        // scores 4 and 3 and server B scores 2, the offers are A's 4 and B's 2.
        if (!usedServers.insert(capability.serverID).second)
            continue;
        const Label kind = label(capability.toolName);
        const std::optional<QString> where = destination(capability.toolName, capability.serverName);
        Action action;
        action.isPerItem = isTaskNoun(kind.noun) && itemCount >= perItemMinimum;
        // Three items and "create_issue" on a server called Tracker give "Create 3 issues in
        // Tracker"; a single item gives "Create issue in Tracker". With a destination,
        // "team_wiki_create_page" on a server called Notes gives "Create Team Wiki page via
        // Notes".
        if (action.isPerItem)
            action.title
                = kind.verb + u' ' + QString::number(itemCount) + u' ' + kind.noun + u"s in "_s + capability.serverName;
        else if (where)
            action.title = kind.verb + u' ' + *where + u' ' + kind.noun + u" via "_s + capability.serverName;
        else
            action.title = kind.verb + u' ' + kind.noun + u" in "_s + capability.serverName;
        // Unique within one plan, since each server contributes at most one action.
        action.id = capability.serverID + u':' + capability.toolName;
        action.serverID = capability.serverID;
        action.serverName = capability.serverName;
        action.toolName = capability.toolName;
        action.systemImage = kind.symbol;
        action.rationale = rationale(capability, answer);
        action.isProposed = false;
        actions.append(std::move(action));
        if (actions.size() == maximumActions)
            break;
    }
    return actions;
}

bool isDestinationArgument(const QString &argumentName)
{
    // Whole words are compared, which is why singular and plural forms both stand here.
    // "channelId" splits into "channel" and "id" and matches; "total" does not match "to".
    static const QStringList destinationWords = { u"to"_s, u"cc"_s, u"bcc"_s, u"recipient"_s, u"recipients"_s,
        u"email"_s, u"emails"_s, u"address"_s, u"addresses"_s, u"phone"_s, u"channel"_s, u"channels"_s, u"chat"_s,
        u"conversation"_s, u"thread"_s, u"room"_s, u"user"_s, u"users"_s, u"member"_s, u"members"_s, u"attendee"_s,
        u"attendees"_s, u"invitee"_s, u"invitees"_s, u"guest"_s, u"guests"_s, u"assignee"_s, u"assignees"_s, u"owner"_s,
        u"repo"_s, u"repository"_s, u"org"_s, u"organization"_s, u"team"_s, u"project"_s, u"workspace"_s, u"board"_s,
        u"list"_s, u"database"_s, u"parent"_s, u"space"_s, u"calendar"_s, u"folder"_s };
    return anyWordIn(words(argumentName), destinationWords);
}

} // namespace velmora::AnswerActionPlanner
