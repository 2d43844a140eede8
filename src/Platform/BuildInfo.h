#pragma once

#include <QString>

namespace velmora::BuildInfo {

// The build number and source revision a program was built from, each empty when unknown.
struct Identity
{
    QString build; // the number of commits up to the revision
    QString commit; // the revision's full hash

    bool operator==(const Identity &) const = default;
};

namespace baked_ {
extern const char build[];
extern const char commit[];
} // namespace baked_

// The values baked in from the source checkout when the program was built; both empty outside a
// checkout. Their definitions are generated at build time into an object of their own that only
// the programs calling this link, so a new commit recompiles one file and relinks those programs.
inline Identity baked()
{
    return { QString::fromLatin1(baked_::build), QString::fromLatin1(baked_::commit) };
}

// What the running program reports as its own, as its application version: the entry point
// installs baked() before anything reads it. Empty values until then. Callable from any thread.
void install(const Identity &identity);
Identity installed();

} // namespace velmora::BuildInfo
