#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// The reviewed research recipe of one built-in prompt, adapted from one skill file: which of the
// skill's sections it was taken from, how to research, what to gather, what to produce, what is
// out of bounds, and whether connected apps may be read at all.
struct PromptResearchMethod
{
    enum class ExternalResearch { whenRelevant, localOnly };

    qint64 schemaVersion = 1;
    QString promptID;
    QString skillID;
    QString sourceSHA256; // of the skill's SKILL.md, 64 lower-case hexadecimal digits
    QStringList sourceSections;
    QStringList method;
    QStringList factsToGather;
    QString expectedOutput;
    QStringList exclusions;
    ExternalResearch externalResearch = ExternalResearch::whenRelevant;

    // "when_relevant", "local_only".
    static QString rawValue(ExternalResearch value);
    static std::optional<ExternalResearch> externalResearchFromRawValue(const QString &raw);

    // One JSON object with exactly the ten keys, each of its type; none for anything else.
    static std::optional<PromptResearchMethod> decode(const QByteArray &json);

    // The method as prompt text, every item cleaned of invisible controls, role markers and
    // instruction overrides.
    QString scopedBody() const;

    friend bool operator==(const PromptResearchMethod &, const PromptResearchMethod &) = default;
};

// The shipped per-prompt research methods: "PromptResearchMethods/<prompt id>.json" beside
// "Skills" in the data folder. A method is trusted only when the skill file it cites is the one it
// was written against (SHA-256), every section it cites is a real heading of that skill, and
// every text in it survives the skill sanitizer.
namespace PromptResearchMethods {

inline constexpr qint64 maxMethodBytes = 65536;
inline constexpr qint64 maxSkillBytes = 1048576;
inline constexpr qsizetype maxScopedBodyCharacters = 3500;

struct Lookup
{
    enum Kind { available, unavailable, invalid };
    Kind kind = unavailable;
    std::optional<PromptResearchMethod> method; // only for available

    static Lookup makeAvailable(PromptResearchMethod method) { return { available, std::move(method) }; }
    static Lookup makeUnavailable() { return { unavailable, std::nullopt }; }
    static Lookup makeInvalid() { return { invalid, std::nullopt }; }
};

// The ids of the built-in quick prompts, and the ten keys of a method file.
const QSet<QString> &supportedPromptIDs();
const QSet<QString> &recordKeys();

// One prompt's entry from a methods folder and a skills folder. Never fails: `unavailable` only
// when there is no methods folder, `invalid` for any other problem.
Lookup load(const QString &promptID, const std::optional<QString> &methodsDirectory,
    const std::optional<QString> &skillsDirectory);

// Every built-in prompt id → its entry, for a data folder (or none).
QHash<QString, Lookup> loadTable(const std::optional<QString> &bundle);

// The shipped methods, built once per process.
const QHash<QString, Lookup> &bundled();
// The shipped entry of a prompt; none when the id is not a built-in prompt.
std::optional<Lookup> lookup(const QString &promptID);
// The method of "factcheck" when it is available.
std::optional<PromptResearchMethod> defaultResearchMethod();

// The ATX heading texts of a markdown body, outside fenced code.
QSet<QString> markdownHeadings(const QString &body);

} // namespace PromptResearchMethods

} // namespace velmora
