/*
 * Connects the sync switches and buttons to a ChatSyncOperations object and mirrors its state. A
 * button click starts an operation; the object's stateChanged signal leads to refresh, which locks
 * the buttons, runs the spinner and updates the sync time, while its progress signals drive the
 * modal dialog. A switch change updates the tab's flag, is saved at once and is announced by
 * valuesChanged. setRecord swaps in a new operations object, so its connections and the remembered
 * sync time must be renewed together.
 */
#include "ui/chatsettings/SyncTab.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "ui/chatsettings/SettingRows.h"
#include "ui/chatsettings/SubPage.h"
#include "ui/chatsettings/SyncLogPage.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/settings/SettingsCard.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace vanti::ui {

using Operation = ChatSyncOperations::Operation;

namespace {

constexpr int kSpinnerSize = 16;

// Gives the button position of an operation. kIcons, m_buttons and the constructor's labels and
// operations all use this order, so a change to one needs the same change in the others. None
// gives -1, which callers treat as "no button".
int indexOf(Operation operation)
{
    switch (operation) {
    case Operation::FullUpload:
        return 0;
    case Operation::IncrementalUpload:
        return 1;
    case Operation::FullDownload:
        return 2;
    case Operation::IncrementalDownload:
        return 3;
    case Operation::None:
        break;
    }
    return -1;
}

const char *const kIcons[4] = {"cloud", "upload", "cloud_done", "download"};

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(ShellTheme::scheme().outlineVariant.name()));
    return line;
}

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// The full upload's progress: modal, and neither a click beside it nor Escape closes it.
class SyncProgressDialog : public QDialog
{
public:
    using QDialog::QDialog;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape)
            return;
        QDialog::keyPressEvent(event);
    }
    // QDialog also sends window close requests here, so with an empty body they leave the dialog
    // open. closeProgress therefore hides it instead of rejecting it.
    void reject() override {}
};

// "Last sync time: yyyy-MM-dd HH:mm:ss" in local time.
QString lastSyncText(const QString &stored)
{
    const auto parsed = isotime::parse(stored);
    // Text that does not parse as a time is shown by its first 19 characters, the length of a date
    // and time up to the seconds: "2024-05-01T12:30:45.123" becomes "2024-05-01T12:30:45".
    const QString shown = parsed ? parsed->time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                 : stored.left(19);
    return T::pick("最后同步时间", "Last sync time") + QStringLiteral(": ") + shown;
}

} // namespace

