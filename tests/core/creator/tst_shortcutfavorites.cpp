// The rules of the two shortcut sections: where a dropped tile lands, what is stored (hidden
// ids included), and the defaults for an empty stored list.
#include "tests/support/TestMain.h"

#include "core/creator/ShortcutFavorites.h"

using namespace vanti;
using Section = ShortcutFavorites::Section;

// Plays drags between two rows of shortcuts through ShortcutFavorites. load() takes the stored
// favourites; favorites() gives the full list to store, visibleFavorites() leaves out the unknown
// ids, and others() holds the known ids that are not favourites. dropOnTile() and dropOnArea()
// change these lists and return whether the favourites, the one list that is stored, have changed.
// A later start is played by passing favorites() to load() on a new object.
Q_DECLARE_METATYPE(ShortcutFavorites::Section)

class TestShortcutFavorites : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstUseShowsTheDefaults()
    {
        ShortcutFavorites state;
        // An empty list stands for nothing stored yet and brings the defaults; the nine known ids
        // split into five favourites and four others.
        state.load({});
        QCOMPARE(state.favorites(), (QStringList{"chat", "common_texts", "mcp", "livepage",
                                                 "knowledge"}));
        QCOMPARE(state.others(),
                 (QStringList{"masks", "custom_prompts", "injected_prompts", "eventbook"}));
    }

    void unknownStoredIdsAreHiddenButKept()
    {
        ShortcutFavorites state;
        state.load({"mcp", "cloud", "chat"});
        QCOMPARE(state.visibleFavorites(), (QStringList{"mcp", "chat"}));
        QCOMPARE(state.favorites(), (QStringList{"mcp", "cloud", "chat"}));
        // Nine known ids less mcp and chat leave 7; the unknown "cloud" does not count.
        QCOMPARE(state.others().size(), 7);
        QVERIFY(!state.others().contains("cloud"));
    }

    void drops_data()
    {
        QTest::addColumn<QString>("dragged");
        QTest::addColumn<QString>("target"); // empty: the section's free area
        // Works as a column type because Section is declared as a metatype above.
        QTest::addColumn<Section>("section");
        QTest::addColumn<bool>("stores");
        QTest::addColumn<QStringList>("favorites"); // as stored after the drop
        QTest::addColumn<QStringList>("others");

        // Stored: chat, X (unknown), common_texts, mcp; shown: chat, common_texts, mcp.
        const QStringList others{"masks", "knowledge", "custom_prompts", "injected_prompts",
                                 "eventbook", "livepage"};
        // The expected list fits a place counted among the shown tiles and used in the stored
        // list. Without chat the shown tiles are common_texts, mcp, and the slot after mcp is 2.
        // At 2 in X, common_texts, mcp, chat comes to stand before mcp.
        QTest::newRow("first favourite on the third")
            << "chat" << "mcp" << Section::Favorites << true
            << QStringList{"X", "common_texts", "chat", "mcp"} << others;
        // Dragged towards the front, the tile also lands behind its target: after chat, at 1, and
        // so ahead of the hidden X.
        QTest::newRow("third favourite on the first")
            << "mcp" << "chat" << Section::Favorites << true
            << QStringList{"chat", "mcp", "X", "common_texts"} << others;
        QTest::newRow("other onto a favourite tile")
            << "masks" << "chat" << Section::Favorites << true
            << QStringList{"chat", "masks", "X", "common_texts", "mcp"}
            << QStringList{"knowledge", "custom_prompts", "injected_prompts", "eventbook",
                           "livepage"};
        // The free area means the end of the list, behind the hidden id as well.
        QTest::newRow("other onto the favourites' free area")
            << "livepage" << "" << Section::Favorites << true
            << QStringList{"chat", "X", "common_texts", "mcp", "livepage"}
            << QStringList{"masks", "knowledge", "custom_prompts", "injected_prompts",
                           "eventbook"};
        QTest::newRow("favourite onto the favourites' free area")
            << "chat" << "" << Section::Favorites << false
            << QStringList{"chat", "X", "common_texts", "mcp"} << others;
        // Taken out of the stored list and put right after knowledge; X stays where it was.
        QTest::newRow("favourite onto an other tile")
            << "common_texts" << "knowledge" << Section::Others << true
            << QStringList{"chat", "X", "mcp"}
            << QStringList{"masks", "knowledge", "common_texts", "custom_prompts",
                           "injected_prompts", "eventbook", "livepage"};
        QTest::newRow("favourite onto the others' free area")
            << "mcp" << "" << Section::Others << true << QStringList{"chat", "X", "common_texts"}
            << others + QStringList{"mcp"};
        // The order among the others does change, but it is not stored, so the drop returns false.
        QTest::newRow("other reordered, nothing stored")
            << "masks" << "custom_prompts" << Section::Others << false
            << QStringList{"chat", "X", "common_texts", "mcp"}
            << QStringList{"knowledge", "custom_prompts", "masks", "injected_prompts",
                           "eventbook", "livepage"};
        QTest::newRow("other onto the others' free area")
            << "masks" << "" << Section::Others << false
            << QStringList{"chat", "X", "common_texts", "mcp"} << others;
        QTest::newRow("own place") << "common_texts" << "common_texts" << Section::Favorites
                                   << false << QStringList{"chat", "X", "common_texts", "mcp"}
                                   << others;
        // Y is in neither section, so it is ignored rather than added to the favourites.
        QTest::newRow("unknown dragged id") << "Y" << "chat" << Section::Favorites << false
                                            << QStringList{"chat", "X", "common_texts", "mcp"}
                                            << others;
    }

    void drops()
    {
        QFETCH(QString, dragged);
        QFETCH(QString, target);
        QFETCH(Section, section);
        QFETCH(bool, stores);
        QFETCH(QStringList, favorites);
        QFETCH(QStringList, others);

        ShortcutFavorites state;
        state.load({"chat", "X", "common_texts", "mcp"});
        const bool changed = target.isEmpty() ? state.dropOnArea(dragged, section)
                                              : state.dropOnTile(dragged, target, section);
        QCOMPARE(changed, stores);
        QCOMPARE(state.favorites(), favorites);
        QCOMPARE(state.others(), others);
        // The hidden id is never shown and never dropped.
        QVERIFY(!state.visibleFavorites().contains("X"));
    }

    void droppingWithoutHiddenIdsLandsRightAfterTheTarget()
    {
        ShortcutFavorites state;
        state.load({});
        // Without hidden ids the shown and stored places agree. With chat taken out livepage
        // stands at 2, so chat goes in at 3, ahead of knowledge.
        QVERIFY(state.dropOnTile("chat", "livepage", Section::Favorites));
        QCOMPARE(state.favorites(),
                 (QStringList{"common_texts", "mcp", "livepage", "chat", "knowledge"}));
        // The other direction starts from the result of the first drop: common_texts is at 0, so
        // knowledge goes in at 1.
        QVERIFY(state.dropOnTile("knowledge", "common_texts", Section::Favorites));
        QCOMPARE(state.favorites(),
                 (QStringList{"common_texts", "knowledge", "mcp", "livepage", "chat"}));
    }

    void everyFavouriteMovedOutStoresEmptyAndReloadsTheDefaults()
    {
        ShortcutFavorites state;
        state.load({});
        // Each drop must report a change, the last one too, which empties the favourites.
        for (const QString &id : state.visibleFavorites())
            QVERIFY(state.dropOnArea(id, Section::Others));
        QCOMPARE(state.favorites(), QStringList());
        // Appended in the order they left; the fixed order comes back with the next load.
        QCOMPARE(state.others(), (QStringList{"masks", "custom_prompts", "injected_prompts",
                                              "eventbook", "chat", "common_texts", "mcp",
                                              "livepage", "knowledge"}));

        // A second object plays the next start. An empty list reads the same as a first use, so
        // moving everything out holds only until the next load.
        ShortcutFavorites next;
        next.load(state.favorites());
        QCOMPARE(next.favorites(), ShortcutFavorites::defaultFavorites());
    }

    void aHiddenIdSurvivesTheLastVisibleFavouriteLeaving()
    {
        ShortcutFavorites state;
        state.load({"chat", "cloud"});
        QVERIFY(state.dropOnArea("chat", Section::Others));
        // The hidden id alone keeps the stored list from being empty, although no favourite is
        // shown, so this state differs from a first use.
        QCOMPARE(state.favorites(), QStringList{"cloud"});
        QCOMPARE(state.visibleFavorites(), QStringList());
    }
};

VANTI_REGISTER_TEST(TestShortcutFavorites)
#include "tst_shortcutfavorites.moc"
