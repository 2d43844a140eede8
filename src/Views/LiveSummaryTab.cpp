/*
 * Draws the live summary between a header with lens and language menus and a footer with status,
 * cadence and refresh. The facade holds the data: menu picks go to it, and its change signals run
 * redraw(), which rebuilds the whole body, and followFooter(), which updates the footer in place.
 * A timer runs followFooter() too, as the status depends on the time. The tab itself keeps little
 * more than whether the recap is expanded and how the header is arranged. It holds the facade by
 * reference, so the facade must outlive it.
 */
#include "LiveSummaryTab.h"

#include "DesignSystem/Icons.h"
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "Presentation/ContextFacade.h"
#include "Presentation/LiveSummaryFacade.h"
#include "Presentation/LiveSummaryRules.h"
#include "Presentation/LiveSummaryTabText.h"
#include "Presentation/NoticesFacade.h"
#include "Presentation/Presentation.h"
#include "Views/AnswerExportMenu.h"
#include "Views/LiveSummaryCards.h"
#include "Views/ThemedWidgets.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr FontToken menuFont { Typo::caption.size, QFont::Medium };

StyledButton *menuButton(const QString &symbol, const QString &identifier, const QString &accessibleName,
    const QString &toolTip, QWidget *parent)
{
    // The label starts empty; followMenus() and followFooter() fill it from the facade's current
    // values.
    auto *button = new StyledButton(QuietButtonStyle {}, QString(), identifier, parent);
    button->setLabelParts({ .leadingSymbol = symbol, .leadingSide = 11, .font = menuFont });
    button->setAccessibleName(accessibleName);
    button->setToolTip(toolTip);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

StyledButton *iconButton(const QString &symbol, const QString &identifier, const QString &accessibleName,
    const QString &toolTip, QWidget *parent)
{
    // arrangeProfileControls() reckons with this width of 22 when it works out the room left for
    // the menus, so the two must change together.
    auto *button = new StyledButton(IconButtonStyle { 22 }, accessibleName, identifier, parent);
    button->setSymbol(symbol);
    button->setToolTip(toolTip);
    return button;
}

// A menu of `titles` under `anchor`, the current one ticked; `choose` gets the picked index.
void popUpChoices(QWidget *anchor, const QStringList &titles, qsizetype current, const QStringList &toolTips,
    const std::function<void(qsizetype)> &choose)
{
    // popup() returns at once, so the menu has to outlive this function: the anchor owns it, and
    // closing it deletes it.
    auto *menu = new QMenu(anchor);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setToolTipsVisible(true);
    for (qsizetype i = 0; i < titles.size(); ++i) {
        QAction *action = menu->addAction(titles.at(i));
        // A current index of -1 matches no entry, so nothing is ticked.
        if (i == current)
            action->setIcon(Icons::icon(u"checkmark"));
        // The tips may be fewer than the titles, or none; an entry without one keeps Qt's default,
        // its own text.
        if (i < toolTips.size())
            action->setToolTip(toolTips.at(i));
        // The function and the index are captured by copy, because this call is long over when an
        // entry is picked. With the anchor as context, nothing is called once the anchor is gone.
        QObject::connect(action, &QAction::triggered, anchor, [choose, i] { choose(i); });
    }
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

QHBoxLayout *noteRow(QWidget *owner)
{
    auto *row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::s);
    return row;
}

} // namespace

LiveSummaryTab::LiveSummaryTab(Presentation &presentation, QWidget *parent)
    : LiveSummaryTab(presentation.liveSummary(), presentation.context(), presentation.notices(), parent)
{ }

LiveSummaryTab::LiveSummaryTab(
    LiveSummaryFacade &summary, ContextFacade &context, NoticesFacade &notices, QWidget *parent)
    : LiveSummaryTab(summary, &context, &notices, parent)
{ }

// Without a context the exported summary has an empty meeting title, and without notices a failed
// save is not reported.
LiveSummaryTab::LiveSummaryTab(LiveSummaryFacade &summary, QWidget *parent)
    : LiveSummaryTab(summary, nullptr, nullptr, parent)
{ }

