/*
 * Builds the picture-address page and carries its single result back to a waiting coroutine. The
 * confirm button and a click on a search result both go through choose(), which records the
 * address and calls leave(); the back arrow and Escape call leave() with nothing recorded. leave()
 * announces the result before the page is removed, and show() resumes once the page object is
 * destroyed. On the search side the widgets start requests on one ImageSearchState, and its
 * changed signal makes refreshResults() read the whole view back from it. The search widgets exist
 * only if that state supports searching; otherwise their pointers stay null.
 */
#include "ui/moments/ImageSelectorDialog.h"

#include "core/moments/ImageSearchState.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/DialogButtonRow.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PlainText.h"
#include "ui/common/ShellTheme.h"
#include "ui/moments/ImageSelectorParts.h"

#include <QAction>
#include <QCoroFuture>
#include <QPromise>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// Word wrap matters beyond long texts: centredView() tests it to decide that a label gets the full
// width. The parent may be null when the label is handed to centredView(), which adopts it.
QLabel *centredLabel(const QString &text, QWidget *parent, const QColor &colour)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QLabel *iconLabel(const QString &icon, const QColor &colour, int side, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(ShellTheme::icon(icon, colour, side).pixmap(side));
    return label;
}

// A body that centres its few widgets.
QWidget *centredView(QWidget *parent, std::initializer_list<QWidget *> widgets)
{
    // The widgets may arrive without a parent; the view takes ownership of them here. The
    // stretches before and after them share the spare height, which centres the group vertically.
    auto *view = new QWidget(parent);
    auto *column = new QVBoxLayout(view);
    column->addStretch();
    for (QWidget *widget : widgets) {
        widget->setParent(view);
        // Wrapped texts take the whole width (they centre themselves); the rest sits centred.
        auto *label = qobject_cast<QLabel *>(widget);
        // An iconLabel() is a QLabel too, but it does not wrap, so it takes the centred branch
        // with the buttons and the spinner.
        if (label && label->wordWrap())
            column->addWidget(widget);
        else
            column->addWidget(widget, 0, Qt::AlignHCenter);
    }
    column->addStretch();
    return view;
}

// The scroll area takes ownership of the content. Being resizable, it keeps the content as wide as
// the viewport, which the wrapped help text and the result grid need to work out their height from
// their width.
QScrollArea *scrolling(QWidget *content, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    return scroll;
}

} // namespace

// The page cannot hold the result for this coroutine, because it is gone by the time the coroutine
// resumes. The choice therefore lives in a shared optional, written by the finished handler and
// read after the wait. The options and the callback are coroutine parameters, so they stay alive
// across both waits.
QCoro::Task<void> ImageSelectorDialog::show(QWidget *context, ImageSelectorOptions options,
                                            OnSelected onSelected)
{
    Q_UNUSED(context);
    auto *page = new ImageSelectorDialog(std::move(options));
    auto choice = std::make_shared<std::optional<QString>>();
    // Connected before the page is shown, so that no early departure is missed. The signal comes
    // from leave() or, at the latest, from the page's destructor body, and both run before QObject
    // emits destroyed; the choice is therefore in place when the wait ends.
    connect(page, &ImageSelectorDialog::finished, page,
            [choice](const std::optional<QString> &chosen) { *choice = chosen; });
    AppNavigator::pushOrShow(page, QSize(900, 720));
    // The callback runs once the page has gone.
    auto gone = std::make_shared<QPromise<void>>();
    gone->start();
    QFuture<void> closed = gone->future();
    // Only destruction finishes the future. A page that is merely hidden keeps show() waiting, so
    // whatever removes the page must also delete it.
    connect(page, &QObject::destroyed, [gone] { gone->finish(); });
    co_await closed;
    // An empty optional means the user left without choosing, and the callback is then skipped.
    // Otherwise its task is awaited too, so the caller of show() resumes after the callback's work
    // is done.
    if (*choice && onSelected) {
        auto selecting = onSelected(**choice);
        co_await std::move(selecting);
    }
}

