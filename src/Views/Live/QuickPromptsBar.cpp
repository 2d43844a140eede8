#include "Views/Live/QuickPromptsBar.h"

#include "DesignSystem/FlowLayout.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/CommandsFacade.h"
#include "Presentation/Presentation.h"

#include <QMenu>

using namespace Qt::StringLiterals;

namespace velmora {

QuickPromptsBar::QuickPromptsBar(Presentation &presentation, std::function<void()> onNewPrompt,
    std::function<void(const QuickPrompt &)> onEditPrompt, std::optional<int> rowCap, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_onNewPrompt(std::move(onNewPrompt))
    , m_onEditPrompt(std::move(onEditPrompt))
    , m_rowCap(rowCap)
    , m_flow(new FlowLayout(Space::xs, Space::xs, this))
{
    setObjectName(u"composer.quickPrompts"_s);
    setAccessibleName(u"Quick prompts"_s);
    m_flow->setContentsMargins(0, 0, 0, 0);
    m_notifiers << presentation.commands().bindableAdaptedPrompts().addNotifier([this] { rebuild(); });
    rebuild();
}

QuickPromptsBar::~QuickPromptsBar() = default;

void QuickPromptsBar::rebuild()
{
    while (QLayoutItem *item = m_flow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_chips.clear();
    for (const QuickPrompt &prompt : m_presentation.commands().adaptedPrompts()) {
        const QString title = prompt.shortTitle.value_or(prompt.title);
        // The prompt's emoji icon stays out of the chip: many desktops have no font that draws it.
        auto *chip = new StyledButton(QuietButtonStyle { true }, title, u"composer.prompt."_s + prompt.id, this);
        chip->setAccessibleName(prompt.title);
        chip->setToolTip(prompt.tooltip.isEmpty() ? prompt.title : prompt.tooltip);
        chip->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(chip, &QAbstractButton::clicked, this, [this, prompt] { m_presentation.commands().runPrompt(prompt); });
        connect(chip, &QWidget::customContextMenuRequested, this, [this, chip, prompt](const QPoint &at) {
            QMenu menu(chip);
            menu.addAction(u"Edit Prompt…"_s, this, [this, prompt] { m_onEditPrompt(prompt); });
            menu.exec(chip->mapToGlobal(at));
        });
        m_flow->addWidget(chip);
        m_chips.append(chip);
    }
    auto *add = new StyledButton(IconButtonStyle { 22 }, u"New prompt"_s, u"composer.newPrompt"_s, this);
    add->setSymbol(u"plus"_s);
    add->setToolTip(u"New prompt"_s);
    connect(add, &QAbstractButton::clicked, this, [this] { m_onNewPrompt(); });
    m_flow->addWidget(add);
    m_add = add;
    applyRowCap(width());
    updateGeometry();
}

QList<QWidget *> QuickPromptsBar::shownChips() const
{
    QList<QWidget *> shown;
    for (QWidget *chip : m_chips)
        if (!chip->isHidden())
            shown.append(chip);
    return shown;
}

void QuickPromptsBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyRowCap(width());
}

void QuickPromptsBar::applyRowCap(int width)
{
    if (!m_rowCap || !m_add || width <= 0)
        return;
    // The rows the flow would make of the first `count` chips and the "+" button.
    const auto rowsFor = [&](qsizetype count) {
        int rows = 1;
        double x = 0;
        const auto place = [&](const QWidget *widget) {
            const double w = widget->sizeHint().width();
            if (x > 0 && x + w > width) {
                ++rows;
                x = 0;
            }
            x += w + m_flow->horizontalGap();
        };
        for (qsizetype index = 0; index < count; ++index)
            place(m_chips.at(index));
        place(m_add);
        return rows;
    };
    qsizetype shown = m_chips.size();
    while (shown > 0 && rowsFor(shown) > *m_rowCap)
        --shown;
    bool changed = false;
    for (qsizetype index = 0; index < m_chips.size(); ++index) {
        const bool hide = index >= shown;
        if (m_chips.at(index)->isHidden() != hide) {
            m_chips.at(index)->setHidden(hide);
            changed = true;
        }
    }
    if (changed)
        updateGeometry();
}

} // namespace velmora