LiveSummaryTab::LiveSummaryTab(
    LiveSummaryFacade &summary, ContextFacade *context, NoticesFacade *notices, QWidget *parent)
    : QWidget(parent)
    , m_summary(summary)
    , m_context(context)
    , m_notices(notices)
    , m_now([] { return QDateTime::currentDateTime(); })
{
    setObjectName(u"live.summary"_s);
    // The window is looked up when the panel opens, not here, as the tab may be placed in another
    // window after construction.
    m_saveLocation = [this](const QString &proposedName, std::function<void(std::optional<QString>)> done) {
        openExportSavePanel(
            window(), ExportSaveRequest { u"Download"_s, QString(), u"md"_s, proposedName }, std::move(done));
    };

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader(column);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(u"live.summary.scroll"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, so long text wraps instead of running off the side,
    // where no scroll bar would reach it.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    m_body = new QWidget(scroll);
    m_body->setAutoFillBackground(false);
    m_bodyColumn = new QVBoxLayout(m_body);
    m_bodyColumn->setContentsMargins(Space::xl, Space::l, Space::xl, Space::xl);
    m_bodyColumn->setSpacing(Space::l);
    scroll->setWidget(m_body);
    column->addWidget(scroll, 1);

    buildFooter(column);

    // A changed profile needs the full redraw as well as new menu titles, because briefing()
    // compares the profile a briefing was made with against the current one.
    for (const auto signal : { &LiveSummaryFacade::stateRevisionChanged, &LiveSummaryFacade::analysisProfileChanged })
        connect(&m_summary, signal, this, [this] {
            redraw();
            followFooter();
        });
    m_tick = new QTimer(this);
    // The status and the permission to refresh are asked for with the current time, so they can
    // change without a signal. The footer may lag behind by about 15 seconds; the body is not
    // rebuilt on a tick.
    m_tick->setInterval(15'000);
    connect(m_tick, &QTimer::timeout, this, &LiveSummaryTab::followFooter);
    m_tick->start();
    // The signals bring later changes only, so the present state is drawn here. Both calls need
    // the header, body and footer to exist, so they come last.
    redraw();
    followFooter();
}

LiveSummaryTab::~LiveSummaryTab() = default;

// MARK: Header

void LiveSummaryTab::buildHeader(QVBoxLayout *column)
{
    m_header = new QWidget(this);
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(Space::xl, Space::s, Space::xl, Space::s);
    row->setSpacing(Space::m);

    // profileControls: one of three arrangements, whichever first fits.
    auto *profile = new QWidget(m_header);
    // The grid stays empty for now; arrangeProfileControls() places the title and the two menus in
    // it.
    m_profileGrid = new QGridLayout(profile);
    m_profileGrid->setContentsMargins(0, 0, 0, 0);
    m_profileGrid->setHorizontalSpacing(Space::m);
    m_profileGrid->setVerticalSpacing(Space::s);
    m_profileTitle = new ThemedLabel(u"For this call"_s, menuFont, Theme::inkTertiary, profile);
    m_lens = menuButton(u"scope"_s, u"live.summary.lens"_s, u"Live Summary lens"_s,
        u"Choose what this call's briefing emphasizes"_s, profile);
    m_language = menuButton(u"character.bubble"_s, u"live.summary.output-language"_s, u"Live Summary output language"_s,
        u"Changes generated text; quoted evidence keeps its language"_s, profile);
    connect(m_lens, &QAbstractButton::clicked, this, &LiveSummaryTab::showLensMenu);
    connect(m_language, &QAbstractButton::clicked, this, &LiveSummaryTab::showOutputLanguageMenu);
    row->addWidget(profile, 0, Qt::AlignVCenter);
    row->addStretch(1);

    // summaryActions.
    auto *copy = iconButton(
        u"doc.on.doc"_s, u"live.summary.copy"_s, u"Copy Live Summary"_s, u"Copy the Live Summary"_s, m_header);
    auto *download = iconButton(u"square.and.arrow.down"_s, u"live.summary.download"_s, u"Download Live Summary"_s,
        u"Download the Live Summary as Markdown"_s, m_header);
    connect(copy, &QAbstractButton::clicked, this, &LiveSummaryTab::copySummary);
    connect(download, &QAbstractButton::clicked, this, &LiveSummaryTab::downloadSummary);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(Space::xs);
    actions->addWidget(copy);
    actions->addWidget(download);
    row->addLayout(actions);
    // setAlignment() finds only a layout already in the row, so it must follow addLayout(). Top
    // alignment keeps the icons on the first line when the profile controls take two or three.
    row->setAlignment(actions, Qt::AlignTop);

    column->addWidget(m_header);
    column->addWidget(new Hairline(false, false, this));
    // The menus need their text first, because the arrangement is chosen from their size hints.
    // The width is not final yet; resizeEvent() measures again.
    followMenus();
    arrangeProfileControls();
}

void LiveSummaryTab::followMenus()
{
    const CallAnalysisProfile profile = m_summary.analysisProfile();
    m_lens->setText(u"Lens: "_s + profile.lens.title());
    m_lens->setAccessibleName(u"Live Summary lens"_s);
    // The accessible name stays fixed and the current choice goes into the description, so the
    // control keeps one identity whatever is picked.
    m_lens->setAccessibleDescription(profile.lens.title());
    m_language->setText(u"Language: "_s + LiveSummaryTabText::outputLanguageMenuTitle(profile.outputLanguage));
    m_language->setAccessibleName(u"Live Summary output language"_s);
    m_language->setAccessibleDescription(LiveSummaryTabText::outputLanguageItemTitle(profile.outputLanguage));
    // New text means a new size hint, which the layout has to ask for again.
    m_lens->updateGeometry();
    m_language->updateGeometry();
}

void LiveSummaryTab::arrangeProfileControls()
{
    // The room taken at the trailing side: two icon buttons of 22, the gap between them, the row's
    // spacing and a Space::s to spare.
    const int actions = 2 * 22 + Space::xs + Space::m + Space::s;
    const int available = width() - 2 * Space::xl - actions;
    const int title = m_profileTitle->sizeHint().width();
    const int menus = m_lens->sizeHint().width() + Space::m + m_language->sizeHint().width();
    // Takes the widest form that fits: 0 is all on one line, 1 the title above both menus, 2 all
    // three stacked. With 300 available, menus of 260 and a title that takes 70 with its gaps, 330
    // is too wide but 260 fits, so the result is 1. Form 2 is used even if it does not fit either.
    const int arrangement = title + Space::s + Space::m + menus <= available ? 0 : menus <= available ? 1 : 2;
    // Each redraw and each resize comes through here, so the grid is left alone unless the form
    // changes.
    if (arrangement == m_arrangement)
        return;
    m_arrangement = arrangement;
    // Removing a widget from the grid neither hides nor deletes it, and does nothing for one not
    // in it yet, so the same three widgets can move between forms.
    for (QWidget *widget :
        { static_cast<QWidget *>(m_profileTitle), static_cast<QWidget *>(m_lens), static_cast<QWidget *>(m_language) })
        m_profileGrid->removeWidget(widget);
    m_profileGrid->addWidget(m_profileTitle, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    if (arrangement == 0) {
        m_profileGrid->setColumnMinimumWidth(1, Space::s - Space::m);
        m_profileGrid->addWidget(m_lens, 0, 2);
        m_profileGrid->addWidget(m_language, 0, 3);
    } else if (arrangement == 1) {
        // A column's minimum width stays when its widgets leave, so the value set by form 0 has to
        // be reset.
        m_profileGrid->setColumnMinimumWidth(1, 0);
        m_profileGrid->addWidget(m_lens, 1, 0, Qt::AlignLeft);
        m_profileGrid->addWidget(m_language, 1, 1, Qt::AlignLeft);
    } else {
        m_profileGrid->setColumnMinimumWidth(1, 0);
        m_profileGrid->addWidget(m_lens, 1, 0, Qt::AlignLeft);
        m_profileGrid->addWidget(m_language, 2, 0, Qt::AlignLeft);
    }
}

void LiveSummaryTab::showLensMenu()
{
    QStringList titles;
    // Stays -1, with nothing ticked, if the current lens is not in the list.
    qsizetype current = -1;
    const CallAnalysisProfile profile = m_summary.analysisProfile();
    const QList<CallAnalysisLens> lenses = CallAnalysisLens::allCases();
    for (const CallAnalysisLens lens : lenses) {
        if (lens == profile.lens)
            current = titles.size();
        titles << lens.title();
    }
    // The facade could be destroyed while the menu is open; the guarded pointer then turns null
    // and the pick is dropped. The list is captured too, so the index refers to the same order the
    // titles were made from.
    QPointer<LiveSummaryFacade> summary(&m_summary);
    popUpChoices(m_lens, titles, current, {}, [summary, lenses](qsizetype i) {
        if (summary)
            summary->chooseLens(lenses.at(i));
    });
}

void LiveSummaryTab::showOutputLanguageMenu()
{
    QStringList titles;
    qsizetype current = -1;
    const CallAnalysisProfile profile = m_summary.analysisProfile();
    const QList<CallOutputLanguage> languages = CallOutputLanguage::allCases();
    for (const CallOutputLanguage language : languages) {
        if (language.rawValue() == profile.outputLanguage.rawValue())
            current = titles.size();
        titles << LiveSummaryTabText::outputLanguageItemTitle(language);
    }
    QPointer<LiveSummaryFacade> summary(&m_summary);
    // The pick goes to the facade only. The button keeps its old text until a redraw runs
    // followMenus().
    popUpChoices(m_language, titles, current, {}, [summary, languages](qsizetype i) {
        if (summary)
            summary->chooseOutputLanguage(languages.at(i));
    });
}

// MARK: Body

void LiveSummaryTab::redraw()
{
    followMenus();
    // The menu titles may just have changed width, so another form may fit now.
    arrangeProfileControls();
    // takeAt() returns null once the layout is empty, which ends the loop. The stretch at the end
    // is taken as well and has no widget to remove.
    while (QLayoutItem *item = m_bodyColumn->takeAt(0)) {
        // Out of the tab at once; deleted later, as the recap's toggle may be the one asking.
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt() hands the item over to the caller. Deleting the item does not delete its
        // widget, which is dealt with above.
        delete item;
    }
    const LiveSummaryPhase phase = m_summary.phase();
    const std::optional<LiveSummaryBriefing> latest = m_summary.latest();
    QList<QWidget *> shown;
    switch (phase.kind) {
    case LiveSummaryPhase::Kind::idle:
        shown << idle(m_body);
        break;
    case LiveSummaryPhase::Kind::refreshing:
        // An earlier briefing stays up while the next one is being made; the idle text stands in
        // only when there is none.
        shown << (latest ? briefing(*latest, m_body) : idle(m_body));
        break;
    case LiveSummaryPhase::Kind::briefed:
        // The briefing carried by the phase goes before the latest one. With neither, a default
        // one is used, so no empty optional is read.
        shown << briefing(phase.briefing ? *phase.briefing : latest.value_or(LiveSummaryBriefing()), m_body);
        break;
    case LiveSummaryPhase::Kind::quiet:
        if (latest)
            shown << briefing(*latest, m_body);
        // The quiet note goes under the briefing, whereas a failure goes above it. Either stands
        // alone when there is no briefing yet.
        shown << quietNote(phase.reason, m_body);
        break;
    case LiveSummaryPhase::Kind::failed:
        shown << failure(phase.message, m_body);
        if (latest)
            shown << briefing(*latest, m_body);
        break;
    }
    // The recap does not depend on the phase: with chapters present it is shown last even beside
    // the idle text.
    if (!m_summary.recap().isEmpty())
        shown << recapSection(m_body);
    for (QWidget *widget : shown)
        m_bodyColumn->addWidget(widget);
    // Keeps the blocks at the top when they are shorter than the viewport.
    m_bodyColumn->addStretch(1);
}

QWidget *LiveSummaryTab::idle(QWidget *parent) const
{
    // One label serves both when the summary is switched off and when it waits, so the wording is
    // given the enabled flag along with the cadence.
    auto *text = new ThemedLabel(
        LiveSummaryTabText::idleText(m_summary.enabled(), LiveSummaryRules::cadence(m_summary.selectedCadence())),
        Typo::callout, Theme::inkTertiary, parent);
    text->setObjectName(u"live.summary.idle"_s);
    text->setWordWrap(true);
    return text;
}

QWidget *LiveSummaryTab::briefing(const LiveSummaryBriefing &shown, QWidget *parent) const
{
    auto *block = new QWidget(parent);
    block->setObjectName(u"live.summary.briefing"_s);
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Space::l);
    // A briefing remembers the profile it was made with. After another lens or language is picked
    // the old text stays readable, with a note naming the profile it belongs to.
    if (shown.analysisProfile != m_summary.analysisProfile()) {
        auto *notice = new QWidget(block);
        notice->setObjectName(u"live.summary.profile-stale"_s);
        auto *row = noteRow(notice);
        // Top alignment keeps the symbol beside the first line when the notice wraps.
        row->addWidget(new SymbolView(u"clock.arrow.circlepath"_s, 11, Theme::inkTertiary, notice), 0, Qt::AlignTop);
        auto *text = new ThemedLabel(
            LiveSummaryTabText::staleProfileNotice(shown.analysisProfile), Typo::caption, Theme::inkTertiary, notice);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        layout->addWidget(notice);
    }
    // A part without content is left out together with its heading, so a briefing may come down to
    // an empty block.
    if (!shown.whatChanged.isEmpty())
        layout->addWidget(outcomeSection(u"What changed"_s, u"arrow.triangle.2.circlepath"_s, shown.whatChanged,
            u"live.summary.what-changed"_s, block));
    if (!shown.whyItMatters.isEmpty())
        layout->addWidget(outcomeSection(
            u"Why it matters"_s, u"scope"_s, shown.whyItMatters, u"live.summary.why-it-matters"_s, block));
    if (shown.nextAction)
        layout->addWidget(new LiveSummaryActionCard(*shown.nextAction, block));
    if (shown.coaching)
        layout->addWidget(new LiveSummaryCoachingCard(*shown.coaching, block));
    return block;
}

// Both callers check that there are items first, since an empty list would leave a heading with
// nothing under it.
QWidget *LiveSummaryTab::outcomeSection(const QString &title, const QString &icon, const QList<LiveSummaryItem> &items,
    const QString &identifier, QWidget *parent) const
{
    auto *section = new QWidget(parent);
    section->setObjectName(identifier);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Space::s);
    auto *heading = new QWidget(section);
    auto *row = new QHBoxLayout(heading);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::xs);
    row->addWidget(new SymbolView(icon, 11, Theme::inkSecondary, heading));
    row->addWidget(new ThemedLabel(title, Typo::label, Theme::inkSecondary, heading));
    row->addStretch();
    heading->setAccessibleName(title);
    layout->addWidget(heading);
    for (const LiveSummaryItem &item : items)
        layout->addWidget(new LiveSummaryRow(item, section));
    return section;
}