ImageSelectorDialog::ImageSelectorDialog(ImageSelectorOptions options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options))
{
    setObjectName(QStringLiteral("imageSelector"));
    // Created before the tabs, since supportsSearch() decides below whether the search tab is
    // built and the tab's handlers use this object. It is a child of the page and is deleted with
    // it.
    m_search = new ImageSearchState(m_options.searchAllowed, m_options.accessKey,
                                    PhotoSearchClient::configuredBaseUrl(), this);
    PageTitleBar *bar = nullptr;
    QVBoxLayout *column = PageTitleBar::layOutPage(this, m_options.title, &bar);
    connect(bar, &PageTitleBar::backRequested, this, [this] { leave(); });

    m_tabPages = new QStackedWidget(this);
    // The URL page must be added first and the search page second: the tab bar's index is passed
    // straight to the stack, so tab 0 has to match page 0 and tab 1 page 1.
    m_tabPages->addWidget(buildUrlTab());
    if (m_search->supportsSearch()) {
        m_tabs = new QTabBar(this);
        m_tabs->setObjectName(QStringLiteral("selectorTabs"));
        m_tabs->setDocumentMode(true);
        m_tabs->setExpanding(true);
        m_tabs->addTab(T::pick("输入URL", "Input URL"));
        m_tabs->addTab(T::pick("搜索选择", "Search Select"));
        column->addWidget(m_tabs);
        m_tabPages->addWidget(buildSearchTab());
        connect(m_tabs, &QTabBar::currentChanged, m_tabPages, &QStackedWidget::setCurrentIndex);
        // Connected only in this branch, because refreshResults() uses widgets that
        // buildSearchTab() creates. The direct call after it picks the first view and sets the
        // paging buttons before any search has run.
        connect(m_search, &ImageSearchState::changed, this, &ImageSelectorDialog::refreshResults);
        refreshResults();
    }
    column->addWidget(m_tabPages, 1);
    if (m_options.currentUrl && !m_options.currentUrl->isEmpty())
        m_urlField->setText(*m_options.currentUrl);
    // Setting a current address has already triggered this through textChanged. Without one no
    // signal fires, and this call is what hides the preview and disables the confirm button.
    refreshUrlTab();
}

// Covers a page destroyed without passing through leave(): listeners still get their one finished
// signal, with an empty choice, since choose() never records an address without leaving. After a
// normal departure close() is called on the search state a second time here, so it has to tolerate
// that.
ImageSelectorDialog::~ImageSelectorDialog()
{
    if (m_search)
        m_search->close();
    if (!m_left)
        Q_EMIT finished(m_choice);
}

// SearchResultGrid::columns() applies the same threshold on its own, so the two must change
// together. A ratio of exactly 1.2 gives 3 columns, 1.5 gives 2.
int ImageSelectorDialog::columnsFor(double aspectRatio)
{
    return aspectRatio > 1.2 ? 2 : 3;
}

// Creates the field, preview and confirm button that refreshUrlTab() dereferences, so it must run
// before the first refresh.
QWidget *ImageSelectorDialog::buildUrlTab()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setSpacing(12);

    auto *label = new QLabel(m_options.urlInputLabel, content);
    label->setObjectName(QStringLiteral("urlLabel"));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    column->addWidget(label);

    m_urlField = new QLineEdit(content);
    m_urlField->setObjectName(QStringLiteral("urlField"));
    m_urlField->setPlaceholderText(m_options.urlInputHint);
    m_urlField->setToolTip(m_options.urlInputHint);
    m_urlField->addAction(ShellTheme::icon(QStringLiteral("open_in")), QLineEdit::LeadingPosition);
    // The slot uses the preview and the confirm button, which are created further down. No text
    // may be set on the field until they exist; the constructor sets the current address after
    // this method has returned.
    connect(m_urlField, &QLineEdit::textChanged, this, &ImageSelectorDialog::refreshUrlTab);
    column->addWidget(m_urlField);

    m_previewBox = new QWidget(content);
    auto *previewColumn = new QVBoxLayout(m_previewBox);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    previewColumn->addWidget(new QLabel(T::pick("预览:", "Preview:"), m_previewBox));
    m_preview = new PicturePreview(m_previewBox);
    previewColumn->addWidget(m_preview);
    column->addWidget(m_previewBox);

    m_confirm = new QPushButton(m_options.confirmText, content);
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    m_confirm->setProperty("primary", true);
    // Trimmed just as refreshUrlTab() trims for the preview, so the address returned is the one
    // previewed: " a.png " is shown and chosen as "a.png".
    connect(m_confirm, &QPushButton::clicked, this,
            [this] { choose(m_urlField->text().trimmed()); });
    column->addWidget(m_confirm);

    auto *usage = new QFrame(content);
    usage->setObjectName(QStringLiteral("usageBox"));
    usage->setFrameShape(QFrame::StyledPanel);
    auto *usageColumn = new QVBoxLayout(usage);
    auto *usageTitle = new QLabel(T::pick("使用说明：", "Usage instructions:"), usage);
    usageTitle->setFont(bold);
    usageColumn->addWidget(usageTitle);
    auto *help = new QLabel(m_options.helpText, usage);
    help->setObjectName(QStringLiteral("helpText"));
    help->setWordWrap(true);
    usageColumn->addWidget(help);
    column->addWidget(usage);
    column->addStretch();
    return scrolling(content, this);
}

