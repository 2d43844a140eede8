/*
 * Checks how ImportedContextFile and the types inside it are read from JSON, written back,
 * compared and filtered by account. The decoding tests pass JSON literals through two small
 * helpers into fromJson, then check fields, round trips or a thrown DecodingError. The filtering
 * tests build files in memory through a fixture and compare the names that survive, in order. The
 * tests share only constants, so they can run in any order.
 */
#include "Models/ImportedContextFile.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

QJsonValue parsed(const char *text)
{
    return json::parse(QByteArray(text));
}

// Parsing and decoding happen in one expression, so a DecodingError from fromJson reaches the
// calling test, which EXPECT_THROW relies on.
ImportedContextFile decoded(const char *text)
{
    return ImportedContextFile::fromJson(parsed(text));
}

// QUuid::fromString returns a null UUID for text it cannot read instead of failing, so a mistyped
// literal here would silently turn into an expected null id.
QUuid uuid(const char *text)
{
    return QUuid::fromString(QLatin1String(text));
}

// Must stay equal to the ownerNamespace in the JSON of the first decoding test, which compares the
// decoded provenance with this constant.
const QString acme = u"account-0f5e"_s;
const QString other = u"account-9a1b"_s;

TEST(ImportedContextFile, decodesEveryFieldOfTheStoredForm)
{
    const ImportedContextFile file = decoded(R"({
        "id": "6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b",
        "name": "Fireflies · Weekly sync",
        "text": "Нужно согласовать бюджет 👍🏽",
        "origin": "mcp",
        "mcpProvenance": {"providerID": "fireflies", "ownerNamespace": "account-0f5e"},
        "mcpManagedArtifact": {"role": "firefliesEnhanced", "workspaceID": "11111111-2222-3333-4444-555555555555"},
        "sourceSessionID": "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE",
        "sourceOwnerAccountID": "account:42",
        "sourceSelectedLineIDs": ["00000000-0000-0000-0000-000000000002", "00000000-0000-0000-0000-000000000001"],
        "accountOwnerNamespace": "local",
        "futureKey": {"ignored": true}
    })");
    EXPECT_EQ(file.id, uuid("6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b"));
    EXPECT_EQ(file.name, u"Fireflies · Weekly sync"_s);
    // The emoji is a base character plus a skin tone modifier, four UTF-16 units in all, so the
    // check also catches text cut or altered outside the basic plane.
    EXPECT_EQ(file.text, u"Нужно согласовать бюджет 👍🏽"_s);
    EXPECT_EQ(file.origin, ImportedContextOrigin::mcp);
    EXPECT_EQ(file.accountOwnerNamespace, u"local"_s);
    EXPECT_EQ(file.mcpProvenance, (MCPContextProvenance { u"fireflies"_s, acme }));
    // An assertion rather than an expectation, because the next lines dereference the optional and
    // must not run when it is empty.
    ASSERT_TRUE(file.mcpManagedArtifact);
    EXPECT_EQ(file.mcpManagedArtifact->role, MCPManagedContextArtifact::Role::firefliesEnhanced);
    EXPECT_EQ(file.mcpManagedArtifact->workspaceID, uuid("11111111-2222-3333-4444-555555555555"));
    // The JSON holds this id in upper case and the expectation in lower case; both give the same
    // QUuid, so letter case does not matter on reading.
    EXPECT_EQ(file.sourceSessionID, uuid("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"));
    EXPECT_EQ(file.sourceOwnerAccountID, u"account:42"_s);
    // The stored list has the id ending in 2 before the one ending in 1, so decoding that sorted
    // the ids would fail here.
    EXPECT_EQ(file.sourceSelectedLineIDs,
        (QList<QUuid> { uuid("00000000-0000-0000-0000-000000000002"), uuid("00000000-0000-0000-0000-000000000001") }));

    // Written back whole, with UUIDs in upper case, and read back equal.
    const QJsonObject written = file.toJson();
    // The input has eleven keys; futureKey is ignored on reading and is not carried through, which
    // leaves ten. A new stored field in the input would change this count.
    EXPECT_EQ(written.keys().size(), 10);
    EXPECT_EQ(written.value(u"id"_s).toString(), u"6F1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B"_s);
    EXPECT_EQ(written.value(u"mcpManagedArtifact"_s).toObject().value(u"role"_s).toString(), u"firefliesEnhanced"_s);
    EXPECT_EQ(ImportedContextFile::fromJson(written), file);
}

