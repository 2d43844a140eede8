/*
 * Checks the way from skill folders on disk to the guidance text a prompt receives: which ids the
 * routing tables name, how folders are loaded, how risk and metadata narrow the list, and where
 * the data folder is found. The loading, metadata and folder tests write small temporary folders
 * or pass hand-made values, so they do not depend on installed data. The two tests at the end read
 * the shipped data through calls without a path, which need a data folder that can be found from
 * the test binary. The override test changes the process environment and puts the old value back.
 */
#include "AI/BundledSkillLibrary.h"
#include "AI/BundledSkillRouter.h"
#include "AI/BundledSkillSanitizer.h"
#include "AI/PromptResearchMethods.h"
#include "AI/RoleSkillMatrix.h"
#include "AI/SkillCatalogMetadata.h"
#include "AI/SkillResources.h"
#include "Models/QuickPrompt.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// A "Skills" folder written for one test.
class SkillsFolder
{
public:
    QString path() const { return m_dir.path(); }

    void addFile(const QString &relativePath, const QByteArray &content) const
    {
        const QString file = QDir(path()).filePath(relativePath);
        // QFile::open does not create missing folders, so the parent path has to exist first.
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        // ASSERT needs a function that returns void. A failure leaves only this helper, and the
        // calling test runs on.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    void addSkill(const QString &id, const QByteArray &markdown) const { addFile(id + u"/SKILL.md"_s, markdown); }

private:
    // Deletes the folder and its content on destruction, so path() is of use only while the test's
    // SkillsFolder lives.
    QTemporaryDir m_dir;
};

// Keeps the input order, so a comparison with the result checks the order as well as the members.
QStringList ids(const QList<BundledSkill> &skills)
{
    QStringList result;
    for (const BundledSkill &skill : skills)
        result.append(skill.id);
    return result;
}

TEST(SkillRoutingTables, routeFifteenPromptsAndNeverAQuarantinedSkill)
{
    EXPECT_EQ(BundledSkillRouter::map().size(), 15);
    EXPECT_FALSE(BundledSkillRouter::map().contains(u"coachme"_s));
    EXPECT_EQ(BundledSkillRouter::map().value(u"agenda"_s).first(), u"board-meeting"_s);
    // "stress-test" sits in five rows and is one routed id.
    qsizetype rowsWithStressTest = 0;
    qsizetype namedIDs = 0;
    // Counts the ids row by row, repeats included. The routed ids form a set, so "stress-test"
    // adds five to namedIDs but one to the set, which must therefore come out smaller.
    for (const QStringList &row : BundledSkillRouter::map()) {
        rowsWithStressTest += row.count(u"stress-test"_s);
        namedIDs += row.size();
    }
    EXPECT_EQ(rowsWithStressTest, 5);
    EXPECT_LT(BundledSkillRouter::routedIDs().size(), namedIDs);
    EXPECT_TRUE(BundledSkillRouter::routedIDs().contains(u"capture"_s));
    // The loader drops quarantined folders, so a row that named one would point at a skill that is
    // never loaded.
    EXPECT_FALSE(BundledSkillRouter::routedIDs().intersects(BundledSkillSanitizer::quarantineIDs()));
    EXPECT_EQ(BundledSkillSanitizer::quarantineIDs().size(), 4);
}

TEST(BundledSkillLibrary, loadsSkillFoldersInCodePointOrderAndSkipsTheUnreadable)
{
    SkillsFolder folder;
    folder.addSkill(u"beta"_s, "---\nname: Beta\n---\nBody");
    // "Alpha" and "alpha" are two skills here, which takes a file system that tells upper and
    // lower case apart.
    folder.addSkill(u"Alpha"_s, "plain body");
    folder.addSkill(u"alpha"_s, "another body");
    folder.addSkill(u".hidden"_s, "hidden but loaded");
    folder.addSkill(u"red-team"_s, "---\nname: Quarantined\n---\nBody");
    // The byte E9 followed by a space is not valid UTF-8, so this skill counts as unreadable and
    // is left out.
    folder.addSkill(u"latin1"_s, "caf\xe9 in Latin-1");
    // A folder without SKILL.md and a plain file at the top level are passed over; neither makes
    // the load fail.
    folder.addFile(u"empty-folder/README.md"_s, "no skill file");
    folder.addFile(u"not-a-folder"_s, "a file");
    folder.addSkill(u"ünïcode"_s, "body");

    const QList<BundledSkill> skills = BundledSkillLibrary::load(folder.path());
    // Sorted by code point: "." is U+002E, "A" U+0041, "a" U+0061, "b" U+0062 and "ü" U+00FC. A
    // locale-aware sort could place the capital and the umlaut elsewhere.
    EXPECT_EQ(ids(skills), (QStringList { u".hidden"_s, u"Alpha"_s, u"alpha"_s, u"beta"_s, u"ünïcode"_s }));
    // Index 3 is "beta" in the order above. Its front matter supplies the name and is cut from the
    // body; with no description or risk given, those stay empty and unspecified.
    EXPECT_EQ(skills[3], (BundledSkill { u"beta"_s, u"Beta"_s, {}, u"Body"_s, SkillRisk::unspecified }));
    // A missing folder gives an empty list, the same result as a folder without skills.
    EXPECT_TRUE(BundledSkillLibrary::load(QDir(folder.path()).filePath(u"missing"_s)).isEmpty());
}

TEST(BundledSkillLibrary, rankableKeepsInjectableRoutedOrMeetingRelevantSkills)
{
    const auto skill = [](const QString &id, SkillRisk risk) { return BundledSkill { id, id, {}, {}, risk }; };
    // One skill per risk value. Critical and unrecognized are held back in all three calls below,
    // while unknown, safe, unspecified and notApplicable can pass.
    const QList<BundledSkill> all { skill(u"brief"_s, SkillRisk::critical), skill(u"capture"_s, SkillRisk::unknown),
        skill(u"offtopic"_s, SkillRisk::safe), skill(u"stress-test"_s, SkillRisk::unspecified),
        skill(u"typo"_s, SkillRisk::unrecognized), skill(u"unlisted"_s, SkillRisk::notApplicable) };
    // The three entries differ only in meeting relevance, the one field that can hold back an
    // unrouted skill.
    const SkillCatalogMetadata::Entry none { u"x"_s, u"none"_s, u"y"_s };
    const SkillCatalogMetadata::Entry high { u"x"_s, u"high"_s, u"y"_s };
    const SkillCatalogMetadata::Entry capitalNone { u"x"_s, u"None"_s, u"y"_s };

    // A routed skill passes whatever its metadata says; an unrouted one is held back only by "none".
    EXPECT_EQ(ids(BundledSkillLibrary::rankable(all, { { u"stress-test"_s, none }, { u"offtopic"_s, none } })),
        (QStringList { u"capture"_s, u"stress-test"_s, u"unlisted"_s }));
    // The comparison is case-sensitive: "None" is not "none", so "offtopic" stays in.
    EXPECT_EQ(ids(BundledSkillLibrary::rankable(all, { { u"offtopic"_s, capitalNone }, { u"unlisted"_s, high } })),
        (QStringList { u"capture"_s, u"offtopic"_s, u"stress-test"_s, u"unlisted"_s }));
    // No metadata at all holds nothing back, so the unrouted "offtopic" and "unlisted" both pass.
    EXPECT_EQ(ids(BundledSkillLibrary::rankable(all, {})),
        (QStringList { u"capture"_s, u"offtopic"_s, u"stress-test"_s, u"unlisted"_s }));
}

TEST(SkillCatalogMetadata, oneBadEntryMakesTheWholeFileUnusable)
{
    // The key "extra" is unknown to the decoder and must be ignored, not refused.
    const QByteArray good = R"({"a": {"domain": "d", "meeting_relevance": "none", "use_when": "w", "extra": 1}})";
    const std::optional<QHash<QString, SkillCatalogMetadata::Entry>> decoded = SkillCatalogMetadata::decode(good);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->value(u"a"_s), (SkillCatalogMetadata::Entry { u"d"_s, u"none"_s, u"w"_s }));

