#include "Models/Integrations/SourceURL.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

std::string shown(const std::optional<QString> &value)
{
    return value ? value->toStdString() : std::string("<none>");
}

// Joins service and id, as in "sheets:ABC", so one comparison covers both the chosen service and
// the extracted id.
std::string shown(const std::optional<GoogleLinkedDocumentReference> &reference)
{
    return reference ? QString(reference->service.rawValue() + u":"_s + reference->id).toStdString()
                     : std::string("<none>");
}

TEST(SourceURL, bareGoogleIDsAreTrimmedAndTakeLettersOfAnyScript)
{
    const struct
    {
        QString text;
        std::optional<QString> id;
    } cases[] = {
        { u" \t1AbC_-9\n"_s, u"1AbC_-9"_s },
        { u"Angebot\u00dc\u0431\u0443\u043a\u0432\u0430\u65e5\u672c"_s,
            u"Angebot\u00dc\u0431\u0443\u043a\u0432\u0430\u65e5\u672c"_s },
        // A decomposed letter is one character, its first scalar a letter.
        { u"Cafe\u0301"_s, u"Cafe\u0301"_s },
        { u"12\u0663"_s, u"12\u0663"_s },
        { u"ab cd"_s, std::nullopt },
        { u"ab.cd"_s, std::nullopt },
        { u"ab#cd"_s, std::nullopt },
        { u"ab/cd"_s, std::nullopt },
        { u"  \n"_s, std::nullopt },
        { u"ab\U0001F600"_s, std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(shown(SourceURL::bareID(c.text)), shown(c.id)) << c.text.toStdString();
    // A bare id carries no hint of its service, so it is reported as a docs reference.
    EXPECT_EQ(shown(SourceURL::googleReference(u" \t1AbC_-9\n"_s)), "docs:1AbC_-9");
}

TEST(SourceURL, googleReferencesPreferDocumentsThenBareIDsThenSheetsThenSlides)
{
    // The second row has the Sheets link first, yet D1 wins: priority goes by service, not by
    // position in the text. A forms link gives nothing here, although googleID reads it when asked
    // for forms.
    const struct
    {
        QString text;
        std::string reference;
    } cases[] = {
        { u"https://docs.google.com/spreadsheets/d/ABC/edit#gid=0"_s, "sheets:ABC" },
        { u"see https://docs.google.com/spreadsheets/d/S1/edit and https://docs.google.com/document/d/D1/edit"_s,
            "docs:D1" },
        { u"https://docs.google.com/presentation/d/P-1_x/edit"_s, "slides:P-1_x" },
        { u"https://docs.google.com/forms/d/F1/edit"_s, "<none>" },
        { u"https://example.com/nothing"_s, "<none>" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(shown(SourceURL::googleReference(c.text)), c.reference) << c.text.toStdString();
}

TEST(SourceURL, googleIDsOfAServiceComeFromItsLinkOrABareID)
{
    EXPECT_EQ(shown(SourceURL::googleID(u"https://docs.google.com/forms/d/F1/edit"_s, GoogleService::forms)), "F1");
    // Some forms links have an extra "e" segment before the id; it must be skipped, giving XYZ and
    // not "e".
    EXPECT_EQ(
        shown(SourceURL::googleID(u"https://docs.google.com/forms/d/e/XYZ/viewform"_s, GoogleService::forms)), "XYZ");
    // A link must belong to the requested service, while the bare S-9 below has no service that
    // could contradict the request.
    EXPECT_EQ(
        shown(SourceURL::googleID(u"https://docs.google.com/document/d/D1/edit"_s, GoogleService::sheets)), "<none>");
    EXPECT_EQ(shown(SourceURL::googleID(u" S-9 "_s, GoogleService::sheets)), "S-9");
    EXPECT_EQ(shown(SourceURL::googleID(u"https://docs.google.com/x"_s, GoogleService::calendar)), "<none>");
}

TEST(SourceURL, oneDriveShareLinksNeedAnHttpSchemeAndAMicrosoftHost)
{
    // Hosts are matched by whole labels: sharepoint.com and its subdomains pass, but a longer name
    // that merely ends or begins with those letters fails. The short 1drv.ms host is taken only
    // without a subdomain. Accepted links come back trimmed, with their letter case unchanged.
    const struct
    {
        QString text;
        std::optional<QString> link;
    } cases[] = {
        { u"  https://1drv.ms/w/s!AbC?e=Xy\n"_s, u"https://1drv.ms/w/s!AbC?e=Xy"_s },
        { u"https://ONEDRIVE.LIVE.COM/redir?Resid=AB"_s, u"https://ONEDRIVE.LIVE.COM/redir?Resid=AB"_s },
        { u"http://contoso.sharepoint.com/:w:/g/Doc"_s, u"http://contoso.sharepoint.com/:w:/g/Doc"_s },
        { u"https://my.onedrive.com/x"_s, u"https://my.onedrive.com/x"_s },
        { u"ftp://1drv.ms/w/s!AbC"_s, std::nullopt },
        { u"1drv.ms/w/s!AbC"_s, std::nullopt },
        { u"https://www.1drv.ms/w"_s, std::nullopt },
        { u"https://example.com/onedrive.com"_s, std::nullopt },
        { u"https://evilsharepoint.com/:w:/g/Doc"_s, std::nullopt },
        { u"https://contoso.sharepoint.com.evil.example/x"_s, std::nullopt },
        { u"https://notonedrive.com/x"_s, std::nullopt },
        { u"https://sharepoint.com/x"_s, u"https://sharepoint.com/x"_s },
        { u"https://"_s, std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(shown(SourceURL::oneDriveShareURL(c.text)), shown(c.link)) << c.text.toStdString();
}

TEST(SourceURL, oneNotePageIDsComeFromAPagesPathOrABareID)
{
    // The id stops at the query string, so ?x=1 is dropped. Bare ids may hold "!" and ".", and a
    // dot is something bareID refuses for Google.
    const struct
    {
        QString text;
        std::optional<QString> id;
    } cases[] = {
        { u"https://www.onenote.com/notebooks/n/pages/0-abc!1.2?x=1"_s, u"0-abc!1.2"_s },
        { u" 0-abc!1.2_x \n"_s, u"0-abc!1.2_x"_s },
        { u"0-abc 1.2"_s, std::nullopt },
        { u"https://www.onenote.com/notebooks/n"_s, std::nullopt },
        { u""_s, std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(shown(SourceURL::oneNotePageID(c.text)), shown(c.id)) << c.text.toStdString();
}

} // namespace

} // namespace VELMORA_UNITY_ID
