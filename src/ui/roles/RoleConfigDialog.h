#pragma once

#include "core/platform/Json.h"
#include "core/roles/RoleEditorState.h"
#include "ui/common/RolePages.h"

#include <QCoroTask>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;

namespace vanti::ui {

class AvatarWidget;
class BackgroundImage;
class CollapsibleSection;
class EnhancedSlider;
class GroupSelector;
class PageTitleBar;
class QueryParameterEditor;
class RegexRulesWidget;
class TextareaWithFullScreen;
class VideoSelector;

// The full-window editor of one role: the card texts, avatar and background, the standing and
// talking videos, speech settings, knowledge books and regex rules. It never stores roles: it
// hands the finished role config to its opener's save callback, once on Save (which checks the
// form and asks before overwriting another role of the same name, then closes the editor) and
// after every regex rule change (an automatic save; the editor stays open). Every config of
// one editor carries the same id.
class RoleConfigDialog : public QDialog
{
    Q_OBJECT
public:
    using SaveCallback = std::function<void(const Record &config, RoleSaveKind kind)>;

    RoleConfigDialog(const std::optional<Record> &config, SaveCallback onSave,
                     QWidget *parent = nullptr);
    ~RoleConfigDialog() override;

    // Opens an editor window-modal over `parent` and returns at once; it deletes itself when
    // closed.
    static void show(QWidget *parent, const std::optional<Record> &config,
                     RolePages::EditorCallbacks callbacks);
    using QDialog::show;
    // Makes this editor the one RolePages opens.
    static void install();

    // ---- The menu: its entries come from the features that offer them ----
    struct MenuEntry
    {
        QString value;                       // "translate", "import", "export_json", ...
        QString icon;                        // a ShellTheme icon name
        std::function<QString()> label;      // in the current language
        bool onlyWhenEditing = false;        // shown only for a given role config
        std::function<void(RoleConfigDialog &editor)> run;
    };
    // Adds an entry, or replaces the one with the same value. Entries show in the order
    // "translate", "import", "export_json", "export_png", "export_avatar_png", "ai_update", then
    // any other in the order registered.
    static void registerMenuEntry(MenuEntry entry);
    // Removes every registered menu entry and open hook.
    static void clearMenuEntriesForTests();
    // Runs for every editor once its form is built (features add their buttons, start their
    // checks). Hooks run in the order registered; registering under a name replaces.
    using OpenHook = std::function<void(RoleConfigDialog &editor)>;
    static void registerOpenHook(const QString &name, OpenHook hook);
    static void clearOpenHooksForTests();
    // The menu's (value, label) pairs, built as when it opens.
    QList<QPair<QString, QString>> menuEntries() const;
    void pickMenuEntry(const QString &value);

    RoleEditorState &state() { return *m_state; }
    const RoleEditorState &state() const { return *m_state; }
    // Shows the state again after a menu action changed it (texts, greetings, media).
    void refreshFromState();
    // Sets one card text ("name" or a text area's key) in the state and its field.
    void setFieldText(const QString &key, const QString &text);

    // ---- Actions (buttons and menu entries run these) ----
    // Checks, asks and hands over the config. A press while one is still waiting does nothing.
    QCoro::Task<void> _handleSubmit();
    bool isSaving() const { return m_saving; }
    void _autoSaveConfig();
    // Reads the books that can be enabled (without waiting); started when the editor opens.
    void _loadKnowledgeBooks();

    void _addAlternateGreeting(const QString &text = {});
    void _removeAlternateGreeting(int index);
    void _setAlternateGreetingsFromList(const QStringList &greetings);
    void _setAlternateGreetingsFromString(const QString &text);

    enum class ImageSource { Gallery, Camera };
    QCoro::Task<void> _pickImage(ImageSource source);
    QCoro::Task<void> _processSelectedImage(QString file);
    QCoro::Task<void> _processImportedImage(QString file);
    QCoro::Task<void> _pickBackground();

