#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <memory>

namespace vanti {
class LivePageBridgeHost;
}

namespace vanti::ui {

// What a live page's channel reaches: one method that carries a call to the host half of
// the page bridge. The page's script waits for the future's text ({"ok", "value"} or
// {"ok": false, "error"}). A call still running keeps the host alive; once the host is
// closed, its answers are the empty text (the page is going away).
class LivePageBridgeObject : public QObject
{
    Q_OBJECT
public:
    LivePageBridgeObject(std::shared_ptr<LivePageBridgeHost> host, QObject *parent = nullptr);

    Q_INVOKABLE QFuture<QString> call(const QString &name, const QString &argumentsJson);

private:
    std::shared_ptr<LivePageBridgeHost> m_host;
};

} // namespace vanti::ui
