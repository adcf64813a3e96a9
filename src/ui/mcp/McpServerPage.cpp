/*
 * Lists the stored MCP servers as cards and puts the add or edit form over that list in a stacked
 * widget. m_servers is the one source of what is drawn: reading storage fills it, and rebuild()
 * turns it into the spinner, the empty state or the cards. Switching and deleting write to storage
 * first and change m_servers only after the write succeeded, while a saved form triggers a fresh
 * read. Storage work runs in coroutines that can outlast the page, so they hold their own
 * reference to the storage and check a QPointer to the page after waiting.
 */
#include "ui/mcp/McpServerPage.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "ui/common/DeferredDelete.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/mcp/McpServerFormPage.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

namespace vanti::ui {

namespace {

// A server card that offers Edit and Delete on right-click as well as through its buttons.
class ServerCard : public QFrame
{
public:
    ServerCard(std::function<void()> onEdit, std::function<void()> onDelete, QWidget *parent)
        : QFrame(parent), m_onEdit(std::move(onEdit)), m_onDelete(std::move(onDelete))
    {
    }

protected:
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        // The menu lives on the stack: exec() blocks in a nested event loop until an entry is
        // chosen or the menu is dismissed, and a chosen entry calls its callback directly.
        QMenu menu(this);
        menu.addAction(T::pick("编辑", "Edit"), m_onEdit);
        menu.addAction(T::pick("删除", "Delete"), m_onDelete);
        menu.exec(event->globalPos());
    }

private:
    std::function<void()> m_onEdit;
    std::function<void()> m_onDelete;
};

} // namespace

