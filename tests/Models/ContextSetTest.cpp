/*
 * Exercises a named set of context files with notes: its JSON form, its source count, its
 * questions about file origins and its equality. decoded turns literals into sets through
 * json::parse and fromJson with the default coding options, while fileWith builds files in memory
 * for the tests that need no JSON. The stored form requires id, name, files and notes; the Google
 * owner may be missing or null.
 */
#include "Models/ContextSet.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

ContextSet decoded(const char *text)
{
    return ContextSet::fromJson(json::parse(QByteArray(text)));
}

// Each call gives the file a new id. An origin of nullopt means that the file names none, which
// the origin tests treat as a case of its own.
ImportedContextFile fileWith(std::optional<ImportedContextOrigin> origin, const QString &name = u"f"_s)
{
    ImportedContextFile file;
    file.id = QUuid::createUuid();
    file.name = name;
    file.text = u"text"_s;
    file.origin = origin;
    return file;
}

TEST(ContextSet, decodesTheStoredFormAndOmitsAnAbsentGoogleOwner)
{
    const ContextSet set = decoded(R"({
        "id": "0b7a8f2e-1c3d-4e5f-9a0b-1c2d3e4f5a6b",
        "name": "Встреча с клиентом",
        "files": [
            {"id": "6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b", "name": "brief.md", "text": "a", "origin": "local"},
            {"id": "7f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b", "name": "Doc", "text": "b", "origin": "googleWorkspace",
             "accountOwnerNamespace": "account-0f5e"}
        ],
        "notes": "Ask about renewal",
        "googleOwnerAccountID": "user-42"
    })");
    EXPECT_EQ(set.name, u"Встреча с клиентом"_s);
    ASSERT_EQ(set.files.size(), 2);
    EXPECT_EQ(set.files[1].name, u"Doc"_s);
    EXPECT_EQ(set.notes, u"Ask about renewal"_s);
    EXPECT_EQ(set.googleOwnerAccountID, u"user-42"_s);
    // Writing and reading again must give an equal set, so fromJson has to accept what toJson
    // produces under the same default options.
    EXPECT_EQ(ContextSet::fromJson(set.toJson()), set);

    for (const char *json : { R"({"id":"0b7a8f2e-1c3d-4e5f-9a0b-1c2d3e4f5a6b","name":"n","files":[],"notes":""})",
             R"({"id":"0b7a8f2e-1c3d-4e5f-9a0b-1c2d3e4f5a6b","name":"n","files":[],"notes":"",
                                 "googleOwnerAccountID":null})" }) {
        const ContextSet bare = decoded(json);
        EXPECT_EQ(bare.googleOwnerAccountID, std::nullopt) << json;
        // QJsonObject returns its keys sorted, so this list is alphabetical. An owner read as null
        // is dropped on writing, not written back as null.
        EXPECT_EQ(bare.toJson().keys(), (QStringList { u"files"_s, u"id"_s, u"name"_s, u"notes"_s })) << json;
    }
}

TEST(ContextSet, malformedSetsFailToDecode)
{
    // All but the last break one rule at the top level: notes missing, notes null, files missing,
    // files given as an object, a numeric name, no id, a numeric owner. Null is thus refused for
    // notes though accepted for the owner. The last holds the origin "Local", where the stored
    // spelling is "local".
    const char *cases[] = {
        R"({"id":"0b7a8f2e-1c3d-4e5f-9a0b-1c2d3e4f5a6b","name":"n","files":[]})",
        R"({"id":"0b7a8f2e-1c3d-4e5f-9a0b-1c2d3e4f5a6b","name":"n","files":[],"notes":null})",
        R"({"id":"0b7a8f2e-1c3d-4e5f-9a0b-1c2d3e4f5a6b","name":"n","notes":""})",
        R"({"id":"0b7a8f2e-1c3d-4e5f-9a0b-1c2d3e4f5a6b","name":"n","files":{},"notes":""})",
        R"({"id":"0b7a8f2e-1c3d-4e5f-9a0b-1c2d3e4f5a6b","name":1,"files":[],"notes":""})",
        R"({"name":"n","files":[],"notes":""})",
        R"({"id":"0b7a8f2e-1c3d-4e5f-9a0b-1c2d3e4f5a6b","name":"n","files":[],"notes":"","googleOwnerAccountID":5})",
        // One bad file fails the set.
        R"({"id":"0b7a8f2e-1c3d-4e5f-9a0b-1c2d3e4f5a6b","name":"n","notes":"","files":[
            {"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","name":"a","text":"a"},
            {"id":"7f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","name":"b","text":"b","origin":"Local"}]})",
    };
    for (const char *json : cases)
        EXPECT_THROW(decoded(json), DecodingError) << json;
}