QWidget *LiveSummaryTab::quietNote(const std::optional<QString> &reason, QWidget *parent) const
{
    auto *note = new QWidget(parent);
    note->setObjectName(u"live.summary.quiet"_s);
    auto *row = noteRow(note);
    row->addWidget(new SymbolView(u"checkmark.circle"_s, 11, Theme::inkTertiary, note), 0, Qt::AlignTop);
    // A quiet check may come without a reason, so the optional is passed on as it is and the
    // wording is settled there.
    auto *text = new ThemedLabel(LiveSummaryTabText::quietMessage(reason, m_summary.refreshPolicyVersion()),
        Typo::callout, Theme::inkSecondary, note);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    return note;
}

QWidget *LiveSummaryTab::failure(const QString &message, QWidget *parent) const
{
    auto *note = new QWidget(parent);
    note->setObjectName(u"live.summary.failure"_s);
    auto *row = noteRow(note);
    row->addWidget(new SymbolView(u"exclamationmark.triangle"_s, 11, Theme::amber, note), 0, Qt::AlignTop);
    // The message is shown as it came with the phase, with nothing added.
    auto *text = new ThemedLabel(message, Typo::callout, Theme::inkSecondary, note);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    return note;
}

QWidget *LiveSummaryTab::recapSection(QWidget *parent)
{
    // The count, the toggle and the rows all use this one copy, so the indexes below fit the list.
    const QList<LiveSummaryChapter> chapters = m_summary.recap();
    auto *section = new QWidget(parent);
    section->setObjectName(u"live.summary.recap"_s);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Space::s);
    auto *header = new QHBoxLayout;
    header->setSpacing(Space::xs);
    auto *heading = new QWidget(section);
    auto *headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(0, 0, 0, 0);
    headingRow->setSpacing(Space::xs);
    headingRow->addWidget(new SymbolView(u"list.bullet.rectangle"_s, 11, Theme::inkSecondary, heading));
    headingRow->addWidget(new ThemedLabel(u"So far"_s, Typo::label, Theme::inkSecondary, heading));
    heading->setAccessibleName(u"So far"_s);
    header->addWidget(heading, 0, Qt::AlignVCenter);
    auto *count = new ThemedLabel(
        LiveSummaryTabText::recapCountText(chapters.size()), Typo::caption, Theme::inkTertiary, section);
    count->setObjectName(u"live.summary.recap.count"_s);
    header->addWidget(count, 0, Qt::AlignVCenter);
    header->addStretch(1);
    // No toggle text means no button.
    if (const std::optional<QString> toggle = LiveSummaryTabText::recapToggleText(chapters.size(), m_recapExpanded)) {
        auto *button = new StyledButton(QuietButtonStyle {}, *toggle, u"live.summary.recap.toggle"_s, section);
        connect(button, &QAbstractButton::clicked, this, [this] {
            // The flag is kept in the tab because redraw() throws this section away; that way the
            // choice survives later refreshes.
            m_recapExpanded = !m_recapExpanded;
            redraw();
        });
        header->addWidget(button, 0, Qt::AlignVCenter);
    }
    layout->addLayout(header);
    // Rows run from the first visible chapter to the end, so collapsing drops the front of the
    // list. With 5 chapters and a first index of 2, those at 2, 3 and 4 are shown.
    for (qsizetype i = LiveSummaryTabText::firstVisibleChapter(chapters.size(), m_recapExpanded); i < chapters.size();
         ++i)
        layout->addWidget(new LiveSummaryChapterRow(chapters.at(i), section));
    return section;
}

