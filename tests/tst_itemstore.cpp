// Items of version 2 taken in from the register: the fixture's items byte for byte, re-list chains,
// likely matches asked about and never joined, splits that last, rows added later, and item files
// however damaged losing no row; the register file never touched.
#include "DravoLib/dravolib.h"
#include "app/unit1.h"
#include "fixtures.h"
#include "posting/journal.h"
#include "register/gridfile.h"
#include "register/itemstore.h"
#include "testmain.h"

#include <QCryptographicHash>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSignalSpy>

#include <future>

namespace {

// A fixed day in place of the clock, so that the end dates a run writes can be compared exactly: a
// listing whose row has gone ends on TODAY itself.
const QDate TODAY(2027, 1, 4);
// The UID sits in the last of these columns, which is why the cases write it at COLUMNS - 1, index
// 10, and the other cells through the SG_ names.
const int COLUMNS = 11;

// QUANDLE_TEST_DATA has to be a string literal from the build, because it is joined to
// "/register/" while compiling.
QString DataPNE(const char *name)
{
    return QStringLiteral(QUANDLE_TEST_DATA "/register/") + QLatin1String(name);
}

// Index 0 is the heading and the sales start at 1, so an index used in a case, such as rows[8] for
// the lamp, is also the row number a migration reports.
TGridRows FixtureRows()
{
    return ReadGridDocument(ReadBytes(DataPNE("items-fixture.xml")), COLUMNS);
}

std::vector<TJournalEntry> FixtureJournal()
{
    return ReadJournal(ReadBytes(DataPNE("items-fixture.journal.txt"))).entries;
}

// Each call reads the fixture files afresh and runs one migration with the journal. An empty store
// gives the first import, and an earlier result gives the next run over the same register.
TMigration FixtureMigration(const TItemStore &existing = {})
{
    return MigrateRows(FixtureRows(), existing, TODAY, FixtureJournal());
}

// Gives "(none)" for a key no item holds, so that a failed comparison prints something readable
// and no null pointer is followed.
QString ItemIdOf(const TItemStore &store, const QString &sUID, TMarketplace marketplace)
{
    const TItem *item = store.ItemOf({sUID, marketplace});
    return item ? item->sId : QStringLiteral("(none)");
}

// Every ticked marketplace of every row with a UID of its own: what must never be lost.
std::vector<TListingKey> ExpectedListings()
{
    return {
        {"1490011001", TMarketplace::Facebook},       {"1490011002", TMarketplace::Facebook},
        {"1490011003", TMarketplace::Facebook},       {"1490011004", TMarketplace::Facebook},
        {"AB12CD34EF56GH78", TMarketplace::Facebook}, {"AB12CD34EF56GH78", TMarketplace::Gumtree},
        {"CH41R00000000002", TMarketplace::Gumtree},  {"GUMLAMP000000001", TMarketplace::Gumtree},
        {"1490011010", TMarketplace::Facebook}};
}

// Hashes the bytes on disk at the moment of the call, so two calls around an operation show
// whether it changed the file.
QByteArray Sha256(const QString &sPNE)
{
    return QCryptographicHash::hash(ReadBytes(sPNE), QCryptographicHash::Sha256);
}

// A register of iRows sales, each its own item on Facebook.
TGridRows ManyRows(int iRows)
{
    // One empty row takes the heading's place, so ManyRows(2500) returns 2501 rows while a
    // migration counts 2500.
    TGridRows rows(1, QStringList(COLUMNS));
    for (int i = 0; i < iRows; ++i) {
        QStringList row(COLUMNS);
        // The number makes each title different. Equal titles and descriptions on one marketplace
        // would be joined, and the counts of the large cases need one item for each row.
        row[SG_ITEM] = QStringLiteral("Lamp number %1").arg(i);
        // Prices run from 10 to 59 and then repeat, so a case can set 99 and be sure that it is a
        // change.
        row[SG_PRICE] = QString::number(10 + i % 50);
        row[SG_LISTED] = "1 Dec 2026";
        row[SG_FACEBOOK] = "1";
        // Padding to 12 digits gives a UID of 16 characters: 7 becomes LAMP000000000007.
        row[COLUMNS - 1] = QStringLiteral("LAMP%1").arg(i, 12, 10, QLatin1Char('0'));
        rows.push_back(row);
    }
    return rows;
}

// Turns the proposals and then the rows left out into plain strings, in the order the migration
// gives them, so two runs can be compared in one step and a difference in order shows as well.
QStringList Proposed(const TMigration &migration)
{
    QStringList proposed;
    for (const TItemProposal &proposal : migration.proposals)
        proposed << proposal.sItemId + " " + proposal.sOtherId;
    for (const TRowLeftOut &row : migration.leftOut)
        proposed << QString::number(row.iRow) + " " + row.sReason;
    return proposed;
}

// Both nothing, or the same text in one QString.
bool SameQString(const QString &sOne, const QString &sOther)
{
    // The address tells whether two strings share one buffer. constData() is used because data()
    // may detach a shared string, and would then break the very sharing being checked.
    return sOne == sOther && sOne.constData() == sOther.constData();
}

} // namespace

// Qt Test runs init() before each test function, and again for each row of its table, so no case
// sees files of another. A slot whose name ends in _data fills the table that QFETCH reads in the
// slot of the same name. A failed QVERIFY or QCOMPARE returns from the function it stands in, so
// anything that must still happen after a failure goes before the check or into a scope guard.
class TestItemStore : public QObject
{
    Q_OBJECT

    // A folder of its own for each case: the list folder's files side by side.
    std::unique_ptr<QTemporaryDir> folder;
    // Full path of Items.json in the current folder. Nothing exists there until a case writes it
    // or saves to it.
    QString sItemsPNE;

    // The names of damaged item files that Load moved out of the way. The items file itself and
    // the error log lie in the same folder but do not match the pattern.
    QStringList SetAside() const
    {
        return QDir(folder->path()).entryList({"Items.json.unreadable-*"}, QDir::Files);
    }

private slots:
    void init()
    {
        // The new folder is made before the old one is released, and releasing a QTemporaryDir
        // deletes it with its files.
        folder = std::make_unique<QTemporaryDir>();
        QVERIFY(folder->isValid());
        // The log path is set again for each case, because the folder it pointed to before has
        // just been deleted.
        gsLogDataPath_Error = folder->filePath("GUIErrorLog.txt");
        sItemsPNE = folder->filePath("Items.json");
    }

    void fixtureMatchesGolden()
    {
        const TMigration migration = FixtureMigration();
        const QByteArray document = ItemsDocument(migration.store);
        const QByteArray golden = ReadBytes(DataPNE("items-fixture.golden.json"));
        // The actual bytes are written out before the comparison, which leaves the function when
        // it fails. The file in the temp folder can then be compared with the golden one.
        if (document != golden)
            WriteBytes(QDir::temp().filePath("items-fixture.actual.json"), document);
        QCOMPARE(document, golden);
        // The rows that could give no listing are told, and why.
        QStringList leftOut;
        for (const TRowLeftOut &row : migration.leftOut)
            leftOut << QString::number(row.iRow) + " " + row.sReason;
        // Both the order and the wording count here. Row 10 is refused in favour of row 5, the
        // earlier of the two with that UID.
        QCOMPARE(leftOut,
                 QStringList({"7 The row has no UID.", "10 The row has the same UID as row 5.",
                              "11 Neither Facebook nor Gumtree is ticked."}));
    }

