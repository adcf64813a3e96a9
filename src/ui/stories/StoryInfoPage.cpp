/*
 * Builds the page on which a story's settings, cast and generation options are edited, and ties
 * its widgets to one StoryInfoState that holds the values being edited. The constructor lays out
 * the widgets, connects them and the state's signals, and only then starts the load; until that
 * reports back, the prompt and the save button are disabled and the generation section is hidden.
 * Edits flow from the widgets into the state, and the state's signals rebuild the role tiles and
 * API chips from its lists. Roles are addressed by their position in the state's cast, both in the
 * tile menus and in the dialogs opened from them. Saving runs as a coroutine that may outlive the
 * page, and both a successful save and a restart end by closing the page.
 */
#include "ui/stories/StoryInfoPage.h"

#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/shell/ToastUtils.h"
#include "core/stories/StoryInfoState.h"
#include "ui/bubbles/MarkdownBubbleText.h"
#include "ui/chatsettings/SubPage.h"
#include "ui/common/AvatarWidget.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/ChoiceChip.h"
#include "ui/common/DialogButtonRow.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/FlowLayout.h"
#include "ui/common/FormColumn.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PlainText.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// Scales the label's own font instead of setting a fixed size, so headings follow the application
// font: 10 pt becomes 11.5 pt.
QLabel *sectionTitle(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    label->setFont(font);
    return label;
}

QLabel *fieldLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// Secondary text in the muted scheme colour. The colour is set through the palette and read once,
// when the label is made.
QLabel *noteLabel(const QString &text, QWidget *parent)
{
    auto *label = PlainText::label(text, parent);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ShellTheme::scheme().onSurfaceVariant);
    label->setPalette(palette);
    return label;
}

// Serves both the roles in the cast and the general role configs, since both keep their name under
// "name". An empty name gets a placeholder, so a tile or list row never starts blank.
QString roleName(const Record &role)
{
    const QString name = json::getString(role, "name");
    return name.isEmpty() ? T::pick("未命名角色", "Unnamed Role") : name;
}

// Used for the value label and the slider's own label, so the two read alike: 50 gives "50条".
QString contextText(int value)
{
    return QString::number(value) + QStringLiteral("条");
}

} // namespace

