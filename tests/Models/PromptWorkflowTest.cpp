/*
 * Checks how a prompt is turned into a workflow, the record of which connectors, Google services
 * and context to draw on. A built-in id is looked up in a fixed table, while other prompts have
 * their words normalized, matched to intents and expanded into servers and limits. The remaining
 * tests go the other way, from a workflow's connectors back to intents, and cover the shape key
 * and the copy made when servers are added. Many checks compare shape keys or joined intent names,
 * because sets have no order that a test could rely on.
 */
#include "Models/PromptWorkflow.h"
#include "Models/QuickPrompt.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// The custom id has no row in the built-in table, so workflowFor has to infer from the words. The
// tooltip repeats the title and so brings in no words of its own.
QuickPrompt userPrompt(const QString &title, const QString &text)
{
    QuickPrompt prompt;
    prompt.id = u"custom-5A3F0C1E-8B2D-4E6F-9A0B-1C2D3E4F5A6B"_s;
    prompt.icon = u"✨"_s;
    prompt.title = title;
    prompt.tooltip = title;
    prompt.prompt = text;
    prompt.isCustom = true;
    return prompt;
}

QString intentNames(const QSet<SourceIntent> &intents)
{
    QStringList names;
    // Walks the enum's own list instead of the set, because QSet iteration order is unspecified.
    // The joined names can then be compared as one string.
    for (const SourceIntent intent : SourceIntent::allCases()) {
        if (intents.contains(intent))
            names.append(intent.rawValue());
    }
    return names.join(u',');
}

TEST(PromptWorkflows, builtInTableHasARowPerBuiltInPromptAndTheGoalRow)
{
    const auto &rows = PromptWorkflows::byID();
    // The 16 built-in prompts plus "goal", which has a row but is no prompt in the list and is
    // therefore checked separately.
    EXPECT_EQ(rows.size(), 17);
    for (const QuickPrompt &prompt : QuickPrompts::all())
        EXPECT_TRUE(rows.contains(prompt.id)) << prompt.id.toStdString();
    ASSERT_TRUE(rows.contains(u"goal"_s));

    // Totals over the whole table catch a flag changed in a row that the spot checks below do not
    // cover. Each bool adds 0 or 1.
    int team = 0, ledger = 0, topics = 0, claims = 0, refined = 0;
    for (const PromptWorkflow &workflow : rows) {
        team += workflow.includeTeam;
        ledger += workflow.includeLedger;
        topics += workflow.queryStrategy == QueryStrategy::topics;
        claims += workflow.queryStrategy == QueryStrategy::claims;
        refined += workflow.refine.has_value();
    }
    EXPECT_EQ(team, 12);
    EXPECT_EQ(ledger, 8);
    EXPECT_EQ(topics, 6);
    EXPECT_EQ(claims, 2);
    EXPECT_EQ(refined, 1);

    struct Row
    {
        const char *id;
        QString key;
    };
    // A key lists servers, Google services, intents, query strategy, team, ledger, character limit
    // and refine text, split by "|". Lists are sorted and an unset flag or text is "-". For "goal"
    // the second field is empty, so two bars stand together.
    const Row spotChecks[] = {
        { "goal", u"fireflies||documents,meetings|goal|-|ledger|1200|-"_s },
        { "agenda",
            u"asana,atlassian,fireflies,linear,miro,notion,zoom|calendar,docs,forms,slides|"
            u"boards,calendar,documents,meetings,tasks,teamChat|goal|team|ledger|3000|-"_s },
        { "answer",
            u"attio,fireflies,hubspot,notion|docs,drive,forms,sheets,slides|crm,documents,meetings|"
            u"goal|-|-|1500|-"_s },
        { "steelman",
            u"atlassian,fireflies,notion,sentry|docs,forms,slides|documents,incidents,meetings|"
            u"claims|-|ledger|3000|-"_s },
    };
    // value() returns a default workflow for a missing id. Its key, "|||goal|-|-|3000|-", matches
    // none of these rows, so a lost row still fails.
    for (const Row &row : spotChecks)
        EXPECT_EQ(rows.value(QString::fromLatin1(row.id)).groundingShapeKey(), row.key) << row.id;

    // Copied out, because value() returns a temporary that is gone after this statement.
    const QString refine = *rows.value(u"commitments"_s).refine;
    EXPECT_TRUE(refine.startsWith(u"Verify each listed commitment traces"_s));
    EXPECT_TRUE(refine.endsWith(u"must stay flagged, not quietly resolved."_s));
    EXPECT_TRUE(refine.contains(u"context — drop anything inferred. Anything"_s));
    // The refine text goes into the key in full, so editing it changes the key.
    EXPECT_EQ(rows.value(u"commitments"_s).groundingShapeKey(),
        u"asana,atlassian,fireflies,linear,zoom||meetings,tasks,teamChat|topics|team|ledger|3000|"_s + refine);
}

