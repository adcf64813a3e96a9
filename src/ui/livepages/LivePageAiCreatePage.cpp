/*
 * Puts two tabs over one LivePageEditorState, which both hold by reference, so what one tab
 * changes the other reads from the same place. Clicks and tab signals end in the page's own
 * methods; these call the state, and the outcome comes back as a Notice that showNotice turns into
 * a toast. In the other direction the state's signals redraw the tabs and the title bar actions.
 * The longer operations are coroutines that can outlive the page, so they hold it through a
 * QPointer and test it after a wait before touching a member.
 */
#include "ui/livepages/LivePageAiCreatePage.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/ShareUtils.h"
#include "core/platform/VantiError.h"
#include "core/shell/DownloadFolder.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/PathUtils.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/BusyButton.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/FilePicker.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/livepages/LivePageAiTab.h"
#include "ui/livepages/LivePageFormTab.h"
#include "ui/livepages/LivePageOverlayDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroSignal>
#include <QDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

// The state is made in the initialiser list because both tabs take a reference to it. The rest of
// the order matters too: bar and actions, tabs, connections, first drawing, and start() last,
// since it runs at once up to its first wait and later reports through widgets built here.
LivePageAiCreatePage::LivePageAiCreatePage(std::optional<QString> id, QWidget *parent)
    : QWidget(parent), m_state(std::make_unique<LivePageEditorState>(std::move(id)))
{
    setObjectName(QStringLiteral("livePageAiCreatePage"));
    const bool edit = m_state->isEditMode();
    setWindowTitle(edit ? T::pick("编辑 LivePage", "Edit LivePage")
                        : T::pick("创建 LivePage", "Create LivePage"));
    // Besides returning the layout for the page's content, this call fills m_bar, so no action can
    // be added before it.
    QVBoxLayout *content = PageTitleBar::layOutPage(this, windowTitle(), &m_bar);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);

    m_generateAction = m_bar->addTextAction(T::pick("生成", "Generate"));
    m_generateAction->setObjectName(QStringLiteral("generateAction"));
    m_menuAction = m_bar->addAction(QStringLiteral("more"), T::pick("更多", "More"));
    m_menuAction->setObjectName(QStringLiteral("menuAction"));
    m_previewAction = m_bar->addAction(QStringLiteral("eye"), T::pick("预览", "Preview"));
    m_previewAction->setObjectName(QStringLiteral("previewAction"));
    m_saveAction = m_bar->addTextAction(T::pick("保存", "Save"));
    m_saveAction->setObjectName(QStringLiteral("saveAction"));

    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("livePageEditorTabs"));
    m_tabs->setExpanding(true);
    m_tabs->setDocumentMode(true);
    m_tabs->addTab(edit ? T::pick("智能更新", "AI Update") : T::pick("智能创建", "AI Create"));
    m_tabs->addTab(edit ? T::pick("手动更新", "Manual Update") : T::pick("手动创建", "Manual Create"));
    content->addWidget(m_tabs);
    m_stack = new QStackedWidget(this);
    m_ai = new LivePageAiTab(*m_state, m_stack);
    m_form = new LivePageFormTab(*m_state, m_stack);
    m_stack->addWidget(m_ai);
    m_stack->addWidget(m_form);
    content->addWidget(m_stack, 1);

    // Connected only once the tabs and the stack exist: the first addTab already makes tab 0
    // current and emits currentChanged, at which point m_stack was still null.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        m_stack->setCurrentIndex(index);
        refreshActions();
    });
    // The lambda drops the returned task. A QCoro task starts at once and runs on without its
    // handle, so nothing needs to keep it.
    connect(m_generateAction, &QPushButton::clicked, this, [this] { _generateWithAI(); });
    connect(m_menuAction, &QToolButton::clicked, this, &LivePageAiCreatePage::_showMenu);
    connect(m_previewAction, &QToolButton::clicked, this, &LivePageAiCreatePage::_previewLivePage);
    connect(m_saveAction, &QPushButton::clicked, this, [this] { _saveLivePage(); });
    connect(m_form, &LivePageFormTab::saveRequested, this, [this] { _saveLivePage(); });
    connect(m_form, &LivePageFormTab::clearRequested, this, &LivePageAiCreatePage::_clearForm);
    connect(m_form, &LivePageFormTab::copyRequested, this, &LivePageAiCreatePage::_copyTag);
    connect(m_ai, &LivePageAiTab::generateRequested, this, [this] { _generateWithAI(); });
    connect(m_ai, &LivePageAiTab::copyRequested, this, &LivePageAiCreatePage::_copyAiPrompt);
    connect(m_ai, &LivePageAiTab::selectImagesRequested, this, [this] { _selectImages(); });

    connect(m_state.get(), &LivePageEditorState::formReplaced, m_form, &LivePageFormTab::showForm);
    connect(m_state.get(), &LivePageEditorState::imagesChanged, m_ai, &LivePageAiTab::showImages);
    // One signal covers saving and generating alike, so both tabs and the title bar are redrawn
    // whichever of the two began or ended.
    connect(m_state.get(), &LivePageEditorState::busyChanged, this, [this] {
        m_form->showBusy();
        m_ai->showBusy();
        refreshActions();
    });
    connect(m_state.get(), &LivePageEditorState::manualTabRequested, this,
            [this] { setCurrentTab(ManualTab); });

    // Edit mode starts on the form.
    if (edit)
        setCurrentTab(ManualTab);
    // Needed for a new page, where setCurrentTab was not called and no tab change has reached the
    // handler: it leaves Generate showing and hides the menu, Preview and Save.
    refreshActions();
    start();
}

