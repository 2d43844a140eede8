// The Microsoft Graph document reads against a loopback peer speaking Graph's JSON: what each
// turns into text, how failures are reported, and where the token goes.
#include "Integrations/MicrosoftGraphService.h"
#include "Integrations/DownloadedFileImport.h"
#include "Integrations/MicrosoftLinkedDocumentReader.h"
#include "LLMErrorCapture.h"
#include "Net/DomainError.h"
#include "Net/LLMError.h"
#include "Platform/Text/UnicodeText.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The reads run to their end against one loopback server, with ms-1 as the token. A test registers
// the answers first, then calls file, page or message, then looks at what the server recorded and
// what the importer noted.
class MicrosoftGraph : public testing::Test
{
protected:
    FetchedDocument file(const QString &link)
    {
        return runAsync(
            MicrosoftGraphService::driveItemDocument(TaskContext(), link, u"ms-1"_s, network, importer(), host));
    }
    FetchedDocument page(const QString &id)
    {
        return runAsync(MicrosoftGraphService::oneNotePageDocument(TaskContext(), id, u"ms-1"_s, network, host));
    }
    FetchedDocument message(const QString &id)
    {
        return runAsync(MicrosoftGraphService::mailMessageDocument(TaskContext(), id, u"ms-1"_s, network, host));
    }

    // Reads the temporary file as UTF-8 text and notes where it was and what it held.
    DownloadedFileImport::Importer importer()
    {
        // The path and the folder's permissions are noted while the import runs, because both the
        // file and its folder are gone by the time a test can look at them. The lambda captures
        // this, so the fixture must outlive the read.
        return [this](TaskContext, QString path) -> QCoro::Task<QString> {
            QFile stored(path);
            EXPECT_TRUE(stored.open(QIODevice::ReadOnly));
            importedPaths.append(path);
            folderPermissions.append(QFileInfo(QFileInfo(path).path()).permissions());
            // A test that sets importedText gets that text whatever the file holds; otherwise the
            // downloaded bytes come back untrimmed, so any trimming a test sees was done by the
            // service.
            co_return importedText.value_or(QString::fromUtf8(stored.readAll()));
        };
    }

    // The path of the shares endpoint for a link.
    static QByteArray sharePath(const QString &link, const QByteArray &rest)
    {
        return "/v1.0/shares/" + MicrosoftGraphService::shareID(link).toLatin1() + "/driveItem" + rest;
    }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
    // Built from server, so it must stay declared after it: members are initialised in declaration
    // order. The helpers read it at each call, so a test can point later reads at another host.
    QUrl host = server.url("");
    QStringList importedPaths;
    QList<QFileDevice::Permissions> folderPermissions;
    std::optional<QString> importedText;
};

TEST(MicrosoftGraphText, htmlBecomesPlainText)
{
    // Blocks end in a line break, cells in a tab, and runs of breaks shrink to one blank line: the
    // four br tags between a and b leave two line breaks. Entities are decoded once, so a doubly
    // escaped one loses a single level. In the row a < b <> c the tag runs from the first opening
    // bracket to the first closing one, which leaves two spaces between a and c.
    const struct
    {
        QString html;
        QString text;
    } cases[] = {
        { u"<p>Hi</p><script>alert('<p>x</p>')</script><p>there</p>"_s, u"Hi\nthere"_s },
        { u"<SCRIPT type=\"x\">\nvar a;\n</Script><STYLE>\np { }\n</style>Text"_s, u"Text"_s },
        { u"<table><tr><td>A</td><td>B</td></tr><tr><th>C</th><th>D</th></tr></table>"_s, u"A\tB\nC\tD"_s },
        { u"a<br><BR/><br /><br>b<p></p><p></p><p>c</p>"_s, u"a\n\nb\n\nc"_s },
        { u"<h2>Title</h2><ul><li>one</li><li>two</li></ul><div>end   </div>"_s, u"Title\none\ntwo\nend"_s },
        { u"x&nbsp;y &lt;b&gt; &quot;q&quot; &#39;s&apos; a &amp;lt; b"_s, u"x y <b> \"q\" 's' a &lt; b"_s },
        { u"  \n<p>&nbsp;</p>\n  "_s, QString() },
        // Unclosed blocks and brackets keep what follows; "<>" alone is no tag.
        { u"<p>a</p><script>x <b>y</b>"_s, u"a\nx y"_s },
        { u"a < b <> c"_s, u"a  c"_s },
        { u"a <> b"_s, u"a <> b"_s },
        { u"<style>p{}</style><STYLE>q"_s, u"q"_s },
        { u"a<script>1</script>b<script>2</SCRIPT>c<script>3"_s, u"abc3"_s },
        { u"x \t \ny\t"_s, u"x\ny"_s },
    };
    for (const auto &c : cases)
        EXPECT_EQ(MicrosoftGraphService::plainText(c.html), c.text) << c.html.toStdString();
}

