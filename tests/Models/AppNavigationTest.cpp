/*
 * Pins the settings tabs to a single table of expected values. Each row is compared with what
 * SettingsTabs returns for that tab, and the row's position with the order of SettingsTabs::all().
 * The raw value is looked up in both directions, so it must lead back to the same tab. A second
 * loop then feeds in strings that must not resolve to a tab.
 */
#include "Models/AppNavigation.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(SettingsTabs, theFiveTabsInOrderWithTheirPillsAndOnlyAnExactRawValueNamesOne)
{
    const struct
    {
        SettingsTab tab;
        QString raw;
        QString title;
        QString symbol;
    } rows[] = {
        { SettingsTab::general, u"general"_s, u"General"_s, u"gearshape"_s },
        { SettingsTab::transcription, u"transcription"_s, u"Transcription"_s, u"waveform"_s },
        { SettingsTab::ai, u"ai"_s, u"AI"_s, u"sparkles"_s },
        { SettingsTab::connectedApps, u"connectedApps"_s, u"Connected Apps"_s, u"puzzlepiece.extension"_s },
        { SettingsTab::accountPrivacy, u"accountPrivacy"_s, u"Account & Privacy"_s, u"person.badge.key"_s },
    };
    const QList<SettingsTab> all = SettingsTabs::all();
    // The loop below uses positions of all to index rows, so a longer list would read past the
    // array; the assertion stops the test first.
    ASSERT_EQ(all.size(), std::size(rows));
    for (qsizetype index = 0; index < all.size(); ++index) {
        const auto &row = rows[index];
        SCOPED_TRACE(row.raw.toStdString());
        EXPECT_EQ(all.at(index), row.tab) << "declaration order";
        EXPECT_EQ(SettingsTabs::rawValue(row.tab), row.raw);
        EXPECT_EQ(SettingsTabs::fromRawValue(row.raw), row.tab);
        EXPECT_EQ(SettingsTabs::title(row.tab), row.title);
        EXPECT_EQ(SettingsTabs::symbol(row.tab), row.symbol);
        // The identifier is a fixed prefix plus the raw value, so general gives
        // settings.tab.general. That longer form is rejected as a raw value further down.
        EXPECT_EQ(SettingsTabs::identifier(row.tab), u"settings.tab."_s + row.raw);
    }

    // Pill titles, other cases, blanks and near misses name no tab.
    for (const QString &raw : { u"Connected Apps"_s, u"General"_s, u""_s, u"connectedapps"_s, u"AI"_s, u" general"_s,
             u"general "_s, u"settings.tab.general"_s, u"accountPrivacy\n"_s }) {
        EXPECT_FALSE(SettingsTabs::fromRawValue(raw).has_value()) << raw.toStdString();
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
