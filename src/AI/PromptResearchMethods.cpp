/*
 * Turns one prompt's JSON research recipe into a checked value, then into prompt text. Control
 * starts in `bundled`, which fills a process-wide table through `loadTable`; that calls `load`
 * once for each built-in prompt id, and `lookup` and `defaultResearchMethod` only read the table.
 * Inside `load` the cheap checks on ids and text come first, and the cited skill file is opened
 * only after they pass. The anonymous helpers report a failure as none or false, and `load` folds
 * those results into `invalid`, so callers see a kind and not a reason.
 */
#include "PromptResearchMethods.h"

#include "AI/BundledSkillSanitizer.h"
#include "AI/SkillResources.h"
#include "Models/AI/BundledSkill.h"
#include "Models/MCP/MCPValue.h"
#include "Models/QuickPrompt.h"
#include "Platform/Text/UnicodeText.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

std::optional<QString> methodString(const MCPValue &object, const QString &key)
{
    const std::optional<MCPValue> value = object.member(key);
    return value ? value->toString() : std::nullopt;
}

// All or nothing: one element that is not a string rejects the whole list. An empty array is
// returned as an empty list, which `methodAllValid` later refuses.
std::optional<QStringList> methodStringList(const MCPValue &object, const QString &key)
{
    const std::optional<MCPValue> value = object.member(key);
    if (!value || !value->isArray())
        return std::nullopt;
    QStringList items;
    for (const MCPValue &element : value->elements()) {
        const std::optional<QString> item = element.toString();
        if (!item)
            return std::nullopt;
        items.append(*item);
    }
    return items;
}

// An integer, also when written with a fraction of zero ("1.0").
std::optional<qint64> methodInteger(const MCPValue &object, const QString &key)
{
    const std::optional<MCPValue> value = object.member(key);
    if (!value)
        return std::nullopt;
    if (const std::optional<qint64> integer = value->toInteger())
        return integer;
    const std::optional<double> number = value->toNumber();
    // The bound stays under 2^53, where a double still holds each integer exactly, so the cast
    // neither rounds nor overflows. 1.0 gives 1, while 1.5, infinity and 1e16 give none.
    if (number && std::isfinite(*number) && std::trunc(*number) == *number && std::abs(*number) < 9.0e15)
        return qint64(*number);
    return std::nullopt;
}

QString methodCleaned(const QString &text)
{
    // The innermost call runs first: controls are stripped before the two neutralizers look for
    // their patterns, so they match against text without those characters. Trimming comes last
    // because the earlier steps can leave blanks at the ends.
    return text::trimmed(BundledSkillSanitizer::neutralizeInstructionOverrides(
        BundledSkillSanitizer::neutralizeRoleHijacks(BundledSkillSanitizer::stripInvisibleControls(text))));
}

bool methodValidText(const QString &text)
{
    return !methodCleaned(text).isEmpty() && !text.contains(u"<<<"_s) && !text.contains(u">>>"_s);
}

bool methodAllValid(const QStringList &items)
{
    // The emptiness test is needed because `all_of` is true for an empty range.
    return !items.isEmpty() && std::all_of(items.begin(), items.end(), methodValidText);
}