    // Sold on one marketplace: that listing is sold, the others are to be taken down; undone, the
    // sold one is live again and those taken down stay down. Every step survives the file.
    // The look-ups of a large store: every key found at its own place through the table's
    // growth, a key held twice names its first place, and an absent one none.
    void indexHashFindsEveryKey()
    {
        QStringList keys;
        // 100003 is prime and i stays below it, so the products leave 5000 different remainders in
        // scattered order: i = 1 gives U7919, and i = 13 gives 102947 % 100003, so U2944.
        for (int i = 0; i < 5000; ++i)
            keys << QStringLiteral("U%1").arg(i * 7919 % 100003);
        // This lands at position 5000 and equals keys[0], which i = 0 made.
        keys << "U0"; // again
        // The table works with positions and gets the text of one through this function. The views
        // point into keys, so the list has to stay unchanged while the table is in use.
        const auto keyOf = [&keys](quint32 i) { return QStringView(keys[int(i)]); };
        TIndexHash hash;
        // Insert answers with the position that holds the key: its own for a new key, and 0 for
        // the second U0 offered at 5000.
        for (int i = 0; i < keys.size(); ++i)
            QCOMPARE(hash.Insert(quint32(i), keyOf), quint32(i < 5000 ? i : 0));
        // 5001 insertions leave 5000 entries, as the repeated key adds none.
        QCOMPARE(hash.size(), size_t(5000));
        for (int i = 0; i < 5000; ++i)
            QCOMPARE(hash.Find(keys[i], keyOf), quint32(i));
        // U5 has the form of the others but is absent: the first i to leave the remainder 5 is
        // 36584, far past the 5000 used.
        QCOMPARE(hash.Find(u"U5", keyOf), TIndexHash::NONE);
        hash.clear();
        QCOMPARE(hash.Find(keys[1], keyOf), TIndexHash::NONE);
    }

    void markSoldAndUndo()
    {
        // A copy that the edits below may change. Only the store is kept from the migration.
        TItemStore store = FixtureMigration().store;
        // A desk on both marketplaces, joined to a later Gumtree row of the same ad.
        const QString sDesk = "M-AB12CD34EF56GH78";
        const TListingKey facebook{"AB12CD34EF56GH78", TMarketplace::Facebook};
        const TListingKey gumtree{"AB12CD34EF56GH78", TMarketplace::Gumtree};
        const TListingKey newest{"CH41R00000000002", TMarketplace::Gumtree};
        // Writes the store, reads it back and goes on with what was read, so each later check
        // works on data that has been through the file. It replaces the whole store, which leaves
        // earlier Item and Listing pointers invalid; the checks therefore look everything up
        // again. A failed check in here leaves the lambda alone, though the case still counts as
        // failed.
        const auto reread = [&] {
            const TItemsRead read = ReadItemsDocument(ItemsDocument(store));
            QVERIFY(read.bWhole);
            QCOMPARE(read.iBad, 0);
            QCOMPARE(ItemsDocument(read.store), ItemsDocument(store));
            store = read.store;
        };
        // The sale names a marketplace and not a listing. Of the item's two Gumtree listings the
        // newest takes the sale, and the other two live ones come back as still to be taken down.
        // An empty optional would mean that the sale was refused.
        const std::optional<std::vector<TListingKey>> toTakeDown =
            store.MarkSold(sDesk, {TODAY, 22, "gumtree", "collected", {}});
        QVERIFY(toTakeDown);
        QVERIFY(*toTakeDown == std::vector<TListingKey>({facebook, gumtree}));
        reread();
        QCOMPARE(store.Item(sDesk)->state, TItemState::Sold);
        QCOMPARE(store.Listing(newest)->state, TListingState::Sold); // the newest one there
        QCOMPARE(store.Listing(newest)->ended, TODAY);
        // MarkSold only reports what is to come down. The older Gumtree listing stays Listed until
        // SetTakenDown is called for it.
        QCOMPARE(store.Listing(gumtree)->state, TListingState::Listed);
        // Taking down by hand is accepted now because the item is sold; for an item still for sale
        // the same call is refused.
        QVERIFY(store.SetTakenDown(facebook, true, TODAY.addDays(1)));
        reread();
        QCOMPARE(store.Listing(facebook)->state, TListingState::TakenDown);
        QCOMPARE(store.Listing(facebook)->sEndReason, END_TAKEN_DOWN);
        // Only the listing the sale had ended goes back to Listed and loses its end date. The
        // Facebook one was taken down by a separate step, which undoing the sale does not reverse.
        QVERIFY(store.MarkUnsold(sDesk));
        reread();
        QCOMPARE(store.Item(sDesk)->state, TItemState::ForSale);
        QVERIFY(!store.Item(sDesk)->sold);
        QCOMPARE(store.Listing(newest)->state, TListingState::Listed);
        QVERIFY(!store.Listing(newest)->ended.isValid());
        QCOMPARE(store.Listing(facebook)->state, TListingState::TakenDown);
        // Put back by the seller, then sold somewhere else: no listing sold, all to take down.
        QVERIFY(store.SetTakenDown(facebook, false, TODAY));
        // The place of sale may be free text. It matches no marketplace here, so none of the three
        // listings is marked sold and all of them are returned.
        const std::optional<std::vector<TListingKey>> all =
            store.MarkSold(sDesk, {TODAY, 20, "a car boot sale", {}, {}});
        QVERIFY(all);
        QCOMPARE(all->size(), size_t(3));
        reread();
        QCOMPARE(store.Item(sDesk)->sold->sMarketplace, QString("a car boot sale"));
        // Marked again: the sale is replaced, not added to.
        QVERIFY(store.MarkSold(sDesk, {TODAY, 21, "facebook", {}, {}}));
        // The second sale names Facebook, so that listing is now the sold one, and the newest
        // Gumtree listing is still live. The price of 21 replaces the 20 of the sale before.
        QCOMPARE(store.Listing(facebook)->state, TListingState::Sold);
        QCOMPARE(store.Listing(newest)->state, TListingState::Listed);
        QCOMPARE(store.Item(sDesk)->sold->iPrice, qint64(21));
    }

    // A new listing starts an item of its own or joins one; joined items keep every listing and
    // one sale; a forgotten item goes with its history.
    void addJoinForget()
    {
        TItemStore store = FixtureMigration().store;
        // The later counts are relative to this one: adding an item gives one more, joining the
        // lamp into it gives the same number again, and forgetting the joined item gives one less.
        const size_t iItems = store.items.size();
        TItemListing listing;
        listing.key = {"NEWROW0000000001", TMarketplace::Gumtree};
        listing.listed = TODAY;
        listing.prices = {{TODAY, 30, "listed"}};
        const QString sNew = store.AddListing({}, listing, TODAY);
        QCOMPARE(sNew.size(), 16);
        QVERIFY(sNew.startsWith('I'));
        QCOMPARE(store.items.size(), iItems + 1);
        QCOMPARE(store.Item(sNew)->created, TODAY);
        // The same UID on the other marketplace is another listing, since a key is the UID and the
        // marketplace together.
        listing.key.marketplace = TMarketplace::Facebook;
        QCOMPARE(store.AddListing(sNew, listing, TODAY), sNew);
        QVERIFY(store.AddPrice(listing.key, {TODAY.addDays(7), 27, "re-listed"}));
        QCOMPARE(store.Listing(listing.key)->prices.back().iAmount, qint64(27));
        // The lamp is sold before the join, so that the join has a sale to carry over into an item
        // that has none.
        QVERIFY(store.MarkSold("M-GUMLAMP000000001", {TODAY, 10, "gumtree", {}, {}}));
        // The first id survives and takes over the listings of the second, whose own id is then
        // unknown. Three listings result: the two added above and the lamp's.
        QVERIFY(store.Join(sNew, "M-GUMLAMP000000001"));
        QCOMPARE(store.items.size(), iItems);
        QVERIFY(!store.Item("M-GUMLAMP000000001"));
        QCOMPARE(ItemIdOf(store, "GUMLAMP000000001", TMarketplace::Gumtree), sNew);
        QCOMPARE(store.Item(sNew)->listings.size(), size_t(3));
        QCOMPARE(store.Item(sNew)->sold->iPrice, qint64(10)); // it had none of its own
        QVERIFY(store.Forget(sNew));
        QCOMPARE(store.items.size(), iItems - 1);
        // Forgetting an item takes its listings along, so a look-up by listing key finds nothing
        // either.
        QVERIFY(!store.ItemOf({"NEWROW0000000001", TMarketplace::Gumtree}));
    }

    void editsRefuseWhatCannotBeKept_data()
    {
        QTest::addColumn<int>("iEdit");
        int i = 0;
        // Each name is numbered by its place in the list, and that number picks the case in the
        // switch of the test. A name put in the middle moves all later ones, so the two have to be
        // changed together.
        for (const char *name :
             {"a listing without UID", "a listing held already", "a listing dated year 10000",
              "ending an unknown listing", "ending a listing ended", "ending as listed",
              "a negative price point", "selling an unknown item", "selling for less than 0",
              "selling on no date", "unselling an unsold item", "taking down an unsold item's ad",
              "putting back an ad that was re-listed", "a rule of no step", "a rule of 101 %",
              "joining an item to itself", "forgetting an unknown item"})
            QTest::newRow(name) << i++;
    }