TEST(ImportedContextFile, originIsInferredOnlyWhenMissingAndAProvenanceDecoded)
{
    struct Case
    {
        const char *name;
        const char *json;
        // The origin expected after decoding; nullopt means none was inferred and that the written
        // object must lack the key.
        std::optional<ImportedContextOrigin> origin;
    };
    // A missing origin and a null one count as the same: with a decoded provenance both become
    // mcp. An explicit local stays local even beside a provenance, and a null provenance counts as
    // none.
    const Case cases[] = {
        { "missing origin with provenance",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","name":"n","text":"t",
             "mcpProvenance":{"providerID":"linear","ownerNamespace":"local"}})",
            ImportedContextOrigin::mcp },
        { "null origin with provenance",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","name":"n","text":"t","origin":null,
             "mcpProvenance":{"providerID":"linear","ownerNamespace":"local"}})",
            ImportedContextOrigin::mcp },
        { "explicit origin is never changed",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","name":"n","text":"t","origin":"local",
             "mcpProvenance":{"providerID":"linear","ownerNamespace":"local"}})",
            ImportedContextOrigin::local },
        { "null provenance infers nothing",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","name":"n","text":"t","mcpProvenance":null})",
            std::nullopt },
        { "no marks at all", R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","name":"n","text":"t"})", std::nullopt },
    };
    for (const Case &c : cases) {
        const ImportedContextFile file = decoded(c.json);
        EXPECT_EQ(file.origin, c.origin) << c.name;
        const QJsonObject written = file.toJson();
        // An inferred origin is written out like a stored one, so after one save the file carries
        // it explicitly and no longer depends on inference.
        EXPECT_EQ(written.contains(u"origin"_s), c.origin.has_value()) << c.name;
        if (c.origin) {
            EXPECT_EQ(written.value(u"origin"_s).toString(), c.origin->rawValue()) << c.name;
        }
    }
}

TEST(ImportedContextFile, encodingWithoutOptionalFieldsWritesOnlyIdNameAndText)
{
    ImportedContextFile file;
    file.id = QUuid::createUuid();
    file.name = u"notes.md"_s;
    file.text = QString();
    // QJsonObject returns its keys sorted, so this list must be alphabetical. The text key is
    // expected even though the string is null: required fields are written when empty, while unset
    // optional ones leave no key at all.
    EXPECT_EQ(file.toJson().keys(), (QStringList { u"id"_s, u"name"_s, u"text"_s }));
    EXPECT_EQ(ImportedContextFile::fromJson(file.toJson()), file);
}

TEST(ImportedContextFile, malformedFilesFailToDecode)
{
    struct Case
    {
        const char *name;
        const char *json;
    };
    // Each row breaks one thing and is otherwise valid, so a throw can be traced to the named
    // cause. The braces row matters because QUuid itself accepts that form, so the decoder has to
    // be stricter than Qt. Optional fields may be absent, but a present value of the wrong type
    // fails the whole file instead of being dropped.
    const Case cases[] = {
        { "missing id", R"({"name":"n","text":"t"})" },
        { "null name", R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","name":null,"text":"t"})" },
        { "text as number", R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","name":"n","text":3})" },
        { "id with braces", R"({"id":"{6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b}","name":"n","text":"t"})" },
        { "origin in other letter case",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","name":"n","text":"t","origin":"GoogleWorkspace"})" },
        { "unknown origin",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","name":"n","text":"t","origin":"dropbox"})" },
        { "origin as number", R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","name":"n","text":"t","origin":1})" },
        { "namespace as number",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","name":"n","text":"t","accountOwnerNamespace":7})" },
        { "provenance without owner",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","name":"n","text":"t","mcpProvenance":{"providerID":"x"}})" },
        { "provenance as text",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","name":"n","text":"t","mcpProvenance":"fireflies"})" },
        { "unknown role",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","name":"n","text":"t",
             "mcpManagedArtifact":{"role":"FirefliesRaw","workspaceID":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b"}})" },
        { "artifact without workspace",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","name":"n","text":"t",
             "mcpManagedArtifact":{"role":"firefliesRaw"}})" },
        { "session id not a UUID",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","name":"n","text":"t","sourceSessionID":"call-1"})" },
        { "line ids as text",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","name":"n","text":"t","sourceSelectedLineIDs":"x"})" },
        { "line id as null",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","name":"n","text":"t","sourceSelectedLineIDs":[null]})" },
        { "not an object", R"(["6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b"])" },
    };
    for (const Case &c : cases)
        EXPECT_THROW(decoded(c.json), DecodingError) << c.name;
}

