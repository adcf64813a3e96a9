/*
 * Adds the AI features to the role editor: drawing an avatar, translating the role's texts and
 * letting an AI page rewrite them. install() registers an open hook and two menu entries; the hook
 * gives an opened editor its own helper object as a child, and the menu entries find that child
 * again through of(). The work runs in coroutines that read texts from the editor's state, wait
 * for a dialog, a service or a page, and write results back through the editor's own methods.
 * Since the editor can close during a wait, guarded pointers are tested afterwards before members
 * or widgets are used. One flag keeps avatar runs from overlapping, and a shared run record does
 * the same for translations and carries their cancel mark.
 */
#include "ui/roles/RoleEditorAIActions.h"

#include "core/ai/ChatService.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/roles/RoleAIRequests.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/roles/RoleConfigDialog.h"
#include "ui/roles/RoleUpdateAIPage.h"

#include <QButtonGroup>
#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// The nine card texts of the AI update, by card key and the editor key that holds each.
const QList<QPair<const char *, QString>> &cardTextKeys()
{
    // Most names agree on both sides, but "description" is held under "desp" and "first_mes" under
    // "first_message". Both directions of the AI update use this table, so a text sent from one
    // field returns to the same field.
    static const QList<QPair<const char *, QString>> keys = {
        {"name", QStringLiteral("name")},
        {"description", QStringLiteral("desp")},
        {"personality", QStringLiteral("personality")},
        {"scenario", QStringLiteral("scenario")},
        {"first_mes", QStringLiteral("first_message")},
        {"mes_example", QStringLiteral("mes_example")},
        {"creator_notes", QStringLiteral("creator_notes")},
        {"system_prompt", QStringLiteral("system_prompt")},
        {"post_history_instructions", QStringLiteral("post_history_instructions")}};
    return keys;
}

// One text to translate. The label names the entry in an error message; the key selects where the
// text is read and written.
struct TranslationEntry
{
    QString label;
    QString key; // the editor key; empty for the alternate greetings
};

// Built anew on each call, so the labels follow the language in use at that moment. The order here
// is the order of translation.
QList<TranslationEntry> translationEntries()
{
    return {{T::pick("角色名称", "Role name"), QStringLiteral("name")},
            {T::pick("角色设定", "Role settings"), QStringLiteral("desp")},
            {T::pick("第一条消息", "First message"), QStringLiteral("first_message")},
            {T::pick("性格特点", "Personality"), QStringLiteral("personality")},
            {T::pick("场景设定", "Scenario settings"), QStringLiteral("scenario")},
            {T::pick("对话示例", "Mes example"), QStringLiteral("mes_example")},
            {T::pick("角色提示词", "Role system prompt"), QStringLiteral("system_prompt")},
            {T::pick("历史记录后处理指令", "Post history instructions"),
             QStringLiteral("post_history_instructions")},
            {T::pick("备选问候语", "Alternate greetings"), QString()}};
}

// A small dialog in the app's look: a title, the caller's content, and Cancel plus a primary
// button at the end.
struct SmallDialog
{
    // The pointers do not own anything: the button and the layout belong to the dialog, and they
    // dangle once it is gone.
    QDialog *dialog = nullptr;
    QVBoxLayout *content = nullptr;
    QPushButton *confirm = nullptr;
};

