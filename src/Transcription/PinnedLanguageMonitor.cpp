#include "Transcription/PinnedLanguageMonitor.h"

#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

using Script = PinnedLanguageMonitor::Script;

std::optional<Script> scriptOfLanguage(const QString &code)
{
    static const QHash<QString, Script::Value> table {
        { u"ru"_s, Script::cyrillic },
        { u"hi"_s, Script::devanagari },
        { u"ja"_s, Script::japanese },
        { u"en"_s, Script::latin },
        { u"es"_s, Script::latin },
        { u"fr"_s, Script::latin },
        { u"de"_s, Script::latin },
        { u"pt"_s, Script::latin },
        { u"it"_s, Script::latin },
        { u"nl"_s, Script::latin },
    };
    const auto found = table.constFind(code);
    if (found == table.constEnd())
        return std::nullopt;
    return Script(*found);
}

} // namespace

QString Script::rawValue() const
{
    switch (value) {
    case latin:
        return u"latin"_s;
    case cyrillic:
        return u"cyrillic"_s;
    case devanagari:
        return u"devanagari"_s;
    case japanese:
        return u"japanese"_s;
    }
    return {};
}

std::optional<Script> Script::fromRawValue(const QString &raw)
{
    for (const Script script : allCases()) {
        if (script.rawValue() == raw)
            return script;
    }
    return std::nullopt;
}

QList<Script> Script::allCases()
{
    return { latin, cyrillic, devanagari, japanese };
}

std::optional<Script> Script::of(char32_t scalar)
{
    if ((scalar >= U'A' && scalar <= U'Z') || (scalar >= U'a' && scalar <= U'z') || (scalar >= 192 && scalar <= 591))
        return Script(latin);
    if (scalar >= 1024 && scalar <= 1327)
        return Script(cyrillic);
    if (scalar >= 2304 && scalar <= 2431)
        return Script(devanagari);
    if ((scalar >= 12352 && scalar <= 12543) || (scalar >= 19968 && scalar <= 40959))
        return Script(japanese);
    return std::nullopt;
}

PinnedLanguageMonitor::PinnedLanguageMonitor(QString language)
    : pinnedLanguage(std::move(language))
    , pinnedScript(scriptOfLanguage(text::lowercased(text::trimmed(pinnedLanguage))))
{ }

PinnedLanguageMonitor PinnedLanguageMonitor::observing(const QString &line) const
{
    if (!pinnedScript || latched)
        return *this;
    ScriptLetterCounts counts;
    int total = 0;
    for (const char32_t scalar : line.toUcs4()) {
        if (const std::optional<Script> script = Script::of(scalar)) {
            ++counts[*script];
            ++total;
        }
    }
    if (total < 12)
        return *this;

    PinnedLanguageMonitor next = *this;
    const double wrongShare = double(total - counts.value(*pinnedScript)) / double(total);
    if (wrongShare >= 0.8) {
        // The other script with the most letters; ties go to the earlier script in case order.
        std::optional<Script> wrong;
        for (const Script script : Script::allCases()) {
            if (script == *pinnedScript || counts.value(script) == 0)
                continue;
            if (!wrong || counts.value(script) > counts.value(*wrong))
                wrong = script;
        }
        next.wrongStreak = next.streakScript == wrong ? next.wrongStreak + 1 : 1;
        next.streakScript = wrong;
        if (next.wrongStreak >= 3 && wrong)
            next.latched = Verdict::mismatch(pinnedLanguage, *wrong);
    } else {
        next.wrongStreak = 0;
        next.streakScript = std::nullopt;
    }
    next.judgedAnySegment = true;
    return next;
}

} // namespace velmora