TEST(PromptWorkflows, aBuiltInIdWinsOverThePromptsWords)
{
    // The words point to calendar, boards, chat and CRM, none of which may affect the result once
    // the id is a built-in one. The id is replaced afterwards because the helper sets a custom
    // one.
    QuickPrompt prompt = userPrompt(u"Calendar board"_s, u"Check the Slack thread and the CRM deal"_s);
    prompt.id = u"commitments"_s;
    EXPECT_EQ(PromptWorkflows::workflowFor(prompt), PromptWorkflows::byID().value(u"commitments"_s));
    EXPECT_TRUE(PromptWorkflows::workflowFor(prompt).refine);
}

TEST(PromptWorkflows, intentsAreInferredFromWholeNormalizedWords)
{
    struct Case
    {
        const char *name;
        QString text;
        QString intents;
    };
    // Text and keywords meet as whole words after normalizing. "See the Docs." becomes "see the
    // docs" and matches, while "docsify" and "briefly" do not, though they begin with keywords. A
    // keyword may be a phrase: hyphens, camel case and the full-width space all turn into the word
    // break it needs. Expected names follow the enum's order, not the order in the text.
    const Case cases[] = {
        { "camel case splits into a two-word keyword", u"Sprint check\nWhat is blocking the pullRequest?"_s,
            u"tasks"_s },
        { "nothing to match", u"Tone\nHow did I sound?"_s, QString() },
        { "brief is a documents keyword", u"Short\nBe brief"_s, u"documents"_s },
        { "briefly is not", u"Short\nAnswer briefly"_s, QString() },
        { "no match inside a longer word", u"docsify it"_s, QString() },
        { "punctuation ends a word", u"See the Docs."_s, u"documents"_s },
        { "upper case", u"DOCS"_s, u"documents"_s },
        { "hyphens and marks separate the words of a phrase", u"Meeting-Minutes!"_s, u"meetings"_s },
        { "accents fold away", u"Révise the rôadmap"_s, u"tasks"_s },
        { "full-width letters fold to plain ones", u"ｓｐｒｉｎｔ　ｒｅｖｉｅｗ"_s, u"tasks"_s },
        { "emoji separate words", u"📅calendar📅"_s, u"calendar"_s },
        { "three-word phrase", u"Recall what was said"_s, u"meetings"_s },
        { "Cyrillic text matches no English keyword", u"Обсудим бюджет и риски"_s, QString() },
        { "several intents", u"Open Jira tickets for the HubSpot deal, and the Slack channel"_s,
            u"tasks,crm,teamChat"_s },
        { "camel case makes a word of its own", u"whiteBoard"_s, u"boards"_s },
    };
    for (const Case &c : cases)
        EXPECT_EQ(intentNames(PromptWorkflows::inferIntents(c.text)), c.intents) << c.name;
}

TEST(PromptWorkflows, normalizeJoinsFoldedLowerCaseWords)
{
    // Signs such as "#", the dash and the comma only separate words, and runs of them leave one
    // space. Camel case splits where a capital follows a small letter, so "pullRequest" is two
    // words while the all-capital "ÉTÉ" stays one.
    EXPECT_EQ(PromptWorkflows::normalize(u"  pullRequest #42 — Café,ÉTÉ  "_s), u"pull request 42 cafe ete"_s);
    EXPECT_EQ(PromptWorkflows::normalize(u"HubSpot"_s), u"hub spot"_s);
    // Folding drops the two dots of "Ё" as it drops Latin accents, and the underscore separates
    // words like the hyphen.
    EXPECT_EQ(PromptWorkflows::normalize(u"Ёжик_в-тумане"_s), u"ежик в тумане"_s);
    EXPECT_EQ(PromptWorkflows::normalize(u"👩‍💻 ... "_s), QString());
    // The compact form also drops the spaces, so "Hub Spot-CRM" and "hubspotcrm" give one key.
    EXPECT_EQ(PromptWorkflows::compactKey(u"Hub Spot-CRM"_s), u"hubspotcrm"_s);
}

