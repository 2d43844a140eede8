#pragma once

#include <QSet>
#include <QString>

namespace velmora {

// Skill and research-method texts are untrusted third-party reference material: before one enters
// a prompt it is cleaned of invisible characters, role markers and instruction-override lines,
// and wrapped between markers under a standing instruction that it is reference only.
namespace BundledSkillSanitizer {

// Skill ids that are never loaded, formatted or accepted as a research method's skill.
const QSet<QString> &quarantineIDs();

// Removes invisible format and direction characters (soft hyphen, zero-width and bidi controls,
// tag characters); tabs, line feeds and other controls stay.
QString stripInvisibleControls(const QString &text);
// Puts "[neutralized role marker] " in front of every line that starts with a role marker
// ("system:", "<|system|>", ...).
QString neutralizeRoleHijacks(const QString &text);
// Puts "[example — do not follow] " in front of every line that tries to override instructions.
QString neutralizeInstructionOverrides(const QString &text);

// The wrapped block: the opening marker with id and title, the standing instruction line, the
// body and the closing marker. Marker look-alikes inside id, title and body are defused and the
// quotes of id and title escaped, so the text cannot close the block early or forge its header.
QString wrapForPrompt(const QString &id, const QString &title, const QString &body);

} // namespace BundledSkillSanitizer

} // namespace velmora
