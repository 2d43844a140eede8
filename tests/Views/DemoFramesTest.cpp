// The frames every example pane of the tour is built from: the sample card, the two pane frames
// and the caption row.
#include "Views/Onboarding/DemoFrames.h"
#include "DesignSystem/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr DynamicColor black = dyn({ 0x000000 }, { 0x000000 });

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2
        && std::abs(a.blue() - b.blue()) <= 2;
}

struct Window
{
    QWidget root;
    QVBoxLayout *layout = new QVBoxLayout(&root);

    Window()
    {
        root.setPalette(Theme::palette(ColorScheme::light));
        layout->setContentsMargins(0, 0, 0, 0);
        root.resize(300, 240);
    }
    void show()
    {
        root.show();
        QCoreApplication::processEvents();
    }
};

TEST(DemoFramesTest, SampleCardIsAsWideAsItsContainerWithItsRowsPaddedInsideATintedOutline)
{
    Window window;
    auto *card = new SampleCard(black);
    auto *row = new QLabel(u"One row"_s);
    card->rows()->addWidget(row);
    window.layout->addWidget(card);
    window.layout->addStretch(1);
    window.show();

    EXPECT_EQ(card->width(), 300);
    EXPECT_EQ(row->geometry().topLeft(), QPoint(12, 12));
    EXPECT_EQ(card->height(), row->height() + 24);

    const QImage image = card->grab().toImage();
    const int middle = image.height() / 2;
    // Black at 35 % over the white surface, then the surface itself.
    EXPECT_TRUE(near(image.pixelColor(0, middle), QColor(166, 166, 166)))
        << image.pixelColor(0, middle).name().toStdString();
    EXPECT_TRUE(near(image.pixelColor(1, middle), Qt::white)) << image.pixelColor(1, middle).name().toStdString();
    EXPECT_TRUE(near(image.pixelColor(image.width() - 1, middle), QColor(166, 166, 166)));
}

TEST(DemoFramesTest, RowsOfASampleCardStackFourApartAtTheLeadingEdge)
{
    Window window;
    auto *card = new SampleCard(black);
    auto *first = new QLabel(u"First"_s);
    auto *second = new QLabel(u"Second, longer"_s);
    card->rows()->addWidget(first);
    card->rows()->addWidget(second);
    window.layout->addWidget(card);
    window.layout->addStretch(1);
    window.show();

    EXPECT_EQ(first->x(), 12);
    EXPECT_EQ(second->x(), 12);
    EXPECT_EQ(second->y(), first->geometry().bottom() + 1 + 4);
}

TEST(DemoFramesTest, PanesGiveTheirContentAllTheRoomFromTheTop)
{
    struct Case
    {
        const char *name;
        std::function<QWidget *(QWidget *content)> make;
        QRect expected;
    };
    const QList<Case> cases {
        { "meeting column pane",
            [](QWidget *content) {
                auto *pane = new DemoPane;
                pane->setContent(content);
                return pane;
            },
            QRect(0, 0, 300, 240) },
        { "copilot pane",
            [](QWidget *content) {
                auto *pane = new CopilotDemoPane;
                pane->setContent(content);
                return pane;
            },
            QRect(0, 4, 300, 236) },
    };
    for (const auto &c : cases) {
        Window window;
        auto *content = new QWidget;
        window.layout->addWidget(c.make(content));
        window.show();
        EXPECT_EQ(content->geometry(), c.expected) << c.name;
    }
}

TEST(DemoFramesTest, MeetingPaneDrawsItsOutlineOverItsContent)
{
    Window window;
    auto *pane = new DemoPane;
    auto *content = new QWidget;
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, Qt::white);
    content->setPalette(palette);
    pane->setContent(content);
    window.layout->addWidget(pane);
    window.show();

    const QImage image = pane->grab().toImage();
    const QColor edge = image.pixelColor(0, image.height() / 2);
    EXPECT_FALSE(near(edge, Qt::white)) << "the hairline shows over an opaque content";
    EXPECT_TRUE(near(image.pixelColor(image.width() / 2, image.height() / 2), Qt::white));
}

TEST(DemoFramesTest, AnInertPaneStaysInertAsItsViewsGrow)
{
    Window window;
    auto *pane = new DemoPane;
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    auto *field = new QLineEdit;
    column->addWidget(field);
    pane->setContent(content);
    window.layout->addWidget(pane);
    makeInert(pane);
    window.show();

    // A section redrawn later, with a control of its own inside.
    auto *section = new QWidget;
    auto *button = new QPushButton(u"Show all"_s, section);
    column->addWidget(section);
    QCoreApplication::processEvents();
    ASSERT_TRUE(button->isVisible());

    for (QWidget *widget :
        { static_cast<QWidget *>(pane), static_cast<QWidget *>(field), section, static_cast<QWidget *>(button) }) {
        EXPECT_EQ(widget->focusPolicy(), Qt::NoFocus) << widget->metaObject()->className();
        EXPECT_TRUE(widget->testAttribute(Qt::WA_TransparentForMouseEvents)) << widget->metaObject()->className();
    }
    EXPECT_EQ(window.root.childAt(button->mapTo(&window.root, button->rect().center())), nullptr);
}

TEST(DemoFramesTest, HeaderShowsItsLabelUpperCasedBesideItsDetail)
{
    DemoHeader header(u"Example"_s, u"Fictional call"_s);
    EXPECT_EQ(header.label(), u"EXAMPLE"_s);
    EXPECT_EQ(header.detail(), u"Fictional call"_s);
    EXPECT_EQ(header.layout()->contentsMargins(), QMargins());
    EXPECT_TRUE(tourMotion());
}

} // namespace

} // namespace VELMORA_UNITY_ID
