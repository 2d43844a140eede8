/*
 * Finds Microsoft links in free text and reads the documents behind them. A link's host decides
 * the service, and the reference then holds the whole link for files but just the item's id for
 * mail and OneNote. Rendering takes the references of the granted services in a fixed order, calls
 * the reader up to a limit per service and joins the texts under one tool name. Most cases are
 * tables of a text and the references expected from it, where an empty list means that each link
 * in it is turned down.
 */
#include "Models/Integrations/MicrosoftLinkedDocuments.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using MicrosoftLinkedDocuments::Reference;
using MicrosoftLinkedDocuments::Rendered;

QStringList shown(const QList<Reference> &references)
{
    QStringList out;
    for (const Reference &reference : references)
        out.append(reference.service.rawValue() + u" "_s + reference.value);
    return out;
}

TEST(MicrosoftLinkedDocuments, linksEndAtDelimitersAndLoseTrailingPunctuation)
{
    // Punctuation is removed only at the end, so the `!` in `s!Ab3` stays while the closing `?!`
    // goes. Brackets and quotes end a link at once.
    const struct
    {
        // Mail ids are percent-decoded and the query is dropped: `AAMk%2BAB%3D%3D?x=1` gives
        // `AAMk+AB==`. `%FF` alone is not valid UTF-8, so that id stays as written, while the
        // malformed `%zz` costs the whole link. A OneNote id is what follows `pages/`. The name
        // `evilonenote.com` ends in the right letters but lacks the dot that would make it a
        // subdomain.
        QString text;
        QStringList references;
    } cases[] = {
        { u"See https://1drv.ms/w/s!Ab1. Then"_s, { u"files https://1drv.ms/w/s!Ab1"_s } },
        { u"(https://1drv.ms/w/s!Ab2), https://1drv.ms/w/s!Ab3?!"_s,
            { u"files https://1drv.ms/w/s!Ab2"_s, u"files https://1drv.ms/w/s!Ab3"_s } },
        { u"[https://contoso.sharepoint.com/:w:/r/Doc]{https://1drv.ms/x}<https://1drv.ms/y>"_s,
            { u"files https://contoso.sharepoint.com/:w:/r/Doc"_s, u"files https://1drv.ms/x"_s,
                u"files https://1drv.ms/y"_s } },
        { u"\"https://1drv.ms/q\" 'https://1drv.ms/r'"_s,
            { u"files https://1drv.ms/q"_s, u"files https://1drv.ms/r"_s } },
        { u"https://outlook.office.com/mail/inbox/id/AAMk%2BAB%3D%3D?x=1"_s, { u"mail AAMk+AB=="_s } },
        { u"https://outlook.live.com/mail/0/id/ab%FFcd"_s, { u"mail ab%FFcd"_s } },
        { u"https://outlook.live.com/mail/0/id/bad%zzid"_s, {} },
        { u"https://outlook.office365.com/calendar/id/AAMk"_s, {} },
        { u"https://www.onenote.com/notebooks/x/pages/0-abc!1.2"_s, { u"oneNote 0-abc!1.2"_s } },
        { u"https://www.onenote.com/notebooks/x"_s, {} },
        { u"https://evilonenote.com/notebooks/x/pages/0-abc!1.2 https://onenote.com/notebooks/y/pages/0-d!1"_s,
            { u"oneNote 0-d!1"_s } },
        { u"https://meet.example.com/abc https://docs.google.com/document/d/D1 ftp://1drv.ms/z"_s, {} },
    };
    for (const auto &c : cases)
        EXPECT_EQ(shown(MicrosoftLinkedDocuments::references({ c.text })), c.references) << c.text.toStdString();
}