    void editsRefuseWhatCannotBeKept()
    {
        QFETCH(int, iEdit);
        TItemStore store = FixtureMigration().store;
        // Taken before the edit and compared at the end: a refused edit has to leave the whole
        // document as it was, not just return false.
        const QByteArray before = ItemsDocument(store);
        const TListingKey desk{"AB12CD34EF56GH78", TMarketplace::Facebook};
        // The first listing of the Facebook chain. It has been taken down and the next one
        // re-lists it, so it can neither be ended again nor put back.
        const TListingKey ended{"1490011001", TMarketplace::Facebook};
        // Apart from its key the listing is left at its defaults, and the key is one the store
        // does not hold. Each case that adds it spoils one thing first, so the refusal can only
        // come from that.
        TItemListing listing;
        listing.key = {"NEWROW0000000001", TMarketplace::Gumtree};
        TPriceRule rule;
        rule.iStep = 0;
        // Starts as true, so a number without a case in the switch fails the check below instead
        // of passing unnoticed.
        bool bDone = true;
        switch (iEdit) {
        case 0:
            listing.key.sUID.clear();
            bDone = !store.AddListing({}, listing, TODAY).isEmpty();
            break;
        case 1:
            listing.key = desk;
            bDone = !store.AddListing({}, listing, TODAY).isEmpty();
            break;
        case 2:
            // Dates stand in the file with a year of four digits, as in 2026-12-01, so this one
            // could not be written and read back.
            listing.listed = QDate(10000, 1, 1);
            bDone = !store.AddListing({}, listing, TODAY).isEmpty();
            break;
        case 3:
            bDone = store.EndListing(listing.key, TListingState::TakenDown, TODAY, "x");
            break;
        case 4:
            bDone = store.EndListing(ended, TListingState::TakenDown, TODAY, "x");
            break;
        case 5:
            // Listed is the state of a live listing and cannot serve as the way one ends.
            bDone = store.EndListing(desk, TListingState::Listed, TODAY, "x");
            break;
        case 6:
            bDone = store.AddPrice(desk, {TODAY, -1, "x"});
            break;
        case 7:
            // The optional is turned into a bool on purpose: an accepted sale may return an empty
            // list, and that would still count as done.
            bDone = bool(store.MarkSold("M-NOSUCHITEM", {TODAY, 1, {}, {}, {}}));
            break;
        case 8:
            bDone = bool(store.MarkSold("M-AB12CD34EF56GH78", {TODAY, -1, {}, {}, {}}));
            break;
        case 9:
            bDone = bool(store.MarkSold("M-AB12CD34EF56GH78", {QDate(), 1, {}, {}, {}}));
            break;
        case 10:
            bDone = store.MarkUnsold("M-AB12CD34EF56GH78");
            break;
        case 11:
            // The desk is live but its item is still for sale, and that alone makes this a
            // refusal. markSoldAndUndo makes the same call after a sale and succeeds.
            bDone = store.SetTakenDown(desk, true, TODAY);
            break;
        case 12:
            bDone = store.SetTakenDown(ended, false, TODAY);
            break;
        case 13:
            bDone = store.SetPriceRule("M-AB12CD34EF56GH78", rule);
            break;
        case 14:
            rule.iStep = 101;
            bDone = store.SetPriceRule("M-AB12CD34EF56GH78", rule);
            break;
        case 15:
            bDone = store.Join("M-AB12CD34EF56GH78", "M-AB12CD34EF56GH78");
            break;
        case 16:
            bDone = store.Forget("M-NOSUCHITEM");
            break;
        }
        QVERIFY(!bDone);
        QCOMPARE(ItemsDocument(store), before);
    }

    void registerFileNeverChanges()
    {
        const QString sGridPNE = folder->filePath("Grid.txt");
        // A copy is used, so that a mistake could at worst change the temporary file and not the
        // test data.
        QVERIFY(QFile::copy(DataPNE("items-fixture.xml"), sGridPNE));
        const QByteArray before = Sha256(sGridPNE);
        TItemsFile file;
        // An items file that does not exist yet is the normal first start, and gives no message.
        QCOMPARE(file.Load(sItemsPNE), QString());
        const TMigration migration =
            MigrateRows(ReadGridDocument(LoadBytes(sGridPNE), COLUMNS), file.Store(), TODAY);
        QCOMPARE(Sha256(sGridPNE), before);
        file.SetStore(migration.store);
        file.Save();
        // Save only starts the write. Without this wait the two comparisons could read the folder
        // before the file is there.
        file.WaitForWrites();
        QCOMPARE(Sha256(sGridPNE), before);
        QCOMPARE(ReadBytes(sItemsPNE), ItemsDocument(migration.store));
    }

    // The same inputs give the same bytes, and a run over its own saved result changes nothing.
    void migratingAgainChangesNothing()
    {
        // Two separate runs can be compared byte for byte because items made from rows take their
        // id from a UID, as in M-1490011001, and not at random like those of AddListing and Split.
        const QByteArray first = ItemsDocument(FixtureMigration().store);
        QCOMPARE(ItemsDocument(FixtureMigration().store), first);
        const TItemsRead read = ReadItemsDocument(first);
        QVERIFY(read.bWhole);
        QCOMPARE(read.iBad, 0);
        // The run is dated 30 days later, so a date of today written into an unchanged listing
        // would show up in the bytes.
        const TMigration again =
            MigrateRows(FixtureRows(), read.store, TODAY.addDays(30), FixtureJournal());
        QCOMPARE(ItemsDocument(again.store), first);
        // An open question is asked again on the next run, as long as it has not been settled.
        QCOMPARE(again.proposals.size(), FixtureMigration().proposals.size());
    }

    void facebookReListChain_data()
    {
        QTest::addColumn<bool>("journal");
        // The first column tells whether the journal is passed in, the second what then becomes of
        // the third and fourth listing. With the rows alone, an edited description is enough to
        // keep them out of the first one's item.
        QTest::addColumn<bool>("joined"); // the re-lists whose description was edited
        QTest::newRow("journal tells the chain") << true << true;
        QTest::newRow("rows alone") << false << false;
    }
    void facebookReListChain()
    {
        QFETCH(bool, journal);
        QFETCH(bool, joined);
        const TItemStore store =
            MigrateRows(FixtureRows(), {}, TODAY,
                        journal ? FixtureJournal() : std::vector<TJournalEntry>())
                .store;
        // The item is named after the UID of the first row in its chain, with M- in front.
        const QString sFirst = ItemIdOf(store, "1490011001", TMarketplace::Facebook);
        QCOMPARE(sFirst, QString("M-1490011001"));
        // Only case and spaces differ: one item either way.
        QCOMPARE(ItemIdOf(store, "1490011002", TMarketplace::Facebook), sFirst);
        QCOMPARE(ItemIdOf(store, "1490011003", TMarketplace::Facebook) == sFirst, joined);
        QCOMPARE(ItemIdOf(store, "1490011004", TMarketplace::Facebook) == sFirst, joined);
        const TItemListing *second = store.Listing({"1490011002", TMarketplace::Facebook});
        QVERIFY(second && second->reLists);
        QCOMPARE(second->reLists->sUID, QString("1490011001"));
        const TItemListing *first = store.Listing({"1490011001", TMarketplace::Facebook});
        QCOMPARE(first->state, TListingState::TakenDown);
        QCOMPARE(first->ended, QDate(2026, 11, 15));
        const TItemListing *last = store.Listing({"1490011004", TMarketplace::Facebook});
        QCOMPARE(last->state, TListingState::Listed);
        // This link holds in both runs: without the journal the fourth listing still re-lists the
        // third, only in an item apart from the first.
        QVERIFY(last->reLists);
        QCOMPARE(last->reLists->sUID, QString("1490011003"));
        QCOMPARE(last->sNumber, QString("1490011004"));
    }

