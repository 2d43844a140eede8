/*
 * Gives each engine its texts through one switch in textsOf(); the public functions take one field
 * of that record or set it in a sentence. Two answers need more: rowTitle() goes by the stored
 * name to TranscriptionEngine, and unavailableReason() settles the cloud's case from the session
 * flag before it reads the record.
 */
#include "RecognitionText.h"

#include "Models/Transcription/TranscriptionEngine.h"
#include "Platform/PlatformWording.h"

#include <QMetaEnum>

using namespace Qt::StringLiterals;

namespace velmora::RecognitionText {

namespace {

struct RouteTexts
{
    QString routeName;
    QString help;
    QString unavailable;
};

// Changes the first character only, and an empty text stays empty.
QString capitalised(const QString &text)
{
    return text.left(1).toUpper() + text.mid(1);
}

// The cloud's reason is settled by the caller; the others never vary.
RouteTexts textsOf(Engine engine)
{
    // There is no default case, so a compiler can warn when a new engine lacks its texts; a value
    // outside the enum gets empty ones.
    switch (engine) {
    case Engine::local:
        return { capitalised(PlatformWording::thisComputer()),
            u"Audio never leaves "_s + PlatformWording::yourComputer()
                + u"; works offline. Solid accuracy, sized to your chip. Live captions a few seconds behind."_s,
            u"Always available."_s };
    case Engine::server:
        return { u"Brindove"_s,
            u"Best accuracy — large-v3 + per-language models on Brindove servers only; audio is discarded after "
            u"transcription. Live captions a few seconds behind; requires sign-in."_s,
            u"Not in this build."_s };
    case Engine::deepgram:
        return { u"Cloud"_s, u"Fastest live transcript with who-said-what, streamed to Deepgram's cloud."_s, {} };
    case Engine::whisper:
        return { u"OpenAI key"_s, u"Bring your own OpenAI key. Live captions a few seconds behind."_s,
            u"Needs your own OpenAI key."_s };
    }
    return {};
}

} // namespace

QString rawValue(Engine engine)
{
    // The enumerator's own name is the stored name, so renaming one changes what rowTitle() looks
    // up. A value without a key gives an empty string.
    return QString::fromLatin1(QMetaEnum::fromType<Engine>().valueToKey(int(engine)));
}

QString routeName(Engine engine)
{
    return textsOf(engine).routeName;
}

QString rowTitle(Engine engine)
{
    // A name that TranscriptionEngine does not know gives an empty title.
    const std::optional<TranscriptionEngine> route = TranscriptionEngine::fromRawValue(rawValue(engine));
    return route ? route->displayLabel() : QString();
}

QString availableHelp(Engine engine)
{
    return textsOf(engine).help;
}

QString unavailableReason(Engine engine, bool hasAccountSession)
{
    if (engine == Engine::deepgram)
        return hasAccountSession ? u"Not available for this account."_s : u"Sign in to use cloud captions"_s;
    return textsOf(engine).unavailable;
}

QString summaryText(Engine engine)
{
    return u"Transcript: "_s + routeName(engine);
}

QString summaryAccessibleName(Engine engine)
{
    return u"Transcription: "_s + routeName(engine) + u". Change"_s;
}

QString summaryHelp(Engine engine, const QString &activeModelTitle)
{
    // With a title the engine is not looked at and the sentence names this computer, so the title
    // must be empty for a route that runs elsewhere.
    if (!activeModelTitle.isEmpty())
        return u"Transcribing on "_s + PlatformWording::thisComputer() + u" — "_s + activeModelTitle
            + u" model. Click to change."_s;
    return u"Transcribing via "_s + routeName(engine) + u". Click to change."_s;
}

QString stepTitle(const QString &targetTitle)
{
    return u"Switch to "_s + targetTitle;
}

} // namespace velmora::RecognitionText
