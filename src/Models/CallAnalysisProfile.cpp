/*
 * Holds the texts, defaults and JSON form of a call's analysis settings: mode, lens and output
 * language. Each choice has a raw value, which is used for storage and hashing, and the lens and
 * language also have a title, which goes into the summary. The two kinds of text are independent,
 * so a title can be reworded without touching stored profiles, while a changed raw value would no
 * longer match what was saved.
 */
#include "CallAnalysisProfile.h"
#include "Models/Coding/RawValueEnum.h"

#include <QHashFunctions>

using namespace Qt::StringLiterals;

namespace velmora {

// MARK: BlindSpotMode

QString BlindSpotMode::rawValue() const
{
    switch (value) {
    case standard:
        return u"standard"_s;
    case missedOpportunities:
        // Raw values don't always follow the case names: this one is written with an underscore,
        // as is "follow_ups" below, and the languages use "en" and "ru".
        return u"missed_opportunities"_s;
    }
    // Reached only by a value outside the enum, which gets an empty text.
    return {};
}

std::optional<BlindSpotMode> BlindSpotMode::fromRawValue(const QString &raw)
{
    return enumFromRawValue<BlindSpotMode>(raw);
}

QList<BlindSpotMode> BlindSpotMode::allCases()
{
    return { standard, missedOpportunities };
}

// MARK: CallAnalysisLens

QString CallAnalysisLens::rawValue() const
{
    switch (value) {
    case automatic:
        return u"automatic"_s;
    case opportunities:
        return u"opportunities"_s;
    case risks:
        return u"risks"_s;
    case decisions:
        return u"decisions"_s;
    case followUps:
        return u"follow_ups"_s;
    }
    return {};
}

QString CallAnalysisLens::title() const
{
    switch (value) {
    case automatic:
        return u"Auto"_s;
    case opportunities:
        return u"Opportunities"_s;
    case risks:
        return u"Risks"_s;
    case decisions:
        return u"Decisions"_s;
    case followUps:
        return u"Follow-ups"_s;
    }
    return {};
}

std::optional<CallAnalysisLens> CallAnalysisLens::fromRawValue(const QString &raw)
{
    return enumFromRawValue<CallAnalysisLens>(raw);
}

QList<CallAnalysisLens> CallAnalysisLens::allCases()
{
    return { automatic, opportunities, risks, decisions, followUps };
}

// MARK: CallOutputLanguage

QString CallOutputLanguage::rawValue() const
{
    switch (value) {
    case automatic:
        return u"automatic"_s;
    case english:
        return u"en"_s;
    case russian:
        return u"ru"_s;
    }
    return {};
}

QString CallOutputLanguage::compactTitle() const
{
    switch (value) {
    case automatic:
        // The word "language" sets this title apart from the lens title "Auto", as the summary
        // shows the two side by side.
        return u"Auto language"_s;
    case english:
        return u"English"_s;
    case russian:
        return u"Russian"_s;
    }
    return {};
}

std::optional<CallOutputLanguage> CallOutputLanguage::fromRawValue(const QString &raw)
{
    return enumFromRawValue<CallOutputLanguage>(raw);
}

QList<CallOutputLanguage> CallOutputLanguage::allCases()
{
    return { automatic, english, russian };
}

size_t qHash(BlindSpotMode mode, size_t seed) noexcept
{
    // Equal modes have equal raw texts, so equal keys get equal hashes; the lens and language
    // hashes below work the same way.
    return ::qHash(mode.rawValue(), seed);
}

size_t qHash(CallAnalysisLens lens, size_t seed) noexcept
{
    return ::qHash(lens.rawValue(), seed);
}

size_t qHash(CallOutputLanguage language, size_t seed) noexcept
{
    return ::qHash(language.rawValue(), seed);
}

// MARK: CallAnalysisProfile

bool CallAnalysisProfile::isDefault() const
{
    // The comparison is with a freshly constructed profile, so changing a member's initial value
    // also changes which profiles count as default.
    return *this == CallAnalysisProfile();
}

QString CallAnalysisProfile::displaySummary() const
{
    // Risks with Russian gives "Risks · Russian", and both on automatic give "Auto · Auto
    // language". The mode is left out, so two profiles that differ only there have the same
    // summary.
    return lens.title() + u" · "_s + outputLanguage.compactTitle();
}

QJsonObject CallAnalysisProfile::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    // All four values are written even when they are defaults, so a stored profile doesn't depend
    // on the fallbacks used in reading.
    writer.set(u"version"_s, version);
    writer.setEnum(u"mode"_s, mode);
    writer.setEnum(u"lens"_s, lens);
    writer.setEnum(u"outputLanguage"_s, outputLanguage);
    return writer.object();
}

CallAnalysisProfile CallAnalysisProfile::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    CallAnalysisProfile profile;
    // Each field falls back on its own: an object holding only the lens "risks" becomes version 1,
    // standard mode, risks and automatic language. These fallbacks are spelled out here, apart
    // from the initial values isDefault compares with, so a change to one set does not reach the
    // other.
    profile.version = reader.optionalInteger(u"version"_s).value_or(1);
    profile.mode = reader.optionalEnumeration<BlindSpotMode>(u"mode"_s).value_or(BlindSpotMode::standard);
    profile.lens = reader.optionalEnumeration<CallAnalysisLens>(u"lens"_s).value_or(CallAnalysisLens::automatic);
    profile.outputLanguage
        = reader.optionalEnumeration<CallOutputLanguage>(u"outputLanguage"_s).value_or(CallOutputLanguage::automatic);
    return profile;
}

size_t qHash(const CallAnalysisProfile &profile, size_t seed) noexcept
{
    // qHashMulti depends on the order of its arguments, which keeps lens and language apart
    // although both can have the text "automatic".
    return qHashMulti(
        seed, profile.version, profile.mode.rawValue(), profile.lens.rawValue(), profile.outputLanguage.rawValue());
}

} // namespace velmora
