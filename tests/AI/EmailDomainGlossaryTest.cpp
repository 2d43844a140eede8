/*
 * Runs a table of addresses through EmailDomainGlossary::candidates and compares the names it
 * finds in each domain.
 */
#include "AI/EmailDomainGlossary.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(EmailDomainGlossary, namesTheOrganisationBehindAnAddress)
{
    struct Case
    {
        QString email;
        QStringList names;
    };
    // In the first row mail and co.uk fall away and acme-labs becomes Acme Labs. The text after
    // the last @ counts, a trailing dot is ignored, and mailbox providers give no name even under
    // a subdomain or another ending.
    const Case cases[] = {
        { u"ana@mail.acme-labs.co.uk"_s, { u"Acme Labs"_s } },
        { u"  Bo@IBM.com\n"_s, { u"IBM"_s } },
        { u"cy@acme.io"_s, { u"Acme"_s } },
        { u"d@x.com"_s, { u"X"_s } },
        { u"e@co.uk"_s, { u"CO"_s } },
        { u"f@sub.a@Contoso.COM."_s, { u"Contoso"_s } },
        { u"g@mail.gmail.com"_s, {} },
        { u"h@gmail.de"_s, {} },
        { u"i@gmail.com"_s, {} },
        { u"j@example.com"_s, {} },
        { u"a@b"_s, {} },
        { u"no address"_s, {} },
        { u"k@"_s, {} },
        { u"l@..."_s, {} },
        { u"m@-.com"_s, {} },
    };
    for (const Case &c : cases)
        EXPECT_EQ(EmailDomainGlossary::candidates(c.email), c.names) << c.email.toStdString();
}

} // namespace VELMORA_UNITY_ID
