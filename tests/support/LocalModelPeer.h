#pragma once

#include "support/LoopbackHttpServer.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace velmora::test {

// A model server of the user's own on a loopback port, speaking OpenAI's chat completions as
// llama.cpp's server and LM Studio do: every reply streams in the real event format, a piece of a
// few characters (about a token) at a time, then its finish reason and [DONE]. The script picks
// each request's reply. One at a time (a server with one slot that lets a new request interrupt
// the running one, as llama-cpp-python's does by default): a request that arrives while another
// still streams ends that one first, with [DONE] and no finish reason. It can be set to refuse
// some forms of `response_format`, as servers that do not take them answer: llama.cpp's server
// with its error object (400), llama-cpp-python's with its validation error wrapped in one (500),
// other Python servers with the validation detail (422). A refused request never reaches the
// slot, so it ends nothing.
class LocalModelPeer final
{
public:
    struct Arrival
    {
        int index = -1; // in the server's requests()
        QString system;
        QString user;
        // The requests still streaming when it arrived, which it ended when one at a time.
        QList<int> cut;
        // The request's `response_format`, empty when it had none.
        QJsonObject responseFormat;
        // Answered with a refusal of that `response_format` instead of a reply.
        bool refused = false;
    };
    struct Reply
    {
        QString text;
        // Before the first piece (the server reading the prompt), and between two pieces.
        std::chrono::milliseconds reading { 0 };
        std::chrono::milliseconds perPiece { 1 };
        // The pieces after the first wait for release().
        bool held = false;
        // The stream stops before its finish reason, with [DONE]: the server cut it short.
        bool cut = false;
    };
    using Script = std::function<Reply(const Arrival &)>;

    explicit LocalModelPeer(Script script, bool oneAtATime = true);

    // The address a user writes in the settings: http://127.0.0.1:<port>/v1
    QString address() const;
    void setOneAtATime(bool oneAtATime) { m_oneAtATime = oneAtATime; }
    // Refuses every request whose `response_format` type is one of `types`, with `status` (400,
    // 500 or 422) and that server's body.
    void refuseResponseFormats(QStringList types, int status = 400);
    const QList<Arrival> &arrivals() const { return m_arrivals; }
    // Lets the rest of a held reply out; false unless it was waiting.
    bool release(const Arrival &arrival) { return m_server.releaseHeldParts(arrival.index); }
    LoopbackHttpServer &server() { return m_server; }

    // A reply at the pace of a small model on one processor thread: the prompt read at
    // `promptTokensPerSecond`, the reply written at `tokensPerSecond`, four characters a token.
    static Reply paced(const Arrival &arrival, QString text, double promptTokensPerSecond, double tokensPerSecond);

private:
    Response respond(const RecordedRequest &request);

    LoopbackHttpServer m_server;
    Script m_script;
    bool m_oneAtATime;
    QStringList m_refusedFormats;
    int m_refusalStatus = 400;
    QList<Arrival> m_arrivals;
};

} // namespace velmora::test
