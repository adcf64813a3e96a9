#pragma once

#include "core/platform/Json.h"
#include "core/platform/LifetimeToken.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vanti {

class AIService;
class MomentsManager;
class StorageService;

// Everything the moments page of one role holds and does, without widgets: start-up (the
// moments settings, the role's manager, the AI service), the chat messages a generation is
// written from, a generation run, the settings hand-over, clearing all moments, comment drafts,
// and the role's replies to comments and their rewrites. The page binds to its signals and
// calls its operations.
//
// After close() it sends no signal and shows no toast. A generation, reply or rewrite already
// under way still stores its result: the user asked for it.
class MomentsPageState : public QObject
{
    Q_OBJECT
public:
    // The page's pauses (before a reply, the typing delay, ...). Tests put in one that records
    // the duration and returns at once.
    using DelayFunction = std::function<QCoro::Task<void>(int ms)>;

    // The five moments settings.
    struct Settings
    {
        int maxChatRecords = 20;
        bool enableImageGeneration = false;
        QString unsplashAccessKey;
        std::optional<QString> selectedApiId;
        std::optional<QString> selectedChatId;
    };

    explicit MomentsPageState(Record roleConfig, QObject *parent = nullptr);
    ~MomentsPageState() override;

    void setDelayFunction(DelayFunction delay);

    // Starts the start-up without waiting for it (the page calls it once when it is shown).
    void start();
    QCoro::Task<void> _initializeServices();
    // The page closes: drafts dropped, the AI service let go (disposed once no request holds
    // it), and the role's manager released when start-up had succeeded.
    void close();
    bool isClosed() const { return !m_lifetime.alive(); }

    // ---- State ----
    // The role config the page was opened with, and its working copy.
    const Record &roleConfig() const { return m_roleConfig; }
    const Record &currentRoleConfig() const { return m_currentRoleConfig; }
    void setCurrentRoleConfig(Record config);
    // The role's id, else its name, else "unknown" (of the page's role config).
    QString roleKey() const;
    const QList<Record> &moments() const { return m_moments; }
    bool hasMore() const;
    bool isLoading() const { return m_isLoading; }
    bool isInitialized() const { return m_isInitialized; }
    bool isGenerating() const { return m_isGenerating; }
    bool isSharing() const { return m_isSharing; }
    void setSharing(bool sharing);
    bool isReplying(const QString &momentId) const { return m_replyingMoments.value(momentId); }
    const Settings &settings() const { return m_settings; }
    const Record &apiConfig() const { return m_apiConfig; }
    const std::shared_ptr<AIService> &aiService() const { return m_aiService; }
    const std::shared_ptr<MomentsManager> &momentsManager() const { return m_momentsManager; }
    const std::shared_ptr<StorageService> &storage() const { return m_storage; }

    // The unsent comment of each moment, kept while its input is closed.
    QString commentDraft(const QString &momentId) const { return m_commentDrafts.value(momentId); }
    void setCommentDraft(const QString &momentId, const QString &text);
    const std::optional<QString> &commentingMomentId() const { return m_commentingMomentId; }
    // Opens the comment input of the moment, or closes it when it is the open one.
    void toggleCommentInput(const QString &momentId);
    // Closes the input and empties its draft.
    void cancelComment(const QString &momentId);

    // ---- Loading and generation ----
    QCoro::Task<void> _loadMomentsConfig();
    QCoro::Task<void> _initializeAIService();
    // The messages one generation is written from: oldest first, all of one chat of the role,
    // at most maxChatRecords, stamped after the newest moment was made.
    QCoro::Task<QList<Record>> _getChatRecordsForRole();
    // One generation run; does nothing while another is under way.
    QCoro::Task<void> _generateNewMoments();
    // What the settings page saves: the five values at once, stored, and the AI service built
    // again from the chosen API config.
    QCoro::Task<void> applySettings(Settings settings);
    QCoro::Task<void> _saveMomentsConfig();
    QCoro::Task<void> _clearAllMoments();

    // ---- Comments and the role's replies ----
    QCoro::Task<void> _submitComment(QString momentId);
    QCoro::Task<void> _generateAIReply(QString momentId, QString comment);
    QCoro::Task<void> _regenerateAIComment(QString momentId, int index);
    // The first of `keys` whose value in the API config is set and not "default", else
    // `fallback`.
    QString _getConfigValue(const QStringList &keys, const QString &fallback) const;
    QString _getDefaultModel() const;

    // ---- Likes and edits (each reports its outcome in a toast) ----
    QCoro::Task<void> _toggleLike(QString momentId);
    // A comment named by its row id: a dialog opened on it acts on that comment wherever it
    // stands now, and says so when it is gone.
    QCoro::Task<void> _saveEditedComment(QString momentId, qint64 commentId, QString text);
    QCoro::Task<void> _deleteComment(QString momentId, qint64 commentId);
    // The rewrite of the role's comment with that row id (its place looked up now).
    QCoro::Task<void> regenerateComment(QString momentId, qint64 commentId);
    QCoro::Task<void> _deleteMoment(QString momentId);
    QCoro::Task<void> _saveEditedMoment(QString momentId, QString text);
    QCoro::Task<void> _loadMore();
    // The moment picture editor's choice: the moment's pictures become that one.
    QCoro::Task<void> updateMomentImage(QString momentId, QString url);
    // Stores a changed role config for the page's opener: completes once it is stored, throws
    // when it could not be.
    using RoleStore = std::function<QCoro::Task<void>(Record)>;
    // The header picture editor's choice: shown at once, and a copy of the role config goes to
    // `onRoleChanged` (the opener stores it). Success is told once the role is stored; a failed
    // store is told and the header shows the stored picture again.
    QCoro::Task<void> updateHeaderImage(QString url, RoleStore onRoleChanged);
    // The page's pauses (the delay function).
    QCoro::Task<void> pause(int ms) { return delay(ms); }

Q_SIGNALS:
    // The manager delivered a new list (moments()).
    void momentsChanged();
    // isLoading, isInitialized, isGenerating or isSharing changed.
    void flagsChanged();
    void replyingChanged(const QString &momentId);
    void commentingChanged();
    // A draft was emptied by the state itself (a published or cancelled comment).
    void commentDraftChanged(const QString &momentId);
    void currentRoleConfigChanged();
    void settingsChanged();

private:
    void setLoading(bool loading);
    void setGenerating(bool generating);
    void setReplying(const QString &momentId, bool replying);
    QCoro::Task<void> delay(int ms);
    // Edits (with a text) or deletes the comment with that row id, with the toasts of both.
    QCoro::Task<void> changeComment(QString momentId, qint64 commentId, std::optional<QString> text);
    // Toasts only while the page is open.
    void info(const QString &text) const;
    void warning(const QString &text) const;
    void error(const QString &text) const;

    Record m_roleConfig;
    Record m_currentRoleConfig;
    std::shared_ptr<StorageService> m_storage;
    std::shared_ptr<MomentsManager> m_momentsManager;
    QList<Record> m_moments;
    QHash<QString, QString> m_commentDrafts;
    std::optional<QString> m_commentingMomentId;
    bool m_isLoading = true;
    bool m_isInitialized = false;
    bool m_isGenerating = false;
    bool m_isSharing = false;
    QHash<QString, bool> m_replyingMoments;
    Settings m_settings;
    Record m_apiConfig;
    std::shared_ptr<AIService> m_aiService;
    DelayFunction m_delay;
    LifetimeToken m_lifetime;
};

} // namespace vanti
