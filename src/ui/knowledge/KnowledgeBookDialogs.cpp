/*
 * Builds the dialogs around a knowledge book: the edit form, the question for a group, the
 * read-only preview and the progress of a run. The form and the group question hand their result
 * back through accept() and the getters, so a caller reads them after an accepted close. The
 * progress dialog works the other way round: its owner pushes numbers in with setDone(), each call
 * repaints the ring, and it stays open until finish() lifts the block on closing.
 */
#include "ui/knowledge/KnowledgeBookDialogs.h"

#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/PageTitle.h"
#include "ui/common/PlainText.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

constexpr int kBookFormWidth = 760;
constexpr int kContentLines = 14;
// Used by the progress dialog twice, for the top margin that keeps the place free and for the ring
// painted there.
constexpr int kRingSize = 64;

// Push buttons in a dialog are auto-default unless told otherwise, and Enter in a field would then
// press one of them. With this off, Enter does just what the dialog connects to it.
QPushButton *footButton(const QString &text, const char *name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    return button;
}

} // namespace

// ---- Create and edit form ----

KnowledgeBookForm::KnowledgeBookForm(Kind kind, const QString &title, const QString &group,
                                     const QString &content, QWidget *parent)
    : QDialog(parent)
{
    // The kind changes wording alone; the fields and the checks in save() are the same for both.
    const bool create = kind == Kind::Create;
    setObjectName(QStringLiteral("knowledgeBookForm"));
    // The callback reaches save(), which reads fields created further down, so it must not be run
    // before the constructor has finished.
    const FormScreenParts parts =
        layOutFormScreen(this,
                         create ? T::pick("创建新知识库", "Create New Book")
                                : T::pick("编辑知识库", "Edit Knowledge Book"),
                         QSize(820, 700), QSize(480, 420), kBookFormWidth, [this] { save(); });
    m_save = parts.save;
    m_save->setText(T::pick("保存", "Save"));
    QWidget *column = parts.column;
    QVBoxLayout *form = parts.form;

    form->addWidget(makeBoldLabel(create ? T::pick("知识库标题:", "Book Title:")
                                         : T::pick("标题（文件名）", "Title (File Name)"),
                                  column));
    m_title = new QLineEdit(title, column);
    m_title->setObjectName(QStringLiteral("titleField"));
    m_title->setPlaceholderText(create ? T::pick("请输入标题示例", "Please enter title example")
                                       : T::pick("例如：我的知识库.txt",
                                                 "For example: My Knowledge Book.txt"));
    form->addWidget(m_title);
    form->addSpacing(8);

    form->addWidget(makeBoldLabel(T::pick("分组", "Group"), column));
    m_group = new QLineEdit(group, column);
    m_group->setObjectName(QStringLiteral("groupField"));
    m_group->setPlaceholderText(T::pick("请输入分组名称", "Please enter group name"));
    form->addWidget(m_group);
    form->addSpacing(8);

    const QString contentLabel =
        create ? T::pick("知识库内容", "Knowledge Book Content") : T::pick("内容", "Content");
    const QString contentHint = T::pick("请输入知识库内容", "Please enter knowledge book content");
    form->addWidget(makeBoldLabel(contentLabel, column));
    m_content = new TextareaWithFullScreen(column);
    m_content->setObjectName(QStringLiteral("contentArea"));
    m_content->setLabel(contentLabel);
    m_content->setHint(contentHint);
    m_content->setDecoration(QString(), contentHint);
    m_content->setMaxLines(kContentLines);
    m_content->setText(content);
    form->addWidget(m_content, 1);
    form->addStretch(1);
    m_title->setFocus();
}

QString KnowledgeBookForm::title() const
{
    return m_title->text();
}

QString KnowledgeBookForm::group() const
{
    return m_group->text();
}

QString KnowledgeBookForm::content() const
{
    return m_content->text();
}

// The title is checked first, so with both fields empty just the title's warning appears.
// Returning before accept() keeps the form open with its texts. The group is not checked and may
// be empty.
void KnowledgeBookForm::save()
{
    if (title().isEmpty()) {
        ToastUtils::showWarning(T::pick("标题不能为空", "Title cannot be empty"));
        return;
    }
    if (content().isEmpty()) {
        ToastUtils::showWarning(T::pick("内容不能为空", "Content cannot be empty"));
        return;
    }
    accept();
}

// ---- Group of a picked file ----

KnowledgeGroupDialog::KnowledgeGroupDialog(QWidget *parent) : QDialog(parent)
{
    // The group stays empty until one of the two buttons is clicked. After Escape it is therefore
    // as empty as after Skip, and a caller has to look at the dialog's result to tell the two
    // apart.
    setObjectName(QStringLiteral("knowledgeGroupDialog"));
    setWindowTitle(T::pick("指定分组（可选）", "Specify Group (Optional)"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);
    layout->addWidget(makeBoldLabel(T::pick("分组", "Group"), this));
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("groupField"));
    m_field->setPlaceholderText(T::pick("请输入分组名称", "Please enter group name"));
    m_field->setMinimumWidth(320);
    layout->addWidget(m_field);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    m_skip = footButton(T::pick("跳过", "Skip"), "skipButton", this);
    m_confirm = footButton(T::pick("确定", "Confirm"), "confirmButton", this);
    m_confirm->setProperty("primary", true);
    row->addWidget(m_skip);
    row->addWidget(m_confirm);
    layout->addLayout(row);
    connect(m_skip, &QPushButton::clicked, this, [this] {
        // Text already typed into the field is dropped, since the getter answers this member and
        // not the field.
        m_group.clear();
        accept();
    });
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        // "  work " gives "work"; a field of blanks gives an empty group, the same as Skip.
        m_group = m_field->text().trimmed();
        accept();
    });
    // Enter goes through the button's click, so it trims and accepts on the same path; the buttons
    // do not react to Enter in the field by themselves.
    connect(m_field, &QLineEdit::returnPressed, m_confirm, &QPushButton::click);
}

