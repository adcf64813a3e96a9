#pragma once

#include "core/livepages/LivePageConfig.h"
#include "core/platform/Json.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace vanti {

class LivePageManager;
class StorageService;

// The LivePage editor without its widgets: the form of one record (a new one, or the record of
// an id), saving it, the preview's data, the export file, the Copy tag, and the AI half that
// writes or rewrites the page from a description (and pictures) through the LivePage API
// config. Each operation answers the message the page shows (a toast), so that every rule is
// checked without a window. Operations that wait stop quietly when the state is deleted
// meanwhile (the page closed).
class LivePageEditorState : public QObject
{
    Q_OBJECT
public:
    struct Form
    {
        QString name;
        QString slug;
        QString icon;
        QString htmlCode;
        QString dataDefine;
        QString dataDemo;
        QString note;
        bool showIcon = true;
    };

    // What the page shows after an operation.
    struct Notice
    {
        enum Kind
        {
            None,
            Info,
            Warning,
            Error,
        };
        Kind kind = None;
        QString text;
        bool operator==(const Notice &) const = default;
    };

    // What the preview opens.
    struct Preview
    {
        QString slug;
        QString name;
        QString htmlCode;
        Record data;
        Record apiConfig;
    };

    // Edit mode with an id, create mode without one.
    explicit LivePageEditorState(std::optional<QString> id = std::nullopt, QObject *parent = nullptr);
    ~LivePageEditorState() override;

    bool isEditMode() const { return m_id.has_value(); }
    const std::optional<QString> &id() const { return m_id; }

    const Form &form() const { return m_form; }
    // Replaces the form (the page's fields write through here).
    void setForm(const Form &form);
    // The seven texts empty, the icon shown; the description and pictures stay.
    void clearForm();

    QString description() const { return m_description; }
    void setDescription(const QString &text) { m_description = text; }
    const QStringList &images() const { return m_images; }
    void addImages(const QStringList &paths);
    // An index outside the list does nothing.
    void removeImage(int index);

    bool isSaving() const { return m_saving; }
    bool isGenerating() const { return m_generating; }
    // The LivePage API config, once start() has read it.
    const Record &apiConfig() const { return m_apiConfig; }
    bool isApiConfigLoaded() const { return m_apiConfigLoaded; }
    // Whether pictures can go with a request: the API config names a vision model.
    bool hasVisionModel() const;

    // Reads the API config and, in edit mode, the record into the form. An error notice when
    // the record could not be read; a missing record leaves the form empty.
    QCoro::Task<Notice> start();

    // Checks, then creates or updates the record. An Info notice means it was stored (the page
    // closes with true); otherwise the form stays as it is.
    QCoro::Task<Notice> save();
    // The warning for a slug outside the slug rule (the editor's, also shown by the import).
    static QString slugWarning();
    // The first check that fails ("请输入名称", ...), or none.
    static Notice validate(const Form &form);

    // The preview's inputs; `warning` receives the sample data's warning, if any.
    Preview preview(Notice *warning) const;
    // The object of the export file (key order and value rules of the file format).
    Record exportObject() const;
    // "vanti_livepage_<slug>.json"; empty when the slug is not a valid slug.
    QString exportFileName() const;
    // Why the form cannot be exported (missing fields, or a slug that could lead out of the
    // folder), or none.
    Notice exportCheck() const;
    // Writes the export file into `folder` (on a worker) and answers its path. Throws VantiError.
    QCoro::Task<QString> writeExportFile(QString folder) const;
    // The LivePage tag of the form for the clipboard.
    QString copyTagText() const;

    // ---- AI ----

    // The system prompt for the form: the modification prompt with the current page when the
    // form holds a name or HTML, else the generation prompt (the user's own versions first).
    // Throws VantiError when the custom prompts cannot be read.
    QString buildSystemPrompt() const;
    // The form as the modification prompt shows it.
    Record currentPageJson() const;
    // The text of the prompt Copy; a warning notice (and no text) without a description.
    Notice copyPrompt(QString *text) const;
    // Sends the description (and pictures) and fills the form from the answer.
    QCoro::Task<Notice> generate();
    // Fills the form from an answer of the eight tags; an error notice (form untouched) when
    // the text holds none.
    Notice applyAiResponse(const QString &text);
    // The tags of an answer in their order: "<VantiLivePageX>" body "</VantiLivePageX>" as the
    // name after "VantiLivePage" (X) and the trimmed body. A body ends at the first closing tag
    // of its own name.
    static QList<std::pair<QString, QString>> answerTags(const QString &text);

Q_SIGNALS:
    // The form was replaced as a whole (loaded, generated, pasted, cleared).
    void formReplaced();
    void busyChanged();
    void imagesChanged();
    // A generated or pasted page is in the form: the page shows the manual tab.
    void manualTabRequested();

private:
    void setSaving(bool saving);
    void setGenerating(bool generating);

    std::optional<QString> m_id;
    std::unique_ptr<StorageService> m_storage;
    std::unique_ptr<LivePageManager> m_manager;
    Form m_form;
    QString m_description;
    QStringList m_images;
    Record m_apiConfig = Record::object();
    bool m_apiConfigLoaded = false;
    bool m_saving = false;
    bool m_generating = false;
};

} // namespace vanti