TEST(ContextSet, sourceCountAddsOneForNotesWithVisibleText)
{
    struct Case
    {
        const char *name;
        int files;
        QString notes;
        qsizetype expected;
    };
    // A no-break space, a tab and a line separator count as blank, so the first case stays at 2.
    // Notes add one at most: the emoji consists of several code points but still adds 1, and three
    // files with a word give 3 + 1 = 4.
    const Case cases[] = {
        { "two files, blank notes", 2, u"  \n\u00A0\t\u2028 "_s, 2 },
        { "no files, one visible character", 0, u"\n é \n"_s, 1 },
        { "no files, one emoji", 0, u"👩‍💻"_s, 1 },
        { "no files, empty notes", 0, QString(), 0 },
        { "three files and notes", 3, u"Заметки"_s, 4 },
    };
    for (const Case &c : cases) {
        ContextSet set;
        for (int i = 0; i < c.files; ++i)
            set.files.append(fileWith(ImportedContextOrigin::local));
        set.notes = c.notes;
        EXPECT_EQ(set.sourceCount(), c.expected) << c.name;
    }
}

TEST(ContextSet, accountPredicatesCountOnlyTheirOrigins)
{
    struct Case
    {
        const char *name;
        QList<std::optional<ImportedContextOrigin>> origins;
        bool google;
        bool accountDerived;
    };
    // googleWorkspace satisfies both questions, mcp and connectedAccount just the account one, and
    // microsoft365, local or no origin neither. The Google file stands second in its case, so
    // looking at the first file alone would fail.
    const Case cases[] = {
        { "empty", {}, false, false },
        { "microsoft365 only", { ImportedContextOrigin::microsoft365 }, false, false },
        { "local and none", { ImportedContextOrigin::local, std::nullopt }, false, false },
        { "one mcp", { ImportedContextOrigin::mcp }, false, true },
        { "one connected account", { ImportedContextOrigin::connectedAccount }, false, true },
        { "google after others", { ImportedContextOrigin::local, ImportedContextOrigin::googleWorkspace }, true, true },
    };
    for (const Case &c : cases) {
        ContextSet set;
        for (const auto &origin : c.origins)
            set.files.append(fileWith(origin));
        EXPECT_EQ(set.containsGoogleWorkspaceSource(), c.google) << c.name;
        EXPECT_EQ(set.containsAccountDerivedSource(), c.accountDerived) << c.name;
    }
}

TEST(ContextSet, fileOrderIsPartOfEquality)
{
    ContextSet a;
    a.id = QUuid::createUuid();
    a.name = u"Prep"_s;
    a.files = { fileWith(ImportedContextOrigin::local, u"one"_s), fileWith(ImportedContextOrigin::local, u"two"_s) };
    ContextSet b = a;
    EXPECT_EQ(a, b);
    // Qt lists copy on write, so the swap changes b alone; the sets then hold the same files and
    // differ in nothing but their order.
    std::swap(b.files[0], b.files[1]);
    EXPECT_NE(a, b);
}

} // namespace

} // namespace VELMORA_UNITY_ID
