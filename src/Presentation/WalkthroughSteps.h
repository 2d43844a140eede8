#pragma once

#include "Models/Onboarding/WalkthroughStep.h"

#include <QStringList>

namespace velmora {

// The sample content of the walkthrough's schematic, which the step texts quote.
namespace WalkthroughWireframeTables {

inline constexpr double cardHeight = 380;
// The transcript card is wider than the other three.
double cardWidth(WalkthroughStep::Panel panel);

struct Turn
{
    QString time;
    QString speaker;
};
const QList<Turn> &transcriptTurns();
// Each speaker once, in order of first appearance.
QStringList voicesOf(const QList<Turn> &turns);
QStringList transcriptVoices();
// One chip per copilot tab, in declaration order; the blind-spot tab carries an unseen count.
QStringList copilotTabLabels();
bool isSelectedChip(const QString &label);

enum class Voice { you, them, third };
Voice voiceOf(const QString &speaker);

struct SampleApp
{
    QString name;
    bool connected = false;
};
const QList<SampleApp> &sampleApps();

} // namespace WalkthroughWireframeTables

namespace WalkthroughSteps {

const WalkthroughStep &transcript();
const WalkthroughStep &assistant();
// The four steps, in the order the walkthrough shows them; built once.
const QList<WalkthroughStep> &all();

// "Panel 2 of 4" against the walkthrough's own length.
QString kicker(const WalkthroughStep &step);
bool isLast(const WalkthroughStep &step);
// The texts derived from the schematic's tables.
QString voicesNote(const QStringList &voices);
QString tabsNote(qsizetype tabCount);

QString headerSymbol(WalkthroughStep::Panel panel);
// What assistive technologies read for the schematic area of `step`.
QString accessibilityLabel(const WalkthroughStep &step);
// The progress row's label, `current` counted from 0: "Step 2 of 4" on the second step.
QString progressLabel(int current, int total);
QString primaryTitle(const WalkthroughStep &step);

} // namespace WalkthroughSteps

} // namespace velmora