// The state is a child of the page and is created first, because the fields below take their
// initial text from it. The restart callback stays with the page, while the save callback is
// handed on to the state.
StoryInfoPage::StoryInfoPage(StoryConfigRef story, const Record &storyMeta,
                             std::function<void()> onRestart,
                             std::function<void(const Record &)> onSave, QWidget *parent)
    : QWidget(parent), m_state(new StoryInfoState(std::move(story), storyMeta, this)),
      m_onRestart(std::move(onRestart))
{
    setObjectName(QStringLiteral("StoryInfoPage"));
    setWindowTitle(T::pick("故事设置", "Story settings"));
    m_state->onSave = std::move(onSave);
    PageTitleBar *bar = nullptr;
    QVBoxLayout *outer = PageTitleBar::layOutPage(this, windowTitle(), &bar);
    m_save = bar->addTextAction(T::pick("保存", "Save"));
    m_save->setObjectName(QStringLiteral("saveButton"));
    connect(m_save, &QPushButton::clicked, this, &StoryInfoPage::save);

    QVBoxLayout *form = addFormColumn(this, outer, 720);
    form->setSpacing(8);
    QWidget *host = form->parentWidget();

    // ---- Basic information ----
    form->addWidget(sectionTitle(T::pick("基本信息", "Basic information"), host));
    // Adds a caption and a line edit to the form and returns the edit. The text goes in through
    // the constructor, before any textChanged connection exists, so filling a field does not write
    // back into the state.
    const auto lineField = [&](const QString &label, const QString &hint, const QString &text,
                               const char *name) {
        form->addWidget(fieldLabel(label, host));
        auto *edit = new QLineEdit(text, host);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setPlaceholderText(hint);
        form->addWidget(edit);
        return edit;
    };
    m_name = lineField(T::pick("名称", "Name"), T::pick("请输入故事名称", "Please enter story name"),
                       m_state->name, "nameField");
    m_author = lineField(T::pick("作者", "Author"),
                         T::pick("请输入作者名称", "Please enter author name"), m_state->author,
                         "authorField");
    form->addWidget(fieldLabel(T::pick("故事描述", "Story description"), host));
    m_detail = new QPlainTextEdit(m_state->detail, host);
    m_detail->setObjectName(QStringLiteral("detailField"));
    m_detail->setPlaceholderText(
        T::pick("请输入故事详情描述……", "Please enter story description..."));
    // Room for three lines plus 16 pixels for frame and margins: a line spacing of 18 gives 70
    // pixels. Longer text scrolls inside the field.
    m_detail->setFixedHeight(m_detail->fontMetrics().lineSpacing() * 3 + 16);
    form->addWidget(m_detail);
    m_link = lineField(T::pick("链接", "Link"), T::pick("请输入相关链接", "Please enter link"),
                       m_state->link, "linkField");
    m_prompt = new TextareaWithFullScreen(host);
    m_prompt->setObjectName(QStringLiteral("promptField"));
    const QString promptHint = T::pick("请输入故事提示词，用于指导AI生成和续写故事内容",
                                       "Please enter story prompt, used to guide AI to generate "
                                       "and rewrite story content");
    // The full-screen editor is titled without "(Optional)".
    m_prompt->setLabel(T::pick("故事提示词", "Story prompt"));
    m_prompt->setHint(promptHint);
    m_prompt->setDecoration(T::pick("故事提示词（可选）", "Story prompt (Optional)"), promptHint);
    m_prompt->setMaxLines(4);
    // Filled, and editable, once the story is decoded.
    m_prompt->setEnabled(false);
    form->addWidget(m_prompt);

    m_openLink = new QPushButton(T::pick("打开链接", "Open link"), host);
    m_openLink->setObjectName(QStringLiteral("openLinkButton"));
    m_openLink->setIcon(ShellTheme::icon(QStringLiteral("open_in")));
    // Shown only while there is a link; the textChanged handler of the link field keeps this up to
    // date while the user types.
    m_openLink->setVisible(!m_state->link.isEmpty());
    form->addWidget(m_openLink);
    connect(m_openLink, &QPushButton::clicked, this, &StoryInfoPage::openLink);

    // From here on each change in a field goes straight into the state, so save() has no need to
    // collect the name, author, description or link.
    connect(m_name, &QLineEdit::textChanged, this, [this](const QString &t) { m_state->name = t; });
    connect(m_author, &QLineEdit::textChanged, this,
            [this](const QString &t) { m_state->author = t; });
    connect(m_detail, &QPlainTextEdit::textChanged, this,
            [this] { m_state->detail = m_detail->toPlainText(); });
    connect(m_link, &QLineEdit::textChanged, this, [this](const QString &t) {
        m_state->link = t;
        m_openLink->setVisible(!t.isEmpty());
    });
    connect(m_prompt, &TextareaWithFullScreen::textEdited, this,
            [this](const QString &t) { m_state->prompt = t; });

    // ---- Role management ----
    form->addSpacing(8);
    auto *castHeader = new QHBoxLayout();
    castHeader->addWidget(sectionTitle(T::pick("角色管理", "Role management"), host), 1);
    auto *addRole = new QPushButton(T::pick("添加角色", "Add role"), host);
    addRole->setObjectName(QStringLiteral("addRoleButton"));
    addRole->setIcon(ShellTheme::icon(QStringLiteral("add")));
    addRole->setFlat(true);
    connect(addRole, &QPushButton::clicked, this, [this] { showAddRoleDialog(); });
    castHeader->addWidget(addRole);
    form->addLayout(castHeader);
    // The role tiles get a layout of their own, so that rebuildCast() can empty it without
    // touching the rest of the form. It has to be added to the form before the first rebuild,
    // which finds the parent for new tiles through it.
    m_castColumn = new QVBoxLayout();
    m_castColumn->setSpacing(6);
    form->addLayout(m_castColumn);

    auto *divider = new QFrame(host);
    divider->setFrameShape(QFrame::HLine);
    form->addSpacing(8);
    form->addWidget(divider);
    // Without a restart callback there is no button, and restartButton() returns null.
    if (m_onRestart) {
        m_restart = new QPushButton(T::pick("重新开始故事", "Restart story"), host);
        m_restart->setObjectName(QStringLiteral("restartButton"));
        m_restart->setIcon(ShellTheme::icon(QStringLiteral("refresh")));
        connect(m_restart, &QPushButton::clicked, this, [this] {
            // The page's edits are dropped: restart is the reader's, not a save.
            if (m_onRestart)
                m_onRestart();
            closePage();
        });
        form->addWidget(m_restart);
    }

    // ---- AI generate config (once the loaders have the choices) ----
    m_generation = new QWidget(host);
    m_generation->setObjectName(QStringLiteral("generationSection"));
    auto *gen = new QVBoxLayout(m_generation);
    gen->setContentsMargins(0, 8, 0, 0);
    gen->setSpacing(8);
    gen->addWidget(sectionTitle(T::pick("AI生成配置", "AI generate config"), m_generation));
    gen->addWidget(noteLabel(T::pick("选择用于故事生成功能的API配置",
                                     "Select API config for story generation"),
                             m_generation));
    m_chipBox = new QWidget(m_generation);
    m_chips = new FlowLayout(m_chipBox);
    m_chips->setContentsMargins(0, 0, 0, 0);
    gen->addWidget(m_chipBox);
    m_noApi = noteLabel(T::pick("暂无API配置，请在设置中添加", "No API config add first"),
                        m_generation);
    m_noApi->setObjectName(QStringLiteral("noApiConfigs"));
    gen->addWidget(m_noApi);
    auto *countRow = new QHBoxLayout();
    countRow->addWidget(sectionTitle(T::pick("对话上下文条数", "Dialogue context count"),
                                     m_generation),
                        1);
    m_contextValue = new QLabel(m_generation);
    m_contextValue->setObjectName(QStringLiteral("contextValue"));
    countRow->addWidget(m_contextValue);
    gen->addLayout(countRow);
    gen->addWidget(noteLabel(T::pick("生成时使用的上下文对话数量（最后N条）",
                                     "Number of recent talks sent as context when generating"),
                             m_generation));
    m_slider = new EnhancedSlider(m_generation);
    m_slider->setObjectName(QStringLiteral("contextSlider"));
    // The numbers belong together: 99 divisions over 5 to 500 are (500 - 5) / 99 = 5 apart, the
    // same as the step. Changing the range means recalculating the divisions.
    m_slider->setRange(5, 500);
    m_slider->setDivisions(99);
    m_slider->setStep(5);
    gen->addWidget(m_slider);
    // The state takes the value first and both texts are then read back from it, so they show the
    // count the state holds and not the slider's raw double.
    connect(m_slider, &EnhancedSlider::valueChanged, this, [this](double value) {
        m_state->setContextSize(value);
        m_contextValue->setText(contextText(m_state->contextSize()));
        m_slider->setLabel(contextText(m_state->contextSize()));
    });
    // Stays hidden until loadedChanged, when the API choices and the stored context count can be
    // filled in together.
    m_generation->setVisible(false);
    form->addWidget(m_generation);
    form->addStretch(1);

    // The state's signals are connected before load() is started below, so that nothing it reports
    // is missed, even if it finishes without ever waiting.
    connect(m_state, &StoryInfoState::castChanged, this, &StoryInfoPage::rebuildCast);
    connect(m_state, &StoryInfoState::apiConfigsChanged, this, &StoryInfoPage::rebuildApiChips);
    // Moves everything the load has found into the widgets. The prompt is filled before it is
    // enabled; the other way round, text typed by the user could be overwritten. The slider's
    // label and the value text are set explicitly, so they are right even when setValue() leaves
    // the value unchanged and valueChanged stays silent.
    connect(m_state, &StoryInfoState::loadedChanged, this, [this] {
        rebuildCast();
        m_prompt->setText(m_state->prompt);
        m_prompt->setEnabled(true);
        rebuildApiChips();
        m_slider->setValue(m_state->contextSize());
        m_slider->setLabel(contextText(m_state->contextSize()));
        m_contextValue->setText(contextText(m_state->contextSize()));
        m_generation->setVisible(true);
        refreshSaveButton();
    });
    // First pass before the load: it shows the loading row, or the roles if the state has some
    // already, and leaves the save button disabled until loaded.
    rebuildCast();
    refreshSaveButton();
    // A constructor cannot wait for a coroutine, so the load runs detached and the page appears at
    // once. Its results arrive through the signals connected above.
    runDetached(m_state->load(), lcUi, QStringLiteral("StoryInfoPage - 服务初始化失败: "));
}

