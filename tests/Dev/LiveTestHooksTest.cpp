/*
 * Checks the rules that decide whether a process accepts live-test commands and where it may
 * write. The first tests take the parts one at a time: the form of a nonce, then the ownership,
 * type and mode of the artifact root. The command authorization test then combines them and shows
 * that a single failing part is enough to refuse. The remaining tests cover the parsing of values
 * that arrive from outside: dump paths, command ids, start times and switch words. Apart from the
 * directories made on disk, the tests share only the sample nonce.
 */
#include "Dev/LiveTestHooks.h"

#include "support/ArtifactRoot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Exactly 32 characters, the shortest length the nonce rule accepts, with both letter cases
// present so that a lower-cased copy is a different string.
const QString nonce = u"0123456789abcdefABCDEF0123456789"_s;

using PrivateRoot = test::ArtifactRoot;

} // namespace

TEST(LiveTestHooksChecks, NonceRule)
{
    // The length must lie between 32 and 128, both included, and each character must be an ASCII
    // hex digit. The rows with a bad last character are still 32 long, so only that character can
    // be the cause of the refusal.
    const std::pair<QString, bool> cases[] = {
        { QString(31, u'a'), false },
        { QString(32, u'a'), true },
        { QString(128, u'F'), true },
        { QString(129, u'0'), false },
        { nonce, true },
        { QString(31, u'a') + u'g', false },
        { QString(31, u'a') + u' ', false },
        { QString(31, u'a') + u'\uFF41', false }, // a full-width letter a
        { QString(), false },
    };
    for (const auto &[candidate, valid] : cases)
        EXPECT_EQ(LiveTestHooks::validLiveTestNonce(candidate), valid) << candidate.toStdString();
}

