#include "Transcription/ExternalText.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(ExternalText, controlsBecomeOneSpaceDirectionOverridesGoAndLongTextIsCutByCharacters)
{
    struct Case
    {
        const char *name;
        QString in;
        qsizetype limit;
        QString out;
    };
    const Case cases[] = {
        { "plain", u"Model download refused"_s, 300, u"Model download refused"_s },
        { "line breaks and tabs", u"  first\r\n\tsecond  "_s, 300, u"first second"_s },
        { "terminal escape", u"bad\x1b[2Jworse"_s, 300, u"bad [2Jworse"_s },
        { "direction override", u"invoice\u202Egpj.exe"_s, 300, u"invoicegpj.exe"_s },
        { "cut with an ellipsis", u"abcdefghij"_s, 5, u"abcd…"_s },
        { "exactly at the limit", u"abcde"_s, 5, u"abcde"_s },
        { "emoji kept whole", u"ok 👍🏽👍🏽"_s, 4, u"ok …"_s },
        { "family emoji counts once", u"👨\u200D👩\u200D👧 hi"_s, 4, u"👨\u200D👩\u200D👧 hi"_s },
        { "nothing but controls", u"\n\t\x07"_s, 300, QString() },
    };
    for (const Case &c : cases)
        EXPECT_EQ(ExternalText::forDisplay(c.in, c.limit), c.out) << c.name;
}

} // namespace VELMORA_UNITY_ID