// Nothing to free by hand: the state and the widgets are children of the page, and Qt deletes them
// with it.
StoryInfoPage::~StoryInfoPage() = default;

// Sets the save button from two conditions: loaded and not saving. The tooltip explains only the
// first, so during a save the button is disabled without a hint. Call this after every change of
// m_saving.
void StoryInfoPage::refreshSaveButton()
{
    m_save->setEnabled(m_state->isLoaded() && !m_saving);
    m_save->setToolTip(m_state->isLoaded() ? QString() : T::pick("加载中…", "Loading…"));
}

// Replaces all chips with one for each API config of the state and marks the selected one by
// comparing ids. With no configs, the hint takes the place of the chip box.
void StoryInfoPage::rebuildApiChips()
{
    // takeAt() hands the layout item over to the caller, and deleting an item does not delete its
    // widget. Both are therefore deleted here, the widget first, because it is reached through the
    // item.
    while (QLayoutItem *item = m_chips->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<Record> &configs = m_state->apiConfigs();
    for (const Record &config : configs) {
        const QString name = json::getString(config, "name");
        auto *chip = new ChoiceChip(name.isEmpty() ? T::pick("未命名配置", "Unnamed Config") : name,
                                    std::nullopt, m_chipBox);
        chip->setObjectName(QStringLiteral("apiChip"));
        chip->setProperty("apiId", json::getString(config, "id"));
        chip->setCheckable(true);
        chip->setChecked(m_state->selectedApiId() == json::getString(config, "id"));
        // The id is captured by value, so the handler does not depend on the config list staying
        // as it is. Every chip is set again, the clicked one included: with A selected, a click on
        // A would switch it off, and the loop switches it back on.
        connect(chip, &ChoiceChip::clicked, this, [this, id = json::getString(config, "id")] {
            // The choice can change but not be cleared.
            m_state->selectApi(id);
            for (auto *c : m_chipBox->findChildren<ChoiceChip *>())
                c->setChecked(c->property("apiId").toString() == id);
        });
        m_chips->addWidget(chip);
    }
    m_chipBox->setVisible(!configs.isEmpty());
    m_noApi->setVisible(configs.isEmpty());
}

// Redraws the whole cast from the state, with one of three results: a loading row, a "no role"
// text, or one tile per role. The menu actions hold the position in the cast and not the role
// itself, so the tiles must be rebuilt whenever roles are added, removed or reordered; castChanged
// is connected here for that.
void StoryInfoPage::rebuildCast()
{
    while (QLayoutItem *item = m_castColumn->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget *host = m_castColumn->parentWidget() ? m_castColumn->parentWidget() : this;
    const QList<Record> &cast = m_state->castRoles();
    if (!m_state->isLoaded() && cast.isEmpty()) {
        // The story's roles are still being read: "no roles" would be a false alarm.
        auto *loading = new QWidget(host);
        loading->setObjectName(QStringLiteral("castLoading"));
        loading->setMinimumHeight(64);
        auto *row = new QHBoxLayout(loading);
        row->addStretch(1);
        row->addWidget(new BusySpinner(loading, 20));
        row->addWidget(new QLabel(T::pick("加载中…", "Loading…"), loading));
        row->addStretch(1);
        m_castColumn->addWidget(loading);
        return;
    }
    if (cast.isEmpty()) {
        auto *empty = new QLabel(T::pick("暂无角色，请先创建角色", "No role, please create role first"), host);
        empty->setObjectName(QStringLiteral("noRoles"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumHeight(64);
        m_castColumn->addWidget(empty);
        return;
    }
    const ColorScheme &scheme = ShellTheme::scheme();
    for (int i = 0; i < cast.size(); ++i) {
        const Record &role = cast[i];
        const bool main = story::isMainRole(role);
        auto *tile = new QFrame(host);
        tile->setObjectName(QStringLiteral("roleTile"));
        tile->setProperty("isMain", main);
        // The rule names the tile by its object name because QLabel is a QFrame too: a plain
        // QFrame rule would also draw borders around the labels inside. The main role gets 2
        // pixels in the primary colour, the others 1 pixel in the outline colour.
        tile->setStyleSheet(QStringLiteral("QFrame#roleTile { border: %1px solid %2; border-radius: 10px; }")
                                .arg(main ? 2 : 1)
                                .arg((main ? scheme.primary : scheme.outlineVariant).name()));
        auto *row = new QHBoxLayout(tile);
        row->setContentsMargins(10, 8, 6, 8);
        // A role in the cast has its picture under "base64", whereas the general role configs in
        // showAddRoleDialog() have it under "avatar".
        auto *avatar = new AvatarWidget(json::getString(role, "base64"), 40, false, false, tile);
        row->addWidget(avatar, 0, Qt::AlignTop);
        if (main) {
            auto *star = new QLabel(QStringLiteral("★"), tile);
            star->setObjectName(QStringLiteral("mainStar"));
            star->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.primary.name()));
            row->addWidget(star, 0, Qt::AlignTop);
        }
        auto *texts = new QVBoxLayout();
        auto *nameRow = new QHBoxLayout();
        auto *name = PlainText::label(roleName(role), tile);
        name->setObjectName(QStringLiteral("roleName"));
        QFont nameFont = name->font();
        nameFont.setBold(main);
        name->setFont(nameFont);
        nameRow->addWidget(name);
        if (main) {
            auto *chip = new QLabel(T::pick("主角", "Main role"), tile);
            chip->setObjectName(QStringLiteral("mainChip"));
            chip->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 8px; "
                                               "padding: 1px 8px;")
                                    .arg(scheme.primaryContainer.name(),
                                         scheme.onPrimaryContainer.name()));
            nameRow->addWidget(chip);
        }
        nameRow->addStretch(1);
        texts->addLayout(nameRow);
        const QString desp = json::getString(role, "desp");
        if (!desp.isEmpty()) {
            // At most two lines.
            auto *sub = noteLabel(desp, tile);
            // The label wraps freely and is cut off by its height: a line spacing of 16 gives at
            // most 34 pixels.
            sub->setMaximumHeight(sub->fontMetrics().lineSpacing() * 2 + 2);
            texts->addWidget(sub);
        }
        row->addLayout(texts, 1);
        auto *more = new QToolButton(tile);
        more->setObjectName(QStringLiteral("roleMenuButton"));
        more->setIcon(ShellTheme::icon(QStringLiteral("more")));
        more->setAutoRaise(true);
        more->setPopupMode(QToolButton::InstantPopup);
        // setMenu() does not take ownership, so the menu is made a child of the button and goes
        // away with the tile.
        auto *menu = new QMenu(more);
        QAction *edit = menu->addAction(T::pick("编辑", "Edit"));
        edit->setObjectName(QStringLiteral("edit"));
        connect(edit, &QAction::triggered, this, [this, i] { showEditRoleDialog(i); });
        // The main role has no "Set as main role" entry, as it would change nothing.
        if (!main) {
            QAction *setMain = menu->addAction(T::pick("设为主角", "Set as main role"));
            setMain->setObjectName(QStringLiteral("setMain"));
            connect(setMain, &QAction::triggered, this, [this, i] { m_state->setMainRole(i); });
        }
        QAction *remove = menu->addAction(T::pick("移除", "Remove"));
        remove->setObjectName(QStringLiteral("remove"));
        connect(remove, &QAction::triggered, this, [this, i] { confirmRemoveRole(i); });
        more->setMenu(menu);
        row->addWidget(more, 0, Qt::AlignTop);
        m_castColumn->addWidget(tile);
    }
}