// Builds the four views between which refreshResults() switches: loading, error, results and
// prompt. Parts made without a parent are adopted by centredView() or by the layout they are added
// to.
QWidget *ImageSelectorDialog::buildSearchTab()
{
    const ColorScheme &scheme = ShellTheme::scheme();
    auto *tab = new QWidget;
    auto *column = new QVBoxLayout(tab);

    m_queryField = new QLineEdit(tab);
    m_queryField->setObjectName(QStringLiteral("queryField"));
    m_queryField->setPlaceholderText(
        T::pick("请输入搜索关键词，如：风景、动物、美食等",
                "Please enter search keywords, e.g. landscape, animal, food"));
    m_queryField->addAction(ShellTheme::icon(QStringLiteral("search")), QLineEdit::LeadingPosition);
    QAction *clear = m_queryField->addAction(ShellTheme::icon(QStringLiteral("clear")),
                                             QLineEdit::TrailingPosition);
    clear->setObjectName(QStringLiteral("clearQuery"));
    clear->setToolTip(T::pick("清除", "Clear"));
    // Both steps are needed: editing the query field has no effect on the search state by itself,
    // because no handler here listens to its text changes.
    connect(clear, &QAction::triggered, this, [this] {
        m_queryField->clear();
        m_search->clear();
    });
    connect(m_queryField, &QLineEdit::returnPressed, this, &ImageSelectorDialog::searchFromField);
    column->addWidget(m_queryField);

    m_results = new QStackedWidget(tab);
    m_loadingView = centredView(m_results, {new BusySpinner(nullptr),
                                            centredLabel(T::pick("正在搜索图片...", "Searching images..."),
                                                         nullptr, scheme.onSurfaceVariant)});
    m_loadingView->setObjectName(QStringLiteral("searchLoading"));

    m_errorLabel = centredLabel(QString(), nullptr, scheme.error);
    m_errorLabel->setObjectName(QStringLiteral("searchError"));
    auto *retry = new QPushButton(T::pick("重试", "Retry"));
    retry->setObjectName(QStringLiteral("retryButton"));
    connect(retry, &QPushButton::clicked, this, &ImageSelectorDialog::searchFromField);
    m_errorView = centredView(m_results, {iconLabel(QStringLiteral("error"), scheme.error, 48, nullptr),
                                          m_errorLabel, retry});

    auto *resultContent = new QWidget;
    auto *resultColumn = new QVBoxLayout(resultContent);
    m_totalLabel = new QLabel(resultContent);
    m_totalLabel->setObjectName(QStringLiteral("totalLabel"));
    resultColumn->addWidget(m_totalLabel);
    m_grid = new SearchResultGrid(m_options.aspectRatio, resultContent);
    // The index refers to the grid's own copy of the photos, while the address is looked up in the
    // state's current list, hence the bounds check. The card paints the photo's small picture; the
    // address chosen is the regular one.
    connect(m_grid, &SearchResultGrid::photoClicked, this, [this](int index) {
        if (index < m_search->results().size())
            choose(m_search->results().at(index).regular);
    });
    resultColumn->addWidget(m_grid);
    // Also creates the previous, next and page buttons, which refreshResults() touches in whatever
    // state the search is.
    m_pagination = buildPagination();
    m_pagination->setParent(resultContent);
    resultColumn->addWidget(m_pagination);
    resultColumn->addStretch();
    m_resultView = scrolling(resultContent, m_results);

    m_promptView = centredView(
        m_results, {iconLabel(QStringLiteral("image"), scheme.onSurfaceVariant, 64, nullptr),
                    centredLabel(T::pick("请输入搜索关键词，然后点击图片选择",
                                         "Please enter search keywords, then click image"),
                                 nullptr, scheme.onSurfaceVariant)});
    m_promptView->setObjectName(QStringLiteral("searchPrompt"));

    // The order in the stack does not matter, since refreshResults() selects a view by pointer and
    // not by index.
    for (QWidget *view : {m_loadingView, m_errorView, m_resultView, m_promptView})
        m_results->addWidget(view);
    column->addWidget(m_results, 1);
    return tab;
}