LivePageAiCreatePage::~LivePageAiCreatePage() = default;

int LivePageAiCreatePage::currentTab() const
{
    return m_tabs->currentIndex();
}

// QTabBar emits currentChanged only when the index really changes, so the stack and the actions
// are also set here; asking for the tab already shown still brings all three into line.
void LivePageAiCreatePage::setCurrentTab(int tab)
{
    m_tabs->setCurrentIndex(tab);
    m_stack->setCurrentIndex(tab);
    refreshActions();
}

// Runs once, from the constructor. Whatever the notice says, the page then counts as started, so a
// failed load also releases those waiting in started().
QCoro::Task<void> LivePageAiCreatePage::start()
{
    QPointer<LivePageAiCreatePage> self(this);
    auto starting = m_state->start();
    const LivePageEditorState::Notice notice = co_await std::move(starting);
    if (!self)
        co_return;
    // Set before startedUp goes out: the signal comes only once, and a slot that calls started()
    // from it must find the flag set or it would wait forever.
    m_started = true;
    showNotice(notice);
    m_ai->showBusy(); // the Select image button needs the API config
    Q_EMIT startedUp();
}

// Returns at once when the start is already over, as the signal it would otherwise wait for is not
// sent again.
QCoro::Task<void> LivePageAiCreatePage::started()
{
    if (!m_started)
        co_await qCoro(this, &LivePageAiCreatePage::startedUp);
}

// Visibility follows the tab, but the busy marks are set on hidden buttons as well. A generation
// begun on the AI tab is therefore still shown as running after a switch to the manual tab and
// back.
void LivePageAiCreatePage::refreshActions()
{
    const bool ai = currentTab() == AiTab;
    m_generateAction->setVisible(ai);
    BusyButton::setBusy(m_generateAction, m_state->isGenerating());
    m_menuAction->setVisible(!ai);
    m_previewAction->setVisible(!ai);
    m_saveAction->setVisible(!ai);
    BusyButton::setBusy(m_saveAction, m_state->isSaving());
}

void LivePageAiCreatePage::showNotice(const LivePageEditorState::Notice &notice)
{
    switch (notice.kind) {
    case LivePageEditorState::Notice::None: break;
    case LivePageEditorState::Notice::Info: ToastUtils::showInfo(notice.text); break;
    case LivePageEditorState::Notice::Warning: ToastUtils::showWarning(notice.text); break;
    case LivePageEditorState::Notice::Error: ToastUtils::showError(notice.text); break;
    }
}

// Reached from the title bar and from the form tab's own save request, so the guard on isSaving
// makes a second request during a running save do nothing.
QCoro::Task<void> LivePageAiCreatePage::_saveLivePage()
{
    if (m_state->isSaving())
        co_return;
    QPointer<LivePageAiCreatePage> self(this);
    auto saving = m_state->save();
    const LivePageEditorState::Notice notice = co_await std::move(saving);
    if (!self)
        co_return;
    showNotice(notice);
    // Info is the kind that stands for a stored record. With any other kind the page stays open
    // and keeps its form.
    if (notice.kind == LivePageEditorState::Notice::Info) {
        Q_EMIT saved();
        AppNavigator::popWithResult(this, QVariant(true));
    }
}

