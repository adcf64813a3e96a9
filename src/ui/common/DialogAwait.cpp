/*
 * Turns the end of a dialog into something a coroutine can await: two signal handlers share one
 * promise, and the first to fire settles it.
 */
#include "ui/common/DialogAwait.h"

#include <QCoroFuture>
#include <QDialog>
#include <QFuture>
#include <QPromise>
#include <memory>

namespace vanti::ui {

QCoro::Task<int> openAndWait(QDialog *dialog)
{
    auto promise = std::make_shared<QPromise<int>>();
    promise->start();
    QFuture<int> closed = promise->future();
    auto settle = [promise](int result) {
        // A dialog that is destroyed after it closed gets here twice; the first result stands.
        if (promise->future().isFinished())
            return;
        promise->addResult(result);
        promise->finish();
    };
    QObject::connect(dialog, &QDialog::finished, dialog, settle);
    QObject::connect(dialog, &QObject::destroyed, [settle] { settle(QDialog::Rejected); });
    dialog->setWindowModality(dialog->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->open();
    co_return co_await closed;
}

} // namespace vanti::ui
