#pragma once

#include "core/mcp/McpServerConfig.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace vanti {
class StorageService;
}

namespace vanti::ui {

class McpServerFormPage;
class TypedConfirmDialog;

// The stored MCP servers: a card per server with its switch, Edit and Delete (buttons and a
// context menu), and Add. Switching and deleting change the list in place; a saved form
// reloads it.
class McpServerPage : public QWidget
{
    Q_OBJECT
public:
    explicit McpServerPage(QWidget *parent = nullptr);
    ~McpServerPage() override;

    bool isLoading() const { return m_loading; }
    const QList<McpServerConfig> &servers() const { return m_servers; }
    // Completes when the load in progress (if any) is over.
    QCoro::Task<void> waitUntilLoaded();

    // Reads the stored servers again.
    void load();
    // Opens the form for a new server or for one to edit; the form, shown over the list.
    McpServerFormPage *openForm(const std::optional<McpServerConfig> &server = std::nullopt);
    // Switches a server on or off and stores it.
    void toggleServer(const QString &id);
    // Asks for the confirmation word and deletes on yes; the dialog.
    TypedConfirmDialog *confirmDelete(const QString &id);

Q_SIGNALS:
    void loaded();
    void changed();

private:
    QCoro::Task<void> _load();
    QCoro::Task<void> _toggle(McpServerConfig server);
    QCoro::Task<void> _delete(McpServerConfig server);
    void rebuild();
    QWidget *makeCard(const McpServerConfig &server);
    std::optional<McpServerConfig> find(const QString &id) const;
    void closeForm(bool saved);

    std::shared_ptr<StorageService> m_storage;
    QList<McpServerConfig> m_servers;
    bool m_loading = true;

    QStackedWidget *m_stack = nullptr;
    QWidget *m_listPage = nullptr;
    QWidget *m_spinner = nullptr;
    QWidget *m_empty = nullptr;
    QWidget *m_scroll = nullptr;
    QWidget *m_cards = nullptr;
    QVBoxLayout *m_cardsLayout = nullptr;
    QPointer<McpServerFormPage> m_form;
};

// The name the settings page factory knows the list page by.
using McpServerListPage = McpServerPage;

} // namespace vanti::ui
