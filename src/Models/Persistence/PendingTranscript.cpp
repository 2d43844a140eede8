/*
 * Gives each reason for missing words its stored name and turns it into the two sentences shown to
 * the user. One table serves both writing and reading, and whatever it does not hold falls back to
 * `unavailable` in either direction. A failed decode is worded apart from the other reasons, since
 * only it quotes the stored detail and asks the user to act.
 */
#include "PendingTranscript.h"

#include "Platform/PlatformWording.h"

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// These names are stored in call files, so changing one makes older files read as `unavailable`. A
// new reason needs a row here and a larger array size; without the row it would be saved as
// `unavailable`.
constexpr std::array<std::pair<PendingTranscript::Reason, const char16_t *>, 5> reasonNames { {
    { PendingTranscript::Reason::modelNotReady, u"modelNotReady" },
    { PendingTranscript::Reason::offline, u"offline" },
    { PendingTranscript::Reason::modelFailed, u"modelFailed" },
    { PendingTranscript::Reason::unavailable, u"unavailable" },
    { PendingTranscript::Reason::decodeFailed, u"decodeFailed" },
} };

} // namespace

QString PendingTranscript::rawValue(Reason reason)
{
    for (const auto &[value, name] : reasonNames)
        if (value == reason)
            return QString::fromUtf16(name);
    return u"unavailable"_s;
}

PendingTranscript::Reason PendingTranscript::reasonFromRawValue(const QString &raw)
{
    for (const auto &[value, name] : reasonNames)
        if (raw == QStringView(name))
            return value;
    return Reason::unavailable;
}

QString PendingTranscript::explanation() const
{
    // There is no default case, so a compiler can warn when a reason is added without a sentence.
    switch (reason) {
    case Reason::modelNotReady:
        return u"The on-device speech model wasn't on "_s + PlatformWording::thisComputer()
            + u" yet when this call was recorded."_s;
    case Reason::offline:
        return u"The on-device speech model couldn't be downloaded: "_s + PlatformWording::thisComputer()
            + u" was offline."_s;
    case Reason::modelFailed:
        return u"The on-device speech model couldn't load while this call was recorded."_s;
    case Reason::unavailable:
        return u"No speech engine could transcribe this call while it was recorded."_s;
    case Reason::decodeFailed:
        break;
    }
    // The detail follows a colon, and one full stop at its end is dropped because the sentence
    // adds its own: "out of memory." and "out of memory" read the same. An empty detail counts as
    // none.
    QString sentence = u"Its transcript couldn't be made from the kept audio"_s;
    if (detail && !detail->isEmpty()) {
        QString said = *detail;
        if (said.endsWith(u'.'))
            said.chop(1);
        sentence += u": "_s + said;
    }
    return sentence + u"."_s;
}

QString PendingTranscript::outlook() const
{
    if (reason == Reason::decodeFailed)
        return u"The call's audio is still kept on "_s + PlatformWording::thisComputer()
            + u" — re-transcribe it locally to try again."_s;
    return u"The call's audio is kept on "_s + PlatformWording::thisComputer()
        + u", and its transcript is written as soon as the on-device model is ready."_s;
}

QJsonObject PendingTranscript::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"reason"_s, rawValue(reason)).setOptional(u"detail"_s, detail);
    return writer.object();
}

PendingTranscript PendingTranscript::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    return PendingTranscript {
        .reason = reasonFromRawValue(reader.string(u"reason"_s)),
        .detail = reader.optionalString(u"detail"_s),
    };
}

} // namespace velmora
