/*
 * Asks whether a number of already saved calls should be uploaded, and passes the answer on
 * through two callbacks. Each way out leads to one of them: the Upload button to m_onUpload, and
 * the Not now button, reject() and a close event to m_onDecline. None of these paths hides the
 * dialog, so whoever created it has to take it down after the callback.
 */
#include "Views/MeetingSyncBacklogPrompt.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Integrations/MeetingSyncBacklogConsent.h"
#include "Presentation/GeneralSettingsRules.h"
#include "Views/FixedWidthSheet.h"
#include "Views/ThemedWidgets.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

// Both callbacks must hold a function, since they are called without a test and an empty
// std::function throws. The parameters are moved into the members, so the click handlers use the
// members.
MeetingSyncBacklogPrompt::MeetingSyncBacklogPrompt(
    int count, std::function<void()> onDecline, std::function<void()> onUpload, QWidget *parent)
    : QDialog(parent)
    , m_count(count)
    , m_onDecline(std::move(onDecline))
    , m_onUpload(std::move(onUpload))
{
    const QString title = GeneralSettingsRules::backlogPromptTitle(count);
    setObjectName(u"settings.general.sync-backlog"_s);
    setWindowTitle(title);
    setAccessibleName(title);

    auto *column = new QVBoxLayout(this);
    column->setSpacing(Space::l);
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);

    auto *header = new QVBoxLayout;
    header->setSpacing(Space::xs);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(Space::s);
    titleRow->addWidget(new SymbolView(u"arrow.up.to.line.circle"_s, 18, Theme::accentText), 0, Qt::AlignVCenter);
    auto *titleLabel = new ThemedLabel(title, Typo::title, Theme::ink);
    titleLabel->setObjectName(u"settings.general.sync-backlog.title"_s);
    titleRow->addWidget(titleLabel, 1, Qt::AlignVCenter);
    header->addLayout(titleRow);
    auto *detail = new ThemedLabel(MeetingSyncBacklogConsent::detail(count), Typo::callout, Theme::inkSecondary);
    detail->setObjectName(u"settings.general.sync-backlog.detail"_s);
    detail->setWordWrap(true);
    header->addWidget(detail);
    column->addLayout(header);

    column->addWidget(new Hairline(false, false));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *decline
        = new StyledButton(QuietButtonStyle { false }, tr("Not now"), u"settings.general.sync-backlog.decline"_s);
    auto *upload
        = new StyledButton(QuietButtonStyle { false }, tr("Upload"), u"settings.general.sync-backlog.upload"_s);
    buttons->addWidget(decline);
    buttons->addWidget(upload);
    column->addLayout(buttons);

    connect(decline, &QAbstractButton::clicked, this, [this] { m_onDecline(); });
    connect(upload, &QAbstractButton::clicked, this, [this] { m_onUpload(); });
    // Comes last, once all rows are in the layout.
    fitSheetToWidth(this, promptWidth);
}

MeetingSyncBacklogPrompt::~MeetingSyncBacklogPrompt() = default;

// The base class is deliberately not called: QDialog::reject() would hide the dialog by itself.
void MeetingSyncBacklogPrompt::reject()
{
    m_onDecline();
}

// QDialog's own handler would call reject(); leaving it out keeps this to one decline per close
// event. close() called from code ends up here too, so it is refused and counts as a decline.
void MeetingSyncBacklogPrompt::closeEvent(QCloseEvent *event)
{
    // The presenter closes the prompt once its answer cleared the pending prompt.
    event->ignore();
    m_onDecline();
}

void MeetingSyncBacklogPrompt::paintEvent(QPaintEvent *)
{
    // The colour is resolved at each paint, so a repaint picks up the current theme.
    QPainter painter(this);
    painter.fillRect(rect(), Theme::sheet.resolve(this));
}

} // namespace velmora

#include "moc_MeetingSyncBacklogPrompt.cpp"