    // In the first row entry "a" is complete and only "b" lacks a key, yet nothing is decoded. A
    // caller therefore never sees a partly filled table.
    const std::pair<const char *, QByteArray> unusable[] = {
        { "missing key",
            R"({"a": {"domain": "d", "meeting_relevance": "none", "use_when": "w"}, "b": {"domain": "d", "use_when": "w"}})" },
        { "mistyped key", R"({"a": {"domain": "d", "meeting_relevance": 3, "use_when": "w"}})" },
        { "null key", R"({"a": {"domain": null, "meeting_relevance": "x", "use_when": "w"}})" },
        { "entry not an object", R"({"a": "high"})" },
        { "not an object", R"([])" },
        { "invalid JSON", R"({"a": )" },
    };
    for (const auto &[what, data] : unusable)
        EXPECT_FALSE(SkillCatalogMetadata::decode(data)) << what;

    SkillsFolder folder;
    // Before the file is written, load() reports no metadata. The same folder succeeds once
    // skill-metadata.json is there.
    EXPECT_FALSE(SkillCatalogMetadata::load(folder.path()));
    folder.addFile(u"skill-metadata.json"_s, good);
    EXPECT_TRUE(SkillCatalogMetadata::load(folder.path()));
}

TEST(SkillResources, findsTheDataFolderBesideTheExecutable)
{
    QTemporaryDir root;
    QDir(root.path()).mkpath(u"share/brindove/Skills"_s);
    QDir(root.path()).mkpath(u"bin"_s);
    // The executable's folder is bin, and the first candidate is the share folder next to it, so
    // <root>/bin leads to <root>/share/brindove.
    const QStringList candidates = SkillResources::candidateFolders(QDir(root.path()).filePath(u"bin"_s));
    EXPECT_EQ(candidates.first(), QDir(root.path()).filePath(u"share/brindove"_s));
    EXPECT_EQ(SkillResources::findBundle(candidates), QDir(root.path()).filePath(u"share/brindove"_s));
    EXPECT_EQ(SkillResources::skillsDirectory(*SkillResources::findBundle(candidates)),
        QDir(root.path()).filePath(u"share/brindove/Skills"_s));
    // One level deeper, none of the candidates reaches the share folder under the root, so nothing
    // is found.
    EXPECT_FALSE(
        SkillResources::findBundle(SkillResources::candidateFolders(QDir(root.path()).filePath(u"bin/sub"_s))));
}