    // ---- Parts of the screen (tests, menu actions) ----
    QPushButton *saveButton() const { return m_save; }
    QToolButton *menuButton() const { return m_menuButton; }
    PageTitleBar *titleBar() const { return m_titleBar; }
    AvatarWidget *avatarView() const { return m_avatar; }
    QPushButton *galleryButton() const { return m_gallery; }
    QPushButton *cameraButton() const { return m_camera; }
    // The avatar buttons' row, for buttons other features add (the AI avatar).
    QLayout *avatarButtonRow() const { return m_avatarRow; }
    QLineEdit *nameField() const { return m_name; }
    QLabel *nameError() const { return m_nameError; }
    QLineEdit *maxRecallField() const { return m_maxRecall; }
    QLabel *maxRecallError() const { return m_maxRecallError; }
    TextareaWithFullScreen *textArea(const QString &key) const;
    QComboBox *speechFilterBox() const { return m_speechFilter; }
    QueryParameterEditor *speechParams() const { return m_speechParams; }
    BackgroundImage *backgroundPreview() const { return m_backgroundPreview; }
    // "Select background image" (no background) and "Change background" (on the preview).
    QPushButton *selectBackgroundButton() const { return m_selectBackground; }
    QPushButton *changeBackgroundButton() const { return m_changeBackground; }
    void toggleBackgroundEnlarged();
    bool isBackgroundEnlarged() const { return m_backgroundEnlarged; }
    VideoSelector *idleVideoSelector() const { return m_idleVideo; }
    VideoSelector *talkingVideoSelector() const { return m_talkingVideo; }
    CollapsibleSection *advancedSection() const { return m_advanced; }
    CollapsibleSection *knowledgeSection() const { return m_knowledge; }
    CollapsibleSection *regexSection() const { return m_regexSection; }
    QList<TextareaWithFullScreen *> greetingAreas() const { return m_greetingAreas; }
    QWidget *greetingPlaceholder() const { return m_greetingPlaceholder; }
    EnhancedSlider *thresholdSlider() const { return m_slider; }
    QLabel *thresholdLabel() const { return m_thresholdLabel; }
    GroupSelector *groupSelector() const { return m_groups; }
    // The ticked boxes of the shown knowledge book rows, by file name.
    QList<QCheckBox *> knowledgeBoxes() const { return m_bookBoxes; }
    QLabel *knowledgeEmptyLine() const { return m_booksEmpty; }
    RegexRulesWidget *regexRules() const { return m_regex; }

Q_SIGNALS:
    // After each knowledge book load (tests wait on it).
    void knowledgeBooksLoaded();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<void> loadKnowledgeBooks();
    void buildUi();
    QWidget *buildAppBar();
    QWidget *buildForm();
    void buildAvatar(QWidget *form, QVBoxLayout *layout);
    void buildBackground(QWidget *form, QVBoxLayout *layout);
    void buildAdvanced(QVBoxLayout *layout);
    void buildKnowledge(QVBoxLayout *layout);
    TextareaWithFullScreen *addTextArea(QWidget *parent, QVBoxLayout *layout, const QString &key,
                                        const QString &label, const QString &hint, int lines);
    QLabel *addErrorLine(QWidget *parent, QVBoxLayout *layout, const QString &name);
    VideoSelector *addVideoSelector(QWidget *parent, QVBoxLayout *layout, const QString &label,
                                    const QString &hint, const QString &key,
                                    std::optional<QString> RoleEditorState::*video);
    void rebuildGreetings();
    void rebuildKnowledgeBooks();
    void refreshAvatar();
    void refreshBackground();
    void refreshThreshold();
    void refreshSpeechFilter();
    // The registered entries this editor offers, in menu order.
    QList<MenuEntry> offeredMenuEntries() const;
    void showValidation(const RoleEditorState::Validation &result);
    void handOver(RoleSaveKind kind);
    QSize viewSize() const;

    std::unique_ptr<RoleEditorState> m_state;
    SaveCallback m_onSave;
    bool m_saving = false;
    bool m_syncing = false;
    bool m_backgroundEnlarged = false;

    QPushButton *m_save = nullptr;
    QToolButton *m_menuButton = nullptr;
    PageTitleBar *m_titleBar = nullptr;
    AvatarWidget *m_avatar = nullptr;
    QPushButton *m_gallery = nullptr;
    QPushButton *m_camera = nullptr;
    QLayout *m_avatarRow = nullptr;
    QLineEdit *m_name = nullptr;
    QLabel *m_nameError = nullptr;
    QHash<QString, TextareaWithFullScreen *> m_areas;
    QueryParameterEditor *m_speechParams = nullptr;
    QComboBox *m_speechFilter = nullptr;
    QWidget *m_backgroundBox = nullptr;
    BackgroundImage *m_backgroundPreview = nullptr;
    QPushButton *m_selectBackground = nullptr;
    QPushButton *m_changeBackground = nullptr;
    QVariantAnimation *m_backgroundAnimation = nullptr;
    VideoSelector *m_idleVideo = nullptr;
    VideoSelector *m_talkingVideo = nullptr;
    CollapsibleSection *m_advanced = nullptr;
    CollapsibleSection *m_knowledge = nullptr;
    CollapsibleSection *m_regexSection = nullptr;
    QWidget *m_greetingBox = nullptr;
    QVBoxLayout *m_greetingLayout = nullptr;
    QList<TextareaWithFullScreen *> m_greetingAreas;
    QWidget *m_greetingPlaceholder = nullptr;
    QLabel *m_thresholdLabel = nullptr;
    EnhancedSlider *m_slider = nullptr;
    QLineEdit *m_maxRecall = nullptr;
    QLabel *m_maxRecallError = nullptr;
    GroupSelector *m_groups = nullptr;
    QWidget *m_bookList = nullptr;
    QVBoxLayout *m_bookLayout = nullptr;
    QList<QCheckBox *> m_bookBoxes;
    QLabel *m_booksEmpty = nullptr;
    RegexRulesWidget *m_regex = nullptr;
};

} // namespace vanti::ui
