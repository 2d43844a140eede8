#pragma once

#include "Models/AI/CapturedDecision.h"
#include "Models/AI/DecisionDraftOrigin.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// The texts and rules of the two decision sheets: the review of a drafted decision before it is
// filed, and the edit of one already in the ledger.
namespace DecisionSheetText {

// A title that is empty once whitespace and newlines are trimmed from both ends.
bool isBlankTitle(const QString &title);

// The review sheet's heading and explanation: for a draft from the call, or for a blank one the
// user writes from scratch, which says why it is blank.
QString reviewHeading(bool startedBlank);
QString reviewExplanation(bool startedBlank, DecisionDraftOrigin origin);
// "decided", "proposed", the review's segments in that order.
const QStringList &reviewStatuses();
// The status the review's picker shows: an absent one reads as "decided" without being written.
QString reviewShownStatus(const std::optional<QString> &status);
// An optional field written back from its control: absent when empty, else the text as typed.
std::optional<QString> optionalText(const QString &text);
// Filing needs a title that is not blank; the title filed is the text as typed.
bool canFile(const CapturedDecision &draft);

QString ledgerHeading();
QString ledgerExplanation();
// "proposed", "decided", "revisited", "reversed": the ledger's segments in that order.
const QStringList &ledgerStatuses();
// "Saving…" while a save runs, else "Save".
QString saveTitle(bool saving);
bool canSave(const QString &title, bool saving);

// A segment's title: the value with its first letter in upper case.
QString statusTitle(const QString &value);

} // namespace DecisionSheetText

} // namespace velmora
