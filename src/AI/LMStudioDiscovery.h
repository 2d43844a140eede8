#pragma once

#include "Config/LLMModel.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Settings/UserDefaults.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

// Asks the local model server (an OpenAI-compatible server on this machine) which models it has
// loaded, and turns them into catalogue entries. Only a loopback address counts as local: any
// other address is refused before a byte is sent, unless the user confirmed that host.
namespace velmora::LMStudioDiscovery {

struct Model
{
    QString id; // trimmed
    // The last non-empty piece of the id split at "/", else the id.
    QString label() const;
    friend bool operator==(const Model &a, const Model &b) { return a.id == b.id; }
};

class Failure final : public Error
{
public:
    enum class Kind { unreachable, notLMStudio, noModelsLoaded };
    // `settings` hold the server address the user's text names.
    static Failure unreachable(UserDefaults settings, QString detail);
    static Failure notLMStudio(UserDefaults settings);
    static Failure noModelsLoaded();

    Kind kind() const { return m_kind; }
    const QString &detail() const { return m_detail; }
    // Names the stored server address as it is now.
    QString userMessage() const override;
    friend bool operator==(const Failure &a, const Failure &b)
    {
        return a.m_kind == b.m_kind && a.m_detail == b.m_detail;
    }

private:
    Failure(Kind kind, std::optional<UserDefaults> settings, QString detail);
    Kind m_kind;
    std::optional<UserDefaults> m_settings;
    QString m_detail;
};

// The loaded models; never an empty list: no models is always a Failure, whose text names the
// address stored in `settings`. `remoteConfirmed`: the user agreed to reach a server elsewhere.
QCoro::Task<QList<Model>> models(TaskContext context, QString baseURL, UserDefaults settings,
    QNetworkAccessManager &session, std::chrono::milliseconds timeout, bool remoteConfirmed = false);
// The "data" objects' ids, trimmed, the first of each; nothing for a body of another shape.
QList<Model> parse(const QByteArray &body);
QList<LLMModel> catalogue(const QList<Model> &models);

} // namespace velmora::LMStudioDiscovery
