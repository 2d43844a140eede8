/*
 * Shows one follow-up draft on a rounded card and sends it out through two replaceable functions,
 * one for the clipboard and one for a URL. Both buttons hand the current m_draft to FollowUpMail
 * for formatting and pass the result to an outlet. A copy and a changed draft both end in
 * follow(), which derives the copy button's wording from m_copied, so that flag has to be set
 * before the call.
 */
#include "Views/FollowUpDraftCard.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/FollowUpMail.h"
#include "Views/LineLimitedLabel.h"
#include "Views/ThemedWidgets.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int followUpBodyLines = 6;
constexpr FontToken followUpTitleFont { Typo::caption.size, QFont::DemiBold, Typo::caption.design };

} // namespace

FollowUpDraftCard::FollowUpDraftCard(FollowUpDraft::Draft draft, QWidget *parent)
    : FollowUpDraftCard(std::move(draft), Outlets {}, parent)
{ }

FollowUpDraftCard::FollowUpDraftCard(FollowUpDraft::Draft draft, Outlets outlets, QWidget *parent)
    : QWidget(parent)
    , m_draft(std::move(draft))
    , m_outlets(std::move(outlets))
{
    // Empty outlets are filled once here, so copy() and openMail() can call them without a check.
    // An outlet given by the caller stays as it is.
    if (!m_outlets.copyText)
        m_outlets.copyText = [](const QString &text) {
            QClipboard *clipboard = QGuiApplication::clipboard();
            clipboard->clear();
            clipboard->setText(text);
        };
    if (!m_outlets.openUrl)
        m_outlets.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(Space::m, Space::m, Space::m, Space::m);
    stack->setSpacing(Space::s);

    auto *title = new QHBoxLayout;
    title->setSpacing(Space::s);
    title->addWidget(new SymbolView(u"envelope"_s, 13, Theme::accent, this), 0, Qt::AlignVCenter);
    title->addWidget(new ThemedLabel(tr("Follow-up draft, from what was agreed"), followUpTitleFont, Theme::ink, this),
        0, Qt::AlignVCenter);
    title->addStretch(1);
    m_copy = new StyledButton(QuietButtonStyle { .prominent = false }, tr("Copy"), u"followup.draft.copy"_s, this);
    connect(m_copy, &QAbstractButton::clicked, this, &FollowUpDraftCard::copy);
    auto *mail
        = new StyledButton(QuietButtonStyle { .prominent = true }, tr("Open in Mail"), u"followup.draft.mail"_s, this);
    connect(mail, &QAbstractButton::clicked, this, &FollowUpDraftCard::openMail);
    title->addWidget(m_copy, 0, Qt::AlignVCenter);
    title->addWidget(mail, 0, Qt::AlignVCenter);
    stack->addLayout(title);

    m_body = new LineLimitedLabel(m_draft.body, Typo::caption, Theme::inkSecondary, followUpBodyLines, this);
    m_body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_body->setObjectName(u"followup.draft.body"_s);
    stack->addWidget(m_body);
    // Needs m_copy to exist, so it comes after the buttons are built; it gives the button its
    // accessible name for the first time.
    follow();
}

FollowUpDraftCard::~FollowUpDraftCard() = default;

void FollowUpDraftCard::setDraft(const FollowUpDraft::Draft &draft)
{
    // An equal draft leaves the card untouched, so a repeated hand-over of the same text doesn't
    // turn "Copied" back into "Copy".
    if (draft == m_draft)
        return;
    m_draft = draft;
    m_copied = false;
    m_body->setText(m_draft.body);
    follow();
}

void FollowUpDraftCard::copy()
{
    // The outlet returns nothing, so "Copied" means that it was called, not that the clipboard
    // confirmed the text.
    m_outlets.copyText(FollowUpMail::clipboardText(m_draft));
    m_copied = true;
    follow();
}

void FollowUpDraftCard::openMail()
{
    m_outlets.openUrl(FollowUpMail::mailtoURL(m_draft));
}

void FollowUpDraftCard::follow()
{
    const QString label = m_copied ? tr("Copied") : tr("Copy");
    m_copy->setText(label);
    m_copy->setAccessibleName(label);
    // The two labels differ in width, so the layout is asked to measure the button again.
    m_copy->updateGeometry();
}

void FollowUpDraftCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), Radius::m, Radius::m);
    // The colour is resolved at each paint instead of being stored, so a repaint after a change of
    // appearance picks up the matching surface.
    painter.fillPath(card, Theme::surface.resolve(this));
}

} // namespace velmora

#include "moc_FollowUpDraftCard.cpp"
