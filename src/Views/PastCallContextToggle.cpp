/*
 * Shows a past call's attach state as one button whose wording, style and accessible texts change
 * together. A click only runs the callback given at construction, and the look changes when
 * setAttached is called with a different value.
 */
#include "Views/PastCallContextToggle.h"

#include "DesignSystem/StyledButton.h"

#include <QHBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

PastCallContextToggle::PastCallContextToggle(
    const QString &title, bool attached, std::function<void()> action, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_attached(!attached)
    , m_button(new StyledButton(QuietButtonStyle { true }, QString(), u"liveHistory.contextToggle"_s, this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_button);
    row->addStretch();
    connect(m_button, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
    // The member was initialised to the opposite of attached so that this call gets past the
    // equality check in setAttached. Without that the button would keep its empty text and have no
    // accessible name.
    setAttached(attached);
}

PastCallContextToggle::~PastCallContextToggle() = default;

void PastCallContextToggle::setAttached(bool attached)
{
    if (m_attached == attached)
        return;
    m_attached = attached;
    m_button->setText(attached ? tr("Remove context") : tr("Add as context"));
    m_button->setButtonStyle(QuietButtonStyle { !attached });
    m_button->setAccessibleName(
        attached ? u"Remove "_s + m_title + u" from context"_s : u"Add "_s + m_title + u" as context"_s);
    m_button->setAccessibleDescription(attached
            ? tr("Stops using this past transcript in future chat requests")
            : tr("Makes this past transcript available to chat for the current call"));
    m_button->updateGeometry();
}

} // namespace velmora

#include "moc_PastCallContextToggle.cpp"
