#pragma once

#include <QHash>
#include <QList>
#include <QString>

namespace velmora {

// The working method the assistant is given when a built-in quick prompt runs as an ordinary
// request; `id` is the built-in prompt's id.
struct PromptSkill
{
    QString id;
    QString name;
    QString guidance;

    bool operator==(const PromptSkill &) const = default;
};

namespace PromptSkills {
// One entry per built-in quick prompt, in the fixed order.
const QList<PromptSkill> &all();
// From id to entry; a custom or proposed prompt, or "freeform", has none.
const QHash<QString, PromptSkill> &byID();
} // namespace PromptSkills

} // namespace velmora