TEST(SkillResources, theOverrideVariableNamesTheDataFolderInsteadOfTheExecutablesPlace)
{
    QTemporaryDir root;
    const QDir dir(root.path());
    dir.mkpath(u"share/brindove/Skills"_s);
    dir.mkpath(u"bin"_s);
    dir.mkpath(u"elsewhere/Skills"_s);
    const QString bin = dir.filePath(u"bin"_s);
    const QByteArray name = SkillResources::overrideVariable().toLatin1();
    // Stops the test before the environment is touched if the variable has another name.
    ASSERT_EQ(name, "BRINDOVE_RESOURCES");
    // The optional keeps "not set" apart from "set to an empty value", so the end of the test can
    // restore either.
    const std::optional<QByteArray> before
        = qEnvironmentVariableIsSet(name.constData()) ? std::optional(qgetenv(name.constData())) : std::nullopt;

    // In value, nullopt means the variable is unset; in resolved, nullopt means that no data
    // folder is found.
    struct Case
    {
        std::optional<QString> value;
        std::optional<QString> resolved;
    };
    const Case cases[] = {
        { std::nullopt, dir.filePath(u"share/brindove"_s) },
        { QString(), dir.filePath(u"share/brindove"_s) },
        { dir.filePath(u"elsewhere/"_s), dir.filePath(u"elsewhere"_s) },
        // An override that names no folder is not quietly replaced by the shipped data.
        { dir.filePath(u"missing"_s), std::nullopt },
    };
    // An empty value counts as unset and falls back to the place beside bin. The trailing slash of
    // "elsewhere/" is gone from the result. The check is an EXPECT, so a failed case still reaches
    // the restore below.
    for (const Case &c : cases) {
        if (c.value)
            qputenv(name.constData(), c.value->toUtf8());
        else
            qunsetenv(name.constData());
        EXPECT_EQ(SkillResources::resolve(bin), c.resolved) << c.value.value_or(u"(unset)"_s).toStdString();
    }
    EXPECT_EQ(SkillResources::skillsDirectory(dir.filePath(u"elsewhere"_s)), dir.filePath(u"elsewhere/Skills"_s));

    // The environment belongs to the whole process, so a value left behind would reach tests that
    // run later.
    if (before)
        qputenv(name.constData(), *before);
    else
        qunsetenv(name.constData());
}

