/*
 * Pins how GlossaryRestore writes known terms back into a transcript and how DomainLexicon picks
 * the extra terms it may re-case. The first test feeds whole texts through restore, the second
 * checks the helper steps it can be built from, and the third applies a comma-separated glossary
 * to a transcript entry. The last test follows text into packs, packs into a term list, and that
 * list back into restore as its casing-only argument.
 */
#include "Transcription/GlossaryRestore.h"
#include "Models/TranscriptEntry.h"
#include "Transcription/DomainLexicon.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(GlossaryRestore, restoresWrittenFormsWithoutInventingText)
{
    struct Case
    {
        // Streamed when a row fails, since the row's index is not shown otherwise.
        const char *name;
        // Terms here take near misses as well as re-casing; those in casingOnly are only re-cased.
        // The two slck rows differ in this alone.
        QStringList glossary;
        QStringList casingOnly;
        QString text, restored;
    };
    // A near miss needs a garbled token, a small distance and unchanged digits. KuberNetis has an
    // inner capital and is one letter off, so it becomes Kubernetes; kubernetis is just as close
    // but looks like a word and stays. GPT5 is one character from gpt4 and Grafan4 one from
    // grafana, yet both stay because a digit would change or vanish. HuggingFace is one letter
    // from HuggingFac, but it equals the norm of Hugging Face and so counts as already known.
    const Case cases[] = {
        { "re-cases a word", { u"Kubernetes"_s }, {}, u"we deploy on kubernetes"_s, u"we deploy on Kubernetes"_s },
        { "punctuation and case ignored", { u"GPT-4"_s }, {}, u"gpt4 and Gpt-4"_s, u"GPT-4 and GPT-4"_s },
        { "simple plural", { u"API"_s }, {}, u"three apis"_s, u"three APIs"_s },
        { "possessive plural is left and no near miss tried", { u"API"_s }, {}, u"the api's docs"_s,
            u"the api's docs"_s },
        { "garbled near miss within the allowance", { u"Kubernetes"_s }, {}, u"on KuberNetis now"_s,
            u"on Kubernetes now"_s },
        { "an ordinary word is never a near miss", { u"Kubernetes"_s }, {}, u"on kubernetis now"_s,
            u"on kubernetis now"_s },
        { "a digit makes a token garbled", { u"K8s"_s }, {}, u"run k8z"_s, u"run K8s"_s },
        // A near miss never changes, drops or invents a number.
        { "a bare number never becomes a term", { u"H100"_s }, {}, u"about 100 of them"_s, u"about 100 of them"_s },
        { "a number is never dropped", { u"Grafana"_s }, {}, u"open Grafan4"_s, u"open Grafan4"_s },
        { "a number is never changed", { u"GPT-4"_s }, {}, u"try GPT5"_s, u"try GPT5"_s },
        { "a backslash in a term is literal", { u"Plan \\1 B"_s }, {}, u"plan \\1 b"_s, u"Plan \\1 B"_s },
        { "a phrase of mixed scripts", { u"Яндекс Cloud"_s }, {}, u"в яндекс cloud"_s, u"в Яндекс Cloud"_s },
        { "no vowel makes a token garbled", { u"Slack"_s }, {}, u"ping me on slck"_s, u"ping me on Slack"_s },
        { "casing-only terms re-case", {}, { u"Slack"_s }, u"ping me on slack"_s, u"ping me on Slack"_s },
        { "casing-only terms take no near misses", {}, { u"Slack"_s }, u"ping me on slck"_s, u"ping me on slck"_s },
        { "a phrase's norm protects a token", { u"Hugging Face"_s, u"HuggingFac"_s }, {}, u"HuggingFace is"_s,
            u"HuggingFace is"_s },
        { "dotted names untouched", { u"Kubernetes"_s, u"Docs"_s }, {}, u"see docs.kubernetes.io today"_s,
            u"see docs.kubernetes.io today"_s },
        { "a closing full stop is no qualifier", { u"Kubernetes"_s }, {}, u"we use kubernetes."_s,
            u"we use Kubernetes."_s },
        { "phrase across white space", { u"Claude Code"_s }, {}, u"try claude   code now"_s, u"try Claude Code now"_s },
        { "phrase not after a word character", { u"Claude Code"_s }, {}, u"xclaude code"_s, u"xclaude code"_s },
        { "phrase not into a dotted name", { u"Claude Code"_s }, {}, u"claude code.js"_s, u"claude code.js"_s },
        { "longer phrase first", { u"New York"_s, u"New York Times"_s }, {}, u"the new york times"_s,
            u"the New York Times"_s },
        { "dollar sign in a term is literal", { u"Cash $1 Plan"_s }, {}, u"cash $1 plan"_s, u"Cash $1 Plan"_s },
        { "glossary form wins over casing-only", { u"SLACK"_s }, { u"Slack"_s }, u"on slck"_s, u"on SLACK"_s },
        { "first listed near miss wins", { u"Grafana"_s, u"Grafane"_s }, {}, u"open GrafanX"_s, u"open Grafana"_s },
        { "Cyrillic tokens", { u"Яндекс"_s }, {}, u"в яндекс"_s, u"в Яндекс"_s },
        { "no terms", {}, {}, u"anything"_s, u"anything"_s },
        { "empty text", { u"API"_s }, {}, u""_s, u""_s },
    };
    for (const Case &c : cases)
        EXPECT_EQ(GlossaryRestore::restore(c.text, c.glossary, c.casingOnly), c.restored) << c.name;
}