// MARK: Footer

void LiveSummaryTab::buildFooter(QVBoxLayout *column)
{
    column->addWidget(new Hairline(false, false, this));
    auto *footer = new QWidget(this);
    footer->setObjectName(u"live.summary.footer"_s);
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(Space::xl, Space::s, Space::xl, Space::s);
    row->setSpacing(Space::s);
    m_dots = new BreathingDots(Theme::accent, footer);
    row->addWidget(m_dots, 0, Qt::AlignVCenter);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    m_status = new ThemedLabel(QString(), Typo::caption, Theme::inkTertiary, footer);
    m_status->setObjectName(u"live.summary.status"_s);
    m_status->setWordWrap(true);
    // The text never changes; followFooter() only shows or hides it.
    m_backupModel = new ThemedLabel(u"Used backup model for this refresh"_s, Typo::caption, Theme::inkTertiary, footer);
    m_backupModel->setObjectName(u"live.summary.backup-model"_s);
    lines->addWidget(m_status);
    lines->addWidget(m_backupModel);
    row->addLayout(lines, 1);
    row->addSpacing(Space::s);
    m_cadence = menuButton(u"timer"_s, u"live.summary.cadence"_s, u"Live Summary cadence"_s, QString(), footer);
    connect(m_cadence, &QAbstractButton::clicked, this, &LiveSummaryTab::showCadenceMenu);
    row->addWidget(m_cadence, 0, Qt::AlignVCenter);
    m_refresh = new StyledButton(QuietButtonStyle {}, u"Refresh now"_s, u"live.summary.refresh"_s, footer);
    // The press goes straight to the facade, and followFooter() disables the button while a
    // refresh is not allowed.
    connect(m_refresh, &QAbstractButton::clicked, &m_summary, &LiveSummaryFacade::refreshNow);
    row->addWidget(m_refresh, 0, Qt::AlignVCenter);
    column->addWidget(footer);
}

