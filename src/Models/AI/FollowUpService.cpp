/*
 * Builds the texts that ask a model for follow-up actions and turns its reply into chips. The
 * reply's array is decoded into suggestions, and each is trimmed, checked and cut to size before
 * it becomes a chip. The prompt text and the message headers serve twice: they make up the
 * request, and suggestions are compared with them to detect a reply that only copies it. An
 * unreadable reply gives an empty list rather than an error.
 */
#include "FollowUpService.h"

#include "Models/AI/BundledSkillLanguage.h"
#include "Models/StructuredArtifact.h"
#include "Platform/Text/UnicodeText.h"

#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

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
    // The name is asked for in English whatever the user's locale, because it goes into an English
    // instruction: "de" gives "German".
    const icu::Locale locale(code.toUtf8().constData());
    icu::UnicodeString name;
    locale.getDisplayLanguage(icu::Locale("en_US_POSIX"), name);
    const QString result(reinterpret_cast<const QChar *>(name.getBuffer()), name.length());
    // An unknown code comes back as itself.
    if (result.isEmpty() || result.compare(code, Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return result;
}

const QString requestHeader = u"Request:"_s;
const QString materialHeader = u"Material used (context + connected-app grounding):"_s;
const QString answerHeader = u"Answer produced:"_s;

// What a reply copied from the request instead of writing its own: the reply template's
// placeholders, and the sentences of the instruction (lowercased, long enough to be no accident).
struct EchoMarks
{
    QStringList placeholders;
    QStringList sentences;
};

// Taken from systemPrompt() itself, so a change to its wording or template changes the marks with
// it.
const EchoMarks &echoMarks()
{
    static const EchoMarks marks = [] {
        static const QRegularExpression placeholder(u"<[^<>\n]+>"_s);
        // Cuts after a full stop or colon followed by white space; the lookbehind leaves that mark
        // in the sentence, as a copy would have it.
        static const QRegularExpression breaks(u"(?<=[.:])\\s+|\\n"_s);
        EchoMarks made;
        for (auto match = placeholder.globalMatch(systemPrompt()); match.hasNext();)
            made.placeholders.append(text::lowercased(match.next().captured()));
        for (const QString &piece : systemPrompt().split(breaks, Qt::SkipEmptyParts)) {
            const QString sentence = text::lowercased(text::trimmed(piece));
            if (text::characterCount(sentence) >= 24)
                made.sentences.append(sentence);
        }
        return made;
    }();
    return marks;
}

// A value that is nothing but "<…>" counts even when the words inside are not the template's.
// Otherwise it must contain a complete mark, so a shared word or half a sentence is no echo. Case
// is ignored.
bool echoesTheRequest(const QString &value)
{
    static const QRegularExpression wholePlaceholder(u"^<[^<>]*>$"_s);
    const QString trimmed = text::trimmed(value);
    if (wholePlaceholder.match(trimmed).hasMatch())
        return true;
    const QString lowered = text::lowercased(trimmed);
    const EchoMarks &marks = echoMarks();
    const auto within = [&lowered](const QString &mark) { return lowered.contains(mark); };
    if (std::any_of(marks.placeholders.begin(), marks.placeholders.end(), within)
        || std::any_of(marks.sentences.begin(), marks.sentences.end(), within))
        return true;
    // A header of the message on a line of its own, as the message writes it.
    for (const QString &line : lowered.split(u'\n')) {
        // Headers count only when alone on a line, since a phrase such as "Request:" may well
        // occur inside a genuine prompt.
        const QString alone = text::trimmed(line);
        for (const QString &header : { requestHeader, materialHeader, answerHeader })
            if (alone == text::lowercased(header))
                return true;
    }
    return false;
}

// Echoes are looked for before the title is shortened, as a cut mark would no longer match. The
// prompt is kept whole and only its tooltip is cut. An echoing icon rejects the entire chip, while
// a blank or absent one gets the default arrow.
std::optional<QuickPrompt> chip(const Suggestion &suggestion)
{
    const QString title = text::trimmed(suggestion.title);
    const QString prompt = text::trimmed(suggestion.prompt);
    if (title.isEmpty() || prompt.isEmpty())
        return std::nullopt;
    // A chip that repeats the request's template or instruction would send it back as a question.
    if (echoesTheRequest(title) || echoesTheRequest(prompt) || (suggestion.icon && echoesTheRequest(*suggestion.icon)))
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

// Used in both the system prompt and the last line of the user message, so the two state the same
// rule.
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

// Blank text is not given to the detector. When no language or no English name comes out, the
// general rule stands alone; for code "de" it is framed by "The answer above is in German." and
// "That one language is: German, de."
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
    QStringList parts { requestHeader + u'\n' + request };
    const QString trimmedMaterial = text::trimmed(material);
    if (!trimmedMaterial.isEmpty())
        parts.append(materialHeader + u'\n' + text::prefixCharacters(trimmedMaterial, materialCharacters));
    // The language is detected from the shortened answer, the same text the message shows. Its
    // line must follow the answer, because it speaks of "the answer above".
    const QString shownOutput = text::prefixCharacters(output, outputCharacters);
    parts.append(answerHeader + u'\n' + shownOutput);
    parts.append(languageLine(shownOutput));
    return parts.join(u"\n\n"_s);
}

const ReplySchema &replySchema()
{
    using S = ReplySchema;
    // The field names must match those Suggestion::fromJson reads; only the icon may be null.
    static const ReplySchema schema { u"follow_up_actions"_s,
        S::list(S::object({ { u"icon"_s, S::nullableText() }, { u"title"_s, S::text() }, { u"prompt"_s, S::text() } }),
            // An empty list reads as no chips at all: the reply holds at least one.
            followUpCount, 1) };
    return schema;
}

// A reply without an array, or one that fails to decode, gives no chips at all; a blank or echoing
// suggestion costs only itself.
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
        // Counts accepted chips, not entries read: with a limit of three and an echo in first
        // place, entries two to four are used.
        if (chips.size() == followUpCount)
            break;
    }
    return chips;
}

} // namespace velmora::FollowUpService