TEST(ImportedContextFile, equalityComparesEveryFieldAndLineOrder)
{
    ImportedContextFile a;
    a.id = uuid("6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b");
    a.name = u"Call excerpt"_s;
    a.text = u"text"_s;
    a.origin = ImportedContextOrigin::local;
    a.sourceSelectedLineIDs
        = QList<QUuid> { uuid("00000000-0000-0000-0000-000000000001"), uuid("00000000-0000-0000-0000-000000000002") };
    // Each check starts again from a copy of a, so the two files differ in a single field when
    // they are compared.
    ImportedContextFile b = a;
    EXPECT_EQ(a, b);
    // Both ids are still there, only swapped, so the inequality comes from order alone. The
    // non-const begin detaches the list that b shares with a, which leaves a unchanged.
    std::reverse(b.sourceSelectedLineIDs->begin(), b.sourceSelectedLineIDs->end());
    EXPECT_NE(a, b);
    b = a;
    b.sourceSelectedLineIDs = QList<QUuid> {};
    EXPECT_NE(a, b) << "an empty selection is not the absence of one";
    b = a;
    b.text = u"text "_s;
    EXPECT_NE(a, b);
}

// Builds files with few marks and reduces a filter result to names, so an expectation reads as a
// list of the files kept.
class FilteringForAccount : public testing::Test
{
protected:
    // Leaves owner namespace, provenance and managed artifact unset; each test adds just the marks
    // it is about.
    static ImportedContextFile file(const char *name, std::optional<ImportedContextOrigin> origin)
    {
        ImportedContextFile f;
        f.id = QUuid::createUuid();
        f.name = QString::fromUtf8(name);
        f.text = u"…"_s;
        f.origin = origin;
        return f;
    }
    // A nullopt ns stands for no account scope. Names keep the order the filter returns, so
    // callers check order as well as membership.
    static QStringList keptNames(const QList<ImportedContextFile> &files, const std::optional<QString> &ns)
    {
        QStringList names;
        for (const ImportedContextFile &f : ImportedContextFile::filteringForAccount(files, ns))
            names.append(f.name);
        return names;
    }
};

