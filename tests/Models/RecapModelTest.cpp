#include "Models/RecapModel.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Due = RecapModel::Commitment::Due;
using Owner = RecapModel::Commitment::Owner;

TEST(RecapModel, dueTextsReadAsStatedSuggestedOrUnset)
{
    const struct
    {
        std::optional<QString> text;
        Due expected;
    } cases[] = {
        { std::nullopt, Due::unset() },
        { u" \n "_s, Due::unset() },
        { u"[DUE?]"_s, Due::unset() },
        { u"  [DUE?]\n"_s, Due::unset() },
        { u"[DUE?] (suggest: Friday)"_s, Due::suggested(u"Friday"_s) },
        { u"[DUE?] next week"_s, Due::suggested(u"next week"_s) },
        { u"[DUE?] ( suggest: )"_s, Due::unset() },
        { u" Friday \n"_s, Due::stated(u"Friday"_s) },
        { u"by Friday [DUE?]"_s, Due::stated(u"by Friday [DUE?]"_s) },
    };
    for (const auto &row : cases)
        EXPECT_EQ(RecapModel::due(row.text), row.expected) << row.text.value_or(u"<absent>"_s).toStdString();
}

TEST(RecapModel, blankOrPlaceholderOwnersAreUnassigned)
{
    const struct
    {
        std::optional<QString> text;
        Owner expected;
    } cases[] = {
        { std::nullopt, Owner::unassigned() },
        { u"  "_s, Owner::unassigned() },
        { u"  [OWNER?] \n"_s, Owner::unassigned() },
        { u"[OWNER?] Dana"_s, Owner::person(u"[OWNER?] Dana"_s) },
        { u"\tDana Reyes\n"_s, Owner::person(u"Dana Reyes"_s) },
    };
    for (const auto &row : cases)
        EXPECT_EQ(RecapModel::owner(row.text), row.expected) << row.text.value_or(u"<absent>"_s).toStdString();
}

} // namespace VELMORA_UNITY_ID
