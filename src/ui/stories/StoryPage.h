#pragma once

#include <QStringList>
#include <QWidget>

namespace vanti::ui {

class StoryListPage;

// The Story tab: holds the story list for the whole run. The home page calls refreshTab when
// the user enters the tab and importFromUrls for the discovery hub's story links.
class StoryPage : public QWidget
{
    Q_OBJECT
public:
    explicit StoryPage(QWidget *parent = nullptr);
    ~StoryPage() override;

    // Makes this page the home page's Story tab.
    static void installTab();

    StoryListPage *listPage() const { return m_list; }

public Q_SLOTS:
    void refreshTab();
    void importFromUrls(const QStringList &urls);

private:
    StoryListPage *m_list = nullptr;
};

} // namespace vanti::ui
