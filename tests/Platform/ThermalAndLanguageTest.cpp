#include "Platform/LanguageRecognizer.h"
#include "Platform/ThermalState.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

void write(const QString &path, const QByteArray &value)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(value + '\n');
}

} // namespace

TEST(ThermalStateReader, theHottestZoneDecidesAgainstItsTripPoints)
{
    QTemporaryDir sysfs;
    const ThermalStateReader reader(sysfs.path());
    EXPECT_EQ(reader.current(), ThermalState::nominal); // no zones at all

    const QString zone = sysfs.filePath(u"thermal_zone0"_s);
    write(zone + u"/trip_point_0_type"_s, "passive");
    write(zone + u"/trip_point_0_temp"_s, "80000");
    write(zone + u"/trip_point_1_type"_s, "critical");
    write(zone + u"/trip_point_1_temp"_s, "100000");
    for (const auto &[temperature, state] :
        { std::pair { "50000", ThermalState::nominal }, { "72000", ThermalState::fair },
            { "80000", ThermalState::serious }, { "100000", ThermalState::critical } }) {
        write(zone + u"/temp"_s, temperature);
        EXPECT_EQ(reader.current(), state) << temperature;
    }

    // A zone without trip points uses fixed marks; the hotter zone wins; garbage reads as cool.
    write(zone + u"/temp"_s, "30000");
    write(sysfs.filePath(u"thermal_zone1/temp"_s), "86000");
    write(sysfs.filePath(u"thermal_zone2/temp"_s), "not a number");
    EXPECT_EQ(reader.current(), ThermalState::serious);
}

TEST(LanguageRecognizer, namesTheDominantLanguageWithItsShare)
{
    const auto spanish = LanguageRecognizer::dominantLanguage(
        u"Hola a todos, hoy vamos a hablar del presupuesto para el próximo trimestre y de los objetivos del equipo"_s);
    ASSERT_TRUE(spanish.has_value());
    EXPECT_EQ(spanish->language, u"es"_s);
    EXPECT_GE(spanish->confidence, 0.9);
    const auto russian
        = LanguageRecognizer::dominantLanguage(u"Привет всем, сегодня мы поговорим о бюджете на следующий квартал"_s);
    ASSERT_TRUE(russian.has_value());
    EXPECT_EQ(russian->language, u"ru"_s);
    EXPECT_EQ(LanguageRecognizer::dominantLanguage(QString()), std::nullopt);
    EXPECT_EQ(LanguageRecognizer::dominantLanguage(u"12345 !!! ..."_s), std::nullopt);
}

} // namespace VELMORA_UNITY_ID