TEST(PromptWorkflows, aUserPromptGetsAWorkflowBuiltFromItsIntents)
{
    // Tasks as the only intent selects the topics strategy. Inferred workflows get 2500 characters
    // per source, below the default of 3000.
    PromptWorkflow expected;
    expected.servers = { u"linear"_s, u"asana"_s, u"atlassian"_s };
    expected.sourceIntents = { SourceIntent::tasks };
    expected.includeTeam = true;
    expected.queryStrategy = QueryStrategy::topics;
    expected.maxCharsPerSource = 2500;
    EXPECT_EQ(
        PromptWorkflows::workflowFor(userPrompt(u"Sprint check"_s, u"What is blocking the pullRequest?"_s)), expected);

    // The text names only the wiki and the calendar, so the CRM intent has to come from "Client"
    // in the title: both fields are read. Servers and Google services are the union over the three
    // intents, and the strategy is goal, not topics.
    const PromptWorkflow mixed
        = PromptWorkflows::workflowFor(userPrompt(u"Client prep"_s, u"Read the wiki and the calendar"_s));
    EXPECT_EQ(intentNames(mixed.sourceIntents), u"calendar,documents,crm"_s);
    EXPECT_EQ(mixed.servers,
        (QSet<QString> {
            u"notion"_s, u"atlassian"_s, u"hubspot"_s, u"affinity"_s, u"attio"_s, u"intercom"_s, u"zapier"_s }));
    EXPECT_EQ(mixed.googleServices,
        (QSet<GoogleService> {
            GoogleService::calendar, GoogleService::docs, GoogleService::sheets, GoogleService::drive }));
    EXPECT_TRUE(mixed.includeTeam);
    EXPECT_FALSE(mixed.includeLedger);
    EXPECT_EQ(mixed.queryStrategy, QueryStrategy::goal);
    EXPECT_EQ(mixed.maxCharsPerSource, 2500);
    EXPECT_FALSE(mixed.refine);

    const PromptWorkflow none = PromptWorkflows::workflowFor(userPrompt(u"Tone"_s, u"How did I sound?"_s));
    // With no intent the result is the transcript-only workflow, which keeps the default limit of
    // 3000 instead of the 2500 used for inferred ones.
    EXPECT_EQ(none, PromptWorkflows::transcriptOnlyWorkflow());
    EXPECT_EQ(none.groundingShapeKey(), u"|||goal|-|-|3000|-"_s);
}

TEST(PromptWorkflows, relevantIntentsFollowTheConnectorsGoogleServicesAndTeamFlag)
{
    PromptWorkflow zapier;
    // One server can stand for many intents, here eight, and the capital letter does not hinder
    // the lookup.
    zapier.servers = { u"Zapier"_s };
    EXPECT_EQ(PromptWorkflows::relevantIntents(zapier).size(), 8);

    PromptWorkflow unknown;
    // An unknown server id yields nothing, although it contains a word that sounds like boards.
    unknown.servers = { u"whiteboard-tool"_s };
    EXPECT_TRUE(PromptWorkflows::relevantIntents(unknown).isEmpty());

    PromptWorkflow mixed;
    // Case, spaces and hyphens in a server name are ignored, so "hub spot" and "Fire-flies" still
    // find their intents. Overlaps count once because the result is a set.
    mixed.servers = { u"Atlassian"_s, u"hub spot"_s, u"Fire-flies"_s };
    mixed.googleServices = { GoogleService::forms };
    mixed.includeTeam = true;
    EXPECT_EQ(intentNames(PromptWorkflows::relevantIntents(mixed)), u"documents,meetings,tasks,crm,teamChat"_s);

    PromptWorkflow calendarOnly;
    calendarOnly.googleServices = { GoogleService::calendar };
    EXPECT_EQ(intentNames(PromptWorkflows::relevantIntents(calendarOnly)), u"calendar"_s);

    // Intents already set on the workflow replace the derived ones instead of joining them: the
    // five found for the same connectors above shrink to boards alone.
    PromptWorkflow own = mixed;
    own.sourceIntents = { SourceIntent::boards };
    EXPECT_EQ(intentNames(PromptWorkflows::relevantIntents(own)), u"boards"_s) << "its own intents, unchanged";
}

TEST(PromptWorkflow, shapeKeyIsIndependentOfSetOrderAndAddingServersUnites)
{
    PromptWorkflow a;
    // In code point order the capital Z (U+005A) sorts before "a" (U+0061), and "é" (U+00E9) comes
    // after "z". A locale-aware sort would give another key.
    a.servers = { u"zoom"_s, u"Zapier"_s, u"émoji"_s, u"asana"_s };
    a.googleServices = { GoogleService::slides, GoogleService::calendar };
    a.sourceIntents = { SourceIntent::teamChat, SourceIntent::boards };
    PromptWorkflow b = a;
    // Refilled in a different order, so that equal sets may iterate differently and an unsorted
    // key would show.
    b.servers.clear();
    for (const char *id : { "asana", "émoji", "Zapier", "zoom" })
        b.servers.insert(QString::fromUtf8(id));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.groundingShapeKey(), b.groundingShapeKey());
    EXPECT_EQ(a.groundingShapeKey(), u"Zapier,asana,zoom,émoji|calendar,slides|boards,teamChat|goal|-|-|3000|-"_s)
        << "sorted by code point";

    // Adding servers that are already there changes nothing. The result is a new workflow, and `a`
    // keeps its four servers for the checks below.
    const PromptWorkflow same = a.addingServers({ u"zoom"_s, u"asana"_s });
    EXPECT_EQ(same, a);
    const PromptWorkflow wider = a.addingServers({ u"linear"_s });
    EXPECT_EQ(wider.servers.size(), 5);
    // With the servers put back, equality covers the remaining fields, so one that is not carried
    // over makes this fail.
    PromptWorkflow rest = wider;
    rest.servers = a.servers;
    EXPECT_EQ(rest, a) << "every other field copied";
}

} // namespace

} // namespace VELMORA_UNITY_ID
