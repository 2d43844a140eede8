#include "FollowUpService.h"

#include "Models/AI/BundledSkillLanguage.h"
#include "Models/StructuredArtifact.h"
#include "Platform/Text/UnicodeText.h"

#include <QUuid>

#include <unicode/locid.h>
#include <unicode/unistr.h>

using namespace Qt::StringLiterals;

namespace velmora::FollowUpService {

namespace {

constexpr qsizetype materialCharacters = 4000;
constexpr qsizetype outputCharacters = 6000;
constexpr qsizetype iconCharacters = 2;
constexpr qsizetype titleCharacters = 40;
constexpr qsizetype tooltipCharacters = 80;

QString count()
{
    return QString::number(followUpCount);
}

// The English name of a language code, or none when the code names no language.
std::optional<QString> englishName(const QString &code)
{
    const icu::Locale locale(code.toUtf8().constData());
    icu::UnicodeString name;
    locale.getDisplayLanguage(icu::Locale("en_US_POSIX"), name);
    const QString result(reinterpret_cast<const QChar *>(name.getBuffer()), name.length());
    // An unknown code comes back as itself.
    if (result.isEmpty() || result.compare(code, Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return result;
}

std::optional<QuickPrompt> chip(const Suggestion &suggestion)
{
    const QString title = text::trimmed(suggestion.title);
    const QString prompt = text::trimmed(suggestion.prompt);
    if (title.isEmpty() || prompt.isEmpty())
        return std::nullopt;
    const QString icon = suggestion.icon ? text::trimmed(*suggestion.icon) : QString();
    QuickPrompt result;
    result.id = u"followup-"_s + json::uuidString(QUuid::createUuid());
    result.icon = icon.isEmpty() ? u"↩️"_s : text::prefixCharacters(icon, iconCharacters);
    result.title = text::prefixCharacters(title, titleCharacters);
    result.shortTitle = std::nullopt;
    result.tooltip = text::prefixCharacters(prompt, tooltipCharacters);
    result.prompt = prompt;
    result.isCustom = false;
    return result;
}

} // namespace

Suggestion Suggestion::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    return { reader.optionalString(u"icon"_s), reader.string(u"title"_s), reader.string(u"prompt"_s) };
}

const QString &oneLanguageSentence()
{
    static const QString sentence = u"Write all "_s + count()
        + u" titles and prompts in ONE language — the language of the "_s
          u"answer produced, never English merely because this instruction is in English. "_s
          u"Never mix languages across the suggestions or inside one."_s;
    return sentence;
}

const QString &systemPrompt()
{
    static const QString prompt
        = u"You design quick follow-up actions for a live meeting co-pilot. Given the user's request, the material "_s
          u"that was used to answer it, and the answer produced, propose exactly "_s
        + count()
        + u" follow-up actions the user would plausibly want next. Each must be grounded in THIS answer's specifics "_s
          u"(its open questions, named owners, risks, gaps) — never generic. Each prompt must be a self-contained "_s
          u"instruction that works against the live transcript and context.\n"_s
        + oneLanguageSentence()
        + u" The JSON keys stay exactly as written; only their values take that language.\n"_s
          u"Return ONLY a JSON array, no prose, no code fences:\n"_s
          u"[{\"icon\":\"<one emoji>\",\"title\":\"<max 4 words>\",\"prompt\":\"<full instruction>\"}]"_s;
    return prompt;
}

QString languageLine(const QString &answer)
{
    const std::optional<QString> code = text::isBlank(answer) ? std::nullopt : BundledSkillLanguage::detect(answer);
    const std::optional<QString> name = code ? englishName(*code) : std::nullopt;
    if (!name)
        return oneLanguageSentence();
    return u"The answer above is in "_s + *name + u". "_s + oneLanguageSentence() + u" That one language is: "_s + *name
        + u", "_s + *code + u"."_s;
}

QString userMessage(const QString &request, const QString &material, const QString &output)
{
    QStringList parts { u"Request:\n"_s + request };
    const QString trimmedMaterial = text::trimmed(material);
    if (!trimmedMaterial.isEmpty())
        parts.append(u"Material used (context + connected-app grounding):\n"_s
            + text::prefixCharacters(trimmedMaterial, materialCharacters));
    const QString shownOutput = text::prefixCharacters(output, outputCharacters);
    parts.append(u"Answer produced:\n"_s + shownOutput);
    parts.append(languageLine(shownOutput));
    return parts.join(u"\n\n"_s);
}

QList<QuickPrompt> parse(const QString &reply)
{
    const std::optional<QByteArray> text = artifact_reply::arrayText(reply);
    if (!text)
        return {};
    std::vector<Suggestion> suggestions;
    try {
        suggestions = json::Reader::decodeArray(json::parse(*text), {}, {}, &Suggestion::fromJson);
    } catch (const DecodingError &) {
        return {};
    }
    QList<QuickPrompt> chips;
    for (const Suggestion &suggestion : suggestions) {
        if (auto made = chip(suggestion))
            chips.append(std::move(*made));
        if (chips.size() == followUpCount)
            break;
    }
    return chips;
}

} // namespace velmora::FollowUpService
