#pragma once

#include "Models/QuickPrompt.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace velmora {

// The prompt dock's three chips: signals read from the end of the transcript (a figure, a closing
// question, disagreement, a decision, a commitment, a risk), ranked by strength and recency, then
// fixed lists for before and during a call, mapped onto the prompt catalogue. Pure.
namespace LiveChipPicker {

// One signal: the prompt id it points to, its strength, and where it was last seen (the offset
// of its latest occurrence over the text's length; 1 for a closing question).
struct Signal
{
    QString id;
    double weight = 0;
    double recency = 0;

    bool operator==(const Signal &) const = default;
};

// The signals found in `tail`, strongest first (weight scaled by recency).
QList<Signal> signals(const QString &tail);

// At most three catalogue prompts in display order. Only the last two of `recentlyAsked` are
// skipped, and the transcript is read in steps of 400 characters, at most its last 2000.
QList<QuickPrompt> chips(
    const QString &transcript, bool isRecording, const QStringList &recentlyAsked, const QList<QuickPrompt> &catalog);

} // namespace LiveChipPicker

} // namespace velmora
