#include "RecognitionControl.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "Presentation/AccountFacade.h"
#include "Presentation/EngineFacade.h"
#include "Presentation/Presentation.h"
#include "Views/ThemedWidgets.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMetaEnum>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

using Engine = EngineOption::Engine;

QString rawValue(Engine engine)
{
    return QString::fromLatin1(QMetaEnum::fromType<Engine>().valueToKey(int(engine)));
}

QString routeName(Engine engine)
{
    switch (engine) {
    case Engine::local:
        return u"This Mac"_s;
    case Engine::server:
        return u"Brindove"_s;
    case Engine::deepgram:
        return u"Cloud"_s;
    case Engine::whisper:
        return u"OpenAI key"_s;
    }
    return {};
}

QString rowTitle(Engine engine)
{
    switch (engine) {
    case Engine::local:
        return u"On this Mac — private"_s;
    case Engine::server:
        return u"Brindove cloud — large-v3"_s;
    case Engine::deepgram:
        return u"Cloud — most accurate, instant"_s;
    case Engine::whisper:
        return u"Your own OpenAI key"_s;
    }
    return {};
}

QString availableHelp(Engine engine)
{
    switch (engine) {
    case Engine::local:
        return u"Audio never leaves your Mac; works offline. Solid accuracy, sized to your chip. Live captions a few "
               "seconds behind."_s;
    case Engine::server:
        return u"Best accuracy — large-v3 + per-language models on Brindove servers only; audio is discarded after "
               "transcription. Live captions a few seconds behind; requires sign-in."_s;
    case Engine::deepgram:
        return u"Fastest live transcript with who-said-what, streamed to Deepgram's cloud."_s;
    case Engine::whisper:
        return u"Bring your own OpenAI key. Live captions a few seconds behind."_s;
    }
    return {};
}

QString unavailableReason(Engine engine, bool signedIn)
{
    switch (engine) {
    case Engine::local:
        return u"Always available."_s;
    case Engine::server:
        return u"Not in this build."_s;
    case Engine::deepgram:
        return signedIn ? u"Not available for this account."_s : u"Sign in to use cloud captions"_s;
    case Engine::whisper:
        return u"Needs your own OpenAI key."_s;
    }
    return {};
}

// The radio mark of a route row: a ring, filled in the accent when it is the chosen route.
class SelectionMark final : public QWidget
{
public:
    static constexpr int side = 11;

    SelectionMark(bool selected, QWidget *parent)
        : QWidget(parent)
        , m_selected(selected)
    {
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour = (m_selected ? Theme::accent : Theme::inkTertiary).resolve(this);
        painter.setPen(QPen(colour, 1.2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(0.6, 0.6, side - 1.2, side - 1.2));
        if (m_selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawEllipse(QRectF(3, 3, side - 6, side - 6));
        }
    }

private:
    bool m_selected;
};

} // namespace