// Builds three alternatives under the title bar (spinner, empty state, card list), of which
// rebuild() later shows exactly one, then starts the first read.
McpServerPage::McpServerPage(QWidget *parent) : QWidget(parent), m_storage(std::make_shared<StorageService>())
{
    setObjectName(QStringLiteral("mcpServerPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    m_listPage = new QWidget(m_stack);
    PageTitleBar *titleBar = nullptr;
    QVBoxLayout *layout = PageTitleBar::layOutPage(
        m_listPage, T::pick("MCP 服务器管理", "MCP Server Management"), &titleBar);
    QToolButton *add = titleBar->addAction(QStringLiteral("add"), T::pick("添加服务器", "Add MCP Server"));
    add->setObjectName(QStringLiteral("addButton"));
    connect(add, &QToolButton::clicked, this, [this] { openForm(); });

    // While loading: only a busy indicator under the title bar.
    m_spinner = new QWidget(m_listPage);
    auto *spinLayout = new QVBoxLayout(m_spinner);
    auto *busy = new QProgressBar(m_spinner);
    // A range of 0 to 0 puts the bar into its endless busy mode, as the length of the read is not
    // known.
    busy->setRange(0, 0);
    busy->setMaximumWidth(160);
    spinLayout->addWidget(busy, 0, Qt::AlignCenter);
    layout->addWidget(m_spinner, 1);

    m_empty = new QWidget(m_listPage);
    m_empty->setObjectName(QStringLiteral("emptyState"));
    auto *emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->addStretch(1);
    auto *icon = new QLabel(m_empty);
    icon->setPixmap(ShellTheme::icon(QStringLiteral("server"), ShellTheme::scheme().onSurfaceVariant, 64)
                        .pixmap(64, 64));
    icon->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(icon);
    auto *emptyTitle = new QLabel(T::pick("暂无 MCP 服务器", "No MCP servers"), m_empty);
    emptyTitle->setAlignment(Qt::AlignCenter);
    QFont emptyFont = emptyTitle->font();
    emptyFont.setPointSizeF(emptyFont.pointSizeF() * 1.2);
    emptyTitle->setFont(emptyFont);
    // The page also opens in the narrow floating panel: the texts wrap there.
    emptyTitle->setWordWrap(true);
    emptyLayout->addWidget(emptyTitle);
    auto *hint = new QLabel(T::pick("点击右上角的 + 按钮添加服务器", "Click the + button in the top right corner to add a server"), m_empty);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    emptyLayout->addWidget(hint);
    auto *emptyAdd = new QPushButton(ShellTheme::icon(QStringLiteral("add"), ShellTheme::scheme().onPrimary),
                                     T::pick("添加服务器", "Add MCP Server"), m_empty);
    emptyAdd->setObjectName(QStringLiteral("emptyAddButton"));
    emptyAdd->setProperty("primary", true);
    connect(emptyAdd, &QPushButton::clicked, this, [this] { openForm(); });
    emptyLayout->addWidget(emptyAdd, 0, Qt::AlignCenter);
    // With one part of stretch above and two below, the texts sit a third of the way down the free
    // height instead of in the middle.
    emptyLayout->addStretch(2);
    layout->addWidget(m_empty, 1);

    auto *scroll = new QScrollArea(m_listPage);
    m_scroll = scroll;
    scroll->setObjectName(QStringLiteral("cardScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_cards = new QWidget(scroll);
    m_cardsLayout = new QVBoxLayout(m_cards);
    // The page's column has its margins already: the cards take the whole width of the list.
    m_cardsLayout->setContentsMargins(0, 4, 0, 4);
    // This stretch has to stay the last item: it pushes the cards to the top, and rebuild() counts
    // on it when it clears the layout and inserts cards before it.
    m_cardsLayout->addStretch(1);
    scroll->setWidget(m_cards);
    layout->addWidget(scroll, 1);
    m_stack->addWidget(m_listPage);

    // m_loading starts as true, so until the first read ends only the spinner may show.
    m_empty->hide();
    m_scroll->hide();
    m_stack->setCurrentWidget(m_listPage);
    load();
}

McpServerPage::~McpServerPage() = default;

void McpServerPage::load()
{
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. Its end is announced by loaded().
    _load();
}

QCoro::Task<void> McpServerPage::waitUntilLoaded()
{
    // Nothing suspends between this test and the wait, so loaded() cannot slip by unnoticed. With
    // no read in progress the task completes at once.
    if (m_loading)
        co_await qCoro(this, &McpServerPage::loaded);
}

QCoro::Task<void> McpServerPage::_load()
{
    QPointer<McpServerPage> self(this);
    std::shared_ptr<StorageService> storage = m_storage;
    m_loading = true;
    // Empty means the read failed, and the servers listed so far are then kept. A successful read
    // of an empty table gives a list of zero rows instead, which clears m_servers.
    std::optional<QList<Record>> rows;
    try {
        auto reading = storage->getAllMcpServers();
        rows = co_await reading;
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "MCP servers could not be read:" << e.what();
    }
    if (!self)
        co_return;
    if (rows) {
        m_servers.clear();
        for (const Record &row : *rows) {
            // With five rows of which the third cannot be read, m_servers ends up with two
            // entries; the fourth and fifth are not tried.
            try {
                m_servers << McpServerConfig::fromRow(row);
            } catch (const std::exception &e) {
                // The rows before it stay listed.
                qCWarning(lcUi) << "An MCP server row could not be read:" << e.what();
                break;
            }
        }
    }
    // Cleared before rebuild(), which reads it to choose what to show, and before loaded(), whose
    // listeners may ask isLoading().
    m_loading = false;
    rebuild();
    Q_EMIT loaded();
}

// Hands out a copy, so the caller's record stays valid when m_servers is changed or refilled.
// Nothing is returned for an id that is no longer listed.
std::optional<McpServerConfig> McpServerPage::find(const QString &id) const
{
    for (const McpServerConfig &s : m_servers) {
        if (s.id == id)
            return s;
    }
    return std::nullopt;
}

void McpServerPage::rebuild()
{
    // The cards go once the event that led here is over: a card's own switch or menu may be
    // what asked for this rebuild.
    while (m_cardsLayout->count() > 1) {
        // takeAt() passes the layout item to us but leaves the widget alone, so the two are
        // disposed of separately. The loop ends when only the stretch is left.
        QLayoutItem *item = m_cardsLayout->takeAt(0);
        deleteSoon(item->widget());
        delete item;
    }
    // Inserting at count() - 1 keeps the order of m_servers and the stretch at the end: with two
    // cards and the stretch the count is 3, so the third card goes to index 2.
    for (const McpServerConfig &server : m_servers)
        m_cardsLayout->insertWidget(m_cardsLayout->count() - 1, makeCard(server));
    m_spinner->setVisible(m_loading);
    m_empty->setVisible(!m_loading && m_servers.isEmpty());
    m_scroll->setVisible(!m_loading && !m_servers.isEmpty());
}

QWidget *McpServerPage::makeCard(const McpServerConfig &server)
{
    // The handlers keep only the id and look the server up when clicked, so they act on the
    // current record and do nothing if it has gone.
    const QString id = server.id;
    auto *card = new ServerCard([this, id] {
        if (const auto s = find(id))
            openForm(*s);
    }, [this, id] { confirmDelete(id); }, m_cards);
    card->setObjectName(QStringLiteral("serverCard"));
    card->setProperty("serverId", id);
    const auto &scheme = ShellTheme::scheme();
    // The selector names this one frame, which keeps the background and the rounded corners off
    // the widgets inside it.
    card->setStyleSheet(QStringLiteral("QFrame#serverCard { background: %1; border-radius: 12px; }")
                            .arg(scheme.surfaceContainerHigh.name()));
    auto *h = new QHBoxLayout(card);
    h->setContentsMargins(16, 10, 12, 10);
    auto *texts = new QVBoxLayout;
    // The page also opens in the narrow floating panel: a long name or address is cut with an
    // ellipsis (whole in its tool tip), so that the card never grows wider than the list and
    // its buttons and switch stay in view.
    auto *name = new ElidedLabel(server.name, card);
    name->setObjectName(QStringLiteral("serverName"));
    QFont nameFont = name->font();
    nameFont.setBold(true);
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.15);
    name->setFont(nameFont);
    texts->addWidget(name);
    auto *url = new ElidedLabel(server.url, card);
    url->setObjectName(QStringLiteral("serverUrl"));
    url->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.onSurfaceVariant.name()));
    texts->addWidget(url);
    // The texts get all the spare width, which holds the buttons and the switch at the right edge.
    h->addLayout(texts, 1);

    auto *edit = new QToolButton(card);
    edit->setObjectName(QStringLiteral("editButton"));
    edit->setIcon(ShellTheme::icon(QStringLiteral("edit")));
    edit->setToolTip(T::pick("编辑", "Edit"));
    edit->setAccessibleName(edit->toolTip());
    connect(edit, &QToolButton::clicked, this, [this, id] {
        if (const auto s = find(id))
            openForm(*s);
    });
    h->addWidget(edit);
    auto *remove = new QToolButton(card);
    remove->setObjectName(QStringLiteral("deleteButton"));
    remove->setIcon(ShellTheme::icon(QStringLiteral("delete"), scheme.error));
    remove->setToolTip(T::pick("删除", "Delete"));
    remove->setAccessibleName(remove->toolTip());
    connect(remove, &QToolButton::clicked, this, [this, id] { confirmDelete(id); });
    h->addWidget(remove);

    auto *toggle = new ToggleSwitch(card);
    toggle->setObjectName(QStringLiteral("activeSwitch"));
    toggle->setChecked(server.isActive);
    toggle->setAccessibleName(T::pick("激活服务器", "Activate server"));
    // The switch shows the stored state: a click asks for the change, the reply redraws it.
    connect(toggle, &QCheckBox::clicked, this, [this, id, toggle](bool) {
        // Qt has flipped the switch by the time clicked arrives, so it is set back to the stored
        // state first. setChecked() does not emit clicked, so this handler does not call itself.
        if (const auto s = find(id))
            toggle->setChecked(s->isActive);
        toggleServer(id);
    });
    h->addWidget(toggle);
    return card;
}

McpServerFormPage *McpServerPage::openForm(const std::optional<McpServerConfig> &server)
{
    // One form at a time: while one is open, a further call returns it and ignores the server
    // passed in.
    if (m_form)
        return m_form;
    auto *form = new McpServerFormPage(m_storage, server, m_stack);
    m_form = form;
    m_stack->addWidget(form);
    m_stack->setCurrentWidget(form);
    // The form's back button returns to the list; leaving this way gives no result.
    connect(form->titleBar(), &PageTitleBar::backRequested, this, [this] { closeForm(false); });
    connect(form, &McpServerFormPage::finished, this, [this](bool saved) { closeForm(saved); });
    return form;
}

void McpServerPage::closeForm(bool saved)
{
    if (!m_form)
        return;
    QWidget *form = m_form;
    // removeWidget() only takes the form out of the stack and does not delete it, hence the
    // separate disposal. Clearing m_form afterwards lets openForm() build a new one and makes a
    // second close do nothing.
    m_stack->removeWidget(form);
    // The form's own button (back, Save) may be what closes it.
    deleteSoon(form);
    m_form = nullptr;
    m_stack->setCurrentWidget(m_listPage);
    if (saved)
        load();
}

void McpServerPage::toggleServer(const QString &id)
{
    if (const auto server = find(id))
        _toggle(*server);
}

// Takes the server by value: the copy lives in the coroutine and stays valid during the write,
// even if the list is read again meanwhile.
QCoro::Task<void> McpServerPage::_toggle(McpServerConfig server)
{
    QPointer<McpServerPage> self(this);
    std::shared_ptr<StorageService> storage = m_storage;
    try {
        const McpServerConfig updated = server.copyWith(!server.isActive, Clock::nowMicros());
        auto writing = storage->updateMcpServer(updated.id, updated.toRow());
        co_await writing;
        if (!self)
            co_return;
        // Matched by id, not by position, because the list may have changed during the write. If
        // the server is gone, nothing is replaced.
        for (McpServerConfig &s : m_servers) {
            if (s.id == updated.id)
                s = updated;
        }
        rebuild();
        Q_EMIT changed();
        const QString state = updated.isActive ? T::pick("服务器已激活", "MCP server active")
                                               : T::pick("服务器未激活", "MCP server inactive");
        // Both values go into one arg() call, so a name that itself contains "%2" is not filled in
        // by the second value.
        ToastUtils::showInfo(T::pick("%1 状态已更新为 %2", "%1 status updated to %2").arg(updated.name, state));
    } catch (const std::exception &e) {
        // There is nothing to roll back: m_servers was not touched and the clicked switch was
        // already set back. No member is used here, so the page need not be checked.
        qCWarning(lcUi) << "MCP server state could not be stored:" << e.what();
        ToastUtils::showError(T::pick("更新状态失败: ", "Update status failed: ") + QString::fromUtf8(e.what()));
    }
}

// Returns null for an unknown id. Otherwise the dialog deletes itself on closing, so the returned
// pointer must not be kept beyond that.
TypedConfirmDialog *McpServerPage::confirmDelete(const QString &id)
{
    const auto server = find(id);
    if (!server)
        return nullptr;
    TypedConfirmDialog::Texts texts;
    texts.title = T::pick("确认删除", "Confirm Delete");
    texts.message = T::pick("确定要删除服务器 %1 吗？此操作无法撤销。",
                            "Are you sure you want to delete server %1? This action cannot be undone.")
                        .arg(server->name);
    texts.instruction = T::pick("请输入\"delete\"以确认删除", "Please enter \"delete\" to confirm deletion");
    texts.hint = texts.instruction;
    texts.mismatchWarning = T::pick("输入的确认词不正确", "The input confirmation word is incorrect");
    auto *dialog = new TypedConfirmDialog(texts, this);
    dialog->setObjectName(QStringLiteral("mcpDeleteConfirmDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Copied into the handler because the dialog can stay open for long, and the record it asked
    // about may leave the list by then.
    const McpServerConfig record = *server;
    connect(dialog, &QDialog::accepted, this, [this, record] { _delete(record); });
    // open() returns at once, unlike exec(); the deletion hangs on accepted alone, so cancelling
    // changes nothing.
    dialog->open();
    return dialog;
}

QCoro::Task<void> McpServerPage::_delete(McpServerConfig server)
{
    QPointer<McpServerPage> self(this);
    std::shared_ptr<StorageService> storage = m_storage;
    try {
        auto deleting = storage->deleteMcpServer(server.id);
        co_await deleting;
        if (!self)
            co_return;
        // Reached only after storage has deleted the row; a failure jumps to the handler below and
        // leaves the card in place. Removing the last server makes rebuild() show the empty state.
        m_servers.removeIf([&](const McpServerConfig &s) { return s.id == server.id; });
        rebuild();
        Q_EMIT changed();
        ToastUtils::showInfo(T::pick("已删除服务器 %1", "Server %1 deleted").arg(server.name));
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "MCP server could not be deleted:" << e.what();
        ToastUtils::showError(T::pick("删除失败: ", "Delete failed: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace vanti::ui
