/*
 * Holds the walkthrough's sample data and its step texts, and derives the labels shown or read out
 * around them. Some texts are built from the sample data, so the note on voices and the note on
 * tabs agree with what the schematic lists. The steps are function-local statics built on first
 * use: `all` copies the transcript and assistant steps and adds two more. The length of that list
 * then drives the kicker and the choice of the last step.
 */
#include "Presentation/WalkthroughSteps.h"

#include "Models/AppNavigation.h"
#include "Platform/PlatformWording.h"
#include "Presentation/CopilotPaneRules.h"

using namespace Qt::StringLiterals;

namespace velmora {

using Edge = WalkthroughStep::Callout::HorizontalEdge;
using Panel = WalkthroughStep::Panel;

namespace WalkthroughWireframeTables {

double cardWidth(Panel panel)
{
    return panel == Panel::transcript ? 340 : 268;
}

const QList<Turn> &transcriptTurns()
{
    static const QList<Turn> turns {
        { u"14:22:07"_s, u"Speaker 2"_s },
        { u"14:22:31"_s, u"You"_s },
        { u"14:22:58"_s, u"Speaker 3"_s },
        { u"14:23:20"_s, u"Speaker 2"_s },
    };
    return turns;
}

QStringList voicesOf(const QList<Turn> &turns)
{
    // A linear search keeps first-appearance order, which a set would lose: the four sample turns
    // give "Speaker 2, You, Speaker 3".
    QStringList voices;
    for (const Turn &turn : turns) {
        if (!voices.contains(turn.speaker))
            voices.append(turn.speaker);
    }
    return voices;
}

QStringList transcriptVoices()
{
    return voicesOf(transcriptTurns());
}

QStringList copilotTabLabels()
{
    QStringList labels;
    for (const CopilotTab tab : CopilotTabs::all()) {
        const QString title = CopilotPane::tabTitle(tab, 0);
        // The count is part of the label itself, so code comparing labels with plain tab titles
        // has to allow for the suffix.
        labels.append(tab == CopilotTab::headsUps ? title + u" • 2"_s : title);
    }
    return labels;
}

bool isSelectedChip(const QString &label)
{
    // Matches by prefix because the chip's label carries " • 2" after the title; an equality test
    // would never select it.
    return label.startsWith(CopilotPane::tabTitle(CopilotTab::headsUps, 0));
}

Voice voiceOf(const QString &speaker)
{
    if (speaker == u"You"_s)
        return Voice::you;
    if (speaker == u"Speaker 3"_s)
        return Voice::third;
    // Any other name lands here, "Speaker 2" and unknown speakers included. The names matched
    // above must stay spelled as in `transcriptTurns`.
    return Voice::them;
}

const QList<SampleApp> &sampleApps()
{
    static const QList<SampleApp> apps {
        { u"Notion"_s, true },
        { u"Linear"_s, true },
        { u"Fireflies"_s, false },
        { u"Google Workspace"_s, false },
    };
    return apps;
}

} // namespace WalkthroughWireframeTables

namespace WalkthroughSteps {

QString voicesNote(const QStringList &voices)
{
    return u"Voices split: "_s + voices.join(u", "_s) + u" — label them once per call."_s;
}

QString tabsNote(qsizetype tabCount)
{
    // The number comes from the caller, so a new copilot tab changes the sentence without an edit
    // here.
    return QString::number(tabCount) + u" tabs."_s + u" Ridav uzivu are what the Copilot raises itself,"_s
        + u" quoting the words that triggered them."_s;
}

const WalkthroughStep &transcript()
{
    // Platform wording and the voices are read once, when the step is first asked for, and stay
    // fixed afterwards.
    static const WalkthroughStep step {
        .id = 1,
        .panel = Panel::transcript,
        .title = u"What was actually said"_s,
        .callouts = {
            { 0.1, Edge::trailing,
                u"On "_s + PlatformWording::thisComputer()
                    + u" by default — audio stays private. Cloud is most accurate if you pick it; never switches silently."_s },
            { 0.45, Edge::leading, voicesNote(WalkthroughWireframeTables::transcriptVoices()) },
            { 0.9, Edge::trailing, u"Card numbers and keys are stripped before anything is sent."_s },
        },
    };
    return step;
}

const WalkthroughStep &assistant()
{
    // The lambda runs once, so the title, which is the tab titles joined with commas, is put
    // together before the step is initialised. It uses the plain titles, without the count shown
    // on the chip.
    static const WalkthroughStep step = [] {
        QStringList titles;
        for (const CopilotTab tab : CopilotTabs::all())
            titles.append(CopilotPane::tabTitle(tab, 0));
        return WalkthroughStep {
            .id = 2,
            .panel = Panel::assistant,
            .title = titles.join(u", "_s),
            .callouts = {
                { 0.16, Edge::leading, tabsNote(WalkthroughWireframeTables::copilotTabLabels().size()) },
                { 0.4, Edge::trailing, u"Past calls sit here too, readable beside the live transcript."_s },
                { 0.62, Edge::trailing, u"Ask below — answers arrive in Chat, with evidence."_s },
            },
        };
    }();
    return step;
}

const QList<WalkthroughStep> &all()
{
    // Ids must run from 1 in list order, because `isLast` compares an id with the list's size.
    // When adding a step, give it the next id; a gap or a repeat would move the finishing button
    // to the wrong step or lose it.
    static const QList<WalkthroughStep> steps {
        transcript(),
        assistant(),
        WalkthroughStep {
            .id = 3,
            .panel = Panel::notes,
            .title = u"Your side of the meeting"_s,
            .callouts = {
                { 0.18, Edge::trailing, u"Agenda rides on top, checkable as the call covers it."_s },
                { 0.55, Edge::leading, u"Notes are private unless you flip Send with every ask."_s },
                { 0.86, Edge::trailing,
                    PlatformWording::commandKey() + u"+\\ hides or shows the Copilot. The meeting never folds."_s },
            },
        },
        WalkthroughStep {
            .id = 4,
            .panel = Panel::apps,
            .title = u"Answers from your own record"_s,
            .callouts = {
                { 0.15, Edge::trailing,
                    u"Connect once in Settings → Connected apps. Tokens stay in "_s + PlatformWording::keyring()
                        + u"."_s },
                { 0.5, Edge::leading, u"Prompts cite what they read — a claim without a source does not ship."_s },
                { 0.82, Edge::trailing, u"Past calls can travel with your asks."_s },
            },
        },
    };
    return steps;
}

QString kicker(const WalkthroughStep &step)
{
    return step.kicker(all().size());
}

bool isLast(const WalkthroughStep &step)
{
    // With four steps only id 4 matches. The id counts from 1, unlike the `current` index that
    // `progressLabel` takes.
    return step.id == all().size();
}

QString headerSymbol(Panel panel)
{
    switch (panel) {
    case Panel::transcript:
        return u"waveform"_s;
    case Panel::assistant:
        return u"text.bubble"_s;
    case Panel::notes:
        return u"square.and.pencil"_s;
    case Panel::apps:
        return u"puzzlepiece.extension"_s;
    }
    return {};
}

QString accessibilityLabel(const WalkthroughStep &step)
{
    QStringList notes;
    // Notes are read in list order, which for the steps here runs from the top of the card to the
    // bottom, whichever side each note is on.
    for (const WalkthroughStep::Callout &callout : step.callouts)
        notes.append(callout.text);
    return kicker(step) + u". "_s + step.title + u". "_s + notes.join(u' ');
}

QString progressLabel(int current, int total)
{
    return u"Step %1 of %2"_s.arg(current + 1).arg(total);
}

QString primaryTitle(const WalkthroughStep &step)
{
    return isLast(step) ? u"Start using it"_s : u"Next"_s;
}

} // namespace WalkthroughSteps

} // namespace velmora