    void bothMarketplacesAndGumtreeReList()
    {
        const TItemStore store = FixtureMigration().store;
        const QString sChair = ItemIdOf(store, "AB12CD34EF56GH78", TMarketplace::Facebook);
        QCOMPARE(ItemIdOf(store, "AB12CD34EF56GH78", TMarketplace::Gumtree), sChair);
        // Accents, as composed or decomposed characters, and case fold away.
        QCOMPARE(ItemIdOf(store, "CH41R00000000002", TMarketplace::Gumtree), sChair);
        // This listing keeps its UID through a re-list, while the advert number it carries is a
        // different one. So the re-list shows as a count on the same listing and not as a second
        // one.
        const TItemListing *lamp = store.Listing({"GUMLAMP000000001", TMarketplace::Gumtree});
        QVERIFY(lamp);
        QCOMPARE(lamp->iReListsInPlace, 1);
        QCOMPARE(lamp->listed, QDate(2026, 12, 1));
        QCOMPARE(lamp->sNumber, QString("1489999999"));

        // Re-listed again on Gumtree at a lower price: its row is rewritten.
        TGridRows rows = FixtureRows();
        // A listed date later than the 1 Dec 2026 that the store knows is what makes this a
        // re-list and not just a change of price.
        rows[8].Set(SG_LISTED, "3 Jan 2027");
        rows[8].Set(SG_PRICE, "10");
        // The earlier store goes in and no journal does, so the count of 2 comes from the stored 1
        // and the changed row.
        const TItemStore later = MigrateRows(rows, store, TODAY).store;
        const TItemListing *relisted = later.Listing({"GUMLAMP000000001", TMarketplace::Gumtree});
        QCOMPARE(relisted->iReListsInPlace, 2);
        // The new price point carries the listed date from the row, 3 January, and not the day of
        // the run, which is the 4th.
        QCOMPARE(relisted->prices.back().date, QDate(2027, 1, 3));
        QCOMPARE(relisted->prices.back().iAmount, qint64(10));
        QCOMPARE(relisted->prices.back().sWhy, QString("re-listed"));
    }

    void likelyMatchProposedNotJoined()
    {
        const TMigration migration = FixtureMigration();
        const QString sOther = ItemIdOf(migration.store, "1490011010", TMarketplace::Facebook);
        QCOMPARE(sOther, QString("M-1490011010"));
        // The proposal names both items by id, and the second is still an item of its own, so
        // asking has not joined anything.
        QCOMPARE(migration.proposals.size(), size_t(1));
        QCOMPARE(migration.proposals[0].sItemId, QString("M-1490011001"));
        QCOMPARE(migration.proposals[0].sOtherId, sOther);

        // A price more than a tenth away is no likely match.
        TGridRows rows = FixtureRows();
        // Only the price of this one row changes, so the missing proposal can have no other cause.
        rows[9].Set(SG_PRICE, "95");
        QVERIFY(MigrateRows(rows, {}, TODAY, FixtureJournal()).proposals.empty());
    }

    void splitLasts()
    {
        TItemStore store = FixtureMigration().store;
        const TListingKey key{"1490011002", TMarketplace::Facebook};
        // Takes the second listing out of the chain of four into a new item and returns the new
        // id, while the other three stay where they were.
        const QString sNew = store.Split(key, {"1490011001"});
        QVERIFY(QRegularExpression("^I[A-Z0-9]{15}$").match(sNew).hasMatch());
        QCOMPARE(ItemIdOf(store, key.sUID, key.marketplace), sNew);
        QCOMPARE(store.Item("M-1490011001")->listings.size(), size_t(3));
        // Its only listing cannot be split from an item.
        QCOMPARE(store.Split(key), QString());

        // The next run keeps it apart, asks nothing about the two, and saves it as it is.
        const TMigration again = FixtureMigration(store);
        // The two texts still match once folded, and in a first run they would be joined. The
        // store that was passed in has to win over that.
        QCOMPARE(ItemIdOf(again.store, key.sUID, key.marketplace), sNew);
        // Sets are compared because a proposal may name the two items in either order.
        for (const TItemProposal &proposal : again.proposals)
            QVERIFY(QSet<QString>({proposal.sItemId, proposal.sOtherId}) !=
                    QSet<QString>({"M-1490011001", sNew}));
        const QByteArray document = ItemsDocument(again.store);
        QCOMPARE(ItemsDocument(ReadItemsDocument(document).store), document);
    }