TEST(MicrosoftGraphText, aShareLinkBecomesTheUnpaddedURLSafeShareID)
{
    EXPECT_EQ(MicrosoftGraphService::shareID(
                  u"https://onedrive.live.com/redir?resid=1231244193912!12&authKey=1201919!12921!1"_s),
        u"u!aHR0cHM6Ly9vbmVkcml2ZS5saXZlLmNvbS9yZWRpcj9yZXNpZD0xMjMxMjQ0MTkzOTEyITEyJmF1dGhLZXk9MTIwMTkxOSExMjkyMSEx"_s);
    // The link is 22 bytes once trimmed: seven groups of three give 28 characters and the last
    // byte two more, so 30 follow the u! and the two padding signs are dropped.
    EXPECT_EQ(
        MicrosoftGraphService::shareID(u" \n https://1drv.ms/w/s!A1\t\n"_s), u"u!aHR0cHM6Ly8xZHJ2Lm1zL3cvcyFBMQ"_s)
        << "trimmed, and without the padding";
    // Standard base64 of these holds "/", "+" and "=".
    EXPECT_EQ(
        MicrosoftGraphService::shareID(u"https://1drv.ms/x/s!Ao~?>?>"_s), u"u!aHR0cHM6Ly8xZHJ2Lm1zL3gvcyFBb34_Pj8-"_s);
    // In the id, - and _ stand where standard base64 has + and /. A slash would split the id into
    // two path segments, so none of the three characters may be left.
    for (const QString &link : { u"https://contoso.sharepoint.com/:w:/g/EaB~c?e=4>?"_s,
             u"https://1drv.ms/x/s!Ao~?>?>"_s, u"https://1drv.ms/w/s!A1"_s }) {
        const QString id = MicrosoftGraphService::shareID(link);
        EXPECT_FALSE(id.contains(u'+') || id.contains(u'/') || id.contains(u'=')) << id.toStdString();
    }
}