RecognitionControl::RecognitionControl(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_engine(presentation.engine())
    , m_summary(new StyledButton(QuietButtonStyle { true }, {}, u"transcript.recognition.toggle"_s, this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_summary);
    connect(m_summary, &QAbstractButton::clicked, this, &RecognitionControl::open);
    AccountFacade *account = &presentation.account();
    m_notifiers << m_engine.bindableSelectedEngine().addNotifier([this] { follow(); })
                << m_engine.bindableActiveLocalModelTitle().addNotifier([this] { follow(); })
                << m_engine.bindableEngineOptions().addNotifier([this] { follow(); })
                << m_engine.bindableEngineChangeHint().addNotifier([this] { follow(); })
                << m_engine.bindableLocalRecognitionUpgrade().addNotifier([this] { follow(); })
                << m_engine.bindableLocalRecognitionReduction().addNotifier([this] { follow(); })
                << account->bindableSignedIn().addNotifier([this] { follow(); });
    m_signedIn = [account] { return account->signedIn(); };
    follow();
}

RecognitionControl::~RecognitionControl() = default;

void RecognitionControl::follow()
{
    const QString route = routeName(m_engine.selectedEngine());
    m_summary->setText(u"Transcript: "_s + route);
    m_summary->setAccessibleName(u"Transcription: "_s + route + u". Change"_s);
    const QString model = m_engine.activeLocalModelTitle();
    m_summary->setToolTip(model.isEmpty() ? u"Transcribing via "_s + route + u". Click to change."_s
                                          : u"Transcribing on this Mac — "_s + model + u" model. Click to change."_s);
    m_summary->updateGeometry();
    if (m_popup) {
        // Rebuilt in place, so a pick shows at once and the popup stays open.
        QWidget *old = m_popup->layout()->itemAt(0)->widget();
        m_popup->layout()->replaceWidget(old, buildPopup());
        old->deleteLater();
    }
}

void RecognitionControl::open()
{
    if (m_popup)
        return;
    auto *popup = new QFrame(this, Qt::Popup);
    popup->setObjectName(u"transcript.recognition.popup"_s);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFixedWidth(300);
    auto *layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    m_popup = popup;
    layout->addWidget(buildPopup());
    popup->adjustSize();
    popup->move(m_summary->mapToGlobal(QPoint(0, m_summary->height() + Space::xs)));
    popup->show();
}

QWidget *RecognitionControl::buildPopup()
{
    auto *content = new CardModifier(Space::m, Radius::m, Theme::surface);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::s);
    auto *engines = new QVBoxLayout;
    engines->setSpacing(4);
    const bool signedIn = m_signedIn && m_signedIn();
    for (const EngineOption &option : m_engine.engineOptions()) {
        const bool selected = option.engine == m_engine.selectedEngine();
        auto *rowHolder = new QWidget(body);
        auto *row = new QVBoxLayout(rowHolder);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(1);
        auto *top = new QHBoxLayout;
        top->setSpacing(Space::xs);
        top->addWidget(new SelectionMark(selected, rowHolder), 0, Qt::AlignVCenter);
        auto *button = new StyledButton(QuietButtonStyle { false }, rowTitle(option.engine),
            u"transcript.recognition.engine."_s + rawValue(option.engine), rowHolder);
        button->setEnabled(option.available);
        button->setToolTip(
            option.available ? availableHelp(option.engine) : unavailableReason(option.engine, signedIn));
        const Engine engine = option.engine;
        connect(
            button, &QAbstractButton::clicked, this, [this, engine] { m_engine.selectTranscriptionEngine(engine); });
        top->addWidget(button, 0, Qt::AlignVCenter);
        top->addStretch();
        row->addLayout(top);
        if (!option.available) {
            auto *reason
                = new ThemedLabel(unavailableReason(option.engine, signedIn), Typo::caption, Theme::inkMeta, rowHolder);
            reason->setWordWrap(true);
            reason->setContentsMargins(SelectionMark::side + Space::xs + Space::s, 0, 0, 0);
            row->addWidget(reason);
            auto *dim = new QGraphicsOpacityEffect(rowHolder);
            dim->setOpacity(0.55);
            rowHolder->setGraphicsEffect(dim);
        }
        engines->addWidget(rowHolder);
    }
    if (const QString hint = m_engine.engineChangeHint(); !hint.isEmpty()) {
        auto *label = new ThemedLabel(hint, Typo::caption, Theme::inkMeta, body);
        label->setWordWrap(true);
        engines->addWidget(label);
    }
    column->addLayout(engines);
    const auto addStep = [&](const LocalModelStep &step, const QString &identifier, auto command) {
        if (!step.offered)
            return;
        column->addWidget(new Hairline(false, false, body));
        auto *button
            = new StyledButton(QuietButtonStyle { false }, u"Switch to "_s + step.targetTitle, identifier, body);
        button->setToolTip(step.caution);
        connect(button, &QAbstractButton::clicked, this, [this, command] { (m_engine.*command)(); });
        column->addWidget(button, 0, Qt::AlignLeft);
        auto *caution = new ThemedLabel(step.caution, Typo::caption, Theme::inkMeta, body);
        caution->setWordWrap(true);
        column->addWidget(caution);
    };
    addStep(
        m_engine.localRecognitionUpgrade(), u"transcript.recognition.boost"_s, &EngineFacade::enhanceLocalRecognition);
    addStep(m_engine.localRecognitionReduction(), u"transcript.recognition.reduce"_s,
        &EngineFacade::reduceLocalRecognition);
    content->setContent(body);
    return content;
}

} // namespace velmora