// Sixteen files go in and five come out for acme. A local file is kept only without owner or
// provenance. The three account origins need a matching owner namespace and no managed artifact.
// An mcp file needs a matching provenance owner and no owner namespace, and may carry an artifact.
// A file without an origin is dropped, even when owned.
TEST_F(FilteringForAccount, keepsOnlyFilesOwnedByTheNamespaceUnderTheirOriginsRule)
{
    // The same artifact goes on a Google file and on an mcp file, so the different outcome comes
    // from the origin's rule and not from the artifact.
    const MCPManagedContextArtifact slot { MCPManagedContextArtifact::Role::firefliesRaw, QUuid::createUuid() };
    QList<ImportedContextFile> files;
    files.append(file("local", ImportedContextOrigin::local));
    auto localOwned = file("local with owner", ImportedContextOrigin::local);
    // The owner matches the namespace asked for later, yet the file is dropped: on a local file an
    // owner is a contradiction, not a match.
    localOwned.accountOwnerNamespace = acme;
    files.append(localOwned);
    auto localRead = file("local with provenance", ImportedContextOrigin::local);
    localRead.mcpProvenance = MCPContextProvenance { u"notion"_s, acme };
    files.append(localRead);
    for (ImportedContextOrigin origin : { ImportedContextOrigin::googleWorkspace, ImportedContextOrigin::microsoft365,
             ImportedContextOrigin::connectedAccount }) {
        auto owned = file("", origin);
        owned.name = origin.rawValue() + u" acme"_s;
        owned.accountOwnerNamespace = acme;
        files.append(owned);
        // The copy keeps the id of the owned file, so results can be told apart by name only.
        auto foreign = owned;
        foreign.name = origin.rawValue() + u" other"_s;
        foreign.accountOwnerNamespace = other;
        files.append(foreign);
    }
    auto googleUnowned = file("google without owner", ImportedContextOrigin::googleWorkspace);
    files.append(googleUnowned);
    auto googleSlot = file("google with slot", ImportedContextOrigin::googleWorkspace);
    googleSlot.accountOwnerNamespace = acme;
    googleSlot.mcpManagedArtifact = slot;
    files.append(googleSlot);
    auto mcpRead = file("mcp acme with slot", ImportedContextOrigin::mcp);
    mcpRead.mcpProvenance = MCPContextProvenance { u"fireflies"_s, acme };
    mcpRead.mcpManagedArtifact = slot;
    files.append(mcpRead);
    // Differs from the kept mcp file only by name and by an owner namespace, so that extra mark
    // alone gets it dropped, though it names the same account.
    auto mcpAlsoOwned = mcpRead;
    mcpAlsoOwned.name = u"mcp acme with owner namespace"_s;
    mcpAlsoOwned.accountOwnerNamespace = acme;
    files.append(mcpAlsoOwned);
    files.append(file("mcp without provenance", ImportedContextOrigin::mcp));
    auto unmarked = file("no origin", std::nullopt);
    files.append(unmarked);
    auto unmarkedOwned = file("no origin, owned", std::nullopt);
    unmarkedOwned.accountOwnerNamespace = acme;
    files.append(unmarkedOwned);

    EXPECT_EQ(keptNames(files, acme),
        (QStringList { u"local"_s, u"googleWorkspace acme"_s, u"microsoft365 acme"_s, u"connectedAccount acme"_s,
            u"mcp acme with slot"_s }));
    // The Google file without an owner is dropped here too: a missing owner does not match a
    // missing scope.
    EXPECT_EQ(keptNames(files, std::nullopt), QStringList { u"local"_s }) << "no account scope: only unmarked local";
    EXPECT_EQ(keptNames(files, u"ACCOUNT-0F5E"_s), QStringList { u"local"_s }) << "comparison is exact";
    // With the added space the scope is a different string from the stored owners, so just the
    // unmarked local file, which needs no match, remains.
    EXPECT_EQ(keptNames(files, acme + u" "_s), QStringList { u"local"_s }) << "no trimming";
}

TEST(MCPManagedContextArtifact, rolesCodeAsTheirRawValues)
{
    QStringList raw;
    for (auto role : MCPManagedContextArtifact::Role::allCases())
        raw.append(role.rawValue());
    // Fixes the order of allCases as well as the spelling. These strings are the stored form, so
    // renaming one would make files already saved with it fail to decode.
    EXPECT_EQ(raw, (QStringList { u"firefliesRaw"_s, u"firefliesEnhanced"_s }));
    const auto artifact = MCPManagedContextArtifact::fromJson(
        parsed(R"({"role":"firefliesRaw","workspaceID":"11111111-2222-3333-4444-555555555555"})"));
    EXPECT_EQ(artifact.role, MCPManagedContextArtifact::Role::firefliesRaw);
    EXPECT_EQ(MCPManagedContextArtifact::fromJson(artifact.toJson()), artifact);
    QStringList origins;
    for (auto origin : ImportedContextOrigin::allCases())
        origins.append(origin.rawValue());
    // Adding, renaming or reordering an origin fails here; a new one also needs its own rule and
    // cases in the filtering test.
    EXPECT_EQ(origins.join(u','), u"local,googleWorkspace,microsoft365,connectedAccount,mcp"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