    // Two rows of one marketplace: one item only when title and description match once folded.
    void whatJoins_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("desc");
        QTest::addColumn<QString>("otherTitle");
        QTest::addColumn<QString>("otherDesc");
        QTest::addColumn<bool>("joined");
        QTest::newRow("same") << "Oak desk"
                              << "Two drawers."
                              << "Oak desk"
                              << "Two drawers." << true;
        QTest::newRow("case and spaces") << "Oak desk"
                                         << "Two drawers.\r\nOak."
                                         << " OAK   Desk"
                                         << "two  DRAWERS. oak." << true;
        // The first text has é as one character and the other as e with a combining accent. They
        // differ as strings and become equal only when folded.
        QTest::newRow("composed and decomposed accents") << "Café table"
                                                         << "Crème."
                                                         << "Cafe\u0301 TABLE"
                                                         << "Cre\u0300me." << true;
        QTest::newRow("accent against none") << "Café table"
                                             << ""
                                             << "Cafe table"
                                             << "" << true;
        QTest::newRow("other description") << "Oak desk"
                                           << "Two drawers."
                                           << "Oak desk"
                                           << "One drawer." << false;
        QTest::newRow("other title") << "Oak desk"
                                     << "Two drawers."
                                     << "Pine desk"
                                     << "Two drawers." << false;
        // Two empty texts are equal, yet they say nothing about the thing sold. Without this rule
        // all rows lacking title and description would end up in one item.
        QTest::newRow("nothing to compare") << ""
                                            << ""
                                            << ""
                                            << "" << false;
    }
    void whatJoins()
    {
        QFETCH(QString, title);
        QFETCH(QString, desc);
        QFETCH(QString, otherTitle);
        QFETCH(QString, otherDesc);
        QFETCH(bool, joined);
        // A heading and two rows, both ticked for Gumtree and with neither price nor date, so that
        // only the texts can decide.
        TGridRows rows(3, QStringList(COLUMNS));
        rows[1].Set(SG_ITEM, title);
        rows[1].Set(SG_DESC, desc);
        rows[2].Set(SG_ITEM, otherTitle);
        rows[2].Set(SG_DESC, otherDesc);
        rows[1].Set(SG_GUMTREE, "1");
        rows[2].Set(SG_GUMTREE, "1");
        rows[1].Set(COLUMNS - 1, "UID0000000000001");
        rows[2].Set(COLUMNS - 1, "UID0000000000002");
        const TItemStore store = MigrateRows(rows, {}, TODAY).store;
        QCOMPARE(store.items.size(), size_t(joined ? 1 : 2));
        // A joined item carries the UID of the earlier row. If the rows stay apart, the second
        // gets an id from its own UID.
        QCOMPARE(ItemIdOf(store, "UID0000000000002", TMarketplace::Gumtree),
                 QString(joined ? "M-UID0000000000001" : "M-UID0000000000002"));
    }

    // A failed write keeps the file as it was, and says so.
    void saveFailureKeepsTheFile()
    {
        TItemsFile file;
        QCOMPARE(file.Load(sItemsPNE), QString());
        file.SetStore(FixtureMigration().store);
        file.Save();
        file.WaitForWrites();
        // The first save uses the ordinary file and has to succeed, so that there is something for
        // the failed write to spoil.
        const QByteArray saved = ReadBytes(sItemsPNE);
        QVERIFY(!saved.isEmpty());
        file.SetSaveFileFactory(
            [](const QString &sPNE) { return std::make_unique<TFailingSaveFile>(sPNE, 10); });
        // The spy has to exist before the save starts, because it records only signals sent after
        // it was made.
        QSignalSpy failed(&file, &TItemsFile::SaveFailed);
        // An empty store gives a document unlike the saved one, so a write that got through would
        // be seen in the file.
        file.SetStore({});
        file.Save();
        file.WaitForWrites();
        // QSignalSpy::wait runs the event loop and counts only a signal that arrives while it
        // does. The case therefore relies on SaveFailed arriving through the loop and not already
        // inside WaitForWrites.
        QVERIFY(failed.wait(5000));
        QCOMPARE(ReadBytes(sItemsPNE), saved);
    }

    // The quick way past rows the store knows already gives what taking every row in gives.
    void shortcutTakesInTheSame_data()
    {
        QTest::addColumn<QList<TGridRows>>("before"); // the registers the store was taken from
        QTest::addColumn<TGridRows>("after");
        QTest::addColumn<bool>("changed");
        const TGridRows rows = FixtureRows();
        const QList<TGridRows> once{rows};
        QTest::newRow("nothing changed") << once << rows << false;
        TGridRows added = rows;
        // Row 1 with another UID and price: title and description still match, so it joins the
        // item that is there already.
        QStringList desk = rows[1].Cells(); // joins its item by title and description
        desk[SG_PRICE] = "55";
        desk[COLUMNS - 1] = "1490011030";
        QStringList fresh = rows[1].Cells();
        // The description is kept and only the title differs, which is enough to make this an item
        // of its own.
        fresh[SG_ITEM] = "Brass lamp";
        fresh[COLUMNS - 1] = "BRASS00000000001";
        added.push_back(desk);
        added.push_back(fresh);
        QTest::newRow("new rows") << once << added << true;
        TGridRows price = rows;
        price[4].Set(SG_PRICE, "41");
        QTest::newRow("changed price") << once << price << true;
        TGridRows gone = rows;
        gone.erase(gone.begin() + 8);
        QTest::newRow("row gone") << once << gone << true;
        // The store is taken from two registers in turn: the second one lacks the lamp and so ends
        // its listing. The row then returns to a listing that the store knows as deleted.
        QTest::newRow("row back") << QList<TGridRows>{rows, gone} << rows << true;
        TGridRows unticked = rows;
        unticked[5].Set(SG_GUMTREE, "0");
        QTest::newRow("unticked") << once << unticked << true;
        QTest::newRow("ticked again") << QList<TGridRows>{rows, unticked} << rows << true;
        TGridRows second = rows;
        second[1].Set(SG_GUMTREE, "1");
        QTest::newRow("second tick") << once << second << true;
        TGridRows reListed = rows;
        reListed[8].Set(SG_LISTED, "3 Jan 2027");
        QTest::newRow("Gumtree re-list in place") << once << reListed << true;
        TGridRows undated = rows;
        undated[8].Set(SG_LISTED, "");
        // An emptied date changes nothing: the store keeps the date it has and does not take this
        // as a re-list.
        QTest::newRow("date cleared") << once << undated << false;
    }
    void shortcutTakesInTheSame()
    {
        QFETCH(QList<TGridRows>, before);
        QFETCH(TGridRows, after);
        QFETCH(bool, changed);
        // The shortcut is a switch for the whole program. A failed comparison leaves this function
        // at once, and without the guard the later cases would then run with the switch off.
        const auto restore = qScopeGuard([] { SetMigrationShortcut(true); });
        TItemStore existing;
        // Each register is migrated into the result of the one before, the first into an empty
        // store.
        for (const TGridRows &rows : before)
            existing = MigrateRows(rows, existing, TODAY, FixtureJournal()).store;
        const QByteArray existingDocument = ItemsDocument(existing);
        // A later day than that of the stored runs, so an end date set by one way and missed by
        // the other makes the documents differ.
        const QDate later = TODAY.addDays(3);
        const TMigration quick = MigrateRows(after, existing, later, FixtureJournal());
        SetMigrationShortcut(false);
        const TMigration full = MigrateRows(after, existing, later, FixtureJournal());
        const QByteArray document = ItemsDocument(quick.store);
        QCOMPARE(document, ItemsDocument(full.store));
        QCOMPARE(Proposed(quick), Proposed(full));
        // Checks the table itself: a row marked as changed that changed nothing would prove little
        // about the shortcut.
        QCOMPARE(document != existingDocument, changed);
        QCOMPARE(ItemsDocument(existing), existingDocument);
        // Rows that change nothing say so without a copy of the store; a change never does.
        SetMigrationShortcut(true);
        const TMigration ifChanged =
            MigrateRowsIfChanged(after, existing, later, FixtureJournal(), {});
        // Saying unchanged is allowed only when nothing changed, and the store then stays empty.
        // The other answer is also accepted for unchanged rows, provided the store is the right
        // one; the emptied date may go either way.
        if (ifChanged.bUnchanged)
            QVERIFY(!changed && ifChanged.store.items.empty());
        else
            QCOMPARE(ItemsDocument(ifChanged.store), document);
        // With exactly the same register the short answer is required, or the saving could be lost
        // without a case failing.
        if (QTest::currentDataTag() == QByteArray("nothing changed"))
            QVERIFY(ifChanged.bUnchanged);
    }

    // A large file's lines are read a share on each of a few threads: the store read is the one
    // written, in its order, and a damaged line among them costs only itself.
    void aLargeFileReadsAsWritten()
    {
        const QByteArray document = ItemsDocument(MigrateRows(ManyRows(30000), {}, TODAY).store);
        // The document has to exceed 4 MiB (4 << 20 is 4194304 bytes) to count as large. The size
        // is printed if shorter lines ever bring it below that.
        QVERIFY2(document.size() > (4 << 20), qPrintable(QString::number(document.size())));
        const TItemsRead read = ReadItemsDocument(document);
        QVERIFY(read.bWhole);
        QCOMPARE(read.iItems, 30000);
        QVERIFY(ItemsDocument(read.store) == document);

        QByteArray damaged = document;
        // Looks for the start of an item's line from a third of the way in, so the damage falls
        // among the others. The 1 steps over the line break onto the brace.
        const qsizetype iLine = damaged.indexOf("\n{", damaged.size() / 3) + 1;
        damaged[iLine] = '#'; // no JSON at all
        const TItemsRead torn = ReadItemsDocument(damaged);
        // One bad line makes the file not whole. The other 29999 are still read, and the loss is
        // counted.
        QVERIFY(!torn.bWhole);
        QCOMPARE(torn.iItems, 29999);
        QCOMPARE(torn.iBad, 1);
    }

    void progressRisesToTheEnd()
    {
        const TGridRows rows = ManyRows(2500);
        std::vector<std::pair<int, int>> told;
        // The callback gets the rows done and the total. Returning true lets the run go on, and
        // false cancels it.
        const TMigration migration = MigrateRows(rows, {}, TODAY, {}, [&](int iDone, int iAll) {
            told.push_back({iDone, iAll});
            return true;
        });
        QVERIFY(!migration.bCancelled);
        QCOMPARE(migration.store.items.size(), size_t(2500));
        // A call comes after each 1000 rows and one more at the end. The heading is not counted,
        // so the last pair is 2500 of 2500.
        QCOMPARE(told,
                 (std::vector<std::pair<int, int>>{{1000, 2500}, {2000, 2500}, {2500, 2500}}));
        // A register shorter than a step is told of its end alone.
        told.clear();
        MigrateRows(FixtureRows(), {}, TODAY, {}, [&](int iDone, int iAll) {
            told.push_back({iDone, iAll});
            return true;
        });
        QCOMPARE(told, (std::vector<std::pair<int, int>>{{11, 11}}));
    }

    void cancelLeavesTheStore_data()
    {
        // Three calls are expected here: the changed register has 2491 rows, so they come at 1000,
        // 2000 and 2491. The 3 thus cancels at the very last moment, when all rows have been gone
        // through.
        QTest::addColumn<int>("cancelAt"); // the call that returns false
        QTest::newRow("first call") << 1;
        QTest::newRow("at the end") << 3;
    }
    void cancelLeavesTheStore()
    {
        QFETCH(int, cancelAt);
        const TGridRows before = ManyRows(2500);
        const TItemStore existing = MigrateRows(before, {}, TODAY).store;
        TGridRows after = before;
        // Three kinds of change in one register: ten rows gone, one price changed and one row
        // added. A store that had taken in part of the work would differ from the old one.
        after.erase(after.begin() + 10, after.begin() + 20);
        after[1500].Set(SG_PRICE, "99");
        after.push_back(ManyRows(2600).back());
        // Makes sure that the same run without a cancel does change the store; otherwise the
        // comparison below would pass whatever cancelling did.
        QVERIFY(ItemsDocument(MigrateRows(after, existing, TODAY).store) !=
                ItemsDocument(existing));
        int iCalls = 0;
        // The count goes up before it is compared, so a cancelAt of 1 refuses the first call, and
        // 3 allows two and refuses the third.
        const TMigration cancelled =
            MigrateRows(after, existing, TODAY, {}, [&](int, int) { return ++iCalls < cancelAt; });
        // After the refusal there is no further call.
        QCOMPARE(iCalls, cancelAt);
        QVERIFY(cancelled.bCancelled);
        QCOMPARE(ItemsDocument(cancelled.store), ItemsDocument(existing));
        QVERIFY(cancelled.proposals.empty());
        QVERIFY(cancelled.leftOut.empty());
    }

    // Loaded, the store holds one copy of each UID, nor of the words every price point repeats.
    void loadSharesTexts()
    {
        QVERIFY(WriteBytes(sItemsPNE, ReadBytes(DataPNE("items-fixture.golden.json"))));
        TItemsFile file;
        QCOMPARE(file.Load(sItemsPNE), QString());
        QCOMPARE(file.Document(), ReadBytes(sItemsPNE));
        // Maps each UID to one of the strings that hold it. A UID listed on both marketplaces is
        // entered twice and the later string stays, which makes no difference if they share a
        // buffer.
        QHash<QString, QString> uids;
        for (const TItem &item : file.Store().items)
            for (const TItemListing &listing : item.listings)
                uids.insert(listing.key.sUID, listing.key.sUID);
        QHash<QString, QString> whys;
        int iShared = 0;
        for (const TItem &item : file.Store().items)
            for (const TItemListing &listing : item.listings) {
                const QString &sUID = listing.key.sUID;
                QVERIFY2(SameQString(sUID, uids.value(sUID)), qPrintable(sUID));
                ++iShared;
                if (listing.sNumber == sUID)
                    QVERIFY(SameQString(listing.sNumber, sUID));
                // A listing may re-list one that the store no longer holds. Its UID then has
                // nothing to share with, and is passed over.
                if (listing.reLists && uids.contains(listing.reLists->sUID))
                    QVERIFY(SameQString(listing.reLists->sUID, uids.value(listing.reLists->sUID)));
                for (const TPricePoint &price : listing.prices) {
                    // The first string met for each reason becomes the one that the later equal
                    // ones must share.
                    if (!whys.contains(price.sWhy))
                        whys.insert(price.sWhy, price.sWhy);
                    QVERIFY2(SameQString(price.sWhy, whys.value(price.sWhy)),
                             qPrintable(price.sWhy));
                }
            }
        // Guards against a check that passes for lack of data: the loop has to have seen the nine
        // expected listings.
        QCOMPARE(iShared, int(ExpectedListings().size()));
        QVERIFY(whys.size() >= 2);
    }

    // A save writes the store as it was when saved, however it is changed before the write.
    void saveWritesWhatWasSaved()
    {
        TItemsFile file;
        QCOMPARE(file.Load(sItemsPNE), QString());
        file.SetStore(FixtureMigration().store);
        std::promise<void> open;
        // The save file factory has to be copyable, which a plain future is not. A shared one can
        // be captured by value.
        const std::shared_future<void> opened = open.get_future().share();
        file.SetSaveFileFactory([opened](const QString &sPNE) {
            // Holds the write back until the gate opens, so that the edits below certainly happen
            // between the save and the writing.
            opened.wait();
            return std::make_unique<QSaveFile>(sPNE);
        });
        // If a check fails early, the gate still has to open, or the write would wait for ever.
        // The guard is declared after the file and is therefore destroyed before it.
        auto release = qScopeGuard([&] { open.set_value(); });
        file.Save();
        file.Edit().items.pop_back();
        // What the second save has to write: the store with one item fewer, and without the edits
        // made after that save.
        const QByteArray saved = file.Document();
        file.Save(); // waits for the first write, which waits for the file
        file.Edit().items.pop_back();
        file.Edit().items.front().sNote = "changed after the save";
        const QByteArray edited = file.Document();
        QVERIFY(edited != saved);
        // The guard is called off first, because setting the value of a promise a second time
        // throws.
        release.dismiss();
        open.set_value();
        file.WaitForWrites();
        // The second save decides what is in the file. The later edits are in the store but were
        // never saved.
        QCOMPARE(ReadBytes(sItemsPNE), saved);
        QCOMPARE(file.Document(), edited);
        // A save that has written holds nothing, waited for or not: a change copies no store.
        const TItemStore *held = &file.Store();
        // The same address before and after shows that asking for an editable store made no copy,
        // since no write is holding the old one any more.
        QCOMPARE(&file.Edit(), held);
        // An empty factory brings back the ordinary save file, and with it a write that nothing
        // holds up.
        file.SetSaveFileFactory({});
        file.Save();
        // Polls the file while events run, without calling WaitForWrites: the store has to be
        // released even if nobody waits for the write.
        QTRY_COMPARE(ReadBytes(sItemsPNE), edited);
        QCOMPARE(&file.Edit(), held);
    }

    // Folded a character at a time, as the whole text decomposed and case folded at once.
    void foldingAsWhole_data()
    {
        QTest::addColumn<QString>("text");
        // Comes out as "oak desk, two drawers": each run of white space is one space, and those at
        // both ends are gone.
        QTest::newRow("ASCII") << " Oak\tDESK,\r\n two  drawers ";
        QTest::newRow("accents") << "Caf\u00e9 cr\u00e8me Cafe\u0301";
        QTest::newRow("marks reordered") << "a\u0323\u0302 \u1ea1\u0302 A\u0302\u0323";
        // Compatibility forms turn into plain letters, so this reads "fine table".
        QTest::newRow("ligature and wide") << "\ufb01ne \uff34\uff41\uff42\uff4c\uff45";
        QTest::newRow("no-break and other spaces") << "\u00a0oak\u2003\u3000desk\u00a0";
        QTest::newRow("sharp s, Kelvin, final sigma") << "STRA\u00dfE 5\u212a \u039f\u03a3";
        // These characters take two QChars each, so folding one QChar at a time would miss that
        // the first two are bold forms of A and b.
        QTest::newRow("beyond 16 bits") << "\U0001d400\U0001d41b c \U0001f600!";
        QTest::newRow("Hangul") << "\ud55c\uae00 \u1100\u1161";
        // Half of a surrogate pair is not a character of its own and cannot be written in the
        // literal, so the string is put together here.
        QTest::newRow("lone surrogate") << QString("x") + QChar(0xd800) + "Y";
        // Nothing is left of this one, and the result has to be empty, without a single space.
        QTest::newRow("only spaces and marks") << " \u0301\t\u00a0 ";
    }
    void foldingAsWhole()
    {
        QFETCH(QString, text);
        // The rule written out in its simplest form, as a measure for FoldedText: decompose all,
        // drop the marks, reduce the spaces, fold the case last.
        QString sWhole;
        bool bSpace = false;
        for (const QChar c : text.normalized(QString::NormalizationForm_KD)) {
            if (c.isMark())
                continue;
            if (c.isSpace()) {
                // A space is only remembered here and written before the next character. At the
                // start of the text it is not even remembered, and at the end no character
                // follows, so neither gets into the result.
                bSpace = !sWhole.isEmpty();
                continue;
            }
            if (bSpace)
                sWhole += ' ';
            bSpace = false;
            sWhole += c;
        }
        QCOMPARE(FoldedText(text), sWhole.toCaseFolded());
    }

    void laterRowAdopted()
    {
        TGridRows rows = FixtureRows();
        const TItemStore first = MigrateRows(rows, {}, TODAY, FixtureJournal()).store;
        QStringList added(COLUMNS);
        // These texts match an item in the store, so the row joins it although its UID is new and
        // no journal is passed to the second run.
        added[SG_ITEM] = "Oak desk";
        added[SG_DESC] = "Solid oak, two drawers.";
        added[SG_PRICE] = "60";
        added[SG_LISTED] = "3 Jan 2027";
        added[SG_FACEBOOK] = "1";
        added[COLUMNS - 1] = "1490011020";
        rows.push_back(added);
        QStringList fresh = added;
        // Differs from the desk in title and UID alone, which shows that a shared description does
        // not join two rows.
        fresh[SG_ITEM] = "Walnut lamp";
        fresh[COLUMNS - 1] = "WALNUT0000000001";
        rows.push_back(fresh);
        const TItemStore later = MigrateRows(rows, first, TODAY).store;
        QCOMPARE(ItemIdOf(later, "1490011020", TMarketplace::Facebook), QString("M-1490011001"));
        QCOMPARE(ItemIdOf(later, "WALNUT0000000001", TMarketplace::Facebook),
                 QString("M-WALNUT0000000001"));
        QCOMPARE(later.items.size(), first.items.size() + 1);
    }

    void rowGoneOrUnticked()
    {
        TGridRows rows = FixtureRows();
        const TItemStore first = MigrateRows(rows, {}, TODAY).store;
        // The row stays and loses only its Gumtree tick. That listing counts as taken down, while
        // a row missing altogether makes its listing deleted.
        rows[5].Set(SG_GUMTREE, "0");
        rows.erase(rows.begin() + 8); // the lamp
        const TItemStore later = MigrateRows(rows, first, TODAY).store;
        const TItemListing *lamp = later.Listing({"GUMLAMP000000001", TMarketplace::Gumtree});
        QCOMPARE(lamp->state, TListingState::Deleted);
        QCOMPARE(lamp->ended, TODAY);
        const TItemListing *chair = later.Listing({"AB12CD34EF56GH78", TMarketplace::Gumtree});
        QCOMPARE(chair->state, TListingState::TakenDown);
        QCOMPARE(later.Listing({"AB12CD34EF56GH78", TMarketplace::Facebook})->state,
                 TListingState::Listed);
    }

    // However the items file is, every row's listings are there after the next run.
    void itemFilesLoseNoRow_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("setAside");
        QTest::addColumn<bool>("readOnly");
        const QByteArray golden = ReadBytes(DataPNE("items-fixture.golden.json"));
        // The document has its heading on the first line and then one item on each, so lines[2] is
        // a whole item and replacing it damages no other.
        QList<QByteArray> lines = golden.split('\n');
        // Cut in the middle: the lines before the cut can still be read, and the listings of the
        // rest have to come back from the register.
        QTest::newRow("torn") << golden.left(golden.size() / 2) << true << false;
        QByteArray garbage = golden;
        garbage.replace(lines[2], "{\"id\":\x01\xff garbage");
        QTest::newRow("garbage line") << garbage << true << false;
        QTest::newRow("not JSON") << QByteArray("\x89PNG\r\n\x1a\n") << true << false;
        // A file of the earlier version is read without a message and is not set aside. Its second
        // entry names a UID that no row of the fixture has.
        QTest::newRow("version 1")
            << QByteArray("{\"format\":\"Quandle items\",\"version\":1,\"items\":[\n"
                          "{\"uid\":\"GUMLAMP000000001\",\"sold\":{\"date\":\"2026-12-24\","
                          "\"price\":11},\"later\":true},\n"
                          "{\"uid\":\"GONE000000000001\",\"sold\":{\"date\":\"2026-10-01\","
                          "\"price\":5}}\n]}\n")
            << false << false;
        QByteArray newer = golden;
        // A file of a version above the known one is neither set aside nor written: the store
        // becomes read-only and the file keeps its bytes.
        newer.replace("\"version\":2", "\"version\":3");
        QTest::newRow("newer version") << newer << false << true;
    }
    void itemFilesLoseNoRow()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, setAside);
        QFETCH(bool, readOnly);
        QVERIFY(WriteBytes(sItemsPNE, file));
        TItemsFile items;
        const QString sMessage = items.Load(sItemsPNE);
        // The user gets a message exactly when the file was set aside or is read-only, and none
        // for a file that was merely taken over.
        QCOMPARE(!sMessage.isEmpty(), setAside || readOnly);
        QCOMPARE(SetAside().size(), setAside ? 1 : 0);
        QCOMPARE(items.IsReadOnly(), readOnly);
        const TMigration migration = FixtureMigration(items.Store());
        // The index is built over this store, and its answers are compared as pointers: it has to
        // lead to the very same objects as the store's own look-ups, not to equal copies.
        const TListingIndex index(migration.store);
        for (const TListingKey &key : ExpectedListings()) {
            QVERIFY2(migration.store.Listing(key), qPrintable(key.sUID));
            QCOMPARE(index.Listing(key), migration.store.Listing(key));
            QCOMPARE(index.ItemOf(key), migration.store.ItemOf(key));
        }
        // The UID is known but only on Facebook, so a look-up that ignored the marketplace would
        // wrongly find something.
        QCOMPARE(index.Listing({"1490011001", TMarketplace::Gumtree}), nullptr);
        if (setAside) // the fresh file holds what could be read
            QCOMPARE(ReadItemsDocument(ReadBytes(sItemsPNE)).iBad, 0);
        if (readOnly)
            QCOMPARE(ReadBytes(sItemsPNE), file);
    }

    void versionOneSoldMovesToItsItem()
    {
        QVERIFY(WriteBytes(sItemsPNE,
                           "{\"format\":\"Quandle items\",\"version\":1,\"items\":[\n"
                           "{\"uid\":\"AB12CD34EF56GH78\",\"sold\":{\"date\":\"2026-12-24\","
                           "\"price\":22},\"later\":1},\n"
                           "{\"uid\":\"GONE000000000001\",\"sold\":{\"date\":\"2026-10-01\","
                           "\"price\":5}}\n]}\n"));
        TItemsFile items;
        QCOMPARE(items.Load(sItemsPNE), QString());
        const TMigration migration = FixtureMigration(items.Store());
        // The old entry names a UID and no marketplace. The item is found through either of its
        // listings.
        const TItem *chair = migration.store.ItemOf({"AB12CD34EF56GH78", TMarketplace::Gumtree});
        QCOMPARE(chair->state, TItemState::Sold);
        QVERIFY(chair->sold);
        QCOMPARE(chair->sold->date, QDate(2026, 12, 24));
        QCOMPARE(chair->sold->iPrice, qint64(22));
        // A field that this version does not know moves to the item along with the sale.
        QCOMPARE(chair->other.value("later").toInt(), 1);
        QCOMPARE(migration.store.Listing({"AB12CD34EF56GH78", TMarketplace::Facebook})->state,
                 TListingState::Sold);
        // The other chair row is another listing of the same item, still up.
        QCOMPARE(migration.store.Listing({"CH41R00000000002", TMarketplace::Gumtree})->state,
                 TListingState::Listed);
        // A sold state whose row is not there waits for it, in the file.
        QCOMPARE(migration.store.pendingSold.size(), size_t(1));
        QCOMPARE(migration.store.pendingSold[0].sUID, QString("GONE000000000001"));
        const QByteArray document = ItemsDocument(migration.store);
        // The waiting entry is written in its old form, unchanged, and is read again from a file
        // of version 2.
        QVERIFY(document.contains("{\"uid\":\"GONE000000000001\",\"sold\":{\"date\":"
                                  "\"2026-10-01\",\"price\":5}}"));
        QCOMPARE(ReadItemsDocument(document).store.pendingSold.size(), size_t(1));
    }

    void unknownFieldsKept()
    {
        // There is an unknown field at each level: the document, the item, its sale, its price
        // rule and its listing. The text has the layout the writer uses, so the comparison at the
        // end can be exact.
        const QByteArray document =
            "{\"format\":\"Quandle items\",\"version\":2,\"by\":\"later\",\"items\":[\n"
            "{\"id\":\"I000000000000001\",\"created\":\"2026-12-01\",\"state\":\"sold\","
            "\"sold\":{\"date\":\"2026-12-02\",\"price\":5,\"marketplace\":\"car boot\","
            "\"note\":\"cash\",\"buyer\":\"Ann\"},\"cost\":2,\"note\":\"from the loft\","
            "\"priceRule\":{\"percent\":10,\"afterDays\":14,\"floor\":3,\"round\":true},"
            "\"listings\":[{\"uid\":\"X\",\"marketplace\":\"gumtree\",\"state\":\"sold\","
            "\"prices\":[{\"date\":\"2026-12-01\",\"amount\":6,\"why\":\"listed\"}],"
            "\"views\":12}],\"colour\":\"red\"}\n"
            "]}\n";
        const TItemsRead read = ReadItemsDocument(document);
        QVERIFY(read.bWhole);
        QCOMPARE(read.iBad, 0);
        QCOMPARE(read.store.items.size(), size_t(1));
        QCOMPARE(read.store.items[0].priceRule->iAfter, 14);
        QCOMPARE(ItemsDocument(read.store), document);
    }

    void badEntriesRefused_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("no id") << QByteArray(
            "{\"id\":\"\",\"state\":\"for sale\",\"listings\":[]}");
        QTest::newRow("unknown state")
            << QByteArray("{\"id\":\"A\",\"state\":\"lost\",\"listings\":[]}");
        QTest::newRow("bad date") << QByteArray(
            "{\"id\":\"A\",\"created\":\"2026-13-01\",\"state\":\"for sale\","
            "\"listings\":[]}");
        // This item has an id of its own, but the listing it claims belongs to A already. A
        // listing can have one item only, and the first keeps it.
        QTest::newRow("listing of an earlier item")
            << QByteArray("{\"id\":\"B\",\"state\":\"for sale\",\"listings\":[{\"uid\":\"U\","
                          "\"marketplace\":\"facebook\",\"state\":\"listed\"}]}");
        QTest::newRow("same id") << QByteArray("{\"id\":\"A\",\"state\":\"for sale\","
                                               "\"listings\":[]}");
        // Amounts are whole numbers. One wrong amount refuses the whole item, not just the price
        // point.
        QTest::newRow("fractional price")
            << QByteArray("{\"id\":\"C\",\"state\":\"for sale\",\"listings\":[{\"uid\":\"V\","
                          "\"marketplace\":\"gumtree\",\"state\":\"listed\",\"prices\":[{"
                          "\"date\":\"2026-12-01\",\"amount\":1.5}]}]}");
    }
    void badEntriesRefused()
    {
        QFETCH(QByteArray, line);
        // A sound item in front of each bad line shows that the refusal is limited to that line.
        const QByteArray first = "{\"id\":\"A\",\"state\":\"for sale\",\"listings\":[{\"uid\":"
                                 "\"U\",\"marketplace\":\"facebook\",\"state\":\"listed\"}]}";
        const TItemsRead read =
            ReadItemsDocument("{\"format\":\"Quandle items\",\"version\":2,\"items\":[\n" + first +
                              ",\n" + line + "\n]}\n");
        QCOMPARE(read.iItems, 1);
        QCOMPARE(read.iBad, 1);
        QCOMPARE(read.store.items.size(), size_t(1));
        QCOMPARE(read.store.items[0].sId, QString("A"));
    }

    void registerTexts_data()
    {
        QTest::addColumn<QString>("price");
        QTest::addColumn<qint64>("whole"); // -1: none
        QTest::newRow("plain") << "40" << qint64(40);
        QTest::newRow("pound sign") << "£1,200" << qint64(1200);
        // Pence are rounded to the nearest pound and not cut off: 39.99 gives 40 and 39.49 gives
        // 39.
        QTest::newRow("pence round up") << "39.99" << qint64(40);
        QTest::newRow("pence round down") << "39.49" << qint64(39);
        QTest::newRow("no number") << "offers" << qint64(-1);
    }
    // The next re-list's price under the item's rule: due by re-lists or by days, stepped by a
    // percentage or an amount, never below the floor, never a rise.
    void nextPrice_data()
    {
        // Shown with the first row below: 10 % off the current 45 is 40.5, which is rounded to 41.
        QTest::addColumn<bool>("percent");
        QTest::addColumn<qint64>("step");
        QTest::addColumn<bool>("afterDays");
        QTest::addColumn<int>("after");
        QTest::addColumn<qint64>("floor");
        QTest::addColumn<qint64>("next"); // -1: none
        // The item: listed at 50 on 1 Mar, re-listed at 45 on 10 Mar (one re-list), today 20 Mar.
        QTest::newRow("10 % after one re-list, rounded")
            << true << qint64(10) << false << 1 << qint64(0) << qint64(41);
        // The item has been re-listed once, and this rule asks for two before the price drops.
        QTest::newRow("not yet: after two re-lists")
            << true << qint64(10) << false << 2 << qint64(0) << qint64(-1);
        QTest::newRow("an amount") << false << qint64(5) << false << 1 << qint64(0) << qint64(40);
        // 45 less 5 would be 40, which is under the floor, so the floor itself is proposed. With
        // the floor at 45 no drop is left, and there is no proposal.
        QTest::newRow("down to the floor")
            << false << qint64(5) << false << 1 << qint64(43) << qint64(43);
        QTest::newRow("at the floor already")
            << false << qint64(5) << false << 1 << qint64(45) << qint64(-1);
        // The days count from the latest price, 10 March, and exactly 10 are enough: 45 less 20 %
        // is 36.
        QTest::newRow("after 10 days: due")
            << true << qint64(20) << true << 10 << qint64(0) << qint64(36);
        // Counted from the first price on 1 March this would be 19 days and due, so the row also
        // shows where the count begins.
        QTest::newRow("after 14 days: not yet")
            << true << qint64(20) << true << 14 << qint64(0) << qint64(-1);
        QTest::newRow("no step") << true << qint64(0) << false << 1 << qint64(0) << qint64(-1);
        // Taking off 150 % would lead below zero, and the floor of 1 catches it.
        QTest::newRow("more than all of it")
            << true << qint64(150) << false << 1 << qint64(1) << qint64(1);
    }

    void nextPrice()
    {
        QFETCH(bool, percent);
        QFETCH(qint64, step);
        QFETCH(bool, afterDays);
        QFETCH(int, after);
        QFETCH(qint64, floor);
        QFETCH(qint64, next);
        TItem item;
        TItemListing first;
        first.key = {"AAAAAAAAAAAAAAA1", TMarketplace::Facebook};
        first.prices = {{QDate(2027, 3, 1), 50, "listed"}};
        TItemListing again;
        again.key = {"AAAAAAAAAAAAAAA2", TMarketplace::Facebook};
        // This link is what makes the second listing count as a re-list of the first.
        again.reLists = first.key;
        again.prices = {{QDate(2027, 3, 10), 45, "re-listed"}};
        item.listings = {first, again};
        const QDate today(2027, 3, 20);
        QVERIFY(!NextPrice(item, today)); // no rule, no proposal
        // The rule is put in directly and not through SetPriceRule, which refuses a step of 0.
        // That way NextPrice has to cope with such values by itself.
        item.priceRule = TPriceRule{percent, step, afterDays, after, floor, {}};
        QCOMPARE(NextPrice(item, today).value_or(-1), next);
    }

    // A Gumtree re-list rewrites its own row: it counts as a re-list all the same.
    void nextPriceCountsReListsInPlace()
    {
        TItem item;
        TItemListing gumtree;
        gumtree.key = {"BBBBBBBBBBBBBBB1", TMarketplace::Gumtree};
        gumtree.prices = {{QDate(2027, 3, 1), 100, "listed"}};
        item.listings = {gumtree};
        // An amount of 10 off after one re-list, with no floor above 0.
        item.priceRule = TPriceRule{false, 10, false, 1, 0, {}};
        QVERIFY(!NextPrice(item, QDate(2027, 3, 20)));
        // Only the count changes; the listing and its single price stay. That makes the rule due,
        // and 100 less 10 gives 90.
        item.listings[0].iReListsInPlace = 1;
        QCOMPARE(NextPrice(item, QDate(2027, 3, 20)).value_or(-1), qint64(90));
    }

    void registerTexts()
    {
        QFETCH(QString, price);
        QFETCH(qint64, whole);
        // No price gives an empty optional, shown as -1 here to match the table. The checks below
        // do not depend on the row and are simply repeated for each.
        QCOMPARE(WholePrice(price).value_or(-1), whole);
        QCOMPARE(RegisterDate("5 Mar 2024"), QDate(2024, 3, 5));
        QCOMPARE(RegisterDate("2024-03-05"), QDate(2024, 3, 5));
        QVERIFY(!RegisterDate("yesterday").isValid());
        // Both come out as "cafe chair": accent, case, tabs and the outer spaces are all folded
        // away.
        QCOMPARE(FoldedText("  Café\t\tCHAIR "), FoldedText("cafe\u0301 chair"));
    }
};

// The test class is declared in this source file and not in a header, so the code moc makes for it
// has to be included below, after the class.
QUANDLE_TEST_MAIN(TestItemStore)
#include "tst_itemstore.moc"
