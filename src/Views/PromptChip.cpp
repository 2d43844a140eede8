#include "PromptChip.h"

#include "DesignSystem/StyledButton.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

PromptChip::PromptChip(Options options, QWidget *parent)
    : QWidget(parent)
    , m_prompt(std::move(options.prompt))
    , m_button(new StyledButton(QuietButtonStyle { .prominent = true },
          m_prompt.icon.isEmpty() ? m_prompt.title : m_prompt.icon + u' ' + m_prompt.title,
          u"prompt.chip."_s + m_prompt.id, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    m_button->setAccessibleName(m_prompt.title);
    const QString tip = options.workflowSummary.isEmpty() ? m_prompt.tooltip : options.workflowSummary;
    m_button->setToolTip(tip);
    m_button->setEnabled(!options.disabled);
    if (options.action)
        connect(m_button, &QAbstractButton::clicked, this, [action = std::move(options.action)] { action(); });
}

PromptChip::~PromptChip() = default;

} // namespace velmora
