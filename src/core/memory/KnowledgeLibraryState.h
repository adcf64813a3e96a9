#pragma once

#include "core/memory/KnowledgeLibraryRules.h"
#include "core/memory/VectorizationService.h"
#include "core/platform/GroupChoice.h"
#include "core/platform/Json.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace vanti {

class StorageService;

// The knowledge book library page's state without widgets: the book list (vector files left
// out) with each book's vector state from the same folder listing, the group chips and the
// filter, selection mode with its ticked names, the page's copy of the global selection, the
// active API config read once with its embedding-ready flag, and the operations the page starts
// after its questions (vectorise, the vector preview, the role clean-up and deletion). Whole
// files are read and written on workers.
class KnowledgeLibraryState : public QObject
{
    Q_OBJECT
public:
    explicit KnowledgeLibraryState(QObject *parent = nullptr);
    ~KnowledgeLibraryState() override;

    // Reads the active config and the global selection, then loads the books.
    QCoro::Task<void> init();
    // Lists the books again and rebuilds the group set; a selected group that is gone falls
    // back to "All".
    QCoro::Task<void> loadBooks();

    static QString allLabel(); // "All" / "全部"
    const QList<Record> &books() const { return m_books; }
    // allLabel() in the current language, then the books' groups.
    QStringList groups() const;
    // The chosen group, allLabel() (in the current language) for every book.
    QString selectedGroup() const;
    // A group of the books, or allLabel() for every book.
    void selectGroup(const QString &group);
    QList<Record> filteredBooks() const;
    // As of the last load.
    bool isVectorized(const QString &fileName) const { return m_vectorized.contains(fileName); }
    // The book file's size in bytes now (0 when missing), for the size question; asked on a
    // worker.
    QCoro::Task<qint64> bookSize(QString fileName) const;

    bool selectionMode() const { return m_selectionMode; }
    // Entering or leaving clears the ticked names.
    void setSelectionMode(bool on);
    const QStringList &ticked() const { return m_ticked; }
    void toggleTicked(const QString &fileName);

    const QStringList &globalSelection() const { return m_globalSelection; }
    enum class SelectionToggle { NeedsVectorizing, Selected, Unselected };
    // A book outside the selection without a vector file (looked for now, on a worker) is not
    // selected (NeedsVectorizing: nothing changed); otherwise the name is added or removed and
    // stored.
    QCoro::Task<SelectionToggle> toggleGlobalSelection(QString fileName);
    static QString selectionToast(const QString &fileName, bool selected);

    const Record &activeConfig() const { return m_activeConfig; }
    bool embeddingReady() const { return m_embeddingReady; }

    // What a finished vectorisation gives the page: the chunk count and the mode for the
    // completion toast, or the failure's description.
    struct VectorizeOutcome
    {
        bool saved = false;
        qsizetype total = 0;
        bool marker = false;
        QString error;
    };
    // After the page's questions: reads the book, cuts it, embeds the chunks with the active
    // config (each batch's count to onProgress), writes the vector file and reloads. On any
    // failure nothing is written and the earlier vector file stays. onChunked is told the chunk
    // count and the mode before the first request (the progress dialog opens then).
    QCoro::Task<VectorizeOutcome> vectorize(QString fileName,
                                            std::function<void(qsizetype total, bool marker)> onChunked,
                                            VectorizationService::Progress onProgress);
    static QString completionToast(qsizetype total, bool marker);
    // The vector preview: the file's entry count and the text of its first entries (see
    // KnowledgeLibraryRules::vectorPreview); throws VantiError when unreadable or malformed.
    struct VectorPreview
    {
        qsizetype count = 0;
        QString text;
    };
    QCoro::Task<VectorPreview> vectorPreview(QString fileName);

    // Whether a listed book other than currentName has the name (the page asks before it
    // replaces one).
    bool clashes(const QString &fileName, const QString &currentName = {}) const;
    // Adds a picked file under its own name with the group trimmed, then reloads. A name like a
    // vector file is refused. Throws what storage throws.
    QCoro::Task<void> addFromFile(QString path, QString group);
    // Writes a typed book (texts as typed) under the title's file name, then reloads; answers
    // the file name. Throws what storage throws.
    QCoro::Task<QString> create(QString title, QString content, QString group);

    // What the edit dialog starts from.
    struct EditSource
    {
        QString content;
        bool vectorized = false;
        QString group;
    };
    QCoro::Task<EditSource> editSource(QString fileName);
    struct EditOutcome
    {
        KnowledgeLibraryRules::EditCase kind = KnowledgeLibraryRules::EditCase::Nothing;
        QString fileName; // the book's name afterwards
        bool offerVectorizing = false; // the content changed and the book had a vector file
    };
    // Saves the edit dialog's texts (as typed). The new text is written first, whole, under
    // its final name; only then does the old name's text, vector file and meta entry go, so a
    // failure at any step leaves a readable book. Reloads unless nothing changed. Throws what
    // storage throws.
    QCoro::Task<EditOutcome> saveEdit(QString currentName, QString title, QString content,
                                      QString group);

    // The roles (in stored order) whose "enabled_knowledge_books" name one of the books.
    QList<Record> rolesUsing(const QStringList &fileNames) const;
    // Reads the roles again and removes the names from each; writes the list when a role changed
    // and completes once it is stored (throws VantiError when it could not be). Answers whether
    // a role changed.
    QCoro::Task<bool> removeBooksFromRoles(QStringList fileNames);
    // Deletes the books' files, vector files and meta entries, then reloads. Throws what storage
    // throws.
    QCoro::Task<void> deleteBooks(QStringList fileNames);

Q_SIGNALS:
    void booksChanged();

private:
    QCoro::Task<void> addBook(QString path, QString group);

    std::unique_ptr<StorageService> m_storage;
    QList<Record> m_books;
    QSet<QString> m_vectorized;
    // The books' groups, and the chosen one.
    QStringList m_groupNames;
    GroupChoice m_choice;
    bool m_selectionMode = false;
    QStringList m_ticked;
    QStringList m_globalSelection;
    Record m_activeConfig = Record::object();
    bool m_embeddingReady = false;
};

} // namespace vanti
