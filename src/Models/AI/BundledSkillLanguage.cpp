/*
 * Derives language codes from settings, skill ids and texts. Codes from a setting or the
 * recogniser pass through normalize, whereas an id suffix is looked up in a fixed table.
 * descriptionLanguage first checks the script of the text, asks the recogniser only if at least
 * half the letters are non-Latin, and remembers the answer. That cache is the only state that
 * changes between calls, and its own mutex guards it.
 */
#include "BundledSkillLanguage.h"

#include "Platform/LanguageRecognizer.h"
#include "Platform/Text/UnicodeText.h"

#include <QMutex>
#include <QMutexLocker>

#include <unicode/uchar.h>

using namespace Qt::StringLiterals;

namespace velmora::BundledSkillLanguage {

namespace {

struct DescriptionCache
{
    QMutex lock;
    QHash<QString, std::optional<QString>> languages;
};

DescriptionCache &descriptionCache()
{
    // Allocated once and never deleted, so no destructor runs at exit while another thread may
    // still be using the map or its mutex.
    static DescriptionCache *const cache = new DescriptionCache;
    return *cache;
}

// Meaningful for letters only: the first range also spans signs such as "[" (0x5B). The caller
// filters by Unicode category beforehand.
bool isLatinLetter(char32_t scalar)
{
    return (scalar >= 0x41 && scalar <= 0x24F) || (scalar >= 0x1E00 && scalar <= 0x1EFF);
}

std::optional<QString> recognizeLanguageOfNonLatin(const QString &text)
{
    qsizetype letters = 0;
    qsizetype nonLatin = 0;
    // UTF-32 makes a character outside the basic plane count as one letter instead of two
    // surrogates.
    for (const char32_t scalar : text.toStdU32String()) {
        if ((U_GET_GC_MASK(UChar32(scalar)) & U_GC_L_MASK) == 0)
            continue;
        ++letters;
        if (!isLatinLetter(scalar))
            ++nonLatin;
    }
    // The zero test has to come first, as it guards the division. Six non-Latin letters out of
    // twelve are enough, five are not.
    if (letters == 0 || double(nonLatin) / double(letters) < 0.5)
        return std::nullopt;
    const std::optional<LanguageRecognizer::Hypothesis> dominant = LanguageRecognizer::dominantLanguage(text);
    if (!dominant || dominant->confidence < 0.5)
        return std::nullopt;
    const QString code = normalize(dominant->language);
    if (code == u"en"_s)
        return std::nullopt;
    return code;
}

} // namespace

const QHash<QString, QString> &variantCodes()
{
    // Built on first use and never changed afterwards, so iterators into it stay valid and
    // variantLanguage can compare results of separate calls.
    static const QHash<QString, QString> codes = [] {
        QHash<QString, QString> table;
        for (const char *code : { "ar", "de", "es", "fr", "it", "pt", "ru", "ja", "ko", "zh", "tr", "nl", "pl", "uk",
                 "vi", "id", "th", "he", "hi", "sv", "da", "fi", "no", "cs", "el", "hu", "ro" })
            table.insert(QString::fromLatin1(code), QString::fromLatin1(code));
        table.insert(u"zhs"_s, u"zh"_s);
        table.insert(u"zht"_s, u"zh"_s);
        table.insert(u"nb"_s, u"no"_s);
        return table;
    }();
    return codes;
}

// Leading separators are skipped, so "-de" gives "de". A code made up of separators alone has no
// first piece and is returned as it came.
QString normalize(const QString &code)
{
    QString first;
    for (const QChar c : code) {
        if (c != u'-' && c != u'_')
            first.append(c);
        else if (!first.isEmpty())
            break;
    }
    return text::lowercased(first.isEmpty() ? code : first);
}

std::optional<QString> pinnedLanguage(const std::optional<QString> &setting)
{
    if (!setting)
        return std::nullopt;
    const QString trimmed = text::trimmed(*setting);
    if (trimmed.isEmpty())
        return std::nullopt;
    // Normalising before the comparison means that "AUTO" pins nothing either.
    const QString code = normalize(trimmed);
    if (code == u"multi"_s || code == u"auto"_s)
        return std::nullopt;
    return code;
}

std::optional<QString> detect(const QString &text)
{
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    const std::optional<LanguageRecognizer::Hypothesis> dominant = LanguageRecognizer::dominantLanguage(trimmed);
    if (!dominant)
        return std::nullopt;
    return normalize(dominant->language);
}

std::optional<QString> variantLanguage(const QString &id, const QList<BundledSkill> &library)
{
    // Only the part after the last dash counts as the suffix. It is matched without regard to
    // case, while the base must equal a library id exactly.
    const qsizetype dash = id.lastIndexOf(u'-');
    if (dash < 0)
        return std::nullopt;
    const auto code = variantCodes().constFind(text::lowercased(id.mid(dash + 1)));
    if (code == variantCodes().constEnd())
        return std::nullopt;
    const QString base = id.left(dash);
    if (base.isEmpty())
        return std::nullopt;
    for (const BundledSkill &skill : library) {
        if (skill.id == base)
            return *code;
    }
    return std::nullopt;
}

std::optional<QString> descriptionLanguage(const BundledSkill &skill)
{
    // This text is also the cache key, so skills with the same description share one entry. A
    // description of blanks alone is not empty, so the body is not consulted and the result is
    // none.
    const QString examined
        = text::trimmed(skill.description.isEmpty() ? text::prefixCharacters(skill.body, 400) : skill.description);
    if (examined.isEmpty())
        return std::nullopt;
    DescriptionCache &cache = descriptionCache();
    {
        // The inner scope frees the mutex before recognition starts. The found value is copied out
        // while the lock is still held, because an insert from another thread could move the
        // entries.
        QMutexLocker locker(&cache.lock);
        const auto found = cache.languages.constFind(examined);
        if (found != cache.languages.constEnd())
            return *found;
    }
    // Recognition runs outside the lock: two threads may examine one text, both store the same.
    const std::optional<QString> language = recognizeLanguageOfNonLatin(examined);
    QMutexLocker locker(&cache.lock);
    cache.languages.insert(examined, language);
    return language;
}

} // namespace velmora::BundledSkillLanguage
