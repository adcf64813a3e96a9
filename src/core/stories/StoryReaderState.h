#pragma once

#include "core/platform/Json.h"
#include "core/stories/StoryData.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <optional>

namespace vanti {

class StoryReaderState;

// What the reader hands to AI generation (continuation and rewrites), which another part of
// the stories subsystem provides. Without one the reader reads, edits and deletes, and the
// write button stays disabled.
class StoryGeneration
{
public:
    virtual ~StoryGeneration() = default;
    // Set-up from the story data; run when the reader opens and after the settings page.
    virtual QCoro::Task<void> initialize(StoryReaderState &state) = 0;
    // The continue button at the end of the story.
    virtual void continueStory(StoryReaderState &state) = 0;
    // The custom continuation (a right-click on the continue button at the end).
    virtual void customContinue(StoryReaderState &state) = 0;
    virtual void rewriteFrom(StoryReaderState &state, const QString &identity) = 0;
    virtual void rewriteSingle(StoryReaderState &state, const Record &talk,
                               const QString &identity) = 0;
    // The reader is closing: requests still waiting are cancelled and nothing reaches it
    // afterwards.
    virtual void dispose() {}
};

// The talks the reader shows: the first readPosition() talks of the story, in order.
class StoryTalkListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles
    {
        TextRole = Qt::DisplayRole,
        IdentityRole = Qt::UserRole + 1,
        IsAsideRole,
        RoleNameRole,   // the speaking role's name, "Unknown role" when none matches
        AvatarRole,     // the role's "base64" (an avatar reference)
        IsMainRole,     // drawn on the right
        IsBusyRole,     // a rewrite works on it
        IsMenuOpenRole, // its action row is open
    };

    explicit StoryTalkListModel(StoryReaderState *state);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    friend class StoryReaderState;
    StoryReaderState *m_state;
};

// The story reader's page state: the story data, how far it has been read, the action rows,
// the busy set of generation and the continue button. It owns no widget; the page draws it.
//
// Every change is made to the story data first and then saved through StoryStore, whole, off
// the UI thread; the story config map it was opened with follows each save.
class StoryReaderState : public QObject
{
    Q_OBJECT
public:
    enum class ButtonState
    {
        Reading,    // idle, talks left to show
        AtEnd,      // idle, every talk shown
        Generating, // a continuation runs
        Rewriting,  // a rewrite runs
    };

    explicit StoryReaderState(StoryConfigRef story, QObject *parent = nullptr);
    ~StoryReaderState() override;

    // Decodes the story (on a worker) and fills the shown talks; then the generation set-up.
    QCoro::Task<void> open();
    bool isOpen() const { return m_open; }

    const StoryConfigRef &story() const { return m_story; }
    const Record &storyData() const { return m_storyData; }
    Record &storyData() { return m_storyData; }
    QString storyId() const;
    QString title() const;
    int readPosition() const { return m_readPosition; }
    int talkCount() const;
    StoryTalkListModel *model() { return &m_model; }
    // The shown talk at a row (a row of the model).
    const Record &shownTalk(int row) const;

    // ---- The continue button ----
    ButtonState buttonState() const;
    bool isIdle() const { return !m_isGenerating && m_generatingIds.isEmpty(); }
    QString buttonLabel() const;
    // The generation caption under the label at the end; empty otherwise.
    QString caption() const;
    // "shown/total".
    QString counter() const;
    // Whether the tap does something now (while reading; at the end only with generation).
    bool canTap() const;
    void tapContinue();
    // The custom continuation: only when idle, at the end, with generation.
    bool canCustomContinue() const;
    void customContinue();

    // ---- Reading ----
    void showNextTalk();
    void updateReadingProgress();
    // Writes the generation settings into the story data and saves; a failure is logged.
    QCoro::Task<void> saveStoryData();
    void restartStory();
    // After the settings page: waits for the story's writes, then reads the story config's
    // content again and repeats the generation set-up.
    QCoro::Task<void> reload();

    // ---- One talk ----
    // Opens or closes the talk's action row (at most one open); a busy talk only shows the
    // wait toast and answers false.
    bool toggleMenu(const QString &identity);
    void closeMenus();
    QString openMenu() const { return m_openMenu; }
    bool isBusy(const QString &identity) const { return m_generatingIds.contains(identity); }
    // The trimmed text, or nullopt (with the error toast) when only blanks remain.
    static std::optional<QString> acceptedEditText(const QString &text);
    bool deleteTalk(const QString &identity);
    bool updateTalkText(const QString &identity, const QString &text);
    // Copies the talk's raw text to the clipboard.
    void copyTalk(const QString &identity);
    void rewriteFrom(const QString &identity);
    void rewriteSingle(const QString &identity);

    // ---- Results of generation (each saved by the caller through saveStoryData) ----
    // Appends unread talks at the end.
    void appendTalks(const QList<Record> &talks);
    // Removes every talk from `position` on, appends the new ones unread and reads on from
    // `position`.
    void replaceTalksFrom(int position, const QList<Record> &talks);
    // Puts a new talk in place of the one at `position` (shown or not).
    void replaceTalk(int position, const Record &talk);
    // Remembers the count and role selection of the generation dialogs in the reader and the
    // story data, then saves.
    void saveCustomSettings(int count, const QStringList &roleIds);

    // ---- Generation ----
    void setGeneration(std::shared_ptr<StoryGeneration> generation);
    StoryGeneration *generation() const { return m_generation.get(); }
    bool isGenerating() const { return m_isGenerating; }
    void setGenerating(bool generating);
    const QStringList &generatingIds() const { return m_generatingIds; }
    void addGeneratingId(const QString &key);
    void removeGeneratingId(const QString &key);

    int contextSize = 50;
    int talksPerRun = 6;
    QStringList chosenRoleIds; // in the order chosen, no repeats
    std::optional<QString> selectedApiId;

    // Completes when every save started so far has ended.
    QCoro::Task<void> saved();

Q_SIGNALS:
    void opened();
    void titleChanged();
    void buttonChanged();
    void menuChanged(const QString &identity, bool open);
    // The newest shown talk should be brought into view.
    void scrollToEndRequested();

private:
    void initStoryData();
    void startSave();
    void rowChanged(int row);

    StoryConfigRef m_story;
    Record m_storyData = Record::object();
    int m_readPosition = 0;
    bool m_open = false;
    QStringList m_generatingIds;
    bool m_isGenerating = false;
    QString m_openMenu;
    std::shared_ptr<StoryGeneration> m_generation;
    StoryTalkListModel m_model;
    // Guards the tasks this state starts against its own end.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vanti
