#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vanti::ui {

class TextareaWithFullScreen;

// The form in which a book is created or edited: its title (the file name to be), its group
// and its content. It stores nothing: Save checks that title and content are not empty (a
// warning toast, and the form stays) and closes accepted; the texts are answered as typed.
// The back arrow, Escape and the window's close leave it without a result.
class KnowledgeBookForm : public QDialog
{
    Q_OBJECT
public:
    enum class Kind { Create, Edit };
    KnowledgeBookForm(Kind kind, const QString &title, const QString &group, const QString &content,
                      QWidget *parent = nullptr);

    QString title() const;
    QString group() const;
    QString content() const;

    QLineEdit *titleField() const { return m_title; }
    QLineEdit *groupField() const { return m_group; }
    TextareaWithFullScreen *contentArea() const { return m_content; }
    QPushButton *saveButton() const { return m_save; }

public Q_SLOTS:
    void save();

private:
    QLineEdit *m_title = nullptr;
    QLineEdit *m_group = nullptr;
    TextareaWithFullScreen *m_content = nullptr;
    QPushButton *m_save = nullptr;
};

// The question of the group of a picked file: "Skip" accepts with no group, "Confirm" with the
// field's text trimmed; Escape or the close leaves without a result.
class KnowledgeGroupDialog : public QDialog
{
    Q_OBJECT
public:
    explicit KnowledgeGroupDialog(QWidget *parent = nullptr);

    QString group() const { return m_group; }
    QLineEdit *field() const { return m_field; }
    QPushButton *skipButton() const { return m_skip; }
    QPushButton *confirmButton() const { return m_confirm; }

private:
    QString m_group;
    QLineEdit *m_field = nullptr;
    QPushButton *m_skip = nullptr;
    QPushButton *m_confirm = nullptr;
};

// A read-only text under a title, scrollable, with "Close" (the book text and vector previews).
class KnowledgeTextDialog : public QDialog
{
    Q_OBJECT
public:
    KnowledgeTextDialog(const QString &title, const QString &text, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_titleLabel; }
    QPlainTextEdit *textView() const { return m_text; }
    QPushButton *closeButton() const { return m_close; }

private:
    QLabel *m_titleLabel = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QPushButton *m_close = nullptr;
};

// The modal progress of one vectorisation: a ring at done / total (empty while total is 0),
// "Vectorizing... (done/total)" and the segmentation caption. It has no buttons and the user
// cannot close it: the run that opened it calls finish().
class VectorizeProgressDialog : public QDialog
{
    Q_OBJECT
public:
    VectorizeProgressDialog(qsizetype total, bool marker, QWidget *parent = nullptr);

    void setDone(qsizetype done);
    qsizetype done() const { return m_done; }
    qsizetype total() const { return m_total; }
    QLabel *progressLabel() const { return m_label; }
    QLabel *captionLabel() const { return m_caption; }
    // Closes and deletes the dialog.
    void finish();

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    qsizetype m_total = 0;
    qsizetype m_done = 0;
    bool m_finishing = false;
    QLabel *m_label = nullptr;
    QLabel *m_caption = nullptr;
};

} // namespace vanti::ui