SyncTab::SyncTab(Record record, StorageService *storage, SecureStore *store, QWidget *parent)
    : QWidget(parent), m_lastImmediate(record), m_store(store), m_storage(storage)
{
    setObjectName(QStringLiteral("syncTab"));
    // Handlers use m_storage without a null check, so it must point to something from here on;
    // m_ownStorage keeps the tab's own instance alive.
    if (!m_storage) {
        m_ownStorage = std::make_unique<StorageService>();
        m_storage = m_ownStorage.get();
    }
    m_syncEnabled = json::getBool(record, "sync_to_cloud_enabled", false);
    m_autoSync = json::getBool(record, "auto_sync_enabled", false);
    // The record is moved away here, so both flags must be read before this line; m_lastImmediate
    // already has its own copy.
    m_operations = std::make_shared<ChatSyncOperations>(std::move(record), store);
    // Remembering the starting time keeps the first refresh from reporting it as a change.
    m_shownSyncTime = m_operations->lastSyncTime();

    QVBoxLayout *column = addScrollingColumn(this);
    QWidget *body = column->parentWidget();

    m_syncSwitch = addSwitchCard(body, column,
                                 T::pick("同步聊天记录到云端", "Sync chat record to cloud"),
                                 T::pick("开启后可执行同步操作", "Enable sync operation after enable"));
    m_syncSwitch->setObjectName(QStringLiteral("syncToCloudSwitch"));
    // Set before the connection is made, so showing the stored value does not run the handler and
    // save it again.
    m_syncSwitch->setChecked(m_syncEnabled);
    connect(m_syncSwitch, &QCheckBox::toggled, this, &SyncTab::handleToggleCloudSync);

    m_controls = new QWidget(body);
    auto *controls = new QVBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(12);
    controls->addWidget(divider(m_controls));
    m_lastSync = new QLabel(m_controls);
    m_lastSync->setObjectName(QStringLiteral("lastSyncTime"));
    QFont small = m_lastSync->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_lastSync->setFont(small);
    controls->addWidget(m_lastSync);

    const QString labels[4] = {T::pick("全量上行", "Full upload"), T::pick("增量上行", "Incremental upload"),
                               T::pick("全量下行", "Full download"),
                               T::pick("增量下行", "Incremental download")};
    const Operation operations[4] = {Operation::FullUpload, Operation::IncrementalUpload,
                                     Operation::FullDownload, Operation::IncrementalDownload};
    for (int i = 0; i < 4; ++i) {
        m_buttons[i] = new QPushButton(ShellTheme::icon(QString::fromLatin1(kIcons[i])), labels[i], m_controls);
        m_buttons[i]->setIconSize(QSize(kSpinnerSize, kSpinnerSize));
        m_buttons[i]->setMinimumHeight(40);
        const Operation operation = operations[i];
        // The lambda reads m_operations at the time of the click, so the buttons keep working
        // after setRecord has replaced the object.
        connect(m_buttons[i], &QPushButton::clicked, this,
                [this, operation] { m_operations->start(operation); });
    }
    m_buttons[0]->setObjectName(QStringLiteral("fullUploadButton"));
    m_buttons[1]->setObjectName(QStringLiteral("incrementalUploadButton"));
    m_buttons[2]->setObjectName(QStringLiteral("fullDownloadButton"));
    m_buttons[3]->setObjectName(QStringLiteral("incrementalDownloadButton"));
    for (int pair = 0; pair < 2; ++pair) {
        if (pair == 1)
            controls->addWidget(divider(m_controls));
        controls->addWidget(heading(pair == 0 ? T::pick("上传到云端", "Upload to cloud")
                                              : T::pick("从云端下载", "Download from cloud"),
                                    m_controls));
        auto *row = new QHBoxLayout;
        row->setSpacing(12);
        // Pair 0 takes buttons 0 and 1, the uploads; pair 1 takes buttons 2 and 3, the downloads.
        // Equal stretch gives both the same share of the row.
        row->addWidget(m_buttons[pair * 2], 1);
        row->addWidget(m_buttons[pair * 2 + 1], 1);
        controls->addLayout(row);
    }
    controls->addWidget(divider(m_controls));
    m_logButton = new QPushButton(ShellTheme::icon(QStringLiteral("list")),
                                  T::pick("云同步日志", "Cloud Sync Log"), m_controls);
    m_logButton->setObjectName(QStringLiteral("syncLogButton"));
    m_logButton->setMinimumHeight(40);
    connect(m_logButton, &QPushButton::clicked, this, [this] { openLogPage(); });
    controls->addWidget(m_logButton);
    controls->addWidget(divider(m_controls));
    auto *autoColumn = new QVBoxLayout;
    autoColumn->setContentsMargins(0, 0, 0, 0);
    controls->addLayout(autoColumn);
    m_autoSwitch = addSwitchCard(m_controls, autoColumn, T::pick("自动同步", "Auto sync"),
                                 T::pick("收到消息后自动上行，进入聊天页面时自动下行",
                                         "Receive message and automatically upload, automatically "
                                         "download when entering the chat page"));
    m_autoSwitch->setObjectName(QStringLiteral("autoSyncSwitch"));
    m_autoSwitch->setChecked(m_autoSync);
    connect(m_autoSwitch, &QCheckBox::toggled, this, &SyncTab::handleToggleAutoSync);
    column->addWidget(m_controls);
    column->addStretch(1);

    // At 60 ms a step and 30 degrees a step, one full turn takes 12 steps, or 720 ms.
    m_spinner.setInterval(60);
    connect(&m_spinner, &QTimer::timeout, this, &SyncTab::spin);
    connectOperations();
    refresh();
}

// Runs once for each operations object; these connections belong to the object, not to the
// m_operations pointer, so a replacement starts with none.
void SyncTab::connectOperations()
{
    connect(m_operations.get(), &ChatSyncOperations::stateChanged, this, &SyncTab::refresh);
    connect(m_operations.get(), &ChatSyncOperations::progressShown, this, &SyncTab::showProgress);
    connect(m_operations.get(), &ChatSyncOperations::progressClosed, this, &SyncTab::closeProgress);
}

