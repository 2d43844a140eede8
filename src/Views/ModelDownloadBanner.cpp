#include "Views/ModelDownloadBanner.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/ModelDownloadStatusFacade.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

ModelDownloadBanner::ModelDownloadBanner(ModelDownloadStatusFacade &status, const QString &identifier, QWidget *parent)
    : QWidget(parent)
    , m_status(status)
    , m_symbol(new SymbolView(u"arrow.down.circle"_s, 13, Theme::accent, this))
    , m_message(new ThemedLabel({}, Typo::caption, Theme::ink, this))
    , m_progress(new QProgressBar(this))
{
    setObjectName(identifier);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(Space::m, Space::m, Space::m, Space::m);
    row->setSpacing(Space::s);
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(Space::xs);
    m_message->setWordWrap(true);
    m_message->setObjectName(identifier + u".message"_s);
    texts->addWidget(m_message);
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->setAccessibleName(u"Model download progress"_s);
    texts->addWidget(m_progress);
    row->addLayout(texts, 1);
    auto *dismiss = new StyledButton(IconButtonStyle { 22 }, u"Hide"_s, identifier + u".dismiss"_s, this);
    dismiss->setSymbol(u"xmark"_s);
    dismiss->setToolTip(u"Hide"_s);
    row->addWidget(dismiss, 0, Qt::AlignTop);
    connect(dismiss, &QAbstractButton::clicked, this, [this] {
        m_dismissedText = m_status.text();
        follow();
    });
    m_notifiers << m_status.bindableText().addNotifier([this] { follow(); })
                << m_status.bindableShown().addNotifier([this] { follow(); })
                << m_status.bindableFailed().addNotifier([this] { follow(); })
                << m_status.bindableFraction().addNotifier([this] { follow(); });
    follow();
}

ModelDownloadBanner::~ModelDownloadBanner() = default;

QString ModelDownloadBanner::message() const
{
    return m_message->text();
}

void ModelDownloadBanner::follow()
{
    const QString text = m_status.text();
    m_message->setText(text);
    m_message->setAccessibleName(text);
    const bool failed = m_status.failed();
    m_symbol->setSymbol(
        failed ? u"exclamationmark.triangle.fill"_s : u"arrow.down.circle"_s, failed ? Theme::danger : Theme::accent);
    const double fraction = m_status.fraction();
    m_progress->setVisible(fraction >= 0);
    m_progress->setValue(fraction >= 0 ? int(std::lround(fraction * 1000)) : 0);
    if (!m_dismissedText.isEmpty() && m_dismissedText != text)
        m_dismissedText.clear();
    setVisible(m_status.shown() && m_dismissedText.isEmpty());
}

void ModelDownloadBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), Radius::m, Radius::m);
    painter.fillPath(shape, (m_status.failed() ? Theme::dangerSoft : Theme::accentSoft).resolve(this));
}

} // namespace velmora