// The id becomes a folder name under the skills directory. With only a-z, 0-9 and hyphens allowed,
// it can hold neither a slash nor a dot, so it cannot name another directory level.
bool methodValidSkillID(const QString &id)
{
    const QByteArray bytes = id.toUtf8();
    if (bytes.isEmpty() || bytes.size() > 120 || bytes.front() == '-')
        return false;
    return std::all_of(bytes.begin(), bytes.end(),
        [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Upper-case digits are refused because `load` compares this text directly with `toHex`, which
// writes lower case.
bool methodValidDigest(const QString &digest)
{
    const QByteArray bytes = digest.toUtf8();
    return bytes.size() == 64 && std::all_of(bytes.begin(), bytes.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// A regular file inside `root` (after resolving links in both), of 1 to `maxBytes` bytes.
std::optional<QByteArray> methodReadFile(const QString &file, const QString &root, qint64 maxBytes)
{
    // `canonicalFilePath` returns an empty string for a path that does not exist, so a missing
    // root or file ends at the check below.
    const QString rootPath = QFileInfo(root).canonicalFilePath();
    const QFileInfo info(QFileInfo(file).canonicalFilePath());
    if (rootPath.isEmpty() || info.filePath().isEmpty())
        return std::nullopt;
    // The separator must be part of the prefix: without it, root "/data/Skills" would also accept
    // "/data/SkillsOld/x".
    const QString prefix = rootPath.endsWith(u'/') ? rootPath : rootPath + u'/';
    if (!info.filePath().startsWith(prefix)) // a link leading out of the root
        return std::nullopt;
    if (!info.isFile() || info.size() < 1 || info.size() > maxBytes)
        return std::nullopt;
    QFile handle(info.filePath());
    if (!handle.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Asking for one byte more than allowed shows when the file has grown since its size was
    // checked: the result is then longer than `maxBytes` and is refused.
    const QByteArray data = handle.read(maxBytes + 1);
    if (handle.error() != QFileDevice::NoError || data.isEmpty() || data.size() > maxBytes)
        return std::nullopt;
    return data;
}

void methodAppendItems(QStringList &lines, const QStringList &items)
{
    for (const QString &item : items)
        lines.append(u"- "_s + methodCleaned(item));
}

} // namespace

QString PromptResearchMethod::rawValue(PromptResearchMethod::ExternalResearch value)
{
    return value == ExternalResearch::localOnly ? u"local_only"_s : u"when_relevant"_s;
}

std::optional<PromptResearchMethod::ExternalResearch> PromptResearchMethod::externalResearchFromRawValue(
    const QString &raw)
{
    if (raw == u"when_relevant"_s)
        return ExternalResearch::whenRelevant;
    if (raw == u"local_only"_s)
        return ExternalResearch::localOnly;
    return std::nullopt;
}

std::optional<PromptResearchMethod> PromptResearchMethod::decode(const QByteArray &json)
{
    const std::optional<MCPValue> object = MCPValue::parse(json);
    if (!object || !object->isObject())
        return std::nullopt;
    // The sets must be equal, so an unknown key rejects the object just as a missing one does.
    const QStringList keys = object->keys();
    if (QSet<QString>(keys.begin(), keys.end()) != PromptResearchMethods::recordKeys())
        return std::nullopt;
    const auto version = methodInteger(*object, u"schemaVersion"_s);
    const auto promptID = methodString(*object, u"promptID"_s);
    const auto skillID = methodString(*object, u"skillID"_s);
    const auto digest = methodString(*object, u"sourceSHA256"_s);
    const auto sections = methodStringList(*object, u"sourceSections"_s);
    const auto method = methodStringList(*object, u"method"_s);
    const auto facts = methodStringList(*object, u"factsToGather"_s);
    const auto output = methodString(*object, u"expectedOutput"_s);
    const auto exclusions = methodStringList(*object, u"exclusions"_s);
    const auto externalRaw = methodString(*object, u"externalResearch"_s);
    const auto external = externalRaw ? externalResearchFromRawValue(*externalRaw) : std::nullopt;
    // The key check proved that the names are there; this one catches values of the wrong type and
    // an unknown `externalResearch` word. Ranges and contents are left to `load`.
    if (!version || !promptID || !skillID || !digest || !sections || !method || !facts || !output || !exclusions
        || !external)
        return std::nullopt;
    // Filled by position, so the order must follow the field declarations. Several neighbours
    // share a type, and swapping two of them would still compile.
    return PromptResearchMethod { *version, *promptID, *skillID, *digest, *sections, *method, *facts, *output,
        *exclusions, *external };
}

// The two ids are inserted as they are, while the listed items and the expected output go through
// `methodCleaned`. `load` has checked both ids by the time it calls this to measure the length.
QString PromptResearchMethod::scopedBody() const
{
    QStringList sections;
    for (const QString &section : sourceSections)
        sections.append(methodCleaned(section));
    QStringList lines { u"Scoped method for "_s + promptID + u", adapted from "_s + skillID + u"."_s,
        u"Reviewed source sections: "_s + sections.join(u"; "_s) + u"."_s, QString(), u"Method:"_s };
    methodAppendItems(lines, method);
    lines << QString() << u"Facts needed:"_s;
    methodAppendItems(lines, factsToGather);
    lines << QString() << u"Expected output:"_s << methodCleaned(expectedOutput) << QString() << u"Limits:"_s;
    methodAppendItems(lines, exclusions);
    lines << QString()
          << (externalResearch == ExternalResearch::localOnly
                     ? u"Use the supplied call context; do not request external research for this method."_s
                     : u"Request external research only when a relevant fact is missing and an authorized read can "
                       u"answer it."_s)
          << u"Preserve this button's output contract and existing source, privacy and review rules."_s;
    return lines.join(u'\n');
}

namespace PromptResearchMethods {

const QSet<QString> &supportedPromptIDs()
{
    static const QSet<QString> ids = [] {
        QSet<QString> all;
        for (const QuickPrompt &prompt : QuickPrompts::all())
            all.insert(prompt.id);
        return all;
    }();
    return ids;
}

const QSet<QString> &recordKeys()
{
    static const QSet<QString> keys { u"schemaVersion"_s, u"promptID"_s, u"skillID"_s, u"sourceSHA256"_s,
        u"sourceSections"_s, u"method"_s, u"factsToGather"_s, u"expectedOutput"_s, u"exclusions"_s,
        u"externalResearch"_s };
    return keys;
}

QSet<QString> markdownHeadings(const QString &body)
{
    // Needs whitespace before the closing hashes: "Setup ##" becomes "Setup", but "C#" keeps its
    // hash.
    static const QRegularExpression closingSequence(u"\\s+#+\\s*$"_s, QRegularExpression::UseUnicodePropertiesOption);
    QSet<QString> headings;
    // The character and run length that opened the current fence. A fence that is never closed
    // hides the headings in the rest of the body.
    std::optional<std::pair<QChar, qsizetype>> fence;
    for (const QString &raw : text::splitLines(body)) {
        qsizetype spaces = 0;
        while (spaces < raw.size() && raw.at(spaces) == u' ')
            ++spaces;
        if (spaces > 3)
            continue; // indented code: never a heading or a fence
        const QStringView line = QStringView(raw).sliced(spaces);
        const auto runOf = [&line](QChar c) {
            qsizetype run = 0;
            while (run < line.size() && line.at(run) == c)
                ++run;
            return run;
        };
        if (fence) {
            const qsizetype run = runOf(fence->first);
            // A fence closes on a run of its own character at least as long as the opening one,
            // with only spaces or tabs after it. Inside a fence opened with four backticks, a line
            // of three is still content.
            if (run >= fence->second && text::trimmedSpacesAndTabs(line.sliced(run).toString()).isEmpty())
                fence.reset();
            continue;
        }
        if (!line.isEmpty() && (line.front() == u'`' || line.front() == u'~')) {
            const qsizetype run = runOf(line.front());
            if (run >= 3) {
                fence = std::pair { line.front(), run };
                continue;
            }
        }
        const qsizetype hashes = runOf(u'#');
        // The size test must come before `line.at(hashes)`: for "###" alone, `hashes` is 3 and so
        // is the size, and the read would be past the end. "#tag" fails for want of a blank, and
        // seven hashes exceed the deepest level.
        if (hashes < 1 || hashes > 6 || hashes >= line.size() || (line.at(hashes) != u' ' && line.at(hashes) != u'\t'))
            continue;
        QString heading = text::trimmedSpacesAndTabs(line.sliced(hashes).toString());
        heading.remove(closingSequence);
        if (!heading.isEmpty())
            headings.insert(heading);
    }
    return headings;
}

Lookup load(const QString &promptID, const std::optional<QString> &methodsDirectory,
    const std::optional<QString> &skillsDirectory)
{
    // Comes first because the id is used as a file name below; only ids from the built-in set get
    // that far.
    if (!supportedPromptIDs().contains(promptID))
        return Lookup::makeInvalid();
    if (!methodsDirectory)
        return Lookup::makeUnavailable();
    const QFileInfo folder(*methodsDirectory);
    // `exists` follows links and is false for a dangling one. The link test keeps that case out of
    // `unavailable`, so it ends as `invalid` below.
    if (!folder.exists() && !folder.isSymLink())
        return Lookup::makeUnavailable();
    if (!folder.isDir() || !skillsDirectory)
        return Lookup::makeInvalid();
    const std::optional<QByteArray> data
        = methodReadFile(QDir(*methodsDirectory).filePath(promptID + u".json"_s), *methodsDirectory, maxMethodBytes);
    if (!data)
        return Lookup::makeInvalid();
    const std::optional<PromptResearchMethod> method = PromptResearchMethod::decode(*data);
    // The record must name the prompt its file is named after, so a recipe copied under another
    // name is refused. The skill id is also checked here, before it becomes part of a path.
    if (!method || method->schemaVersion != 1 || method->promptID != promptID || !methodValidSkillID(method->skillID)
        || BundledSkillSanitizer::quarantineIDs().contains(method->skillID) || !methodValidDigest(method->sourceSHA256))
        return Lookup::makeInvalid();
    // A repeated section makes the set smaller than the list: three entries with two equal give 2
    // against 3.
    const QSet<QString> sections(method->sourceSections.begin(), method->sourceSections.end());
    if (sections.size() != method->sourceSections.size() || !methodAllValid(method->sourceSections)
        || !methodAllValid(method->method) || !methodAllValid(method->factsToGather)
        || !methodAllValid(method->exclusions) || !methodValidText(method->expectedOutput))
        return Lookup::makeInvalid();
    // Measures the assembled text, so the fixed headings and closing sentences count towards the
    // limit as well.
    if (text::characterCount(method->scopedBody()) > maxScopedBodyCharacters)
        return Lookup::makeInvalid();
    const QString skillFile = QDir(*skillsDirectory).filePath(method->skillID + u"/SKILL.md"_s);
    const std::optional<QByteArray> skillData = methodReadFile(skillFile, *skillsDirectory, maxSkillBytes);
    // Hashes the raw bytes, so even a change of line endings in the skill file makes the entry
    // invalid until the recipe's digest is updated.
    if (!skillData
        || QString::fromLatin1(QCryptographicHash::hash(*skillData, QCryptographicHash::Sha256).toHex())
            != method->sourceSHA256)
        return Lookup::makeInvalid();
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The explicit `QString` matters: `decode` returns a lazy object, and converting it is what
    // runs the decoder. With `auto`, `hasError` would be asked before any byte was decoded.
    const QString markdown = decoder.decode(*skillData);
    if (decoder.hasError())
        return Lookup::makeInvalid();
    const BundledSkill skill = BundledSkill::parse(method->skillID, markdown);
    if (skill.risk.barsAutomaticInjection() || skill.body.isEmpty())
        return Lookup::makeInvalid();
    const QSet<QString> headings = markdownHeadings(skill.body);
    // Sections are compared exactly as written in the recipe, including case, with the heading
    // text after its hashes are removed.
    for (const QString &section : method->sourceSections)
        if (!headings.contains(section))
            return Lookup::makeInvalid();
    return Lookup::makeAvailable(*method);
}

QHash<QString, Lookup> loadTable(const std::optional<QString> &bundle)
{
    // Without a bundle both stay none, and `load` then reports `unavailable` for each built-in id,
    // so the table still has an entry for all of them.
    std::optional<QString> methods;
    std::optional<QString> skills;
    if (bundle) {
        methods = QDir(*bundle).filePath(u"PromptResearchMethods"_s);
        skills = SkillResources::skillsDirectory(*bundle);
    }
    QHash<QString, Lookup> lookups;
    for (const QString &id : supportedPromptIDs())
        lookups.insert(id, load(id, methods, skills));
    return lookups;
}

const QHash<QString, Lookup> &bundled()
{
    // Files are read on the first call only; later changes on disk are not seen by the running
    // process.
    static const QHash<QString, Lookup> lookups = loadTable(SkillResources::bundle());
    return lookups;
}

std::optional<Lookup> lookup(const QString &promptID)
{
    const auto found = bundled().constFind(promptID);
    // None means an unknown id. A built-in prompt whose recipe failed still returns an entry, so
    // callers must look at `kind` before using `method`.
    return found == bundled().constEnd() ? std::nullopt : std::optional<Lookup>(*found);
}

std::optional<PromptResearchMethod> defaultResearchMethod()
{
    const std::optional<Lookup> entry = lookup(u"factcheck"_s);
    return entry && entry->kind == Lookup::available ? entry->method : std::nullopt;
}

} // namespace PromptResearchMethods

} // namespace velmora