void LiveSummaryTab::setFooterClock(std::function<QDateTime()> now)
{
    // Only the footer uses this clock; an exported summary takes the system time. The function
    // must not be empty, as followFooter() calls it at once.
    m_now = std::move(now);
    followFooter();
}

void LiveSummaryTab::followFooter()
{
    // One reading of the clock serves both the status and the refresh check, so the two cannot
    // disagree.
    const QDateTime now = m_now();
    const bool refreshing = m_summary.phase().kind == LiveSummaryPhase::Kind::refreshing;
    m_dots->setVisible(refreshing);
    // Needed even while refreshing: the label then shows other words, but the refresh button's tip
    // still gets this status.
    const QString status = m_summary.cadenceStatus(now);
    m_status->setText(refreshing ? u"Reading the last few minutes…"_s : status);
    m_backupModel->setVisible(m_summary.usedBackupModel());
    const bool enabled = m_summary.enabled();
    const LiveSummaryCadence cadence = LiveSummaryRules::cadence(m_summary.selectedCadence());
    m_cadence->setText(cadence.compactTitle());
    m_cadence->setEnabled(enabled);
    m_cadence->setToolTip(LiveSummaryTabText::cadenceMenuToolTip(enabled, cadence));
    m_cadence->setAccessibleDescription(LiveSummaryRules::cadenceText(cadence));
    const bool canRefresh = m_summary.canRefreshNow(now);
    m_refresh->setEnabled(canRefresh);
    m_refresh->setToolTip(LiveSummaryTabText::manualRefreshHelp(canRefresh, status));
}

