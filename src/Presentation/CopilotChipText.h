#pragma once

#include "Config/LLMModel.h"
#include "Models/RecordingContext.h"

#include <QList>
#include <QString>

#include <optional>

// What the copilot block's recording-type, full-context and Socratic chips read and offer.
namespace velmora::CopilotChipText {

// The recording-type menu's kinds, in menu order, with their symbols.
struct RecordingKindEntry
{
    RecordingContextKind kind;
    QString symbol;
};
QList<RecordingKindEntry> recordingKinds();

// Automatic, with nothing detected yet.
bool awaitingDetection(const RecordingContextSelection &selection, bool hasDetected);
// "Auto-detect"; "Auto · " and the resolved label; or the resolved label.
QString recordingChipLabel(const RecordingContextSelection &selection, RecordingContextKind detected, bool hasDetected);
// The wand while awaiting detection, else the resolved kind's symbol, else the tag of a custom type.
QString recordingChipSymbol(
    const RecordingContextSelection &selection, RecordingContextKind detected, bool hasDetected);

// One row of the recording-type menu; a separator goes before rows that say so.
struct RecordingMenuItem
{
    enum class Kind { automatic, preset, custom };
    Kind kind = Kind::automatic;
    QString title;
    QString symbol;
    bool checked = false;
    bool separatorBefore = false;
    // The mode a preset row selects; none when no mode stands for its kind.
    std::optional<RecordingContextSelection::Mode> mode;
};
QList<RecordingMenuItem> recordingMenu(const RecordingContextSelection &selection, RecordingContextKind detected);
// What the custom-type dialog opens with: the current custom label, else nothing.
QString customDraft(const RecordingContextSelection &selection);
// The dialog saves only a label that sanitises to something.
bool customDraftUsable(const QString &draft);

// Offered only for a model whose known context window holds at least 200,000 tokens.
bool fullContextAvailable(const LLMModel &model);
// "Full context", or while not requested and the excerpt would be clipped, "Transcript is being
// clipped".
QString fullContextLabel(const LLMModel &model, bool requested, qsizetype inputCharacters);
QString fullContextHelpText(const LLMModel &model, bool requested, qsizetype inputCharacters);

// The caption of the Socratic chip, first match wins: broken out, bound spent, questions left.
QString socraticLabel(bool brokenOut, bool willWithhold, int remainingExchanges);
// Says the live call's limit of one question while recording.
QString socraticHelpText(bool recording);

} // namespace velmora::CopilotChipText