// Lists the general role configs and adds the clicked one to the cast. The dialog is opened
// without blocking and deletes itself on closing, so the returned pointer is valid only until
// then.
QDialog *StoryInfoPage::showAddRoleDialog()
{
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("addRoleDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(T::pick("添加角色", "Add role"));
    dialog->resize(440, 520);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(PageTitleBar::forDialog(dialog, dialog->windowTitle()));
    const QList<Record> &configs = m_state->allRoleConfigs();
    if (configs.isEmpty()) {
        auto *empty =
            new QLabel(T::pick("暂无角色，请先创建角色", "No role, please create role first"), dialog);
        empty->setObjectName(QStringLiteral("noRoleConfigs"));
        empty->setAlignment(Qt::AlignCenter);
        layout->addWidget(empty, 1);
    } else {
        auto *list = new QListWidget(dialog);
        list->setObjectName(QStringLiteral("roleConfigList"));
        list->setFixedHeight(400);
        list->setIconSize(QSize(40, 40));
        list->setSelectionMode(QAbstractItemView::NoSelection);
        for (const Record &config : configs) {
            QString text = roleName(config);
            const QString desp = json::getString(config, "desp");
            // Keeps the first two lines of the description below the name: "a\nb\nc" becomes
            // "a\nb", so a row has at most three lines of its own.
            if (!desp.isEmpty())
                text += QLatin1Char('\n') + desp.section(QLatin1Char('\n'), 0, 1);
            auto *item = new QListWidgetItem(text, list);
            QPixmap avatar(40, 40);
            avatar.fill(Qt::transparent);
            {
                QPainter painter(&avatar);
                painter.setRenderHint(QPainter::Antialiasing);
                AvatarWidget::paint(painter, QRectF(0, 0, 40, 40),
                                    json::getString(config, "avatar"), false, false);
            }
            item->setIcon(QIcon(avatar));
            if (m_state->isInCast(config)) {
                // Already in the story: a check mark, and it cannot be chosen.
                item->setText(item->text() + QStringLiteral("  ✓"));
                item->setForeground(QColor(0x2e, 0x7d, 0x32));
                item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
            }
        }
        // The click handler checks the enabled flag itself, so a role already in the story is
        // refused however the signal came about.
        connect(list, &QListWidget::itemClicked, dialog, [this, dialog, list](QListWidgetItem *item) {
            if (!(item->flags() & Qt::ItemIsEnabled))
                return;
            // Rows were added in the order of the configs, so the row number is also the index
            // into the state's list. That list is read afresh on the click, hence the range check:
            // if the row no longer exists there, the dialog closes without adding anything.
            const int row = list->row(item);
            if (row >= 0 && row < m_state->allRoleConfigs().size())
                m_state->addRole(m_state->allRoleConfigs()[row]);
            dialog->accept();
        });
        layout->addWidget(list);
    }
    auto *cancel = new QPushButton(T::pick("取消", "Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    layout->addWidget(cancel, 0, Qt::AlignRight);
    dialog->open();
    return dialog;
}

// Edits the description and personality that a role has in this story. Returns null for a position
// outside the cast; otherwise the dialog is open on return and deletes itself on closing. The
// fields start with the role's current values, and only the save button writes them back.
QDialog *StoryInfoPage::showEditRoleDialog(int position)
{
    if (position < 0 || position >= m_state->castRoles().size())
        return nullptr;
    const Record role = m_state->castRoles()[position];
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("editRoleDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(T::pick("编辑角色 - ", "Edit role - ") + json::getString(role, "name"));
    dialog->resize(560, 560);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(PageTitleBar::forDialog(dialog, dialog->windowTitle()));
    auto *desp = new TextareaWithFullScreen(dialog);
    desp->setObjectName(QStringLiteral("despField"));
    desp->setLabel(T::pick("角色描述", "Role description"));
    desp->setHint(T::pick("请输入角色描述...", "Please enter role description..."));
    desp->setDecoration(T::pick("角色描述 (desp)", "Role description (desp)"),
                        T::pick("请输入角色描述...", "Please enter role description..."));
    desp->setMaxLines(4);
    desp->setText(json::getString(role, "desp"));
    layout->addWidget(desp);
    auto *personality = new TextareaWithFullScreen(dialog);
    personality->setObjectName(QStringLiteral("personalityField"));
    personality->setLabel(T::pick("性格特点", "Personality"));
    personality->setHint(T::pick("请输入性格特点...", "Please enter personality..."));
    personality->setDecoration(T::pick("性格特点 (Personality)", "Personality (Personality)"),
                               T::pick("请输入性格特点...", "Please enter personality..."));
    personality->setMaxLines(3);
    personality->setText(json::getString(role, "personality"));
    layout->addWidget(personality);
    auto *notes = new QFrame(dialog);
    notes->setObjectName(QStringLiteral("notesBox"));
    notes->setStyleSheet(QStringLiteral("QFrame#notesBox { background: %1; border-radius: 8px; }")
                             .arg(ShellTheme::scheme().secondaryContainer.name()));
    auto *notesLayout = new QVBoxLayout(notes);
    auto *notesTitle = new QLabel(T::pick("说明", "Notes"), notes);
    QFont bold = notesTitle->font();
    bold.setBold(true);
    notesTitle->setFont(bold);
    notesLayout->addWidget(notesTitle);
    notesLayout->addWidget(fieldLabel(
        T::pick("这里编辑的是故事专用的角色设定，会优先于通用角色配置使用。留空则使用通用角色配置中的设定。",
                "Here you can edit the role settings for the story, which will take precedence "
                "over the general role settings. If left blank, the settings from the general "
                "role settings will be used."),
        notes));
    layout->addWidget(notes);
    layout->addStretch(1);
    const DialogButtonRow buttons =
        addDialogButtonRow(dialog, layout, T::pick("保存", "Save"), QStringLiteral("saveButton"));
    // Both texts are trimmed, so a field holding only spaces or line breaks is passed on as empty,
    // which the notes above describe as falling back to the general role settings. Cancelling
    // never gets here, so the role stays as it was.
    connect(buttons.primary, &QPushButton::clicked, dialog,
            [this, dialog, desp, personality, position] {
                m_state->updateRoleInfo(position, desp->text().trimmed(),
                                        personality->text().trimmed());
                dialog->accept();
            });
    dialog->open();
    return dialog;
}

// Asks before removing a role and does nothing for a position outside the cast. The name is read
// now, for the question only; what gets removed is decided by the position.
void StoryInfoPage::confirmRemoveRole(int position)
{
    if (position < 0 || position >= m_state->castRoles().size())
        return;
    const QString name = json::getString(m_state->castRoles()[position], "name");
    // The answer comes later, so the callback holds the state through a QPointer: if the page and
    // its state are gone by then, it does nothing.
    askConfirmation(this, QStringLiteral("removeRoleConfirm"), T::pick("确认删除", "Confirm Delete"),
                    T::pick("确定要从故事中移除角色", "Are you sure you want to remove role") +
                        QStringLiteral("\"") + name + QStringLiteral("\"") +
                        T::pick("吗？", " from the story?"),
                    T::pick("删除", "Delete"),
                    [state = QPointer<StoryInfoState>(m_state), position] {
                        if (state)
                            state->removeRole(position);
                    },
                    true);
}

// Opens the link as it stands in the field, saved or not, because the state follows each change.
// Spaces around it are trimmed first, and a refused or failed launch ends in an error message.
void StoryInfoPage::openLink()
{
    // Only web and mail addresses leave the application: an imported story can hold any link.
    if (!MarkdownBubbleText::launchUrl(m_state->link.trimmed()))
        ToastUtils::showError(T::pick("无法打开链接", "Cannot open link"));
}

// Does nothing before the story is loaded or while a save is running. The button is disabled in
// both cases, but the method is public and can be called without it.
void StoryInfoPage::save()
{
    if (!m_state->isLoaded() || m_saving)
        return;
    m_saving = true;
    refreshSaveButton();
    // The prompt is read from its field once more, so the saved text does not depend on textEdited
    // having reported the last change.
    m_state->prompt = m_prompt->text();
    // The page and state are parameters, not captures: a coroutine copies its parameters into its
    // own frame, while captures live in the lambda object, which is gone once save() returns and
    // the coroutine is still waiting.
    auto run = [](QPointer<StoryInfoPage> page, StoryInfoState *state) -> QCoro::Task<void> {
        auto saving = state->save();
        const bool saved = co_await saving;
        // The page may have been closed during the wait, so no member is touched before this
        // check.
        if (!page)
            co_return;
        // The button is freed again whether or not the save succeeded. After a failure the page
        // stays open with its edits, ready for another try.
        page->m_saving = false;
        page->refreshSaveButton();
        if (saved)
            page->closePage();
    };
    runDetached(run(QPointer<StoryInfoPage>(this), m_state), lcUi,
                QStringLiteral("保存故事设置失败: "));
}

// The last step of both a restart and a successful save. With the page as the timer's context
// object, the call is dropped if the page is destroyed before the event loop gets to it.
void StoryInfoPage::closePage()
{
    // After the click that asked for it has been handled.
    QTimer::singleShot(0, this, [this] { closeSubPage(this); });
}

} // namespace vanti::ui