// Near-miss matching rests on these steps, so a changed result here shifts which tokens restore
// rewrites.
TEST(GlossaryRestore, stepsFollowTheirRules)
{
    EXPECT_EQ(GlossaryRestore::normalise(u"Hugging Face"_s), u"huggingface"_s);
    EXPECT_EQ(GlossaryRestore::normalise(u"GPT-4"_s), u"gpt4"_s);
    // The capital inside the word is what counts: the same letters with only a leading capital are
    // not garbled, as the Kubernetis check shows.
    EXPECT_TRUE(GlossaryRestore::looksLikeGarble(u"KuberNetis"_s));
    EXPECT_TRUE(GlossaryRestore::looksLikeGarble(u"rhythm"_s) == false); // "y" is a vowel here
    EXPECT_TRUE(GlossaryRestore::looksLikeGarble(u"brr"_s));
    EXPECT_FALSE(GlossaryRestore::looksLikeGarble(u"Kubernetis"_s));
    // Two substitutions, k to s and e to i, and an added g make 3.
    EXPECT_EQ(GlossaryRestore::editDistance(u"kitten"_s, u"sitting"_s), 3);
    // Three insertions would bridge these two, yet the result is the int maximum, so a comparison
    // with an allowance fails for words whose lengths are this far apart.
    EXPECT_EQ(GlossaryRestore::editDistance(u"abc"_s, u"abcdef"_s), std::numeric_limits<int>::max());
    EXPECT_EQ(GlossaryRestore::editDistance(u"same"_s, u"same"_s), 0);
}

TEST(GlossaryRestore, liveRestoreChangesOnlyLocalLinesText)
{
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const LocalAudioSampleRange range { QUuid::createUuid(), 10, 20 };
    // The entry carries a label, a second time and a sample range, so that the equality check
    // below notices if restoring loses one of them.
    const TranscriptEntry local(QUuid::createUuid(), TranscriptSource::system, u"we use kubernetes"_s, at, u"Them"_s,
        TranscriptionEngine::local, std::nullopt, std::nullopt, at.addSecs(2), range);
    const TranscriptEntry restored = GlossaryRestore::liveRestored(local, u"Kubernetes, Helm"_s);
    EXPECT_EQ(restored.text(), u"we use Kubernetes"_s);
    // Putting the old text back has to give the old entry again, which compares the remaining
    // fields without naming them.
    EXPECT_EQ(restored.replacingText(local.text()), local); // nothing but the text changed

    // The text holds the glossary word, so only the engine can be the reason that this entry, and
    // the one with no engine, come back as they were.
    const TranscriptEntry cloud(QUuid::createUuid(), TranscriptSource::system, u"we use kubernetes"_s, at, std::nullopt,
        TranscriptionEngine::deepgram);
    EXPECT_EQ(GlossaryRestore::liveRestored(cloud, u"Kubernetes"_s), cloud);
    const TranscriptEntry noEngine(QUuid::createUuid(), TranscriptSource::mic, u"kubernetes"_s, at);
    EXPECT_EQ(GlossaryRestore::liveRestored(noEngine, u"Kubernetes"_s), noEngine);
    // A glossary of separators and blanks holds no term, so even a local entry is unchanged.
    EXPECT_EQ(GlossaryRestore::liveRestored(local, u" , ;"_s), local);
}

TEST(DomainLexicon, packsSwitchOnBySignalWordsAndAtMostTwoApply)
{
    // Keeps the order of the packs, because the expectations below check rank as well as
    // membership.
    const auto ids = [](const QString &text) {
        QStringList result;
        for (const DomainLexicon::Pack &pack : DomainLexicon::activePacks(text))
            result.append(pack.id);
        return result;
    };
    // An exact count: adding or removing a base term means changing this number too.
    EXPECT_EQ(DomainLexicon::productManagement().size(), 305);
    EXPECT_EQ(ids(u"a chargeback, another chargeback, and latency"_s), QStringList({ u"fintech"_s, u"devtools"_s }));
    // Devtools has deploy, latency and p99, fintech has kyc and payout, and patient and merchant
    // give one signal each. Only the two strongest packs remain, strongest first.
    EXPECT_EQ(ids(u"kyc and payout for each patient; deploy latency and p99 matter, the merchant waits"_s),
        QStringList({ u"devtools"_s, u"fintech"_s })); // 3, 2 and 1 (healthtech, ecommerce) signals
    EXPECT_EQ(ids(u"we streamline it"_s), QStringList({ u"fintech"_s })); // "aml" inside a word
    EXPECT_TRUE(ids(u"nothing special here"_s).isEmpty());
    // With no pack switched on the list is the base list itself, in the same order.
    EXPECT_EQ(DomainLexicon::casingOnlyTerms(u"nothing special"_s), DomainLexicon::productManagement());

    const QStringList devtools = DomainLexicon::casingOnlyTerms(u"latency"_s);
    EXPECT_EQ(devtools.count(u"GPU"_s), 1); // in the base list and the pack: its first form only
    EXPECT_TRUE(devtools.contains(u"OpenTelemetry"_s));

    const QStringList shop = DomainLexicon::casingOnlyTerms(u"the merchant catalog"_s);
    // Re-casing does not ask whether map was meant as an ordinary word, and the simple plural
    // keeps its small s for casing-only terms too.
    EXPECT_EQ(GlossaryRestore::restore(u"check the map and the maps"_s, {}, shop), u"check the MAP and the MAPs"_s);
    // No text means no signal words, so Slack has to come from the base list.
    EXPECT_EQ(
        GlossaryRestore::restore(u"ping me on slack"_s, {}, DomainLexicon::casingOnlyTerms({})), u"ping me on Slack"_s);
}

} // namespace VELMORA_UNITY_ID
