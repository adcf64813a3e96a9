/*
 * Fills the home page's Story tab with a single StoryListPage and passes refreshes and URL imports
 * on to it.
 */
#include "ui/stories/StoryPage.h"

#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/stories/StoryListState.h"
#include "ui/shell/MyHomePage.h"
#include "ui/stories/StoryListPage.h"

#include <QVBoxLayout>

namespace vanti::ui {

StoryPage::StoryPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("StoryPage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_list = new StoryListPage(this);
    column->addWidget(m_list);
}

StoryPage::~StoryPage() = default;

void StoryPage::installTab()
{
    // The factory makes a new page without a parent at each call.
    MyHomePage::setTabFactory(MyHomePage::Story, [] { return new StoryPage; });
}

void StoryPage::refreshTab()
{
    m_list->refresh();
}

void StoryPage::importFromUrls(const QStringList &urls)
{
    // Returns at once; the import goes on in the list page's state, which also asks about
    // duplicates.
    runDetached(m_list->state()->processUrlResources(urls), lcUi,
                QStringLiteral("Batch import error: "));
}

} // namespace vanti::ui