TEST(LiveTestHooksChecks, OnlyAnOwnerOnlyDirectoryOfThisUserIsARoot)
{
    // The sticky bit in 01700 gives nobody else access and is tolerated. 0600 is refused although
    // it shuts everyone else out, because the owner also needs the execute bit to enter the
    // directory.
    const std::pair<mode_t, bool> modes[]
        = { { 0700, true }, { 01700, true }, { 0750, false }, { 0701, false }, { 0600, false }, { 0707, false } };
    for (const auto &[mode, accepted] : modes) {
        PrivateRoot root(mode);
        EXPECT_EQ(LiveTestHooks::isOwnerOnlyArtifactRoot(root.root, ::getuid()), accepted) << std::oct << mode;
        // Gives the owner full access back before the fixture goes out of scope, since entries of
        // a directory without the owner's execute bit cannot be deleted.
        root.setMode(0700);
    }
    PrivateRoot root;
    // The directory itself is acceptable, so only the comparison of the owner's id can refuse
    // here.
    EXPECT_FALSE(LiveTestHooks::isOwnerOnlyArtifactRoot(root.root, ::getuid() + 1)) << "another user's";
    EXPECT_FALSE(LiveTestHooks::isOwnerOnlyArtifactRoot(std::nullopt, ::getuid()));
    EXPECT_FALSE(LiveTestHooks::isOwnerOnlyArtifactRoot(root.root + u"/missing"_s, ::getuid()));
    const QString link = root.dir.path() + u"/link"_s;
    ASSERT_TRUE(QFile::link(root.root, link));
    // The target passes under its own path, so the check has to look at the link itself and not at
    // what it points to.
    EXPECT_FALSE(LiveTestHooks::isOwnerOnlyArtifactRoot(link, ::getuid())) << "a link to a private directory";
    QFile file(root.root + u"/file"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Gives the file mode 0700, the same as an accepted directory, which leaves the file type as
    // the only difference.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(LiveTestHooks::isOwnerOnlyArtifactRoot(file.fileName(), ::getuid())) << "a file";

    // A trailing component and ".." back: the directory itself.
    QDir(root.root).mkdir(u"sub"_s);
    const std::optional<QString> standardized = LiveTestHooks::artifactRootFromValue(root.root + u"/sub/.."_s);
    EXPECT_EQ(standardized, root.root);
    EXPECT_TRUE(LiveTestHooks::isOwnerOnlyArtifactRoot(standardized, ::getuid()));
    // An empty value counts as no value. Both end as nullopt, which the ownership check above
    // refuses, so an unset root never turns into a usable path.
    EXPECT_EQ(LiveTestHooks::artifactRootFromValue(u""_s), std::nullopt);
    EXPECT_EQ(LiveTestHooks::artifactRootFromValue(std::nullopt), std::nullopt);

    // A revoked run: the same root fails once its mode changes.
    root.setMode(0755);
    // This path was accepted a few lines earlier, so the mode has to be read again on each call; a
    // remembered answer would fail here.
    EXPECT_FALSE(LiveTestHooks::isOwnerOnlyArtifactRoot(root.root, ::getuid()));
}

TEST(LiveTestHooksChecks, CommandAuthorizationNeedsEveryPart)
{
    PrivateRoot root;
    PrivateRoot open(0750);
    struct Case
    {
        const char *name;
        std::optional<QString> supplied;
        QString expected;
        std::optional<QString> root;
        bool devBuild;
        bool authorized;
    };
    // Each row after the first departs from the valid one in a single respect. In the empty and
    // "abc" rows the supplied and expected nonces are equal, which shows that equality is not
    // enough: the nonce must also be well formed.
    const Case cases[] = {
        { "all valid", nonce, nonce, root.root, true, true },
        { "release build", nonce, nonce, root.root, false, false },
        { "no expected nonce, empty supplied", u""_s, u""_s, root.root, true, false },
        { "malformed expected", u"abc"_s, u"abc"_s, root.root, true, false },
        { "no supplied nonce", std::nullopt, nonce, root.root, true, false },
        { "differs in case only", nonce.toLower(), nonce, root.root, true, false },
        { "no root", nonce, nonce, std::nullopt, true, false },
        { "group-readable root", nonce, nonce, open.root, true, false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(LiveTestHooks::commandAuthorized(c.supplied, c.expected, c.root, c.devBuild), c.authorized) << c.name;
}

TEST(LiveTestHooksChecks, ACommandWithoutAStringNonceIsRefused)
{
    // The test process has no run: every command is refused, however it is shaped.
    EXPECT_FALSE(LiveTestHooks::authorized({}));
    // Even read as text this number would have five characters, well under the 32 a nonce needs.
    EXPECT_FALSE(LiveTestHooks::authorized({ { u"nonce"_s, 12345 } }));
    EXPECT_FALSE(LiveTestHooks::authorized({ { u"nonce"_s, u""_s } }));
    EXPECT_FALSE(LiveTestHooks::authorized({ { u"nonce"_s, nonce } }));
}

TEST(LiveTestHooksChecks, DumpPathsStayDirectlyInsideTheRoot)
{
    // The test creates nothing at this path, so the answers may not depend on the directory or the
    // file existing.
    const QString root = u"/tmp/run-root"_s;
    // Paths are normalized before they are compared. "/sub/../state.json" therefore becomes a
    // direct child and is returned in its short form, while "/../state.json" resolves to
    // /tmp/state.json and falls outside. The root itself is no valid target, with or without a
    // trailing slash.
    const std::pair<QString, std::optional<QString>> cases[] = {
        { root + u"/state.json"_s, root + u"/state.json"_s },
        { root + u"/sub/state.json"_s, std::nullopt },
        { root, std::nullopt },
        { root + u"/"_s, std::nullopt },
        { u"/tmp/elsewhere/state.json"_s, std::nullopt },
        { root + u"/../state.json"_s, std::nullopt },
        { root + u"/sub/../state.json"_s, root + u"/state.json"_s },
        { root + u"/state.json/"_s, root + u"/state.json"_s },
        { u""_s, std::nullopt },
    };
    for (const auto &[path, expected] : cases)
        EXPECT_EQ(LiveTestHooks::confinedDumpPath(path, root), expected) << path.toStdString();
    EXPECT_EQ(LiveTestHooks::confinedDumpPath(root + u"/state.json"_s, std::nullopt), std::nullopt);
    // A relative path is taken from the current directory.
    EXPECT_EQ(
        LiveTestHooks::confinedDumpPath(u"state.json"_s, QDir::currentPath()), QDir::currentPath() + u"/state.json"_s);
}

TEST(LiveTestHooksChecks, CommandIDsAndStartTimes)
{
    const QString longest(128, u'a');
    // The length limit is 128, so one more "a" fails. The accented letter is refused, which limits
    // the letters to ASCII.
    const std::pair<std::optional<QString>, bool> ids[] = {
        { std::nullopt, false },
        { u""_s, false },
        { longest, true },
        { longest + u'a', false },
        { u"goal-1.set:A_b"_s, true },
        { u"has space"_s, false },
        { u"has/slash"_s, false },
        { u"caf\u00E9"_s, false },
    };
    // A valid id comes back unchanged, and an invalid one becomes nullopt.
    for (const auto &[id, valid] : ids)
        EXPECT_EQ(LiveTestHooks::validCommandID(id), valid ? id : std::nullopt)
            << id.value_or(u"<none>"_s).toStdString();

    // The whole text has to be a number: a leading blank or a trailing unit gives nullopt, not a
    // partial result. The fraction .5 is exact in binary, so comparing doubles for equality works
    // here.
    const std::pair<std::optional<QString>, std::optional<double>> times[] = {
        { u"1735689600.5"_s, 1735689600.5 },
        { u"1735689600"_s, 1735689600.0 },
        { u" 1735689600"_s, std::nullopt },
        { u"1735689600s"_s, std::nullopt },
        { u""_s, std::nullopt },
        { std::nullopt, std::nullopt },
    };
    for (const auto &[value, expected] : times)
        EXPECT_EQ(LiveTestHooks::startTimeFromValue(value), expected) << value.value_or(u"<none>"_s).toStdString();
}

TEST(LiveTestHooksChecks, SwitchWords)
{
    // Surrounding white space and letter case are ignored, but only the listed words count, so "y"
    // is no answer. A real bool or number in the variant is refused too; the value must be a
    // string.
    const std::pair<QVariant, std::optional<bool>> words[] = {
        { u" YES\n"_s, true },
        { u"On"_s, true },
        { u"1"_s, true },
        { u"true"_s, true },
        { u"\tno "_s, false },
        { u"OFF"_s, false },
        { u"0"_s, false },
        { u"False"_s, false },
        { u"maybe"_s, std::nullopt },
        { u""_s, std::nullopt },
        { u"y"_s, std::nullopt },
        { QVariant(true), std::nullopt },
        { QVariant(1), std::nullopt },
        { QVariant(), std::nullopt },
    };
    for (const auto &[value, expected] : words)
        EXPECT_EQ(LiveTestHooks::parsedBool(value), expected) << value.toString().toStdString();
}

} // namespace VELMORA_UNITY_ID
