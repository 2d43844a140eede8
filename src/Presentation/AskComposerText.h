#pragma once

#include "Models/ComposerAttachmentFeedback.h"

#include <QString>

namespace velmora {

struct QuickPrompt;

// The ask composer's rules: when it may send, what its controls say, and what its attachment
// chips read. Texts are the composer's own unless they come from data (file and folder names,
// prompt titles), which they carry verbatim.
namespace AskComposerText {

using Item = ComposerAttachmentFeedback::Item;

// Something to ask (text, or images to ask about) and nothing still importing.
bool canSend(const QString &draft, bool hasPendingImages, bool importing);
QString sendHelp(bool canSend, bool importing);

// Where dictation stands, from the dictation service and the call's speech window.
struct Dictation
{
    bool listening = false;
    bool transcribing = false;
    bool capturing = false;
    bool callRecording = false;

    bool active() const { return listening || capturing; }
};
QString placeholder(const Dictation &dictation);
// The dictation button's symbol (none while transcribing: a spinner shows), name and help.
QString dictationSymbol(const Dictation &dictation);
QString dictationAccessibleName(const Dictation &dictation);
QString dictationHelp(const Dictation &dictation);
// How far the listening ring grows with the microphone level; never beyond 1.35.
double listeningRingScale(float level);

// The attachment strip shows while anything is attached, tracked or being transcribed.
bool showsStrip(qsizetype pendingImages, qsizetype folders, qsizetype trackedItems, bool attaching);
// The separate "Transcribing…" row covers media that no chip of this composer tracks.
bool showsTranscribingRow(bool attaching, bool importingMedia);

bool offersSaveAsPrompt(const QString &draft);
// A prompt as the "Start from a prompt" menu lists it.
QString startingPromptTitle(const QuickPrompt &prompt);
// A data text on a button or menu entry, where "&" would mark a shortcut.
QString escapedForButton(const QString &text);

QString kindSymbol(ComposerAttachmentFeedback::Kind kind);
QString status(const Item &item);
QString statusAccessibleName(const Item &item);
QString statusToolTip(const Item &item);
QString statusRemoveName(const Item &item);

// A saved folder that could not be reached at launch says so in place of its count.
QString folderCount(qsizetype files, bool unavailable = false);
QString folderAccessibleName(const QString &name, qsizetype files, bool unavailable = false);
QString folderToolTip();

} // namespace AskComposerText

} // namespace velmora