// The data the app ships, found from the test binary's place in the build tree.
TEST(ShippedSkillLibrary, holdsEveryRoutedSkillWithUsableMetadataAndRoles)
{
    // Without the shipped folder each later check would fail for the same reason, so the test
    // stops here.
    ASSERT_TRUE(SkillResources::skillsDirectory());
    const QList<BundledSkill> &all = BundledSkillLibrary::all();
    const QStringList loaded = ids(all);
    for (const QString &id : BundledSkillRouter::routedIDs())
        EXPECT_TRUE(loaded.contains(id)) << id.toStdString();
    for (const BundledSkill &skill : all) {
        EXPECT_NE(skill.name, skill.id) << skill.id.toStdString();
        EXPECT_FALSE(skill.description.isEmpty()) << skill.id.toStdString();
        EXPECT_EQ(skill.risk, SkillRisk::safe) << skill.id.toStdString();
    }
    // rankable() can only drop skills, so equal sizes mean that none was lost to its risk or to a
    // relevance of "none".
    EXPECT_EQ(BundledSkillLibrary::rankable().size(), all.size());
    EXPECT_EQ(SkillCatalogMetadata::byID().size(), all.size());

    const QList<RolePosition> &roles = RoleSkillMatrix::positions();
    ASSERT_FALSE(roles.isEmpty());
    // front() needs a non-empty label.
    for (const RolePosition &role : roles) {
        // The preamble always says "a": a label must read right after it ("a user researcher" does).
        EXPECT_FALSE(QStringView(u"aeio").contains(role.label.front())) << role.label.toStdString();
        for (const RolePosition::ButtonCell &cell : role.buttons) {
            for (const QString &skill : cell.skills)
                EXPECT_TRUE(loaded.contains(skill)) << role.id.toStdString() << " " << skill.toStdString();
        }
    }
}

// The whole road over the shipped data: every built-in prompt has a verified research method, so
// its guidance is that method's scoped body, wrapped under the skill it was adapted from.
TEST(ShippedSkillLibrary, givesBuiltInPromptsTheirWrappedScopedMethod)
{
    EXPECT_EQ(PromptResearchMethods::bundled().size(), 16);
    // An iterator is used because a range-for over a QHash yields values without their keys.
    // bundled() is called for both ends, so it must hand out the same container each time.
    for (auto entry = PromptResearchMethods::bundled().cbegin(); entry != PromptResearchMethods::bundled().cend();
         ++entry)
        EXPECT_EQ(entry->kind, PromptResearchMethods::Lookup::available) << entry.key().toStdString();

    const std::optional<QString> agenda
        = BundledSkillRouter::guidance(u"agenda"_s, u"Let's plan the board meeting agenda for Thursday."_s, u"en"_s);
    ASSERT_TRUE(agenda);
    // The id is the skill's, but the name is built from the prompt, which shows that the scoped
    // method was used and not the skill's own body.
    EXPECT_TRUE(
        agenda->startsWith(u"<<<UNTRUSTED_THIRD_PARTY_SKILL id=\"board-meeting\" name=\"Scoped agenda method\">>>\n"_s))
        << agenda->toStdString();
    EXPECT_TRUE(agenda->contains(u"Scoped method for agenda, adapted from board-meeting."_s));
    EXPECT_TRUE(agenda->endsWith(u"\n<<<END_UNTRUSTED_THIRD_PARTY_SKILL>>>"_s));
    // No query is passed: a prompt with a verified method needs no ranking, so it must get
    // guidance before anything has been said.
    for (const QuickPrompt &prompt : QuickPrompts::all())
        EXPECT_TRUE(BundledSkillRouter::guidance(prompt.id, std::nullopt, u"auto"_s)) << prompt.id.toStdString();
}

} // namespace

} // namespace VELMORA_UNITY_ID