TEST_F(MicrosoftGraph, aSharedFileIsFetchedThroughItsDownloadRedirectImportedAndRemoved)
{
    const QString link = u"https://1drv.ms/w/s!A1"_s;
    server.on("GET", sharePath(link, ""), Response::json(R"({"name":"Notes.docx","size":12,"file":{}})"));
    Response moved(302);
    // The target is on the same host as the Graph routes, so a missing token on the third request
    // can't be put down to a change of host.
    moved.header("Location", server.url("/download/abc?tempauth=t1").toEncoded());
    server.on("GET", sharePath(link, "/content"), moved);
    server.on("GET", "/download/abc", Response(200, "\n  Launch plan \n"));

    // The importer returns the text with its line breaks and spaces, so it is the read that trims
    // it to Launch plan.
    EXPECT_EQ(file(link), (FetchedDocument { u"Notes.docx"_s, u"Launch plan"_s }));
    ASSERT_EQ(server.requestCount(), 3);
    const QList<RecordedRequest> requests = server.requests();
    EXPECT_EQ(requests[0].query.queryItemValue(u"$select"_s), u"name,size,file"_s);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer ms-1");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer ms-1");
    EXPECT_FALSE(requests[2].hasHeader("Authorization")) << "the download address is pre-authenticated";
    ASSERT_EQ(importedPaths.size(), 1);
    EXPECT_TRUE(importedPaths[0].endsWith(u".docx"_s));
    EXPECT_FALSE(QFile::exists(importedPaths[0])) << "the temporary file is removed";
    // The file lay in a folder of its own that only this user may enter, gone with it.
    EXPECT_EQ(folderPermissions[0] & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther),
        QFileDevice::Permissions());
    EXPECT_TRUE(folderPermissions[0].testFlag(QFileDevice::ExeOwner));
    // The folder must not be the shared temporary directory itself, or the check below that it is
    // gone could not hold.
    EXPECT_NE(QFileInfo(importedPaths[0]).path(), QDir::tempPath());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(importedPaths[0]).path()));

    // No name: the fallback title and a file without extension; the text is cut to 20,000.
    const QString other = u"https://1drv.ms/w/s!B2"_s;
    server.on("GET", sharePath(other, ""), Response::json(R"({"size":5})"));
    server.on("GET", sharePath(other, "/content"), Response(200, "bytes"));
    // The import result, not the five bytes downloaded, is what the limit applies to: 20,005
    // characters go in and the last five are dropped.
    importedText = QString(20'005, u'x');
    const FetchedDocument unnamed = file(other);
    EXPECT_EQ(unnamed.title, u"OneDrive"_s);
    EXPECT_EQ(unnamed.text, QString(20'000, u'x'));
    EXPECT_FALSE(importedPaths.last().section(u'/', -1).contains(u'.'));

    // An import failure reaches the caller, and the file is still removed.
    const int before = int(importedPaths.size());
    const auto failing = [this](TaskContext, QString path) -> QCoro::Task<QString> {
        importedPaths.append(path);
        throw Error(u"unreadable"_s);
        // Never reached, but the co_return is what makes this lambda a coroutine. Without it the
        // throw would leave the call itself and not travel through the task that the read awaits.
        co_return QString();
    };
    EXPECT_THROW(
        runAsync(MicrosoftGraphService::driveItemDocument(TaskContext(), other, u"ms-1"_s, network, failing, host)),
        Error);
    // One more path shows that the importer did run, so the missing file below was removed after
    // the throw and not simply never written.
    ASSERT_EQ(importedPaths.size(), before + 1);
    EXPECT_FALSE(QFile::exists(importedPaths.last()));
}

TEST(DownloadedFileImport, onlyAPlainExtensionOfAtMostTenLettersAndDigitsNamesTheFile)
{
    // The extension is what follows the last dot, with its case kept, so a.tar.GZ gives GZ. Ten
    // letters pass and eleven don't. A hyphen, an accented letter or nothing after the dot gives
    // no extension, and so does the path row, where p/passwd follows the last dot and holds a
    // slash.
    const struct
    {
        QString name;
        QString extension;
    } cases[] = {
        { u"Notes.docx"_s, u"docx"_s },
        { u"a.tar.GZ"_s, u"GZ"_s },
        { u"a.abcdefghij"_s, u"abcdefghij"_s },
        { u"a.abcdefghijk"_s, QString() },
        { u"a.d-x"_s, QString() },
        { u"a.dóc"_s, QString() },
        { u"a."_s, QString() },
        { u"noextension"_s, QString() },
        { u"../../etc/x.p/passwd"_s, QString() },
    };
    for (const auto &c : cases)
        EXPECT_EQ(DownloadedFileImport::safeExtension(c.name), c.extension) << qPrintable(c.name);
}

TEST_F(MicrosoftGraph, sharedFilesAbove2MiBAreRefusedBeforeOrAfterTheDownload)
{
    const QString big = u"https://1drv.ms/b/s!BIG"_s;
    // The metadata's size decides first: 3,000,000 is above the limit of 2,097,152 bytes, so the
    // read stops after one request.
    server.on("GET", sharePath(big, ""), Response::json(R"({"name":"Big.pdf","size":3000000})"));
    auto error = failure([&] { file(big); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LLMError::Kind::badResponse);
    EXPECT_EQ(error->name(), u"OneDrive: Big.pdf is larger than 2 MB"_s);
    EXPECT_EQ(server.requestCount(), 1) << "the content is never fetched";

    const QString lying = u"https://1drv.ms/b/s!LIE"_s;
    server.on("GET", sharePath(lying, ""), Response::json(R"({"name":"Small.txt","size":1000})"));
    // The stated size of 1,000 passes the first check, so only a count of the bytes received can
    // catch this body, which is one byte over 2 x 1024 x 1024. The importer must not see it.
    server.on("GET", sharePath(lying, "/content"), Response(200, QByteArray(2'097'153, 'a')));
    error = failure([&] { file(lying); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->name(), u"OneDrive: Small.txt is larger than 2 MB"_s);
    EXPECT_TRUE(importedPaths.isEmpty());

    server.on("GET", sharePath(lying, "/content"), Response(200, QByteArray(2'097'152, 'a')));
    importedText = u"fits"_s;
    EXPECT_EQ(file(lying).text, u"fits"_s) << "exactly 2 MiB passes";
}

TEST_F(MicrosoftGraph, aOneNotePageIsItsTitleAndItsContentAsText)
{
    server.on("GET", "/v1.0/me/onenote/pages/0-abc!1.2", Response::json(R"({"title":"Standup"})"));
    server.on("GET", "/v1.0/me/onenote/pages/0-abc!1.2/content",
        Response(200, "<html><head><script>x()</script></head><body><p>Ship&nbsp;it</p><p>Tue</p></body></html>"));
    EXPECT_EQ(page(u"0-abc!1.2"_s), (FetchedDocument { u"Standup"_s, u"Ship it\nTue"_s }));
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests()[0].query.queryItemValue(u"$select"_s), u"title"_s);
    for (const RecordedRequest &request : server.requests())
        EXPECT_EQ(request.header("Authorization"), "Bearer ms-1");

    // A title that is a number counts as no title, so the fallback name is used. The unclosed
    // paragraph of 25,000 characters is kept and cut to 20,000.
    server.on("GET", "/v1.0/me/onenote/pages/0-long", Response::json(R"({"title":7})"));
    server.on("GET", "/v1.0/me/onenote/pages/0-long/content", Response(200, "<p>" + QByteArray(25'000, 'y')));
    const FetchedDocument long_ = page(u"0-long"_s);
    EXPECT_EQ(long_.title, u"OneNote page"_s);
    EXPECT_EQ(long_.text, QString(20'000, u'y'));
}

TEST_F(MicrosoftGraph, aMailMessageIsItsHeaderLinesAndItsPlainTextBody)
{
    // The id travels as one percent-encoded segment.
    server.on("GET", "/v1.0/me/messages/AAMk%2Bx%3D",
        Response::json(R"({"subject":"Budget","from":{"emailAddress":{"name":"Ana","address":"ana@example.com"}},
            "receivedDateTime":"2025-03-04T09:30:00Z","body":{"contentType":"text","content":"Numbers attached."}})"));
    // The sender line takes the address and not the name. A blank line parts the header lines from
    // the body.
    EXPECT_EQ(message(u"AAMk+x="_s),
        (FetchedDocument {
            u"Budget"_s, u"From: ana@example.com\nReceived: 2025-03-04T09:30:00Z\n\nNumbers attached."_s }));
    const RecordedRequest request = server.requests().last();
    EXPECT_EQ(request.query.queryItemValue(u"$select"_s), u"subject,from,receivedDateTime,body"_s);
    EXPECT_EQ(request.header("Prefer"), "outlook.body-content-type=\"text\"");
    EXPECT_EQ(request.header("Authorization"), "Bearer ms-1");

    server.on("GET", "/v1.0/me/messages/BARE", Response::json(R"({"body":{"content":"  just this  "}})"));
    // With no sender and no date there are no header lines and no blank line either, and the body
    // keeps its spaces. With a date but no body, the next case, the blank line stays at the end.
    EXPECT_EQ(message(u"BARE"_s), (FetchedDocument { u"Email"_s, u"  just this  "_s }));
    server.on("GET", "/v1.0/me/messages/NOBODY", Response::json(R"({"subject":"Hi","receivedDateTime":"T"})"));
    EXPECT_EQ(message(u"NOBODY"_s), (FetchedDocument { u"Hi"_s, u"Received: T\n\n"_s }));
}

TEST_F(MicrosoftGraph, failuresCarryTheServiceNameAndNothingUnsafeIsSent)
{
    const QString link = u"https://1drv.ms/w/s!DENIED"_s;
    server.on("GET", sharePath(link, ""), Response::json(R"({"error":{"code":"accessDenied"}})", 403));
    server.on("GET", "/v1.0/me/onenote/pages/P403", Response::json(R"({"error":{}})", 403));
    server.on("GET", "/v1.0/me/messages/M403", Response::json(R"({"error":{}})", 403));
    const struct
    {
        std::function<void()> read;
        QString service;
    } denied[] = {
        { [&] { file(link); }, u"OneDrive"_s },
        { [&] { page(u"P403"_s); }, u"OneNote"_s },
        { [&] { message(u"M403"_s); }, u"Outlook Mail"_s },
    };
    for (const auto &c : denied) {
        const auto error = failure(c.read);
        ASSERT_TRUE(error) << c.service.toStdString();
        EXPECT_EQ(error->kind(), LLMError::Kind::http);
        EXPECT_EQ(error->name(), c.service);
        EXPECT_EQ(error->httpStatus(), 403);
    }
    EXPECT_EQ(failure([&] { file(link); })->bodyText(), uR"({"error":{"code":"accessDenied"}})"_s);

    server.on("GET", "/v1.0/me/messages/HTML", Response(200, "<html>sign in</html>"));
    auto error = failure([&] { message(u"HTML"_s); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LLMError::Kind::badResponse);
    EXPECT_EQ(error->name(), u"Outlook Mail"_s);

    // Ids that would leave their path segment, a host that is not https and a missing importer
    // are refused before anything is sent.
    const int before = server.requestCount();
    // An empty id or a dot segment would name another resource, and a slash or backslash would add
    // a segment. The percent forms count too: once decoded, %2e%2E is two dots and a%2Fb holds a
    // slash.
    for (const QString &id : { u""_s, u"."_s, u".."_s, u"a/b"_s, u"a\\b"_s, u"a%2Fb"_s, u"%2e%2E"_s }) {
        for (const QString &service : { u"OneNote"_s, u"Outlook Mail"_s }) {
            error = failure([&] { service == u"OneNote"_s ? page(id) : message(id); });
            ASSERT_TRUE(error) << id.toStdString();
            EXPECT_EQ(error->kind(), LLMError::Kind::badResponse);
            EXPECT_EQ(error->name(), service);
        }
    }
    // Plain http passes for the loopback server in the other tests, so it is the combination with
    // a remote name that is refused. The fixture's host is changed for one read and must be put
    // back, or later reads would fail as well.
    host = QUrl(u"http://graph.example.com"_s);
    error = failure([&] { page(u"P1"_s); });
    ASSERT_TRUE(error && error->kind() == LLMError::Kind::badResponse);
    host = server.url("");
    EXPECT_THROW(
        runAsync(MicrosoftGraphService::driveItemDocument(TaskContext(), link, u"ms-1"_s, network, {}, host)), Error);
    // The 14 id reads (seven ids, two services), the http host and the empty importer leave the
    // count where it was.
    EXPECT_EQ(server.requestCount(), before) << "nothing was sent";

    // A redirect of a request with the token is not followed; the download's redirect is followed
    // only to an https or loopback address.
    Response moved(302);
    moved.header("Location", server.url("/elsewhere").toEncoded());
    server.on("GET", "/v1.0/me/onenote/pages/MOVED", moved);
    // The 302 itself comes back as the error, so the token never reaches the address in Location;
    // the loop at the end checks that no request went there.
    error = failure([&] { page(u"MOVED"_s); });
    ASSERT_TRUE(error && error->kind() == LLMError::Kind::http);
    EXPECT_EQ(error->httpStatus(), 302);
    const QString plain = u"https://1drv.ms/w/s!PLAIN"_s;
    server.on("GET", sharePath(plain, ""), Response::json(R"({"name":"a.txt","size":1})"));
    Response away(302);
    // Neither https nor loopback, so this redirect is not followed, although the one in the
    // download test is. The caller gets the 302.
    away.header("Location", "http://files.example.com/download/a");
    server.on("GET", sharePath(plain, "/content"), away);
    error = failure([&] { file(plain); });
    ASSERT_TRUE(error && error->kind() == LLMError::Kind::http);
    EXPECT_EQ(error->httpStatus(), 302);
    for (const RecordedRequest &request : server.requests())
        EXPECT_NE(request.path, "/elsewhere");
}

// What Graph answers when it refuses: a JSON error object, and for a grant without consent the
// token service's AADSTS65001 text inside it.
constexpr const char *graphConsentRefusal = R"({"error":{"code":"InvalidAuthenticationToken","message":"AADSTS65001: )"
                                            R"(The user or administrator has not consented to use the application.",)"
                                            R"("innerError":{"date":"2026-03-04T09:30:15","request-id":"r-1"}}})";

TEST_F(MicrosoftGraph, answersThatAreNoDocumentFailTheReadAsBadOrRefused)
{
    struct Reader
    {
        const char *name;
        QByteArray path;
        std::function<FetchedDocument()> read;
    };
    const QString link = u"https://1drv.ms/w/s!BAD"_s;
    const QList<Reader> readers {
        { "OneDrive", sharePath(link, ""), [&] { return file(link); } },
        { "OneNote", "/v1.0/me/onenote/pages/BAD", [&] { return page(u"BAD"_s); } },
        { "Outlook Mail", "/v1.0/me/messages/BAD", [&] { return message(u"BAD"_s); } },
    };
    const struct
    {
        const char *why;
        Response answer;
        LLMError::Kind kind;
        // Zero means that no HTTP status is checked, which is so for the bad responses.
        int status;
    } rows[] = {
        { "not JSON", Response(200, "not json"), LLMError::Kind::badResponse, 0 },
        { "an HTML sign-in page", Response(200, "<!DOCTYPE html><html><body>Sign in</body></html>"),
            LLMError::Kind::badResponse, 0 },
        { "not UTF-8", Response(200, "{\"name\":\"\xff\xfe\"}"), LLMError::Kind::badResponse, 0 },
        { "a JSON list", Response::json("[]"), LLMError::Kind::badResponse, 0 },
        { "an error with 200", Response::json(R"({"error":{"code":"itemNotFound","message":"gone"}})"),
            LLMError::Kind::badResponse, 0 },
        { "no consent", Response::json(graphConsentRefusal, 401), LLMError::Kind::http, 401 },
        { "a server fault", Response(500, "<html>Service unavailable</html>"), LLMError::Kind::http, 500 },
    };
    for (const Reader &reader : readers) {
        for (const auto &row : rows) {
            // The seven answers take turns at one path, each replacing the last, so three readers
            // make 21 reads.
            server.on("GET", reader.path, row.answer);
            const auto error = failure([&] { reader.read(); });
            ASSERT_TRUE(error) << reader.name << ": " << row.why;
            EXPECT_EQ(error->kind(), row.kind) << reader.name << ": " << row.why;
            // Only the start is compared, because an error's name may go on after the service, as
            // in the size refusals of OneDrive.
            EXPECT_TRUE(error->name().startsWith(QString::fromUtf8(reader.name))) << reader.name << ": " << row.why;
            if (row.status != 0)
                EXPECT_EQ(error->httpStatus(), row.status) << reader.name << ": " << row.why;
        }
    }
    // The loop left the 500 answer at this path, so the refusal is registered anew.
    server.on("GET", "/v1.0/me/messages/BAD", Response::json(graphConsentRefusal, 401));
    EXPECT_EQ(failure([&] { message(u"BAD"_s); })->bodyText(), QString::fromUtf8(graphConsentRefusal))
        << "the refusal's text is kept byte for byte";

    // Mistyped fields read as absent; an answer arriving in slow pieces is read whole.
    server.on("GET", "/v1.0/me/messages/ODD", Response::json(R"({"subject":7,"from":"ana","body":{"content":["x"]}})"));
    // Each field is there with the wrong type: a number as subject, a text as sender, a list as
    // content. None raises an error; the title falls back and the text is empty.
    EXPECT_EQ(message(u"ODD"_s), (FetchedDocument { u"Email"_s, QString() }));
    // The break falls inside the subject, between Sl and ow, so parsing the first piece alone
    // would fail.
    Response slow(200);
    slow.header("Content-Type", "application/json")
        .part(std::chrono::milliseconds(150), R"({"subject":"Sl)")
        .part(std::chrono::milliseconds(150), R"(ow","body":{"content":"in parts"}})");
    server.on("GET", "/v1.0/me/messages/SLOW", slow);
    EXPECT_EQ(message(u"SLOW"_s), (FetchedDocument { u"Slow"_s, u"in parts"_s }));
}

TEST_F(MicrosoftGraph, theLinkedReaderSendsEachServiceToItsReadAndRefusesTheRest)
{
    server.on("GET", "/v1.0/me/onenote/pages/0-p1", Response::json(R"({"title":"Plan"})"));
    server.on("GET", "/v1.0/me/onenote/pages/0-p1/content", Response(200, "<p>Text</p>"));
    server.on("GET", "/v1.0/me/messages/M1", Response::json(R"({"subject":"Mail","body":{"content":"Hi"}})"));
    const auto read = [this](MicrosoftService service, const QString &value) {
        return runAsync(MicrosoftLinkedDocumentReader::read(
            TaskContext(), MicrosoftLinkedDocumentReference { service, value }, u"ms-1"_s, network, host));
    };
    EXPECT_EQ(read(MicrosoftService::oneNote, u"0-p1"_s), (FetchedDocument { u"Plan"_s, u"Text"_s }));
    EXPECT_EQ(read(MicrosoftService::mail, u"M1"_s), (FetchedDocument { u"Mail"_s, u"Hi"_s }));
    const int before = server.requestCount();
    EXPECT_THROW(read(MicrosoftService::files, u"https://1drv.ms/w/s!A1"_s), Error) << "no importer";
    // A calendar reference has no read behind it and fails with another error type than the
    // missing importer; neither sends a request.
    EXPECT_THROW(read(MicrosoftService::calendar, u"x"_s), URLTransportError);
    EXPECT_EQ(server.requestCount(), before);
}

} // namespace

} // namespace VELMORA_UNITY_ID
