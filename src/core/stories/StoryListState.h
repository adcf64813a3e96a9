#pragma once

#include "core/net/HttpClient.h"
#include "core/platform/Json.h"
#include "core/stories/StoryData.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace vanti {

// The Story tab's list: every story config, loaded on a worker and sorted, the search over
// titles, delete, and the import of story files (from a file, from URLs, from a scanned link)
// with its duplicate handling. The story config maps are shared with the reader and the
// settings page, which write their changes into them.
class StoryListState : public QObject
{
    Q_OBJECT
public:
    // The duplicate dialog: true = overwrite, false = create a new story, nullopt = cancel.
    using DuplicateDialog =
        std::function<QCoro::Task<std::optional<bool>>(QString existingTitle, QString newTitle)>;

    explicit StoryListState(QObject *parent = nullptr);
    ~StoryListState() override;

    const QList<StoryConfigRef> &stories() const { return m_stories; }
    bool loaded() const { return m_loaded; }

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    // The stories whose title contains the trimmed, lower-cased search text (all without one).
    QList<StoryConfigRef> filteredStories() const;
    // The grey text of a list without stories to show.
    QString emptyText() const;

    // Loads every story on a worker and replaces the list in one step. A load started later
    // supersedes the ones still running: their results are dropped.
    QCoro::Task<void> load();
    // Deletes the listed story of that id, then reloads; messages for every outcome.
    QCoro::Task<void> deleteStory(QString id);
    // Replaces the first listed story with the saved config's id (the settings page's onSave).
    void replaceStory(const Record &saved);

    // Imports one story data map (the duplicate dialog when its id is taken). Answers false
    // when nothing was stored for a reason other than the user's answer: a failure (shown), or
    // a list not loaded yet.
    QCoro::Task<bool> saveStoryConfig(Record data);
    // Reads, parses and imports a picked JSON file.
    QCoro::Task<void> processJsonFile(QString path);
    // Imports the URLs one after the other, then "All stories imported", or how many could not
    // be imported when some could not.
    QCoro::Task<void> processUrlResources(QStringList urls);
    // Downloads and imports one URL; failures are shown as the URL's error. Answers false when
    // it could not be imported.
    QCoro::Task<bool> processUrlResource(QString url);

    void setDuplicateDialog(DuplicateDialog dialog) { m_duplicateDialog = std::move(dialog); }
    // The downloads' client settings (tests shorten the time-outs).
    void setHttpOptions(const HttpClientOptions &options) { m_httpOptions = options; }
    static HttpClientOptions defaultHttpOptions();

    // The order of the list: the id as an integer, largest first; other ids count 0.
    static void sortStories(QList<StoryConfigRef> &stories);
    // Current milliseconds, "_", a random number 0-9998 with four digits.
    static QString generateRandomStoryId();
    // Whether a download's content type is decoded as JSON.
    static bool isJsonContentType(const QByteArray &contentType);

Q_SIGNALS:
    void changed();
    void loadFinished();

private:
    QCoro::Task<bool> importUrl(QString url);
    // Lets go of a list of stories (each holding its whole text) on a worker.
    static void releaseOnWorker(QList<StoryConfigRef> stories);

    QList<StoryConfigRef> m_stories;
    bool m_loaded = false;
    QString m_searchText;
    quint64 m_loadGeneration = 0;
    DuplicateDialog m_duplicateDialog;
    HttpClientOptions m_httpOptions;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vanti