QWidget *ImageSelectorDialog::buildPagination()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("pagination"));
    auto *row = new QHBoxLayout(bar);
    m_previous = new QPushButton(ShellTheme::icon(QStringLiteral("back")),
                                 T::pick("上一页", "Previous page"), bar);
    m_previous->setObjectName(QStringLiteral("previousPage"));
    m_pageButton = new QPushButton(ShellTheme::icon(QStringLiteral("edit")), QString(), bar);
    m_pageButton->setObjectName(QStringLiteral("pageButton"));
    m_pageButton->setFlat(true);
    m_next = new QPushButton(ShellTheme::icon(QStringLiteral("forward")),
                             T::pick("下一页", "Next page"), bar);
    m_next->setObjectName(QStringLiteral("nextPage"));
    // Reversing the direction puts the icon after the text, so the forward arrow sits at the
    // button's outer edge.
    m_next->setLayoutDirection(Qt::RightToLeft);
    row->addWidget(m_previous);
    row->addStretch();
    row->addWidget(m_pageButton);
    row->addStretch();
    row->addWidget(m_next);
    // A click handler cannot wait for the search task, so the task is handed to runDetached()
    // together with the log category and the message for a failure. The new page reaches the
    // widgets through the state's changed signal.
    connect(m_previous, &QPushButton::clicked, this, [this] {
        runDetached(m_search->previousPage(), lcUi, QStringLiteral("Searching images failed:"));
    });
    connect(m_next, &QPushButton::clicked, this, [this] {
        runDetached(m_search->nextPage(), lcUi, QStringLiteral("Searching images failed:"));
    });
    connect(m_pageButton, &QPushButton::clicked, this, &ImageSelectorDialog::showPageJumpDialog);
    return bar;
}

// Runs on each change of the text, typed or set by code. The preview ignores an address equal to
// the one it has, so adding a trailing space changes nothing there.
void ImageSelectorDialog::refreshUrlTab()
{
    const QString text = m_urlField->text();
    m_previewBox->setVisible(!text.isEmpty());
    // Only the loader's own check decides what is fetched; other text is never read.
    m_preview->setUrl(text.trimmed());
    // Tests the trimmed text because that is what the button hands to choose(); a field of spaces
    // leaves it disabled.
    m_confirm->setEnabled(!text.trimmed().isEmpty());
}