// Hosts are compared without regard to case, but the reference keeps the link exactly as it was
// typed, with port, user info and fragment. The host is what follows the `@`. A colon with no port
// behind it is accepted, the port 99999 is not.
TEST(MicrosoftLinkedDocuments, hostsAreReadAsAStrictURLReadingReadsThem)
{
    const struct
    {
        QString text;
        // The hosts with labels of 250 and 240 letters give nothing; DNS allows 63 characters in a
        // label. An address that is refused must not affect the next one on the same host: after
        // `1drv.ms:99999`, the link ending in `/c` is still found.
        QStringList references;
    } cases[] = {
        { u"https://Contoso.SharePoint.COM:443/:w:/g/D1#top"_s,
            { u"files https://Contoso.SharePoint.COM:443/:w:/g/D1#top"_s } },
        { u"http://onedrive.live.com/?cid=1&id=2 https://evilsharepoint.com/x https://sharepoint.com.evil.io/x"_s,
            { u"files http://onedrive.live.com/?cid=1&id=2"_s } },
        { u"https://user@contoso.sharepoint.com/x https://contoso.sharepoint.com:99999/x https://contoso.sharepoint.com:/x"_s,
            { u"files https://user@contoso.sharepoint.com/x"_s, u"files https://contoso.sharepoint.com:/x"_s } },
        { u"https://contoso.sharepoint.com./x https://a..sharepoint.com/x https://contoso.sharepoint%2Ecom/x"_s, {} },
        { u"https://\uFF53harepoint.com/x https://xn--bcher-kva.sharepoint.com/x https://a--b.sharepoint.com/y"_s,
            { u"files https://\uFF53harepoint.com/x"_s, u"files https://xn--bcher-kva.sharepoint.com/x"_s,
                u"files https://a--b.sharepoint.com/y"_s } },
        { u"https://1drv.ms/a#b#c https://1drv.ms/%zz https://1drv.ms/d[1] https://1drv.ms/caf\u00E9"_s,
            { u"files https://1drv.ms/a#b#c"_s, u"files https://1drv.ms/d[1"_s,
                u"files https://1drv.ms/caf\u00E9"_s } },
        { u"xhttps://1drv.ms/p https://1drv.ms/q?u=https://1drv.ms/r httpss://1drv.ms/s"_s,
            { u"files https://1drv.ms/p"_s, u"files https://1drv.ms/q?u=https://1drv.ms/r"_s } },
        { u"https://1drv.ms/t\u2003https://1drv.ms/u\u00A0https://\u3000https://1drv.ms/v\u180Ex"_s,
            { u"files https://1drv.ms/t"_s, u"files https://1drv.ms/u"_s, u"files https://1drv.ms/v"_s } },
        { u"https://1drv.ms/w... https://1drv.ms:8080 https://10.0.0.1/x https://1drv.ms/\U0001F600"_s,
            { u"files https://1drv.ms/w"_s, u"files https://1drv.ms:8080"_s, u"files https://1drv.ms/\U0001F600"_s } },
        // Authorities read eight units a step: ends, ports, user info and escapes on either side of
        // a step, and one too long for the step's buffer.
        { u"https://ABCDEFGH.SHAREPOINT.COM/x https://1drv.ms:8/x https://1drv.ms?x=1 https://1drv.ms/%41"_s,
            { u"files https://ABCDEFGH.SHAREPOINT.COM/x"_s, u"files https://1drv.ms:8/x"_s,
                u"files https://1drv.ms?x=1"_s, u"files https://1drv.ms/%41"_s } },
        { u"https://contoso.sharepoint.c\u00F6m/x https://someone.else@contoso.sharepoint.com/x https://contoso.shar%65point.com/x"_s,
            { u"files https://someone.else@contoso.sharepoint.com/x"_s } },
        { u"https://"_s + QString(250, u'a') + u".sharepoint.com/x https://a."_s + QString(240, u'b')
                + u".sharepoint.com/y"_s,
            {} },
        // A host met again, in any case, with another rest; more hosts than a scan keeps at hand.
        { u"https://1drv.ms/a https://1DRV.MS/b https://1drv.ms/b\u00E9 https://1drv.ms:99999/x https://1drv.ms/c"_s,
            { u"files https://1drv.ms/a"_s, u"files https://1DRV.MS/b"_s, u"files https://1drv.ms/b\u00E9"_s,
                u"files https://1drv.ms/c"_s } },
        { u"https://a.sharepoint.com/1 https://b.sharepoint.com/2 https://docs.google.com/3 "
          u"https://outlook.office.com/mail/id/M1 https://c.sharepoint.com/4 https://a.sharepoint.com/5 "
          u"https://outlook.office.com/owa/x https://b.sharepoint.com/6"_s,
            { u"files https://a.sharepoint.com/1"_s, u"files https://b.sharepoint.com/2"_s, u"mail M1"_s,
                u"files https://c.sharepoint.com/4"_s, u"files https://a.sharepoint.com/5"_s,
                u"files https://b.sharepoint.com/6"_s } },
        { u"https://1drv.ms/caf\u00E9 https://1drv.ms/caf\u00E9 https://1drv.ms/x https://1drv.ms/x."_s,
            { u"files https://1drv.ms/caf\u00E9"_s, u"files https://1drv.ms/x"_s } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(shown(MicrosoftLinkedDocuments::references({ c.text })), c.references) << c.text.toStdString();
}

TEST(MicrosoftLinkedDocuments, theSameLinkInSeveralTextsIsOneReference)
{
    const QString link = u"https://1drv.ms/w/s!Same"_s;
    // The full stop after the last link is removed before links are compared, so it still counts
    // as a repeat. First appearance sets the order, which puts Same before Other although the
    // second text has them the other way round.
    EXPECT_EQ(shown(MicrosoftLinkedDocuments::references(
                  { u"first "_s + link + u" again "_s + link, u"https://1drv.ms/w/s!Other "_s + link + u"."_s })),
        (QStringList { u"files "_s + link, u"files https://1drv.ms/w/s!Other"_s }));
}

TEST(MicrosoftLinkedDocuments, manyRepeatedLinksAreEachFoundOnceInOrder)
{
    QString text;
    QStringList expected;
    for (int i = 0; i < 300; ++i) {
        text += u"https://contoso.sharepoint.com/:w:/g/Doc%1 "_s.arg(i);
        expected.append(u"files https://contoso.sharepoint.com/:w:/g/Doc%1"_s.arg(i));
    }
    // Numbers such as 1, 10 and 100 give links that begin alike, so only a comparison of the whole
    // link keeps all 300 apart.
    EXPECT_EQ(shown(MicrosoftLinkedDocuments::references({ text, text })), expected);
}

TEST(MicrosoftLinkedDocuments, renderReadsGrantedServicesInCaseOrderUpToTheLimit)
{
    QStringList calls;
    // The lambda captures by reference and writes to `calls`, which all three runs below share.
    const MicrosoftLinkedDocuments::Reader read
        = [&](TaskContext, Reference reference) -> QCoro::Task<FetchedDocument> {
        // Noted before anything can fail, so the list shows attempts rather than successes.
        calls.append(reference.value);
        if (reference.value.startsWith(u"fail"_s))
            throw std::runtime_error("404");
        if (reference.value.startsWith(u"empty"_s))
            co_return FetchedDocument { u"E"_s, u"\n"_s };
        co_return FetchedDocument { u"T-"_s + reference.value, u" body "_s };
    };
    // Mail stands first but is not granted in the first run. Calendar is granted, yet C1 is not
    // read.
    const QList<Reference> references {
        { MicrosoftService::mail, u"M1"_s },
        { MicrosoftService::oneNote, u"N1"_s },
        { MicrosoftService::oneNote, u"fail-N2"_s },
        { MicrosoftService::files, u"F1"_s },
        { MicrosoftService::files, u"empty-F2"_s },
        { MicrosoftService::files, u"F3"_s },
        { MicrosoftService::files, u"F4"_s },
        { MicrosoftService::calendar, u"C1"_s },
    };
    const auto round = runAsync(MicrosoftLinkedDocuments::render(TaskContext(), references,
        { MicrosoftService::files, MicrosoftService::oneNote, MicrosoftService::calendar }, 3, 1000, read));
    // An empty document uses up a place in the limit: F1, empty-F2 and F3 make three, so F4 is not
    // tried in its stead.
    EXPECT_EQ(calls, (QStringList { u"F1"_s, u"empty-F2"_s, u"F3"_s, u"N1"_s, u"fail-N2"_s }));
    ASSERT_EQ(round.reads.size(), 5);
    // States are kept in the order of the calls, which makes the failed N2 the last of the five.
    EXPECT_EQ(round.reads[4].reference.value, u"fail-N2"_s);
    EXPECT_EQ(round.reads[4].state, GroundingReadState::unavailable);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(round.reads[i].state, GroundingReadState::read);
    // The empty F2 leaves neither a heading nor a gap, and the failed N2 adds nothing to the text
    // of N1.
    EXPECT_EQ(round.rendered,
        (QList<Rendered> { { MicrosoftService::files, u"shares.driveItem"_s, u"## T-F1\nbody\n\n## T-F3\nbody"_s },
            { MicrosoftService::oneNote, u"onenote.pages.content"_s, u"## T-N1\nbody"_s } }));

    // Without this the ids of the first run would still be in the list that the next check
    // compares.
    calls.clear();
    // The limit of 1 drops fail-N2. The cap of 0 does not prevent the reads: it only cuts the
    // finished text.
    const auto capped = runAsync(MicrosoftLinkedDocuments::render(
        TaskContext(), references, { MicrosoftService::oneNote, MicrosoftService::mail }, 1, 0, read));
    // OneNote comes before mail although M1 is first in the list.
    EXPECT_EQ(calls, (QStringList { u"N1"_s, u"M1"_s }));
    // Both entries survive with an empty text, so a caller can still see which tools were used.
    EXPECT_EQ(capped.rendered,
        (QList<Rendered> { { MicrosoftService::oneNote, u"onenote.pages.content"_s, QString() },
            { MicrosoftService::mail, u"messages.get"_s, QString() } }));

    calls.clear();
    // Granting files is not enough when the limit is zero: the round equals a default one and the
    // reader is not called.
    EXPECT_EQ(
        runAsync(MicrosoftLinkedDocuments::render(TaskContext(), references, { MicrosoftService::files }, 0, 9, read)),
        MicrosoftLinkedDocuments::Round {});
    EXPECT_TRUE(calls.isEmpty());
}

} // namespace

} // namespace VELMORA_UNITY_ID
