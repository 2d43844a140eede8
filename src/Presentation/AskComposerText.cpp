#include "Presentation/AskComposerText.h"

#include "Models/QuickPrompt.h"
#include "Platform/Text/UnicodeText.h"

#include <QLocale>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::AskComposerText {

namespace {

using Kind = ComposerAttachmentFeedback::Kind;
using Phase = ComposerAttachmentFeedback::Phase;

QString stem(Kind kind)
{
    switch (kind) {
    case Kind::image:
    case Kind::file:
        return u"Import"_s;
    case Kind::folder:
        return u"Index"_s;
    case Kind::audio:
    case Kind::video:
        return u"Transcrib"_s;
    }
    return u"Import"_s;
}

} // namespace

bool canSend(const QString &draft, bool hasPendingImages, bool importing)
{
    return (!text::isBlank(draft) || hasPendingImages) && !importing;
}

QString sendHelp(bool canSend, bool importing)
{
    if (importing)
        return u"Wait for attachments to finish"_s;
    if (canSend)
        return u"Ask (↵)"_s;
    return u"Attach or type a message"_s;
}

QString placeholder(const Dictation &dictation)
{
    if (dictation.capturing)
        return u"Capturing from the call — press again to use it"_s;
    if (dictation.transcribing)
        return u"Transcribing…"_s;
    if (dictation.listening)
        return u"Listening — press again to stop"_s;
    return u"Ask anything, attach, or start from a prompt…"_s;
}

QString dictationSymbol(const Dictation &dictation)
{
    if (dictation.transcribing)
        return QString();
    if (dictation.active())
        return u"mic.fill"_s;
    return dictation.callRecording ? u"waveform"_s : u"mic"_s;
}

QString dictationAccessibleName(const Dictation &dictation)
{
    return dictation.active() ? u"Stop capturing"_s : u"Dictate the prompt"_s;
}

QString dictationHelp(const Dictation &dictation)
{
    if (dictation.active())
        return u"Stop and insert what was said"_s;
    return dictation.callRecording ? u"Capture what is being said in the call as your prompt"_s
                                   : u"Dictate instead of typing"_s;
}

double listeningRingScale(float level)
{
    // A level that is not a number reads as silence.
    const double clamped = std::clamp(double(level == level ? level : 0.0F), 0.0, 1.0);
    return 1.0 + 0.35 * clamped;
}

bool showsStrip(qsizetype pendingImages, qsizetype folders, qsizetype trackedItems, bool attaching)
{
    return pendingImages > 0 || folders > 0 || trackedItems > 0 || attaching;
}

bool showsTranscribingRow(bool attaching, bool importingMedia)
{
    return attaching && !importingMedia;
}

bool offersSaveAsPrompt(const QString &draft)
{
    return !text::isBlank(draft);
}

QString startingPromptTitle(const QuickPrompt &prompt)
{
    return escapedForButton(prompt.icon + u"  "_s + prompt.title);
}

QString escapedForButton(const QString &text)
{
    QString escaped = text;
    return escaped.replace(u'&', u"&&"_s);
}

QString kindSymbol(Kind kind)
{
    switch (kind) {
    case Kind::image:
        return u"photo"_s;
    case Kind::file:
        return u"doc"_s;
    case Kind::folder:
        return u"folder"_s;
    case Kind::audio:
        return u"waveform"_s;
    case Kind::video:
        return u"film"_s;
    }
    return u"doc"_s;
}

QString status(const Item &item)
{
    switch (item.phase.value) {
    case Phase::importing:
        return stem(item.kind) + u"ing…"_s;
    case Phase::failed:
        return stem(item.kind) + u"ing failed"_s;
    case Phase::ready:
        return u"Ready"_s;
    }
    return QString();
}

QString statusAccessibleName(const Item &item)
{
    return u"Attachment "_s + item.name + u", "_s + status(item);
}

QString statusToolTip(const Item &item)
{
    return item.name + u" — "_s + status(item);
}

QString statusRemoveName(const Item &item)
{
    return (item.phase.value == Phase::importing ? u"Cancel "_s : u"Remove "_s) + item.name;
}

QString folderCount(qsizetype files, bool unavailable)
{
    if (unavailable)
        return u"Unavailable"_s;
    return QLocale().toString(qlonglong(files)) + u" indexed"_s;
}

QString folderAccessibleName(const QString &name, qsizetype files, bool unavailable)
{
    if (unavailable)
        return u"Folder attachment "_s + name + u", unavailable"_s;
    return u"Folder attachment "_s + name + u", "_s + QLocale().toString(qlonglong(files)) + u" files indexed"_s;
}

QString folderToolTip()
{
    return u"Relevant excerpts are selected per prompt; the whole folder is not sent"_s;
}

} // namespace velmora::AskComposerText