// Only builds the dialog. The caller fills content, opens it, reads its widgets and then deletes
// it; otherwise it would stay alive until its parent goes.
SmallDialog smallDialog(QWidget *parent, const QString &name, const QString &title,
                        const QString &confirmText)
{
    SmallDialog parts;
    parts.dialog = new QDialog(parent);
    parts.dialog->setObjectName(name);
    parts.dialog->setWindowTitle(title);
    parts.dialog->setMinimumWidth(420);
    auto *column = new QVBoxLayout(parts.dialog);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(12);
    auto *heading = new QLabel(title, parts.dialog);
    QFont font = heading->font();
    // Relative to the inherited font, so the heading keeps its proportion: a 10 point font gives
    // 12 points.
    font.setPointSizeF(font.pointSizeF() * 1.2);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    heading->setWordWrap(true);
    column->addWidget(heading);
    // Added before the button row, so whatever the caller puts in later still stands between the
    // heading and the buttons.
    parts.content = new QVBoxLayout;
    parts.content->setSpacing(8);
    column->addLayout(parts.content);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(T::pick("取消", "Cancel"), parts.dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    parts.confirm = new QPushButton(confirmText, parts.dialog);
    parts.confirm->setObjectName(QStringLiteral("confirmButton"));
    parts.confirm->setProperty("primary", true);
    parts.confirm->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(parts.confirm);
    column->addLayout(buttons);
    // The two buttons end the dialog with Rejected or Accepted, the result the callers test after
    // their wait.
    QObject::connect(cancel, &QPushButton::clicked, parts.dialog, &QDialog::reject);
    QObject::connect(parts.confirm, &QPushButton::clicked, parts.dialog, &QDialog::accept);
    return parts;
}

QString avatarFailureText(const std::exception &e)
{
    const QString description = exceptionText(e);
    // Lowercased only for the comparison, so "Invalid Token" matches too. Other failures keep
    // their description in its original case.
    if (description.toLower().contains(QLatin1String("invalid token")))
        return T::pick("API密钥无效，请核查API密钥是否正确、是否和供应商匹配",
                       "API key invalid, please check if the API key is correct and matches the "
                       "supplier");
    return T::pick("生成头像失败: ", "Generate image failed: ") + description;
}

} // namespace

QString RoleEditorAIActions::sizeValue(ImageSize size)
{
    // Portrait is 4:7, as 1024 = 4 x 256 and 1792 = 7 x 256. Any other value falls back to the
    // square.
    return size == ImageSize::Portrait ? QStringLiteral("1024x1792") : QStringLiteral("1024x1024");
}

void RoleEditorAIActions::install()
{
    // The helper is a child of the editor and is deleted with it, so nobody else has to keep the
    // pointer.
    RoleConfigDialog::registerOpenHook(QStringLiteral("ai_actions"), [](RoleConfigDialog &editor) {
        auto *actions = new RoleEditorAIActions(&editor);
        actions->_checkImageModelConfig();
    });
    // The label is a function, so its text is picked when the menu is built and not at
    // registration. The false flag offers the entry for new roles as well as for existing ones.
    RoleConfigDialog::registerMenuEntry(
        {QStringLiteral("translate"), QStringLiteral("chat"),
         [] { return T::pick("翻译角色设定", "Translate role settings"); }, false,
         [](RoleConfigDialog &editor) {
             // The task is detached because a menu callback cannot wait. An editor without a
             // helper simply ignores the pick.
             if (RoleEditorAIActions *actions = of(&editor))
                 runDetached(actions->_handleTranslate(), lcRoles, QStringLiteral("Translation failed:"));
         }});
    RoleConfigDialog::registerMenuEntry(
        {QStringLiteral("ai_update"), QStringLiteral("auto_fix"),
         [] { return T::pick("AI修改", "AI update"); }, false,
         [](RoleConfigDialog &editor) {
             if (RoleEditorAIActions *actions = of(&editor))
                 runDetached(actions->_navigateToAIUpdate(), lcRoles, QStringLiteral("AI update failed:"));
         }});
}