void LiveSummaryTab::showCadenceMenu()
{
    const LiveSummaryCadence selected = LiveSummaryRules::cadence(m_summary.selectedCadence());
    const QList<LiveSummaryCadence> cadences = LiveSummaryCadence::allCases();
    QStringList titles;
    QStringList toolTips;
    qsizetype current = -1;
    for (const LiveSummaryCadence cadence : cadences) {
        if (cadence == selected)
            current = titles.size();
        titles << LiveSummaryRules::cadenceText(cadence);
        // One tip is added for each title, as popUpChoices() pairs them by index.
        toolTips << cadence.consequence();
    }
    QPointer<LiveSummaryFacade> summary(&m_summary);
    popUpChoices(m_cadence, titles, current, toolTips, [summary, cadences](qsizetype i) {
        if (summary)
            summary->chooseCadence(cadences.at(i).rawValue());
    });
}

// MARK: Copy and download

QString LiveSummaryTab::meetingTitle() const
{
    // The title goes into both the Markdown and the suggested file name.
    return m_context ? m_context->meetingTitle() : QString();
}

QString LiveSummaryTab::summaryMarkdown() const
{
    // The export uses the latest briefing, not what the phase puts on screen, so quiet and failure
    // notes stay out of it. The recap goes in whole, even while the tab shows it collapsed.
    return MeetingContentExport::liveSummaryMarkdown(
        m_summary.latest(), m_summary.recap(), meetingTitle(), QDateTime::currentDateTime());
}

void LiveSummaryTab::copySummary()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(summaryMarkdown());
}

void LiveSummaryTab::downloadSummary()
{
    // The error callback may run later, so it holds a guarded pointer to the notices instead of
    // reaching them through the tab.
    QPointer<NoticesFacade> notices(m_notices);
    // The Markdown is made before a location is asked for, so a refresh that arrives meanwhile
    // does not change what is saved.
    MeetingContentExport::downloadMarkdown(summaryMarkdown(),
        MeetingContentExport::suggestedFilename(meetingTitle(), u"Live Summary"_s), m_saveLocation,
        [notices](const QString &reason) {
            if (notices)
                notices->reportError(u"Couldn't save the Live Summary: "_s + reason);
        });
}

// MARK: Events

void LiveSummaryTab::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The tab already has its new width here, so the header is fitted to the current size.
    arrangeProfileControls();
}

void LiveSummaryTab::paintEvent(QPaintEvent *)
{
    // The painter is a temporary and ends with this statement, before the child widgets paint
    // themselves.
    QPainter(this).fillRect(rect(), Theme::canvas.resolve(this));
}

} // namespace velmora

#include "moc_LiveSummaryTab.cpp"