void SyncTab::setRecord(Record record)
{
    if (m_operations->isSyncing())
        return;
    // Copied before the record is moved into the new operations below; later saves of the tab's
    // own chain then build on this record.
    m_lastImmediate = record;
    m_syncEnabled = json::getBool(record, "sync_to_cloud_enabled", false);
    m_autoSync = json::getBool(record, "auto_sync_enabled", false);
    {
        // Without the blockers setChecked would emit toggled, and the handlers would save values
        // that were only just loaded.
        const QSignalBlocker blockSync(m_syncSwitch);
        const QSignalBlocker blockAuto(m_autoSwitch);
        m_syncSwitch->setChecked(m_syncEnabled);
        m_autoSwitch->setChecked(m_autoSync);
    }
    m_operations->setShown(false);
    // An open log page may still share the old object and keep it alive, so its signals have to be
    // cut from this tab explicitly.
    m_operations->disconnect(this);
    m_operations = std::make_shared<ChatSyncOperations>(std::move(record), m_store);
    m_shownSyncTime = m_operations->lastSyncTime();
    connectOperations();
    refresh();
}

// The connections are cut here, while the members still exist, so no signal can reach a
// half-destroyed tab. The progress dialog is a child of the window rather than of the tab, so it
// has to be closed by hand.
SyncTab::~SyncTab()
{
    // A running operation finishes quietly without its page.
    m_operations->setShown(false);
    m_operations->disconnect(this);
    closeProgress();
}

QPushButton *SyncTab::operationButton(Operation operation) const
{
    const int index = indexOf(operation);
    return index < 0 ? nullptr : m_buttons[index];
}

void SyncTab::writeInto(Record &record) const
{
    record["sync_to_cloud_enabled"] = m_syncEnabled;
    record["auto_sync_enabled"] = m_autoSync;
    const auto time = m_operations->lastSyncTime();
    // Without a sync time a default-constructed Record is stored, which replaces any time the
    // record held before.
    record["last_sync_time"] = time ? Record(toStd(*time)) : Record();
}

void SyncTab::handleToggleCloudSync(bool enabled)
{
    if (enabled && !m_storage->getCloudChatSyncEnabled()) {
        ToastUtils::showWarning(T::pick("请先到设置→云服务中开启同步开关",
                                        "Please enable cloud sync first in Settings -> Cloud Service"));
        // The switch goes back silently; otherwise this handler would run again with false and
        // save a value that never changed. m_syncEnabled has not been touched yet, so it needs no
        // undoing.
        const QSignalBlocker block(m_syncSwitch);
        m_syncSwitch->setChecked(false);
        return;
    }
    m_syncEnabled = enabled;
    // Shows or hides the controls below the switch to match the new flag.
    refresh();
    saveKey(QStringLiteral("sync_to_cloud_enabled"), enabled);
    Q_EMIT valuesChanged();
}

void SyncTab::handleToggleAutoSync(bool enabled)
{
    m_autoSync = enabled;
    saveKey(QStringLiteral("auto_sync_enabled"), enabled);
    Q_EMIT valuesChanged();
}

void SyncTab::saveKey(const QString &key, bool value)
{
    // A set m_immediateSave takes over the whole save, including the message, so m_lastImmediate
    // is not updated on this path.
    if (m_immediateSave) {
        m_immediateSave(key, Record(value));
        return;
    }
    // Each copy starts from the one handed before, never from other unsaved edits.
    m_lastImmediate[toStd(key)] = value;
    if (onSaved)
        onSaved(m_lastImmediate);
    ToastUtils::showInfo(T::pick("设置已保存", "Settings saved"));
}