RoleEditorAIActions *RoleEditorAIActions::of(RoleConfigDialog *editor)
{
    // The search goes by type, as the empty name matches any object name. It stays with direct
    // children, so it does not descend into nested widgets.
    return editor ? editor->findChild<RoleEditorAIActions *>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

RoleEditorAIActions::RoleEditorAIActions(RoleConfigDialog *editor) : QObject(editor), m_editor(editor)
{
    setObjectName(QStringLiteral("roleEditorAIActions"));
}

// ---- Avatar ----

void RoleEditorAIActions::_checkImageModelConfig()
{
    Record config;
    try {
        config = RoleAIRequests::chooseApiConfig(StorageService());
    } catch (const std::exception &e) {
        // A failed read is only logged: the editor remains usable, just without the Generate
        // button.
        qCWarning(lcRoles).noquote() << "Reading the API configs failed:" << describeError(e);
        return;
    }
    // No config, or one that names no image model, means no button, so m_generate stays null and
    // setGenerating() has to allow for that.
    if (config.empty() || json::getString(config, "imageModel").isEmpty() || !m_editor)
        return;
    m_hasImageModel = true;
    QLayout *row = m_editor->avatarButtonRow();
    m_generate = new QPushButton(ShellTheme::icon(QStringLiteral("auto_fix")),
                                 T::pick("生成", "Generate"), m_editor);
    m_generate->setObjectName(QStringLiteral("generateAvatarButton"));
    // Push buttons in a dialog are auto-default, so without this Enter in a text field could start
    // a generation.
    m_generate->setAutoDefault(false);
    m_generate->setCursor(Qt::PointingHandCursor);
    // The ring stands where the icon was while a picture is being drawn.
    m_generateSpinner = new BusySpinner(m_generate, 16);
    m_generateSpinner->hide();
    auto *inButton = new QHBoxLayout(m_generate);
    inButton->setContentsMargins(10, 0, 0, 0);
    inButton->addWidget(m_generateSpinner);
    inButton->addStretch(1);
    if (auto *box = qobject_cast<QBoxLayout *>(row)) {
        // After "Gallery" and "Take Photo", before any stretch that closes the row.
        int at = box->count();
        // Steps back over trailing spacers. With two buttons and a closing stretch the count is 3,
        // item 2 is a spacer, and the button goes in at index 2. An empty row gives 0.
        while (at > 0 && box->itemAt(at - 1)->spacerItem())
            --at;
        box->insertWidget(at, m_generate);
    } else if (row) {
        row->addWidget(m_generate);
    }
    // With this object as the context, the connection ends when the helper is destroyed.
    connect(m_generate, &QPushButton::clicked, this, [this] {
        runDetached(_generateAIAvatar(), lcRoles, QStringLiteral("Avatar generation failed:"));
    });
}

void RoleEditorAIActions::setGenerating(bool generating)
{
    // Stored before the button test, because the flag guards against a second run whether or not
    // there is a button.
    m_generating = generating;
    if (!m_generate)
        return;
    m_generate->setEnabled(!generating);
    // The icon is taken away while the ring is shown, since both use the same place in the button.
    m_generate->setIcon(generating ? QIcon() : ShellTheme::icon(QStringLiteral("auto_fix")));
    m_generateSpinner->setVisible(generating);
}

// Gives the confirmed prompt, which may be empty, or no value after Cancel. The prompt is taken by
// value because the coroutine must own it.
QCoro::Task<std::optional<QString>> RoleEditorAIActions::_buildPromptDialog(QString prompt)
{
    SmallDialog parts = smallDialog(m_editor, QStringLiteral("imagePromptDialog"),
                                    T::pick("输入图像生成提示词", "Input image generation prompt"),
                                    T::pick("生成", "Generate"));
    // The dialog is a child of the editor and can be destroyed during the wait. This pointer also
    // stands for field and portrait, which live and die with it.
    QPointer<QDialog> dialog(parts.dialog);
    auto *field = new QPlainTextEdit(parts.dialog);
    field->setObjectName(QStringLiteral("promptField"));
    field->setPlaceholderText(T::pick("请描述你想要生成的头像", "Please describe the image you want to generate"));
    field->setPlainText(prompt);
    // Room for five lines plus 16 pixels of margin: a line spacing of 18 gives 5 x 18 + 16 = 106.
    field->setFixedHeight(field->fontMetrics().lineSpacing() * 5 + 16);
    parts.content->addWidget(field);
    parts.content->addWidget(new QLabel(T::pick("选择图像尺寸", "Select image size"), parts.dialog));
    auto *sizes = new QHBoxLayout;
    auto *square = new QRadioButton(T::pick("方版", "Square"), parts.dialog);
    square->setObjectName(QStringLiteral("squareSize"));
    auto *portrait = new QRadioButton(T::pick("竖版", "4:7"), parts.dialog);
    portrait->setObjectName(QStringLiteral("portraitSize"));
    (m_imageSize == ImageSize::Portrait ? portrait : square)->setChecked(true);
    auto *group = new QButtonGroup(parts.dialog);
    group->addButton(square);
    group->addButton(portrait);
    sizes->addWidget(square);
    sizes->addWidget(portrait);
    sizes->addStretch(1);
    parts.content->addLayout(sizes);

    QCoro::Task<int> asking = openAndWait(parts.dialog);
    const int answer = co_await asking;
    std::optional<QString> text;
    if (dialog && answer == QDialog::Accepted) {
        // Only a confirmed choice is kept; Cancel forgets a size picked in the dialog.
        m_imageSize = portrait->isChecked() ? ImageSize::Portrait : ImageSize::Square;
        text = field->toPlainText();
    }
    // Deleted only after its widgets have been read, and through the event loop, so it is not
    // destroyed under a handler of its own that may still be running.
    if (dialog)
        dialog->deleteLater();
    co_return text;
}

QCoro::Task<void> RoleEditorAIActions::_generateAIAvatar()
{
    if (m_generating || !m_editor)
        co_return;
    QPointer<RoleEditorAIActions> self(this);
    QCoro::Task<std::optional<QString>> asking =
        _buildPromptDialog(m_editor->state().text(QStringLiteral("desp")));
    const std::optional<QString> prompt = co_await asking;
    // Cancel and an empty prompt both end here, before the button is put into its busy state.
    if (!self || !m_editor || !prompt || prompt->isEmpty())
        co_return;
    setGenerating(true);
    QString picture;
    QString failure;
    try {
        // Read again instead of kept from when the editor opened, so a change of the API settings
        // since then counts.
        const Record config = RoleAIRequests::chooseApiConfig(StorageService());
        QCoro::Task<QString> drawing =
            RoleAIRequests::generateAvatar(config, *prompt, sizeValue(m_imageSize));
        picture = co_await drawing;
        // Drawing can take long. If the editor has closed meanwhile, the crop is skipped but the
        // picture file is still removed below.
        if (self && m_editor) {
            // This sets the avatar from the crop and the background from the whole picture. It
            // must finish before the file is removed, as it copies from it.
            QCoro::Task<void> cropping = m_editor->_processImportedImage(picture);
            co_await cropping;
        }
    } catch (const std::exception &e) {
        failure = avatarFailureText(e);
    }
    // The editor has its own copy now (or none, when the crop was cancelled).
    if (!picture.isEmpty() && !QFile::remove(picture))
        qCWarning(lcRoles) << "could not remove" << picture;
    // The file removal above uses only locals, so it runs for a closed editor too. From here on
    // members are used.
    if (!self)
        co_return;
    setGenerating(false);
    if (!failure.isEmpty()) {
        qCWarning(lcRoles).noquote() << failure;
        if (m_editor)
            ToastUtils::showError(failure);
    }
}

// ---- Translation ----

QCoro::Task<std::optional<QString>> RoleEditorAIActions::askLanguage()
{
    SmallDialog parts = smallDialog(m_editor, QStringLiteral("translateLanguageDialog"),
                                    T::pick("选择要翻译为的语言", "Select language to translate"),
                                    T::pick("确定", "Confirm"));
    QPointer<QDialog> dialog(parts.dialog);
    parts.content->addWidget(new QLabel(T::pick("目标语言", "Target language"), parts.dialog));
    auto *field = new QLineEdit(parts.dialog);
    field->setObjectName(QStringLiteral("languageField"));
    field->setPlaceholderText(T::pick("请输入目标语言", "Please enter target language"));
    // A starting suggestion in the language of the interface; the user may type any other.
    field->setText(T::isChinese() ? QStringLiteral("中文") : QStringLiteral("English"));
    parts.content->addWidget(field);
    QCoro::Task<int> asking = openAndWait(parts.dialog);
    const int answer = co_await asking;
    std::optional<QString> language;
    if (dialog && answer == QDialog::Accepted)
        language = field->text();
    if (dialog)
        dialog->deleteLater();
    co_return language;
}

// Only sets a mark that the loop in _handleTranslate() tests. A request already under way is not
// aborted, so the button is disabled to show that the cancel was taken.
void RoleEditorAIActions::cancelTranslation()
{
    if (m_translation)
        m_translation->cancelled = true;
    if (m_cancelTranslation)
        m_cancelTranslation->setEnabled(false);
}

QCoro::Task<void> RoleEditorAIActions::_handleTranslate()
{
    // A run record exists from the confirmed language to the end of the loop, and while it does a
    // second translation is refused.
    if (m_translation || !m_editor)
        co_return;
    QPointer<RoleEditorAIActions> self(this);
    QCoro::Task<std::optional<QString>> asking = askLanguage();
    const std::optional<QString> language = co_await asking;
    if (!self || !m_editor || !language)
        co_return;
    // Shared, because the toast's cancel action holds the record too and may outlive this object.
    auto run = std::make_shared<TranslationRun>();
    m_translation = run;

    Record config = Record::object();
    Record customPrompts = Record::object();
    try {
        const StorageService storage;
        config = RoleAIRequests::chooseApiConfig(storage);
        customPrompts = storage.getCustomPrompts();
    } catch (const std::exception &e) {
        // The run goes on with what was read before the failure: if only the custom prompts fail,
        // the chosen config is kept and the prompts stay an empty object.
        qCWarning(lcRoles).noquote() << "Reading the translation settings failed:" << describeError(e);
    }
    const QString systemPrompt = RoleAIRequests::translationSystemPrompt(customPrompts, *language);

    // A toast shows one message at a time: an entry's error replaces the progress toast and
    // its cancel action, so the title bar offers the cancel for the whole run.
    const auto showProgress = [run] {
        ToastUtils::showPersistent(T::pick("正在翻译中，请耐心等待，请不要离开本页面...",
                                           "Translating please wait"),
                                   T::pick("取消翻译", "Cancel translation"),
                                   [run] { run->cancelled = true; });
    };
    showProgress();
    m_cancelTranslation = m_editor->titleBar()->addTextAction(T::pick("取消翻译", "Cancel translation"));
    m_cancelTranslation->setObjectName(QStringLiteral("cancelTranslationButton"));
    m_cancelTranslation->setProperty("primary", false);
    connect(m_cancelTranslation, &QPushButton::clicked, this, &RoleEditorAIActions::cancelTranslation);

    // One request at a time, each answer being written at once. After a cancel during the third
    // entry, the first two keep their translations.
    for (const TranslationEntry &entry : translationEntries()) {
        if (run->cancelled || !self || !m_editor)
            break;
        const QString text = entry.key.isEmpty() ? m_editor->state().alternateGreetingsAsString()
                                                 : m_editor->state().text(entry.key);
        // Nothing to translate, so no request is spent on it.
        if (text.isEmpty())
            continue;
        Record messages = Record::array();
        // Each entry starts a fresh conversation of two messages, so no other field's text or
        // answer reaches the model with it.
        messages.push_back({{"role", "system"}, {"content", toStd(systemPrompt)}});
        messages.push_back({{"role", "user"}, {"content", toStd(text)}});
        QString failure;
        QString answer;
        try {
            ChatService chat;
            QCoro::Task<QString> sending = chat.sendMessage(config, messages);
            answer = co_await sending;
        } catch (const std::exception &e) {
            failure = exceptionText(e);
        }
        // An answer that arrives after the cancel or the editor's closing is dropped.
        if (run->cancelled || !self || !m_editor)
            break;
        if (!failure.isEmpty()) {
            ToastUtils::showError(T::pick("翻译失败: ", "Translate failed: ") + entry.label +
                                  QStringLiteral(" - ") + failure);
            // One failed entry does not stop the run; its field keeps the old text and the next
            // entry is tried.
            continue;
        }
        // The greetings went out joined into one string, so the answer is split into a list again
        // by the editor's state.
        if (entry.key.isEmpty())
            m_editor->_setAlternateGreetingsFromString(answer);
        else
            m_editor->setFieldText(entry.key, answer);
    }

    if (!self)
        co_return;
    // Lets the next translation start. The local run still holds the record, so its cancel mark
    // can be read below.
    m_translation.reset();
    if (m_cancelTranslation) {
        m_cancelTranslation->deleteLater();
        m_cancelTranslation = nullptr;
    }
    if (!m_editor)
        co_return;
    // The progress toast is persistent and has to be taken down here before the closing message.
    ToastUtils::hideCurrentSnackBar();
    ToastUtils::showInfo(run->cancelled ? T::pick("翻译已取消", "Translate canceled")
                                        : T::pick("翻译成功", "Translate success"));
}

// ---- AI update ----

QCoro::Task<void> RoleEditorAIActions::_navigateToAIUpdate()
{
    if (!m_editor)
        co_return;
    // A reference into the editor, so it is used only before the wait, when the editor is certain
    // to exist.
    const RoleEditorState &state = m_editor->state();
    Record arguments = Record::object();
    for (const auto &[cardKey, editorKey] : cardTextKeys())
        arguments[cardKey] = toStd(state.text(editorKey));
    arguments["alternate_greetings"] = json::fromStringList(state.alternateGreetingsAsList());

    AppNavigator *navigator = AppNavigator::instance();
    // Tested before the editor is hidden; otherwise it would vanish with no page to bring it back.
    if (!navigator) {
        qCWarning(lcRoles) << "no navigator for the AI update page";
        co_return;
    }
    // The editor covers the window: it steps aside while the page is open and comes back with
    // the answer.
    QPointer<RoleConfigDialog> editor(m_editor);
    editor->hide();
    QCoro::Task<std::optional<QVariant>> waiting =
        navigator->pushNamedForResult(RoleUpdateAIPage::routeName, RoleUpdateAIPage::routeArguments(arguments));
    const std::optional<QVariant> result = co_await waiting;
    // The helper dies with the editor, so after the wait only this local pointer is consulted and
    // no member is read.
    if (!editor)
        co_return;
    // Shown again before the result is examined, so leaving the page without an answer also brings
    // the editor back.
    editor->show();
    editor->raise();
    const std::optional<Record> map = RoleUpdateAIPage::resultMap(result);
    if (!map)
        co_return;
    for (const auto &[cardKey, editorKey] : cardTextKeys()) {
        // A number or boolean gives its JSON text, an object or list its compact JSON.
        const auto it = map->find(cardKey);
        // A key absent from the answer empties its field, because the map is taken as the full set
        // of texts.
        editor->setFieldText(editorKey, it == map->end() ? QString() : json::toText(*it));
    }
    const auto greetings = map->find("alternate_greetings");
    // Unlike the texts above, absent greetings leave the current ones as they are.
    if (greetings == map->end())
        co_return;
    // The answer may hold a list or one joined string. Anything else, such as null or a number,
    // leaves the greetings unchanged.
    if (greetings->is_array()) {
        QStringList list;
        for (const Record &item : *greetings)
            list.append(json::toText(item));
        editor->_setAlternateGreetingsFromList(list);
    } else if (greetings->is_string()) {
        editor->_setAlternateGreetingsFromString(json::toText(*greetings));
    }
}

} // namespace vanti::ui
