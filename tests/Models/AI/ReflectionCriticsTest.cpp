#include "Models/AI/ReflectionCritics.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(ReflectionCritics, significantWordsFoldSplitDropStopWordsAndPlurals)
{
    const struct
    {
        QString text;
        QSet<QString> words;
    } cases[] = {
        { u"The Budgets are éxpensive, aren't they?"_s, { u"budget"_s, u"expensive"_s, u"aren"_s, u"they"_s } },
        // Three-letter words keep their "s"; stop words are matched before the plural is cut.
        { u"its this bus was there"_s, { u"bus"_s } },
        { u"Q3 2024 launch-plans"_s, { u"2024"_s, u"launch"_s, u"plan"_s } },
        { u"Crème BRÛLÉE"_s, { u"creme"_s, u"brulee"_s } },
        { u"to be or not"_s, {} },
        { u"Don't"_s, { u"don"_s } },
        { u"Q3 numbers!"_s, { u"number"_s } },
        { u"whole-file pass"_s, { u"whole"_s, u"file"_s, u"pas"_s } },
        { u"business theirs"_s, { u"busines"_s, u"their"_s } },
        { u"Résumé resume RESUME"_s, { u"resume"_s } },
        // Letters of other scripts are words; emoji split them.
        { u"Ελλάδα😀日本語"_s, { u"ελλαδα"_s, u"日本語"_s } },
        { u"?!… — 😀"_s, {} },
        { QString(), {} },
    };
    for (const auto &row : cases)
        EXPECT_EQ(ReflectionCritics::significantWords(row.text), row.words) << qPrintable(row.text);
}

} // namespace

} // namespace VELMORA_UNITY_ID
