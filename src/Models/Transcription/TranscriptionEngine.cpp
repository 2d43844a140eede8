/*
 * Maps each transcription route to its stored text, its label and its place among the selectable
 * routes. rawValue() is the base for the rest: fromRawValue() compares against it for the entries
 * of allCases(), and toJson() and fromJson() go through these two. selectableCases() filters
 * allCases() by withheld(), so a route added to allCases() is offered unless it is listed there.
 */
#include "TranscriptionEngine.h"

#include "Platform/PlatformWording.h"

#include <QHashFunctions>

using namespace Qt::StringLiterals;

namespace velmora {

QString TranscriptionEngine::rawValue() const
{
    switch (value) {
    case local:
        return u"local"_s;
    case server:
        return u"server"_s;
    case deepgram:
        return u"deepgram"_s;
    case whisper:
        return u"whisper"_s;
    }
    // Reached only for a number outside the enum. With no default case, a compiler can warn about
    // a route left out of the switch.
    return {};
}

QString TranscriptionEngine::displayLabel() const
{
    switch (value) {
    case local:
        return u"On "_s + PlatformWording::thisComputer() + u" — private"_s;
    case server:
        return u"Brindove cloud — large-v3"_s;
    case deepgram:
        return u"Cloud — most accurate, instant"_s;
    case whisper:
        return u"Your own OpenAI key"_s;
    }
    return rawValue();
}

std::optional<TranscriptionEngine> TranscriptionEngine::fromRawValue(const QString &raw)
{
    for (const TranscriptionEngine engine : allCases()) {
        if (engine.rawValue() == raw)
            return engine;
    }
    return std::nullopt;
}

QList<TranscriptionEngine> TranscriptionEngine::allCases()
{
    // selectableCases() keeps this order.
    return { local, server, deepgram, whisper };
}

QList<TranscriptionEngine> TranscriptionEngine::withheld()
{
    return { server, whisper };
}

bool TranscriptionEngine::isWithheld() const
{
    return withheld().contains(*this);
}

QList<TranscriptionEngine> TranscriptionEngine::selectableCases()
{
    QList<TranscriptionEngine> cases;
    for (const TranscriptionEngine engine : allCases()) {
        if (!engine.isWithheld())
            cases.append(engine);
    }
    return cases;
}

QJsonValue TranscriptionEngine::toJson(const CodingOptions &) const
{
    return rawValue();
}

TranscriptionEngine TranscriptionEngine::fromJson(const QJsonValue &value, const CodingOptions &, const QString &path)
{
    if (!value.isString())
        throw DecodingError(DecodingError::Kind::TypeMismatch, path, u"expected a string"_s);
    // Withheld routes are accepted here: "whisper" decodes, though selectableCases() leaves it
    // out. Case matters, so "Whisper" throws.
    if (auto engine = fromRawValue(value.toString()))
        return *engine;
    throw DecodingError(
        DecodingError::Kind::DataCorrupted, path, u"unknown transcription engine \"%1\""_s.arg(value.toString()));
}

size_t qHash(TranscriptionEngine engine, size_t seed) noexcept
{
    return ::qHash(int(engine.value), seed);
}

} // namespace velmora
