// The mask list's rules by position, as the mask list page applies them: at most one active
// mask, new masks first and inactive, edits in place with their flag, no promotion on delete.
#include "core/platform/Json.h"
#include "core/storage/MaskConfigList.h"
#include "tests/support/TestMain.h"

using namespace vanti;

// Each row of the table runs as text: parseMasks builds the list, one operation changes it in
// place, and describe turns it back for comparison. The two helpers must therefore agree on the
// notation, or a wrong result could look right.
class TestMaskConfigList : public QObject
{
    Q_OBJECT

    // "a+ b c+" -> masks a, b, c with "isActive" "true" on a and c, "false" on b; "a?" has no
    // "isActive" key; "_" stands for a mask without an id.
    static QList<Record> parseMasks(const QString &described)
    {
        QList<Record> masks;
        // Skipping empty parts means repeated spaces add no masks and an empty description gives
        // an empty list.
        for (const QString &token : described.split(' ', Qt::SkipEmptyParts)) {
            QString id = token;
            Record mask{{"name", "n"}};
            // Both marks are cut off the id, but only "+" writes a flag. A token with no mark
            // takes the other branch and stores "false" explicitly, which keeps it distinct from
            // "a?".
            if (id.endsWith('+') || id.endsWith('?')) {
                if (id.endsWith('+'))
                    mask["isActive"] = "true";
                id.chop(1);
            } else {
                mask["isActive"] = "false";
            }
            // Tested after the mark is cut, so "_+" has become "_" here and gives an active mask
            // without an id.
            if (id != "_")
                mask["id"] = id.toStdString();
            masks << mask;
        }
        return masks;
    }

    // The same form back ("a+ b c").
    static QString describe(const QList<Record> &masks)
    {
        QStringList out;
        for (const Record &m : masks) {
            QString id = m.contains("id") ? json::getString(m, "id") : QStringLiteral("_");
            // A mask lacking the flag is not active, so it reaches the second test and gets "?". A
            // bare id therefore means the flag is present and off, which is how the rows can tell
            // a written "false" from a missing key.
            if (MaskConfigList::isActive(m))
                id += '+';
            else if (!m.contains("isActive"))
                id += '?';
            out << id;
        }
        return out.join(' ');
    }

private Q_SLOTS:
    // An operation is a word and a place counted from zero, so "select 2" means the third mask;
    // "add" takes no place.
    void rules_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("activating one turns the others off") << "a+ b c"
                                                             << "select 2"
                                                             << "a b c+";
        QTest::newRow("also when several were stored active") << "a+ b+ c"
                                                              << "select 2"
                                                              << "a b c+";
        QTest::newRow("tapping the active one leaves none") << "a b+ c"
                                                            << "select 1"
                                                            << "a b c";
        // Tapping an active mask clears every flag, not just its own: "b" goes off as well.
        QTest::newRow("tapping one of several active leaves none") << "a+ b+"
                                                                   << "select 0"
                                                                   << "a b";
        QTest::newRow("masks without the flag get it") << "a? b?"
                                                       << "select 1"
                                                       << "a b+";
        QTest::newRow("masks without an id are selected by place") << "_ _ _"
                                                                   << "select 1"
                                                                   << "_ _+ _";
        QTest::newRow("deleting the active one promotes none") << "a b+ c"
                                                               << "remove 1"
                                                               << "a c";
        // The place must decide, not the id. Removing the first mask with id "m" would leave "m+
        // m" instead of "m m".
        QTest::newRow("deleting by place among equal ids") << "m m+ m"
                                                           << "remove 1"
                                                           << "m m";
        QTest::newRow("an edit keeps place and flag") << "a b+ c"
                                                      << "replace 1"
                                                      << "a x+ c";
        QTest::newRow("an edit of an inactive mask stays inactive") << "a b+ c"
                                                                    << "replace 2"
                                                                    << "a b+ x";
        // The result is "x" and not "x?", so the replacement gets an explicit "false" even though
        // the old mask had no flag.
        QTest::newRow("an edit of a mask without the flag is inactive") << "a? b"
                                                                        << "replace 0"
                                                                        << "x b";
        QTest::newRow("a new mask goes first, inactive") << "a b+"
                                                         << "add"
                                                         << "x a b+";
        // With two masks the valid places are 0 and 1, so 2 is just past the end.
        QTest::newRow("out of range changes nothing") << "a b+"
                                                      << "select 2"
                                                      << "a b+";
        QTest::newRow("negative place changes nothing") << "a b+"
                                                        << "remove -1"
                                                        << "a b+";
    }
    void rules()
    {
        QFETCH(QString, stored);
        QFETCH(QString, operation);
        QFETCH(QString, expected);
        QList<Record> masks = parseMasks(stored);
        const QStringList op = operation.split(' ');
        // For "add" there is no second word; value(1) then yields an empty string, which converts
        // to 0 and goes unused.
        const qsizetype at = op.value(1).toLongLong();
        // The edit and the new mask come from the mask form, which never writes "isActive";
        // here they even claim to be active, which must not count.
        const Record incoming{{"id", "x"}, {"name", "new"}, {"isActive", "true"}};
        // The "add" branch sets no result, so this initial true stands and matches its row, where
        // the list does change.
        bool changed = true;
        if (op[0] == "select")
            changed = MaskConfigList::selectAt(masks, at);
        else if (op[0] == "remove")
            changed = MaskConfigList::removeAt(masks, at);
        else if (op[0] == "replace")
            changed = MaskConfigList::replaceAt(masks, at, incoming);
        else
            MaskConfigList::add(masks, incoming);
        QCOMPARE(describe(masks), expected);
        // The returned flag must be true exactly when the list changed. In this table only the two
        // rows with a place outside the list expect false.
        QCOMPARE(changed, stored != expected);
    }

    void editDropsKeysTheEditLacks()
    {
        // "extra" and "isActive" are both absent from the edit below, but only the flag may
        // survive. An edit that merged keys would keep both.
        QList<Record> masks{Record{{"id", "a"},
                                   {"name", "old"},
                                   {"avatar", "rel://a.jpg"},
                                   {"desp", "d"},
                                   {"extra", "kept?"},
                                   {"isActive", "true"}}};
        QVERIFY(MaskConfigList::replaceAt(
            masks, 0,
            Record{{"id", "b"}, {"name", "new"}, {"avatar", "rel://b.jpg"}, {"desp", ""}}));
        // Comparing the dumped text fixes the key order too: the edit's keys in their own order,
        // then the flag carried over from the old mask. The empty "desp" replaces "d" and is not
        // treated as missing.
        QCOMPARE(json::dumpQ(masks[0]),
                 QStringLiteral(
                     "{\"id\":\"b\",\"name\":\"new\",\"avatar\":\"rel://b.jpg\",\"desp\":\"\","
                     "\"isActive\":\"true\"}"));
    }
};

VANTI_REGISTER_TEST(TestMaskConfigList)
#include "tst_maskconfiglist.moc"