// The order of the tests is the priority: loading hides an older error or older results, an error
// hides results still held, and the prompt appears when none of the three applies. Everything is
// read afresh from the state, so the method can be called at any time once the search tab is
// built.
void ImageSelectorDialog::refreshResults()
{
    const ImageSearchState &state = *m_search;
    if (state.isLoading()) {
        m_results->setCurrentWidget(m_loadingView);
    } else if (!state.errorText().isEmpty()) {
        PlainText::set(m_errorLabel, state.errorText()); // may quote the network's error
        m_results->setCurrentWidget(m_errorView);
    } else if (!state.results().isEmpty()) {
        // The total is hidden when it is 0 even though there are photos to show, so the label
        // never claims that 0 images were found above a filled grid.
        m_totalLabel->setVisible(state.totalResults() > 0);
        m_totalLabel->setText(T::pick("找到 %1 张图片", "Found %1 images").arg(state.totalResults()));
        m_grid->setPhotos(state.results());
        m_pagination->setVisible(state.totalPages() > 1);
        // On page 2 of 7 the button reads "2 / 7". With a single page the whole bar is hidden.
        m_pageButton->setText(QStringLiteral("%1 / %2").arg(state.currentPage()).arg(state.totalPages()));
        m_results->setCurrentWidget(m_resultView);
    } else {
        m_results->setCurrentWidget(m_promptView);
    }
    // Done outside the branches, so the buttons follow the state even while another view covers
    // them.
    m_previous->setEnabled(state.canGoPrevious());
    m_next->setEnabled(state.canGoNext());
}

// Shared by Return and the retry button: both search for what the field holds at that moment,
// starting at page 1.
void ImageSelectorDialog::searchFromField()
{
    runDetached(m_search->search(m_queryField->text(), 1), lcUi,
                QStringLiteral("Searching images failed:"));
}

// Opens without blocking: the method returns at once and the jump happens in the accepted handler.
// Closing the dialog any other way leaves the page as it is.
void ImageSelectorDialog::showPageJumpDialog()
{
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("pageJumpDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(T::pick("跳转到指定页面", "Jump to page"));
    auto *column = new QVBoxLayout(dialog);
    auto *title = new QLabel(dialog->windowTitle(), dialog);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    column->addWidget(new QLabel(T::pick("页码", "Page number"), dialog));
    // The current page is filled in and selected, so the first key typed replaces it. The
    // placeholder, such as "1-7", shows once the field is empty.
    auto *field = new QLineEdit(QString::number(m_search->currentPage()), dialog);
    field->setObjectName(QStringLiteral("pageField"));
    field->setPlaceholderText(QStringLiteral("1-%1").arg(m_search->totalPages()));
    // This is a hint for on-screen keyboards and does not stop other characters, so jumpToPage()
    // is given the raw text and has to cope with it.
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    field->selectAll();
    column->addWidget(field);
    column->addWidget(new QLabel(
        T::pick("共 %1 页", "Total %1 pages").arg(m_search->totalPages()), dialog));
    const DialogButtonRow buttons =
        addDialogButtonRow(dialog, column, T::pick("跳转", "Jump"), QStringLiteral("jumpButton"));
    connect(buttons.primary, &QPushButton::clicked, dialog, &QDialog::accept);
    connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
    const QPointer<ImageSearchState> state = m_search;
    // Reading the field here relies on deletion on close being deferred to the event loop; the
    // dialog and its children still exist while accepted is emitted.
    connect(dialog, &QDialog::accepted, this, [state, field] {
        // The dialog has closed; the page acts on what was typed.
        if (state)
            runDetached(state->jumpToPage(field->text()), lcUi,
                        QStringLiteral("Searching images failed:"));
    });
    // Must be set before show(), as a change of modality has no effect on a visible window.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    field->setFocus();
}

// The choice has to be stored before leave(), which emits it. Once the page is leaving, a further
// click is ignored, so the stored choice cannot differ from the one announced.
void ImageSelectorDialog::choose(const QString &url)
{
    if (m_left)
        return;
    m_choice = url;
    leave();
}

// The one way out for the back arrow, Escape and a choice. The flag is set first, so a second call
// made during the steps below returns at once and the destructor does not emit finished again.
void ImageSelectorDialog::leave()
{
    if (m_left)
        return;
    m_left = true;
    m_search->close();
    Q_EMIT finished(m_choice);
    // The navigator gets an empty result, since the choice has already travelled through finished.
    // If it reports that it did not pop this page, the page closes itself as an ordinary window.
    if (!AppNavigator::popWithResult(this, QVariant()))
        close();
}

// Receives the keys that the focused child did not consume. Escape acts like the back arrow; other
// keys go on to the base class.
void ImageSelectorDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        leave();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace vanti::ui