// Brings the widgets in line with the flags and the operations object. It may run at any time and
// any number of times, since it derives everything from the current state.
void SyncTab::refresh()
{
    m_controls->setVisible(m_syncEnabled);
    const auto time = m_operations->lastSyncTime();
    m_lastSync->setVisible(time.has_value());
    if (time)
        m_lastSync->setText(lastSyncText(*time));
    if (time != m_shownSyncTime) {
        // Stored before the signal, so a listener that causes another refresh does not set off the
        // same signal again.
        m_shownSyncTime = time;
        Q_EMIT valuesChanged();
    }
    const bool syncing = m_operations->isSyncing();
    const int running = indexOf(m_operations->running());
    for (int i = 0; i < 4; ++i) {
        m_buttons[i]->setEnabled(!syncing);
        // The running button is skipped because spin draws its icon. When nothing runs, running is
        // -1 and all four get their normal icons back, which also clears the last spinner frame.
        if (i != running)
            m_buttons[i]->setIcon(ShellTheme::icon(QString::fromLatin1(kIcons[i])));
    }
    // The timer check keeps repeated state changes during one operation from restarting the turn.
    // The direct call to spin draws the first frame without waiting 60 ms.
    if (running >= 0 && !m_spinner.isActive()) {
        m_spinAngle = 0;
        m_spinner.start();
        spin();
    } else if (running < 0) {
        m_spinner.stop();
    }
}

void SyncTab::spin()
{
    const int running = indexOf(m_operations->running());
    if (running < 0)
        return;
    m_spinAngle = (m_spinAngle + 30) % 360;
    const qreal ratio = devicePixelRatioF();
    // The pixmap is sized in device pixels but drawn in logical ones: at a ratio of 2 it has 32 by
    // 32 pixels, while the painter still works in 16 by 16.
    QPixmap pixmap(QSize(kSpinnerSize, kSpinnerSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(ShellTheme::scheme().primary, 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt counts arc angles in sixteenths of a degree, counterclockwise. The negated start makes
    // the arc turn clockwise, and 270 * 16 draws three quarters of a circle. The inset of 2 keeps
    // the pen, 2 wide, inside the pixmap.
    painter.drawArc(QRectF(2, 2, kSpinnerSize - 4, kSpinnerSize - 4), -m_spinAngle * 16, 270 * 16);
    painter.end();
    m_buttons[running]->setIcon(QIcon(pixmap));
}

void SyncTab::showProgress(int synced, int total)
{
    // The first report builds the dialog, and later ones only update its text and bar. The two
    // child pointers are used only while m_progress is set, as they die with the dialog.
    if (!m_progress) {
        auto *dialog = new SyncProgressDialog(window());
        dialog->setObjectName(QStringLiteral("syncProgressDialog"));
        dialog->setWindowTitle(T::pick("全量同步", "Full sync"));
        dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        dialog->setModal(true);
        dialog->setMinimumWidth(320);
        auto *column = new QVBoxLayout(dialog);
        column->setContentsMargins(24, 20, 24, 20);
        column->setSpacing(12);
        column->addWidget(heading(T::pick("全量同步", "Full sync"), dialog));
        m_progressText = new QLabel(dialog);
        m_progressBar = new QProgressBar(dialog);
        m_progressBar->setTextVisible(false);
        m_progressBar->setRange(0, 1000);
        column->addWidget(m_progressText);
        column->addWidget(m_progressBar);
        m_progress = dialog;
        dialog->open();
    }
    m_progressText->setText(T::pick("正在同步消息... ", "Syncing messages... ") +
                            QString::number(synced) + QLatin1Char('/') + QString::number(total));
    // The bar has a fixed range of 1000, so 30 of 120 messages gives 250. A total below 1 shows 0
    // and avoids dividing by zero.
    m_progressBar->setValue(total < 1 ? 0 : int(1000.0 * synced / total));
}

void SyncTab::closeProgress()
{
    if (m_progress) {
        m_progress->hide();
        // Deletion waits for the event loop, so the dialog can be closed from within one of its
        // own events. Clearing the pointer at once lets the next showProgress build a new dialog.
        m_progress->deleteLater();
        m_progress = nullptr;
    }
}

QWidget *SyncTab::openLogPage()
{
    // The page shares ownership of the operations, so its log stays readable even if setRecord
    // replaces the tab's object meanwhile. It is created without a parent, and showSubPage gives
    // it its place.
    auto *page = new SyncLogPage(m_operations);
    showSubPage(page, this);
    return page;
}

} // namespace vanti::ui
