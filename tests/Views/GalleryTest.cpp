#include "DesignSystem/AppearanceController.h"
#include "DesignSystem/DesignStyle.h"
#include "DesignSystem/FlowLayout.h"
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/PillTabStrip.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/ThemedSelect.h"

#include "Config/Config.h"
#include "Config/ConfigValues.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Every shared control in one window, as a user sees it.
std::unique_ptr<QWidget> gallery()
{
    auto window = std::make_unique<QWidget>();
    window->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(window.get());
    column->setSpacing(Space::m);
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);

    column->addWidget(new SectionLabel(u"Actions"_s));
    auto *row = new QHBoxLayout;
    row->setSpacing(Space::s);
    row->addWidget(new StyledButton(PrimaryButtonStyle {}, u"Start recording"_s, u"gallery.primary"_s));
    auto *disabled = new StyledButton(PrimaryButtonStyle {}, u"Disabled"_s, u"gallery.primaryDisabled"_s);
    disabled->setEnabled(false);
    row->addWidget(disabled);
    row->addWidget(new StyledButton(QuietButtonStyle { false }, u"Dismiss"_s, u"gallery.quiet"_s));
    auto *prominent = new StyledButton(QuietButtonStyle { true }, u"Re-transcribe"_s, u"gallery.prominent"_s);
    row->addWidget(prominent);
    row->addWidget(new StyledButton(IconButtonStyle { 22 }, u"×"_s, u"gallery.icon"_s));
    row->addWidget(new QPushButton(u"Standard"_s));
    row->addStretch();
    column->addLayout(row);
    column->addWidget(new Hairline(false, false));

    column->addWidget(new SectionLabel(u"Choices"_s));
    auto *choices = new QHBoxLayout;
    choices->setSpacing(Space::l);
    choices->addWidget(new ThemedSelect(u"Appearance"_s, u"dark"_s, u"Dark"_s,
        { { u"Auto"_s, u"auto"_s }, { u"Light"_s, u"light"_s }, { u"Dark"_s, u"dark"_s } }, u"gallery.select"_s));
    const QList<QVariant> tabs { u"Answers"_s, u"Summary"_s, u"Context"_s };
    choices->addWidget(new PillTabStrip(
        tabs, u"Summary"_s, [](const QVariant &tab) { return tab.toString(); }, std::nullopt,
        [](const QVariant &tab) -> QString { return u"gallery.tab."_s + tab.toString(); }, u"Pane"_s));
    choices->addStretch();
    column->addLayout(choices);

    column->addWidget(new SectionLabel(u"Live"_s));
    auto *live = new QHBoxLayout;
    live->setSpacing(Space::m);
    live->addWidget(new StatusDot(Theme::recordRed, true, 8));
    live->addWidget(new StatusDot(Theme::ok, false, 8));
    live->addWidget(new LevelMeter(0.4, true, Theme::accent, { 0.55, 0.85, 1.0, 0.75, 0.5 }));
    live->addWidget(new LevelMeter(0.4, false, Theme::accent, { 0.55, 0.85, 1.0, 0.75, 0.5 }));
    live->addWidget(new QLabel(u"Writing"_s));
    live->addWidget(new TypingCaret);
    live->addWidget(new BreathingDots(Theme::inkSecondary));
    live->addStretch();
    column->addLayout(live);

    column->addWidget(new SectionLabel(u"Flow of chips"_s));
    auto *chips = new QWidget;
    auto *flow = new FlowLayout(Space::s, Space::s, chips);
    for (const QString &text : { u"Budget"_s, u"Roadmap for next quarter"_s, u"Hiring"_s, u"Q3 numbers"_s,
             u"Launch date"_s, u"Customer feedback"_s, u"Pricing"_s, u"Security review"_s })
        flow->addWidget(new StyledButton(QuietButtonStyle { true }, text, u"gallery.chip"_s));
    column->addWidget(chips);

    auto *card = new CardModifier(Space::l, Radius::m, Theme::surface);
    auto *text = new QLabel(u"A card holds a group of rows on the surface colour, outlined by a hairline."_s);
    text->setWordWrap(true);
    card->setContent(text);
    column->addWidget(card);
    column->addStretch();
    window->resize(560, 480);
    prominent->setFocus(Qt::TabFocusReason);
    return window;
}

TEST(Gallery, oneAppearanceChangeRepaintsTheWholeWindowInTheOtherScheme)
{
    QStyle *previousStyle = QApplication::style();
    Q_UNUSED(previousStyle);
    QApplication::setStyle(new DesignStyle);
    // Still frames: the caret and the dots at rest.
    Motion::setReduceMotion(true);
    UserDefaults defaults = UserDefaults::inMemory();
    Config::setAppAppearance(AppAppearance::light, defaults);
    ConfigValues values(defaults);
    AppearanceController controller(values, nullptr);

    auto window = gallery();
    window->show();
    QApplication::setActiveWindow(window.get());
    const QString folder = qEnvironmentVariable("VELMORA_SCREENSHOTS");
    for (const AppAppearance appearance : { AppAppearance::light, AppAppearance::dark }) {
        Config::setAppAppearance(appearance, defaults);
        const ColorScheme scheme = appearance == AppAppearance::dark ? ColorScheme::dark : ColorScheme::light;
        const QImage image = window->grab().toImage();
        EXPECT_EQ(image.pixelColor(2, 2), Theme::canvas.resolve(scheme)) << appearance.rawValue().toStdString();
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            image.save(folder + u"/design-system-"_s + appearance.rawValue() + u".png"_s);
        }
    }
    Config::setAppAppearance(AppAppearance::light, defaults);
    QApplication::setStyle(u"Fusion"_s);
    Motion::setReduceMotion(false);
}

} // namespace
