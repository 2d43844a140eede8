#include "Views/Onboarding/DemoFrames.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Typo.h"
#include "Views/ThemedWidgets.h"

#include <QAbstractScrollArea>
#include <QChildEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace velmora {

namespace {

constexpr double outlineOpacity = 0.35;

// A 1 px line drawn wholly inside the edge of `rect`.
QRectF insideOutline(const QRectF &rect)
{
    return rect.adjusted(0.5, 0.5, -0.5, -0.5);
}

QVBoxLayout *contentLayout(QWidget *pane, int top)
{
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, top, 0, 0);
    layout->setSpacing(0);
    return layout;
}

void placeContent(QWidget *pane, QWidget *&slot, QWidget *content)
{
    if (slot)
        delete slot;
    slot = content;
    if (content)
        static_cast<QVBoxLayout *>(pane->layout())->addWidget(content, 1);
}

// The pane's outline, drawn over its content as a child kept on top and as large as the pane.
class PaneOutline final : public QWidget
{
public:
    explicit PaneOutline(QWidget *pane)
        : QWidget(pane)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        pane->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
            setGeometry(parentWidget()->rect());
            raise();
        }
        return false;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::hairline.resolve(this), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(insideOutline(QRectF(rect())), Radius::s, Radius::s);
    }
};

// Keeps a pane inert as its views grow: every widget that later joins it (a redrawn section, a
// card) takes no focus and no pointer either, once it is polished and so fully built.
class InertGuard final : public QObject
{
public:
    explicit InertGuard(QWidget *pane)
        : QObject(pane)
    {
        setObjectName(name());
    }

    static QString name() { return QStringLiteral("demo.inert"); }
    // The guard of the pane `widget` lies in, if any (found by name: it has no meta-object of its own).
    static InertGuard *of(QWidget *widget)
    {
        for (QWidget *at = widget; at; at = at->parentWidget())
            if (QObject *guard = at->findChild<QObject *>(name(), Qt::FindDirectChildrenOnly))
                return static_cast<InertGuard *>(guard);
        return nullptr;
    }

    static void cover(QWidget *root)
    {
        QList<QWidget *> widgets = root->findChildren<QWidget *>();
        widgets.prepend(root);
        InertGuard *guard = of(root);
        for (QWidget *widget : widgets) {
            widget->setFocusPolicy(Qt::NoFocus);
            widget->setAttribute(Qt::WA_TransparentForMouseEvents);
            // Nothing scrolls an inert pane: a bar would only show, and take width from text
            // that fits without it.
            if (auto *scroll = qobject_cast<QAbstractScrollArea *>(widget)) {
                scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            }
            // Installing it again only moves it to the front.
            if (guard)
                widget->installEventFilter(guard);
        }
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::ChildPolished) {
            if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
                cover(child);
        }
        return false;
    }
};

} // namespace

bool tourMotion()
{
    return true;
}

void makeInert(QWidget *pane)
{
    if (!pane->findChild<QObject *>(InertGuard::name(), Qt::FindDirectChildrenOnly))
        new InertGuard(pane);
    InertGuard::cover(pane);
}

// ---- SampleCard ----

SampleCard::SampleCard(DynamicColor tint, QWidget *parent)
    : QWidget(parent)
    , m_tint(tint)
    , m_rows(new QVBoxLayout(this))
{
    m_rows->setContentsMargins(Space::m, Space::m, Space::m, Space::m);
    m_rows->setSpacing(Space::xs);
    // No alignment on the layout and no height cap: either would size wrapped rows at their hinted
    // width and cut the last lines of a long text. Rows that should hug the leading edge say so.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

SampleCard::~SampleCard() = default;

void SampleCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), Radius::s, Radius::s);
    painter.fillPath(card, Theme::surface.resolve(this));
    painter.setPen(QPen(withOpacity(m_tint.resolve(this), outlineOpacity), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(insideOutline(QRectF(rect())), Radius::s, Radius::s);
}

// ---- DemoHeader ----

DemoHeader::DemoHeader(const QString &label, const QString &detail, QWidget *parent)
    : QWidget(parent)
    , m_label(new SectionLabel(label, this))
    , m_detail(new ThemedLabel(detail, Typo::onboardingCaption, Theme::inkMeta, this))
{
    m_detail->setTextFormat(Qt::PlainText);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::xs);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    row->addWidget(m_detail, 0, Qt::AlignVCenter);
    row->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

DemoHeader::~DemoHeader() = default;

QString DemoHeader::label() const
{
    return m_label->shownText();
}

QString DemoHeader::detail() const
{
    return m_detail->text();
}

// ---- DemoPane ----

DemoPane::DemoPane(QWidget *parent)
    : QWidget(parent)
{
    contentLayout(this, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    new PaneOutline(this);
}

DemoPane::~DemoPane() = default;

void DemoPane::setContent(QWidget *content)
{
    placeContent(this, m_content, content);
}

void DemoPane::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), Radius::s, Radius::s);
    painter.fillPath(shape, Theme::canvas.resolve(this));
}

// ---- CopilotDemoPane ----

CopilotDemoPane::CopilotDemoPane(QWidget *parent)
    : QWidget(parent)
{
    contentLayout(this, Space::xs);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

CopilotDemoPane::~CopilotDemoPane() = default;

void CopilotDemoPane::setContent(QWidget *content)
{
    placeContent(this, m_content, content);
}

void CopilotDemoPane::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Theme::canvas.resolve(this));
}

} // namespace velmora

#include "moc_DemoFrames.cpp"
