#include "Net/LLMError.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(LLMErrorText, statusBodyAndSourceDecideTheUserText)
{
    const QString outage = LLMError::http(u"OpenAI"_s, 502, QString()).userMessage();
    EXPECT_TRUE(outage.startsWith(u"AI features are temporarily unavailable"_s));
    const QString longPage
        = u"<html><body><h1>Service Temporarily Unavailable</h1><p>"_s + QString(60, u'x') + u"</p></body></html>"_s;
    const struct
    {
        QString name;
        int status;
        QString body;
        QString text;
    } cases[] = {
        { u"Backend"_s, 503, u"Service Temporarily Unavailable"_s, outage },
        { u"Qwen"_s, 504, u"<center>nginx</center>"_s, outage },
        { u"OpenAI"_s, 503, longPage,
            u"OpenAI API error (503): Service Temporarily Unavailable "_s + QString(60, u'x') },
        { u"OpenAI"_s, 500, u"<html><b>Oops</b></html>"_s, u"OpenAI API error (500): Oops"_s },
        { u"Backend"_s, 400, u"Your plan does not include this model."_s, u"Your plan does not include this model."_s },
        { u"Backend (BACKEND_URL)"_s, 400, u"Plain sentence."_s, u"Plain sentence."_s },
        { u"OpenAI"_s, 400, u"Plain sentence."_s, u"OpenAI API error (400): Plain sentence."_s },
        { u"OpenAI"_s, 400, u"{\"error\":\"  bad input \"}"_s, u"bad input"_s },
        { u"OpenAI"_s, 400, u"{\"error\":{\"message\":\"x\"}}"_s,
            u"OpenAI API error (400): {\"error\":{\"message\":\"x\"}}"_s },
        { u"Backend"_s, 400, u"{\"error\":\"from json\"}"_s, u"from json"_s },
    };
    for (const auto &c : cases)
        EXPECT_EQ(LLMError::http(c.name, c.status, c.body).userMessage(), c.text) << c.body.toStdString();
    // This test program's build has no backend: the user's own key is the way out, never signing in.
    EXPECT_EQ(LLMError::missingKey(u"OpenAI"_s).userMessage(),
        u"OpenAI isn't available — save its API key in Settings → AI, or pick an on-device option."_s);
    EXPECT_EQ(LLMError::missingKey(u"Backend (BACKEND_URL)"_s).userMessage(),
        u"Backend (BACKEND_URL) isn't available in this build — pick a provider whose API key you saved in Settings "
        u"→ AI, or an on-device option."_s);
    EXPECT_EQ(LLMError::badResponse(u"Backend"_s).userMessage(), u"Backend returned an invalid response."_s);
    // What logs see never holds the body.
    EXPECT_FALSE(QString::fromUtf8(LLMError::http(u"OpenAI"_s, 400, u"secret body"_s).what()).contains(u"secret"_s));
}

} // namespace

} // namespace VELMORA_UNITY_ID
