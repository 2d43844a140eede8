/*
 * Turns a recording-type selection, a model's context window and the Socratic state into the
 * captions, symbols, menu rows and help texts of the chips. The functions take what they need as
 * arguments and keep nothing between calls, so the caller asks again whenever an input changes.
 * One table of kinds feeds both the menu rows and the chip's symbol, and one check for a pending
 * detection decides both the chip's label and its symbol, so the two switch together.
 */
#include "Presentation/CopilotChipText.h"

#include "AI/FullContextRequest.h"
#include "Platform/PlatformWording.h"

using namespace Qt::StringLiterals;

namespace velmora::CopilotChipText {

// A kind added here gains its menu row and its chip symbol at once; the list is built anew on each
// call.
QList<RecordingKindEntry> recordingKinds()
{
    return {
        { RecordingContextKind::meeting, u"person.2.wave.2"_s },
        { RecordingContextKind::tutorial, u"hammer"_s },
        { RecordingContextKind::lecture, u"graduationcap"_s },
        { RecordingContextKind::interview, u"person.2"_s },
        { RecordingContextKind::podcast, u"mic"_s },
        { RecordingContextKind::presentation, u"rectangle.on.rectangle"_s },
    };
}

namespace {

// Searches the menu's table, so a kind it does not list still gets a symbol, the tag.
QString symbolOf(RecordingContextKind kind)
{
    for (const RecordingKindEntry &entry : recordingKinds()) {
        if (entry.kind == kind)
            return entry.symbol;
    }
    return u"tag"_s;
}

const QString checkmark = u"checkmark"_s;

} // namespace

bool awaitingDetection(const RecordingContextSelection &selection, bool hasDetected)
{
    return selection.isAutomatic() && !hasDetected;
}

QString recordingChipLabel(const RecordingContextSelection &selection, RecordingContextKind detected, bool hasDetected)
{
    if (awaitingDetection(selection, hasDetected))
        return u"Auto-detect"_s;
    // In automatic mode `detected` is read only past this point, so a placeholder passed with
    // `hasDetected` false never reaches the caption.
    const QString resolved = selection.resolvedLabel(detected);
    return selection.isAutomatic() ? u"Auto · "_s + resolved : resolved;
}

QString recordingChipSymbol(const RecordingContextSelection &selection, RecordingContextKind detected, bool hasDetected)
{
    if (awaitingDetection(selection, hasDetected))
        return u"wand.and.stars"_s;
    const std::optional<RecordingContextKind> kind = selection.resolvedKind(detected);
    // No resolved kind means the type is the user's own text, which has no entry in the table.
    return kind ? symbolOf(*kind) : u"tag"_s;
}

QList<RecordingMenuItem> recordingMenu(const RecordingContextSelection &selection, RecordingContextKind detected)
{
    QList<RecordingMenuItem> items;
    // The title names the detected kind even while another row is checked, so the user sees what
    // going back to automatic would give.
    items.append({ .kind = RecordingMenuItem::Kind::automatic,
        .title = u"Auto-detect · "_s + detected.label(),
        .symbol = selection.isAutomatic() ? checkmark : u"wand.and.stars"_s,
        .checked = selection.isAutomatic() });
    // Only the first preset asks for a separator, which sets the group off from the automatic row.
    bool first = true;
    for (const RecordingKindEntry &entry : recordingKinds()) {
        // Kind and mode are separate types matched through their raw values, so the two must keep
        // the same spelling. Without a match `mode` stays empty.
        const std::optional<RecordingContextSelection::Mode> mode
            = RecordingContextSelection::Mode::fromRawValue(entry.kind.rawValue());
        const bool checked = selection.mode.rawValue() == entry.kind.rawValue();
        items.append({ .kind = RecordingMenuItem::Kind::preset,
            .title = entry.kind.label(),
            .symbol = checked ? checkmark : entry.symbol,
            .checked = checked,
            .separatorBefore = first,
            .mode = mode });
        first = false;
    }
    const bool custom = selection.mode == RecordingContextSelection::Mode::custom;
    // This row leaves `mode` empty: the choice needs a typed label first.
    items.append({ .kind = RecordingMenuItem::Kind::custom,
        .title = u"Other…"_s,
        .symbol = custom ? checkmark : u"tag"_s,
        .checked = custom,
        .separatorBefore = true });
    return items;
}

QString customDraft(const RecordingContextSelection &selection)
{
    // A label left over from an earlier custom choice is not offered while another mode is
    // selected.
    if (selection.mode != RecordingContextSelection::Mode::custom)
        return {};
    return selection.customLabel.value_or(QString());
}

bool customDraftUsable(const QString &draft)
{
    return RecordingContextSelection::sanitizeCustomLabel(draft).has_value();
}

bool fullContextAvailable(const LLMModel &model)
{
    // An unknown window fails the first test, which also guards the dereference. A window of
    // exactly the minimum qualifies.
    return model.contextTokens && *model.contextTokens >= FullContextRequest::minimumContextTokens;
}

QString fullContextLabel(const LLMModel &model, bool requested, qsizetype inputCharacters)
{
    if (requested)
        return u"Full context"_s;
    // Quotes the send without full context, since that is the one that would be clipped.
    return FullContextRequest::quote(model, false, inputCharacters).truncated ? u"Transcript is being clipped"_s
                                                                              : u"Full context"_s;
}

QString fullContextHelpText(const LLMModel &model, bool requested, qsizetype inputCharacters)
{
    if (!requested)
        return u"Send the whole transcript and everything attached on the next request."_s;
    return FullContextRequest::quote(model, true, inputCharacters).summary() + u". Applies to the next send only."_s;
}

QString socraticLabel(bool brokenOut, bool willWithhold, int remainingExchanges)
{
    // The order matters: a broken-out state hides the bound, and a spent bound hides the count, so
    // `remainingExchanges` is read only while a question will still be asked.
    if (brokenOut)
        return u"Socratic · answering plainly"_s;
    if (!willWithhold)
        return u"Socratic · bound spent"_s;
    // Singular for one; a count of 2 reads "Socratic · 2 questions left".
    if (remainingExchanges == 1)
        return u"Socratic · 1 question left"_s;
    return u"Socratic · "_s + QString::number(remainingExchanges) + u" questions left"_s;
}

QString socraticHelpText(bool recording)
{
    const QString shortcut = PlatformWording::commandKey() + u"+Shift+A"_s;
    if (recording)
        return u"Answers with questions. Limited to 1 during a live call — press "_s + shortcut
            + u" for a direct answer."_s;
    return u"Answers with questions. Press "_s + shortcut + u" for a direct answer."_s;
}

} // namespace velmora::CopilotChipText