void LivePageAiCreatePage::_previewLivePage()
{
    // Trimmed first, so code made only of spaces or line breaks counts as empty.
    if (m_state->form().htmlCode.trimmed().isEmpty()) {
        ToastUtils::showWarning(QStringLiteral("请先输入 HTML 代码才能预览"));
        return;
    }
    // A warning does not stop the preview: it is shown as a toast and the overlay opens all the
    // same with what the state returned.
    LivePageEditorState::Notice warning;
    const LivePageEditorState::Preview preview = m_state->preview(&warning);
    showNotice(warning);
    LivePageOverlayDialog::Inputs inputs;
    inputs.slug = preview.slug;
    inputs.name = preview.name;
    inputs.htmlCode = preview.htmlCode;
    inputs.data = preview.data;
    inputs.apiConfig = preview.apiConfig;
    LivePageOverlayDialog::show(std::move(inputs), this);
}

// Works in two steps: the state writes the file into the cache folder, then the user picks whether
// that file is shared or saved to the download folder. A failure while writing ends it before the
// question is asked.
QCoro::Task<void> LivePageAiCreatePage::_exportLivePage()
{
    if (const auto check = m_state->exportCheck(); check.kind != LivePageEditorState::Notice::None) {
        showNotice(check);
        co_return;
    }
    QPointer<LivePageAiCreatePage> self(this);
    // Copied before the first wait, because the form can be edited while the file is written; the
    // share text then keeps the name the export began with.
    const QString name = m_state->form().name.trimmed();
    QString path;
    try {
        auto writing = m_state->writeExportFile(PathUtils::cachePath());
        path = co_await std::move(writing);
    } catch (const std::exception &e) {
        if (self)
            ToastUtils::showError(T::pick("导出失败: ", "Export failed: ") + exceptionText(e));
        co_return;
    }
    if (!self)
        co_return;
    auto asking = askChoice(this, QStringLiteral("livePageExportQuestion"),
                             T::pick("LivePage生成完成！", "LivePage generated successfully!"),
                             T::pick("LivePage 文件已生成完成，您希望分享文件还是直接保存到下载目录？",
                                     "The LivePage file has been generated. Would you like to share "
                                     "it or save it to the download directory?"),
                             T::pick("保存到下载目录", "Save to download directory"),
                             T::pick("分享", "Share"));
    // True stands for the second button, Share; false goes on to the download folder below.
    const bool share = co_await std::move(asking);
    if (!self)
        co_return;
    if (share) {
        try {
            ShareOptions options;
            options.text = T::pick("LivePage 配置: ", "LivePage config: ") + name;
            auto sharing = ShareUtils::shareFiles({ShareFile::fromFile(path)}, options);
            co_await std::move(sharing);
        } catch (const std::exception &e) {
            if (self)
                ToastUtils::showError(T::pick("导出失败: ", "Export failed: ") + exceptionText(e));
        }
        co_return;
    }
    // An export of the same page takes the place of the one saved before.
    DownloadFolder::Save saving;
    saving.file = path;
    saving.savedText =
        T::pick("LivePage 文件已保存到下载目录：", "LivePage file saved to download directory: ");
    saving.sameName = AtomicFile::SameName::Replace;
    auto saved = DownloadFolder::save(std::move(saving), this);
    // Nothing of the page is used after this wait, so no test of self follows.
    co_await saved;
}

void LivePageAiCreatePage::_copyTag()
{
    QGuiApplication::clipboard()->setText(m_state->copyTagText());
    ToastUtils::showInfo(T::pick("已复制到剪贴板", "Copy to clipboard success"));
}

void LivePageAiCreatePage::_clearForm()
{
    m_state->clearForm();
}

void LivePageAiCreatePage::_showMenu()
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("livePageEditorMenu"));
    QAction *exporting = menu.addAction(ShellTheme::icon(QStringLiteral("download")), T::pick("导出", "Export"));
    QAction *paste = menu.addAction(ShellTheme::icon(QStringLiteral("import")), T::pick("粘贴", "Paste"));
    QAction *clear = menu.addAction(ShellTheme::icon(QStringLiteral("clear")), T::pick("清空所有", "Clear all"));
    // The button's bottom right corner. Moving left by the menu's width lines up the right edges:
    // with the corner at x = 940 and a menu 160 wide, the menu spans 780 to 940.
    const QPoint at = m_menuAction->mapToGlobal(QPoint(m_menuAction->width(), m_menuAction->height()));
    // Blocks in its own event loop until the menu closes. Dismissing it gives null, which matches
    // none of the branches below.
    QAction *chosen = menu.exec(at - QPoint(menu.sizeHint().width(), 0));
    if (chosen == exporting)
        _exportLivePage();
    else if (chosen == paste)
        _showPasteDialog();
    else if (chosen == clear)
        _clearForm();
}

