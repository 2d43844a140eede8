/*
 * Builds the panel's widgets once and then keeps them in step with the call. Both constructors run
 * build() first and render() after it, because render() writes into the widgets that build()
 * stores in m_parts. Later changes to the call, the digest notice or the overlay lead back to
 * render(), which takes one snapshot from shown() and sets texts, colours and visibility from it.
 * A panel made from a Sample has no presentation or overlay controller, so shown() reads the
 * sample instead, and the handlers that would act on those two check for null first. Opening the
 * main window, settings and quitting leave the panel as signals.
 */
#include "Views/MenuBarView.h"

#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Typo.h"
#include "Presentation/NoticesFacade.h"
#include "Presentation/Presentation.h"
#include "Views/CallSnapshot.h"
#include "Views/Overlay/OverlayController.h"
#include "Views/Overlay/SignalKindStyle.h"
#include "Views/SecretClipboard.h"
#include "Views/TintedViews.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

namespace velmora {

using namespace Qt::StringLiterals;
using Phase = RecordingFacade::Phase;

namespace {

struct StatusLook
{
    QString title;
    DynamicColor color;
};

// The switch has no default label, so a compiler that checks enum switches can point out a phase
// added later. The return after it covers a value outside the listed phases and reads as idle.
StatusLook statusLook(Phase phase)
{
    switch (phase) {
    case Phase::idle:
        return { MenuBarView::tr("Idle"), Theme::inkTertiary };
    case Phase::starting:
        return { MenuBarView::tr("Starting…"), Theme::accent };
    case Phase::recording:
        return { MenuBarView::tr("Recording"), Theme::recordRed };
    case Phase::paused:
        return { MenuBarView::tr("Paused"), Theme::amber };
    case Phase::stopping:
        return { MenuBarView::tr("Stopping…"), Theme::accent };
    case Phase::failed:
        return { MenuBarView::tr("Error — open the app"), Theme::recordRed };
    }
    return { MenuBarView::tr("Idle"), Theme::inkTertiary };
}

// Gives the symbol and title of the one button that starts and stops a call. A paused call still
// reads "Stop", since resuming has its own button, and a failed one offers a new start just as
// idle does.
std::pair<QString, QString> recordLabel(Phase phase)
{
    switch (phase) {
    case Phase::starting:
        return { u"record.circle"_s, MenuBarView::tr("Starting…") };
    case Phase::recording:
        return { u"stop.fill"_s, MenuBarView::tr("Stop") };
    case Phase::paused:
        return { u"record.circle"_s, MenuBarView::tr("Stop") };
    case Phase::stopping:
        return { u"record.circle"_s, MenuBarView::tr("Stopping…") };
    case Phase::idle:
    case Phase::failed:
        break;
    }
    return { u"record.circle"_s, MenuBarView::tr("Start recording") };
}

// A quiet button whose label is a menu row: symbol, title, room after it.
std::pair<StyledButton *, ButtonRow *> menuRow(
    const QString &symbol, const QString &title, const QString &identifier, QWidget *parent)
{
    auto *button = new StyledButton(QuietButtonStyle { false }, title, identifier, parent);
    auto *row = new ButtonRow(button, symbol, title, {});
    // Callers that change the label later keep both pointers: the row takes the symbol and title,
    // while the button takes visibility and the accessible name.
    return { button, row };
}

} // namespace

// Adds the two values that do not come from the call snapshot. shown() fills this by position,
// base part first, then overlayShown, then digestNotice, so the field order here must match its
// braces.
struct MenuBarView::Shown : CallSnapshot
{
    bool overlayShown = false;
    QString digestNotice;
};

struct MenuBarView::Parts
{
    // Owned here, unlike the plain pointers below, which refer to objects in the panel's Qt tree.
    // Members go before the QWidget base deletes its children, so the slot is destroyed while the
    // panel's child widgets still exist.
    std::unique_ptr<StatusDotSlot> dot;
    TintedLabel *status = nullptr;
    RecordingElapsedLabel *elapsed = nullptr;
    TintedLabel *count = nullptr;
    StyledButton *record = nullptr;
    ButtonRow *recordRow = nullptr;
    StyledButton *pause = nullptr;
    ButtonRow *pauseRow = nullptr;
    StyledButton *signal = nullptr;
    ButtonRow *signalRow = nullptr;
    StyledButton *overlay = nullptr;
    ButtonRow *overlayRow = nullptr;
    StyledButton *digest = nullptr;
    QMenu *digestMenu = nullptr;
    TintedLabel *digestNotice = nullptr;
};

MenuBarView::MenuBarView(Presentation &presentation, OverlayController &overlay, QWidget *parent)
    : QWidget(parent)
    , m_presentation(&presentation)
    , m_overlay(&overlay)
{
    // The elapsed label gets the bindable itself, so render() has no seconds to copy and decides
    // just whether the label is visible. Building comes before the connections because each of
    // them ends in render(), which needs m_parts.
    build(presentation.recording().bindableElapsedSeconds());
    CallSnapshot::watch(presentation, this, [this] { render(); });
    connect(&presentation.notices(), &NoticesFacade::digestCopyNoticeChanged, this, &MenuBarView::render);
    connect(&overlay, &OverlayController::isShownChanged, this, &MenuBarView::render);
    // The two connections above report later changes, so the state at construction is drawn by
    // hand.
    render();
}

MenuBarView::MenuBarView(const Sample &sample, QWidget *parent)
    : QWidget(parent)
    , m_sample(sample)
    , m_sampleElapsed(sample.elapsedSeconds)
{
    // QBindable refers to the property and holds no copy of its number. That is why the sample's
    // seconds sit in a member that lasts beyond this constructor.
    build(QBindable<int>(&m_sampleElapsed));
    render();
}

// Defined here because the unique_ptr needs the complete Parts type to delete it, and the header
// has just its declaration.
MenuBarView::~MenuBarView() = default;

// Gathers what render() needs into one value, from the live objects or from the sample. The
// presentation and overlay pointers are set by the same constructor, so the one null check answers
// for both.
MenuBarView::Shown MenuBarView::shown() const
{
    if (!m_presentation)
        return { CallSnapshot::of(m_sample.phase, m_sample.suggestions), m_sample.overlayShown, m_sample.digestNotice };
    return { CallSnapshot::of(*m_presentation), m_overlay->isShown(), m_presentation->notices().digestCopyNotice() };
}

// Must run once, before the first render(). Titles that depend on the state start empty or with a
// placeholder, and render() replaces them.
void MenuBarView::build(QBindable<int> elapsed)
{
    m_parts = std::make_unique<Parts>();
    Parts &parts = *m_parts;
    setObjectName(u"menuBar.panel"_s);
    // With the width fixed, a row that appears or a text that wraps changes just the height, which
    // adjustSize() settles at the end of render().
    setFixedWidth(panelWidth);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    column->setSpacing(Space::m);

    // Header.
    auto *header = new QHBoxLayout;
    header->setSpacing(Space::s);
    const QIcon appIcon = QApplication::windowIcon();
    if (!appIcon.isNull()) {
        auto *icon = new QLabel(this);
        // The icon is asked for in logical pixels together with the screen's ratio: at ratio 2
        // this requests up to 36 × 36 device pixels for an 18 × 18 label. An icon with no picture
        // that large returns a smaller one, which the scaled contents below stretch to fit.
        icon->setPixmap(appIcon.pixmap(QSize(18, 18), devicePixelRatioF()));
        icon->setFixedSize(18, 18);
        icon->setScaledContents(true);
        header->addWidget(icon);
    } else {
        header->addWidget(new SymbolView(u"brain.head.profile"_s, 16, Theme::accentText, 0, this));
    }
    header->addWidget(new TintedLabel(tr("Brindove"), Typo::font(Typo::headline), Theme::ink, this));
    header->addStretch(1);
    parts.dot = std::make_unique<StatusDotSlot>(8, u"menuBar.statusDot"_s, header, this);
    column->addLayout(header);

    // Status line.
    auto *status = new QHBoxLayout;
    status->setSpacing(Space::s);
    parts.status = new TintedLabel(QString(), Typo::font(Typo::callout), Theme::inkSecondary, this);
    parts.status->setObjectName(u"menuBar.status"_s);
    status->addWidget(parts.status);
    // The stretch takes the spare width, so the elapsed time and the signal count sit at the right
    // edge whatever the length of the status text.
    status->addStretch(1);
    parts.elapsed = monoElapsedLabel(elapsed, u"menuBar.elapsed"_s, this);
    status->addWidget(parts.elapsed);
    parts.count = new TintedLabel(QString(), Typo::font(Typo::caption), Theme::accentText, this);
    parts.count->setObjectName(u"menuBar.signalCount"_s);
    status->addWidget(parts.count);
    column->addLayout(status);

    column->addWidget(new Hairline(false, false, this));

    // Controls.
    auto *controls = new QVBoxLayout;
    controls->setSpacing(Space::s);
    parts.record = new StyledButton(PrimaryButtonStyle {}, tr("Start recording"), u"menuBar.record"_s, this);
    parts.recordRow = new ButtonRow(parts.record, u"record.circle"_s, tr("Start recording"),
        { .symbolSide = 16, .symbolFrameWidth = 16, .font = Typo::font(Typo::headline) });
    controls->addWidget(parts.record);
    // One handler serves both start and stop; the facade decides which it is from its own state,
    // and recordLabel() names the result in advance.
    connect(parts.record, &QAbstractButton::clicked, this, [this] {
        if (m_presentation)
            m_presentation->recording().toggleRecording();
    });

    std::tie(parts.pause, parts.pauseRow) = menuRow(u"pause.fill"_s, tr("Pause"), u"menuBar.pauseResume"_s, this);
    // Qt runs a button's shortcut just while the button is visible and enabled, so this one rests
    // whenever render() hides the row. On macOS, Qt::CTRL stands for the Command key.
    parts.pause->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    controls->addWidget(parts.pause);
    connect(parts.pause, &QAbstractButton::clicked, this, [this] {
        if (m_presentation)
            pauseOrResume(m_presentation->recording());
    });

    parts.signal = new StyledButton(QuietButtonStyle { false }, QString(), u"menuBar.newestSignal"_s, this);
    parts.signal->setToolTip(tr("Open the window to see every signal"));
    parts.signalRow = new ButtonRow(parts.signal, u"questionmark.bubble"_s, QString(),
        { .symbolSide = 10,
            .symbolFrameWidth = 10,
            .symbolColor = Theme::accent400,
            .font = Typo::font(Typo::caption),
            .textColor = Theme::inkSecondary });
    controls->addWidget(parts.signal);
    connect(parts.signal, &QAbstractButton::clicked, this, &MenuBarView::showMainWindowRequested);

    // Nothing here changes after it is built, so its pointers stay local and have no place in
    // Parts.
    auto [open, openRow] = menuRow(u"macwindow"_s, tr("Open Brindove"), u"menuBar.openMain"_s, this);
    controls->addWidget(open);
    connect(open, &QAbstractButton::clicked, this, &MenuBarView::showMainWindowRequested);

    std::tie(parts.overlay, parts.overlayRow)
        = menuRow(u"rectangle.inset.topright.filled"_s, tr("Show overlay"), u"menuBar.overlay"_s, this);
    parts.overlay->setToolTip(tr("Floating co-pilot card that stays on top of your meeting"));
    controls->addWidget(parts.overlay);
    // The title is not changed here. The controller's isShownChanged signal brings render() round,
    // so the label also follows an overlay shown or hidden from elsewhere.
    connect(parts.overlay, &QAbstractButton::clicked, this, [this] {
        if (m_overlay)
            m_overlay->toggle();
    });

    // One entry per audience; the panel stays open, so the confirmation shows under the row.
    std::tie(parts.digest, std::ignore)
        = menuRow(u"doc.on.clipboard"_s, tr("Copy this week's digest"), u"menuBar.weeklyDigest"_s, this);
    parts.digest->setToolTip(tr("Decisions and commitments from the last 7 days, ready to paste"));
    parts.digestMenu = new QMenu(this);
    parts.digestMenu->setObjectName(u"menuBar.weeklyDigestMenu"_s);
    for (const WeeklyDigest::Audience audience : WeeklyDigest::audiences()) {
        QAction *item = parts.digestMenu->addAction(WeeklyDigest::title(audience));
        item->setObjectName(u"menuBar.weeklyDigest."_s + WeeklyDigest::rawValue(audience));
        // The audience is captured by value because the loop variable is gone by the time an entry
        // is chosen.
        connect(item, &QAction::triggered, this, [this, audience] {
            // The clipboard keeps the text while the app runs; without a clipboard manager X11
            // drops it at quit, as it does for every app.
            if (m_presentation)
                m_presentation->notices().copyWeeklyDigest(audience, &SecretClipboard::copyPlainText);
        });
    }
    connect(parts.digest, &QAbstractButton::clicked, this, [this] {
        QMenu *menu = m_parts->digestMenu;
        // The menu's top left corner goes to the button's bottom left one: a button 30 high at
        // (100, 200) on the screen opens it at (100, 230). popup() returns at once and does not
        // wait for a choice.
        menu->popup(m_parts->digest->mapToGlobal(QPoint(0, m_parts->digest->height())));
    });
    controls->addWidget(parts.digest);
    parts.digestNotice = new TintedLabel(QString(), Typo::font(Typo::caption), Theme::inkSecondary, this);
    parts.digestNotice->setObjectName(u"menuBar.digestNotice"_s);
    parts.digestNotice->setWordWrap(true);
    parts.digestNotice->setContentsMargins(Space::m, 0, Space::m, 0);
    controls->addWidget(parts.digestNotice);

    auto [settings, settingsRow] = menuRow(u"gearshape"_s, tr("Settings…"), u"menuBar.settings"_s, this);
    controls->addWidget(settings);
    connect(settings, &QAbstractButton::clicked, this, &MenuBarView::settingsRequested);

    auto [quit, quitRow] = menuRow(u"power"_s, tr("Quit"), u"menuBar.quit"_s, this);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    controls->addWidget(quit);
    connect(quit, &QAbstractButton::clicked, this, &MenuBarView::quitRequested);

    column->addLayout(controls);
}

void MenuBarView::render()
{
    // One snapshot serves the whole pass, so the rows cannot describe different moments of the
    // call.
    const Shown now = shown();
    Parts &parts = *m_parts;
    const bool recording = now.phase == Phase::recording;
    const StatusLook look = statusLook(now.phase);

    parts.dot->set(look.color, recording);
    parts.status->setText(look.title);
    parts.elapsed->setVisible(recording);
    const qsizetype cards = now.suggestions.size();
    // The count needs a running recording, while the newest signal's row below needs just one
    // card. Paused with 3 cards, the count is hidden and the row stays. With no cards the text
    // becomes "· 0 signals", but the label is hidden.
    parts.count->setVisible(recording && cards > 0);
    parts.count->setText(cards == 1 ? tr("· 1 signal") : tr("· %1 signals").arg(cards));

    const auto [recordSymbol, recordTitle] = recordLabel(now.phase);
    parts.recordRow->set(recordSymbol, recordTitle);
    parts.record->setAccessibleName(recordTitle);
    // While the snapshot is busy the button takes no press, so a second toggle cannot be sent from
    // here in the middle of a change.
    parts.record->setEnabled(!now.busy);

    parts.pause->setVisible(now.live());
    const bool paused = now.phase == Phase::paused;
    parts.pauseRow->set(paused ? u"play.fill"_s : u"pause.fill"_s, paused ? tr("Resume") : tr("Pause"));
    // Read back from the row after set(), so the spoken name follows the title just chosen.
    parts.pause->setAccessibleName(parts.pauseRow->text());

    parts.signal->setVisible(cards > 0);
    // constLast() needs a list that is not empty, hence the guard. New cards are taken to be at
    // the end. When there are none, the row keeps its old title but is hidden.
    if (cards > 0) {
        const Suggestion &newest = now.suggestions.constLast();
        const SignalKindStyle style = SignalKindStyle::of(newest.kind);
        parts.signalRow->set(style.symbol, newest.title);
        parts.signalRow->setSymbolColor(style.color);
        parts.signal->setAccessibleName(newest.title);
    }

    const QString overlayTitle = now.overlayShown ? tr("Hide overlay") : tr("Show overlay");
    // set() takes symbol and title together, so the present symbol is handed back unchanged.
    parts.overlayRow->set(parts.overlayRow->symbol(), overlayTitle);
    parts.overlay->setAccessibleName(overlayTitle);

    parts.digestNotice->setVisible(!now.digestNotice.isEmpty());
    parts.digestNotice->setText(now.digestNotice);
    // Comes last, once visibility and texts are settled, because the height depends on which rows
    // show and on how far the digest notice wraps.
    adjustSize();
}

void MenuBarView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The colour is resolved at each paint and not stored, so a repaint picks up what the theme
    // gives at that time.
    painter.fillRect(rect(), Theme::canvas.resolve(this));
}

} // namespace velmora

#include "moc_MenuBarView.cpp"
