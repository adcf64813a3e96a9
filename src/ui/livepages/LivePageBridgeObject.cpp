/*
 * Carries a call from a page's script to the bridge host and hands back a future at once. call()
 * starts answer() as a detached coroutine; the two share the promise, which the coroutine fulfils
 * when the host has replied.
 */
#include "ui/livepages/LivePageBridgeObject.h"

#include "core/livepages/LivePageBridgeHost.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"

#include <QCoroTask>
#include <QPromise>

namespace vanti::ui {

namespace {

// Everything is taken by value: the coroutine can outlive call() and its arguments, and its copy
// of the host pointer keeps the host alive.
QCoro::Task<void> answer(std::shared_ptr<LivePageBridgeHost> host, QString name, QString arguments,
                         std::shared_ptr<QPromise<QString>> promise)
{
    auto handling = host->handleText(std::move(name), std::move(arguments));
    const QString reply = co_await std::move(handling);
    // A dropped reply (the overlay closed) is the empty text: the page's call fails.
    promise->addResult(reply);
    promise->finish();
}

} // namespace

LivePageBridgeObject::LivePageBridgeObject(std::shared_ptr<LivePageBridgeHost> host, QObject *parent)
    : QObject(parent), m_host(std::move(host))
{
}

QFuture<QString> LivePageBridgeObject::call(const QString &name, const QString &argumentsJson)
{
    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> future = promise->future();
    // Started before the coroutine is launched, since that may add its result and finish before
    // runDetached returns.
    promise->start();
    runDetached(answer(m_host, name, argumentsJson, promise), lcUi,
                QStringLiteral("[LivePage] a bridge call failed:"));
    return future;
}

} // namespace vanti::ui