// Returns as soon as the dialog is open; the work happens later in the two button handlers, and
// the dialog deletes itself on closing.
void LivePageAiCreatePage::_showPasteDialog()
{
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("livePagePasteDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(T::pick("粘贴", "Paste"));
    dialog->resize(620, 360);
    auto *layout = new QVBoxLayout(dialog);
    auto *area = new TextareaWithFullScreen(dialog);
    area->setObjectName(QStringLiteral("pasteArea"));
    area->setLabel(T::pick("粘贴", "Paste"));
    area->setHint(T::pick("粘贴AI输出...", "Paste AI output..."));
    area->setMaxLines(5);
    layout->addWidget(area, 1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *pasteButton = new QPushButton(T::pick("粘贴", "Paste"), dialog);
    pasteButton->setObjectName(QStringLiteral("pasteButton"));
    // Push buttons in a QDialog are auto-default, so Enter could press one of them; switching this
    // off on both leaves them to a deliberate click.
    pasteButton->setAutoDefault(false);
    auto *fillIn = new QPushButton(T::pick("填入", "Fill In"), dialog);
    fillIn->setObjectName(QStringLiteral("fillInButton"));
    fillIn->setProperty("primary", true);
    fillIn->setAutoDefault(false);
    row->addWidget(pasteButton);
    row->addWidget(fillIn);
    layout->addLayout(row);
    // Paste takes the clipboard into the field and keeps the dialog open.
    connect(pasteButton, &QPushButton::clicked, dialog, [area] {
        const QString text = QGuiApplication::clipboard()->text();
        // A clipboard without text, such as one holding an image, leaves what was already typed in
        // the field.
        if (!text.isEmpty())
            area->setText(text);
    });
    QPointer<LivePageAiCreatePage> self(this);
    connect(fillIn, &QPushButton::clicked, dialog, [self, dialog, area] {
        // Read before accept(), which closes the dialog and so schedules it and the field for
        // deletion.
        const QString text = area->text();
        dialog->accept();
        if (self)
            self->showNotice(self->m_state->applyAiResponse(text));
    });
    // Blocks input to the page's window only, and open() does not wait, unlike the exec() of the
    // menu.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

QCoro::Task<void> LivePageAiCreatePage::_selectImages()
{
    QPointer<LivePageAiCreatePage> self(this);
    FilePicker::Request request;
    request.mode = FilePicker::Mode::OpenFiles;
    request.title = T::pick("选择图片", "Select image");
    request.nameFilters = {T::pick("图片", "Images") +
                           QStringLiteral(" (*.png *.jpg *.jpeg *.gif *.webp *.bmp)")};
    auto picking = FilePicker::openFiles(this, request);
    const QStringList paths = co_await std::move(picking);
    // An empty list means nothing was picked, so the images chosen earlier stay as they are.
    if (!self || paths.isEmpty())
        co_return;
    // Only hands the paths over; drawing them is left to the imagesChanged connection made in the
    // constructor.
    m_state->addImages(paths);
}

// Shared by the title bar action and the AI tab's button, hence the guard against a second run.
// Unlike a save it never closes the page; moving to the manual tab is left to the state's
// manualTabRequested signal.
QCoro::Task<void> LivePageAiCreatePage::_generateWithAI()
{
    if (m_state->isGenerating())
        co_return;
    QPointer<LivePageAiCreatePage> self(this);
    auto generating = m_state->generate();
    const LivePageEditorState::Notice notice = co_await std::move(generating);
    if (self)
        showNotice(notice);
}

void LivePageAiCreatePage::_copyAiPrompt()
{
    QString text;
    const LivePageEditorState::Notice notice = m_state->copyPrompt(&text);
    // The clipboard is written only on Info, so a refused copy leaves its former content alone and
    // just shows the notice.
    if (notice.kind == LivePageEditorState::Notice::Info)
        QGuiApplication::clipboard()->setText(text);
    showNotice(notice);
}

} // namespace vanti::ui
