/*
 * Supplies the wording, status lists and button rules for two decision sheets, the review of a
 * draft from a call and the edit of a ledger entry. Both share one test for a blank title, which
 * keeps filing and saving in step.
 */
#include "Presentation/DecisionSheetText.h"

#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::DecisionSheetText {

bool isBlankTitle(const QString &title)
{
    return text::isBlank(title);
}

QString reviewHeading(bool startedBlank)
{
    return startedBlank ? QStringLiteral("Write the decision") : QStringLiteral("File this decision?");
}

QString reviewExplanation(bool startedBlank, DecisionDraftOrigin origin)
{
    // Opens with a space and a dash, so the sentences it is joined to must end without a full
    // stop.
    const QString settled = u" — later answers read the ledger back as settled."_s;
    // A sheet that started with a draft ignores `origin`.
    if (!startedBlank)
        return u"Drafted from the call. Correct anything before it goes into Captured"_s + settled;
    switch (origin) {
    case DecisionDraftOrigin::unreadableReply:
        return u"The model's reply could not be read as a decision record, so nothing was drafted. Write what was "_s
               u"decided"_s
            + settled;
    case DecisionDraftOrigin::noTranscript:
        return u"There is no transcript to read yet. Write what was decided"_s + settled;
    // A blank sheet marked as drafted reads the same as one where nothing was found.
    case DecisionDraftOrigin::drafted:
    case DecisionDraftOrigin::nothingFound:
        break;
    }
    return u"Nothing capturable was found in the transcript. Write what was decided"_s + settled;
}

const QStringList &reviewStatuses()
{
    static const QStringList statuses { u"decided"_s, u"proposed"_s };
    return statuses;
}

QString reviewShownStatus(const std::optional<QString> &status)
{
    // An unset status is only shown as "decided"; the draft itself is not changed.
    return status.value_or(u"decided"_s);
}

std::optional<QString> optionalText(const QString &text)
{
    // Only a truly empty text becomes none; spaces alone are kept as typed.
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

bool canFile(const CapturedDecision &draft)
{
    return !isBlankTitle(draft.title);
}

QString ledgerHeading()
{
    return QStringLiteral("Edit decision");
}

QString ledgerExplanation()
{
    return QStringLiteral("Saved to your team's ledger. Every change is kept in the decision's audit trail.");
}

const QStringList &ledgerStatuses()
{
    static const QStringList statuses { u"proposed"_s, u"decided"_s, u"revisited"_s, u"reversed"_s };
    return statuses;
}

QString saveTitle(bool saving)
{
    return saving ? QStringLiteral("Saving…") : QStringLiteral("Save");
}

bool canSave(const QString &title, bool saving)
{
    // False during a save, so a second one cannot start from the button.
    return !saving && !isBlankTitle(title);
}

QString statusTitle(const QString &value)
{
    if (value.isEmpty())
        return value;
    // Raises the first character only: "revisited" becomes "Revisited".
    return value.left(1).toUpper() + value.mid(1);
}

} // namespace velmora::DecisionSheetText