// ---- Text preview ----

KnowledgeTextDialog::KnowledgeTextDialog(const QString &title, const QString &text,
                                         QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("knowledgeTextDialog"));
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    m_titleLabel = makeBoldLabel(QString(), this);
    PlainText::set(m_titleLabel, title); // holds the file's name
    m_titleLabel->setWordWrap(true);
    layout->addWidget(m_titleLabel);
    m_text = new QPlainTextEdit(text, this);
    m_text->setObjectName(QStringLiteral("previewText"));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    layout->addWidget(m_text, 1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    m_close = footButton(T::pick("关闭", "Close"), "closeButton", this);
    row->addWidget(m_close);
    layout->addLayout(row);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    // Room for a page of text, within the window.
    QSize size(640, 520);
    // The lower limit is applied last and wins over the window. A window of 600 by 400 gives 560
    // by 360; one of 300 by 200 would give 260 by 160 and is lifted to 360 by 280. Without a
    // parent the size stays 640 by 520.
    if (parent)
        size = size.boundedTo(parent->window()->size() - QSize(40, 40)).expandedTo(QSize(360, 280));
    resize(size);
}

// ---- Progress ----

VectorizeProgressDialog::VectorizeProgressDialog(qsizetype total, bool marker, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_total(total)
{
    setObjectName(QStringLiteral("vectorizeProgressDialog"));
    setModal(true);
    // The window is a plain rectangle; this leaves the corners outside the painted rounded card
    // see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QVBoxLayout(this);
    // The top margin is 28 + 64 + 16 = 108, which keeps the labels below the ring that
    // paintEvent() draws from y = 28.
    layout->setContentsMargins(28, 28 + kRingSize + 16, 28, 24);
    layout->setSpacing(6);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("progressLabel"));
    m_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_label);
    m_caption = new QLabel(marker ? T::pick("使用自定义分隔符(===[Vanti]===)分段",
                                            "Use custom separator (===[Vanti]===) for segmentation")
                                  : T::pick("按自然语言分段", "Use natural language segmentation"),
                           this);
    m_caption->setObjectName(QStringLiteral("captionLabel"));
    m_caption->setAlignment(Qt::AlignCenter);
    m_caption->setWordWrap(true);
    QFont small = m_caption->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_caption->setFont(small);
    m_caption->setStyleSheet(
        QStringLiteral("color: %1;").arg(ShellTheme::scheme().onSurfaceVariant.name()));
    layout->addWidget(m_caption);
    setFixedWidth(380);
    // Writes the first label text, so the dialog shows "(0/total)" before the run reports
    // anything.
    setDone(0);
}

// The label shows the number as given; the ring limits it to the total when it is painted.
void VectorizeProgressDialog::setDone(qsizetype done)
{
    m_done = done;
    m_label->setText(T::pick("正在向量化... (%1/%2)", "Vectorizing... (%1/%2)")
                         .arg(done)
                         .arg(m_total));
    update();
}

// The flag has to be set before close(): closeEvent() checks it, and for a visible dialog the base
// class then calls reject(), which checks it as well. Deletion waits for the event loop, so the
// owner must not keep the pointer after this call.
void VectorizeProgressDialog::finish()
{
    m_finishing = true;
    close();
    deleteLater();
}

// Escape arrives here rather than in closeEvent(), so both need the same guard.
void VectorizeProgressDialog::reject()
{
    if (m_finishing)
        QDialog::reject();
}

// Stops a close asked for by the window system while the run goes on.
void VectorizeProgressDialog::closeEvent(QCloseEvent *event)
{
    if (m_finishing)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

void VectorizeProgressDialog::paintEvent(QPaintEvent *)
{
    const ColorScheme &s = ShellTheme::scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(s.surfaceContainerHigh);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    const QRectF ring(width() / 2.0 - kRingSize / 2.0, 28, kRingSize, kRingSize);
    // The pen is 6 wide and reaches 3 to either side of the line; the inset of 4 keeps it inside
    // the ring's square.
    const QRectF track = ring.adjusted(4, 4, -4, -4);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(s.outlineVariant, 6, Qt::SolidLine, Qt::RoundCap));
    p.drawEllipse(track);
    // A total of 0 gives an empty ring instead of a division by zero, and a count beyond the total
    // stops at a full circle.
    const double share = m_total > 0 ? std::clamp(double(m_done) / double(m_total), 0.0, 1.0) : 0.0;
    if (share > 0) {
        p.setPen(QPen(s.primary, 6, Qt::SolidLine, Qt::RoundCap));
        // Angles are in sixteenths of a degree: 90 * 16 is twelve o'clock and a negative span runs
        // clockwise. With 3 of 4 done the span is -4320, or 270 degrees.
        p.drawArc(track, 90 * 16, -int(share * 360 * 16));
    }
}

} // namespace vanti::ui
