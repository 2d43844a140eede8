// The skill library's three file kinds over any bytes: a method note's front matter and body,
// the catalogue metadata and the role file. Malformed files give defaults or nothing, never a
// crash, a note always keeps an id and a name, and its wrapped block cannot be closed early.
#include "FuzzSupport.h"

#include "AI/BundledSkillSanitizer.h"
#include "AI/RoleSkillMatrix.h"
#include "AI/SkillCatalogMetadata.h"
#include "Models/AI/BundledSkill.h"

#include <QStringDecoder>

using namespace velmora;

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the file kind, the rest is the file.
    const QByteArray file = fuzz::bytesOf(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        // The library reads only notes that are valid UTF-8.
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString markdown = decoder.decode(file);
        if (decoder.hasError())
            return 0;
        const BundledSkill skill = BundledSkill::parse(QStringLiteral("fuzz-skill"), markdown);
        fuzz::require(skill.id == QStringLiteral("fuzz-skill"), "a note that changed its id");
        fuzz::require(!skill.name.isEmpty(), "a note without a name");
        // However hostile the note, its wrapped block has one header and one end, at the end.
        const QString block = BundledSkillSanitizer::wrapForPrompt(skill.id, skill.name, skill.body);
        const QString end = QStringLiteral("<<<END_UNTRUSTED_THIRD_PARTY_SKILL>>>");
        fuzz::require(block.count(end) == 1 && block.endsWith(end), "a note that closes its block early");
        fuzz::require(
            block.count(QStringLiteral("<<<UNTRUSTED_THIRD_PARTY_SKILL ")) == 1, "a note that forges a header");
        break;
    }
    case 1:
        (void)SkillCatalogMetadata::decode(file);
        break;
    default:
        (void)RoleSkillMatrix::decode(file);
        break;
    }
    return 0;
}
