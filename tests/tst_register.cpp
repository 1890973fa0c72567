// The register: its file byte for byte, loading edge cases, safe saves, and moving sales between
// the register and the editor.
#include "DravoLib/dravolib.h"
#include "app/image.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "editor/photoset.h"
#include "fixtures.h"
#include "heldfile.h"
#include "register/gridfile.h"
#include "register/itemsproxy.h"
#include "register/itemsview.h"
#include "register/registermodel.h"
#include "register/salerecords.h"
#include "testmain.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTabWidget>

#include <memory>

#ifdef Q_OS_WIN
#include <winioctl.h>
#endif

namespace {

const QString DESC = QStringLiteral("Solid \"oak\" & it's <nice>\r\nTwo drawers\tdeep");

// The two sales of tests/data/register/two-sales.xml, title row first.
TGridRows TwoSales()
{
    return {QStringList(11),
            {"Oak desk", DESC, "40", "5 Mar 2024", "Used - Good", "1", "1",
             "/w/List/AB12/0.jpg,/w/List/AB12/1.jpg", "Furniture", "desk, oak", "AB12CD34EF56GH78"},
            {"Lamp", "Bright > dim", "12", "6 Mar 2024", "New", "0", "1", "/w/List/ZZ/0.jpg",
             "Household", "lamp", "ZZ99YY88XX77WW66"}};
}

QByteArray Document(const QByteArray &cells, const QByteArray &saveOptions = "content=\"True\"")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CONFIG><grid "
           "version=\"3\"><saveoptions " +
           saveOptions + "/><content><cells cellcount=\"" +
           QByteArray::number(cells.count("<cell")) + "\">" + cells +
           "</cells></content></grid></CONFIG>";
}

QByteArray Cell(int k, const QByteArray &column, const QByteArray &row, const QByteArray &text)
{
    return "<cell" + QByteArray::number(k) + " column=\"" + column + "\" row=\"" + row +
           "\" text=\"" + text + "\"/>";
}

// Non-empty cells as "row:column:text", row by row.
QStringList NonEmpty(const TGridRows &rows)
{
    QStringList cells;
    for (size_t r = 0; r < rows.size(); ++r)
        for (int c = 0; c < rows[r].size(); ++c)
            if (!rows[r][c].isEmpty())
                cells << QStringLiteral("%1:%2:%3").arg(r).arg(c).arg(rows[r][c]);
    return cells;
}

#ifdef Q_OS_WIN
// A junction, the folder link Windows lets anyone make. The user-mode headers leave out the
// mount point form of REPARSE_DATA_BUFFER: the tag, the data's length, the offsets and lengths
// of the NT path of the target and of an empty print name, then the two names, each ended by a
// zero.
bool MakeJunction(const QString &sTarget, const QString &sLink)
{
    if (!QDir().mkdir(sLink))
        return false;
    const HANDLE hLink =
        CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(sLink).utf16()),
                    GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    bool bMade = false;
    if (hLink != INVALID_HANDLE_VALUE) {
        const QString sSubstitute =
            "\\??\\" + QDir::toNativeSeparators(QFileInfo(sTarget).absoluteFilePath());
        const quint16 iNameBytes = quint16(sSubstitute.size() * 2);
        QByteArray buffer(16 + iNameBytes + 4, '\0');
        qToLittleEndian<quint32>(IO_REPARSE_TAG_MOUNT_POINT, buffer.data());
        qToLittleEndian<quint16>(quint16(buffer.size() - 8), buffer.data() + 4);
        qToLittleEndian<quint16>(iNameBytes, buffer.data() + 10);
        qToLittleEndian<quint16>(iNameBytes + 2, buffer.data() + 12);
        memcpy(buffer.data() + 16, sSubstitute.utf16(), iNameBytes);
        DWORD iReturned = 0;
        bMade = DeviceIoControl(hLink, FSCTL_SET_REPARSE_POINT, buffer.data(), DWORD(buffer.size()),
                                nullptr, 0, &iReturned, nullptr);
        CloseHandle(hLink);
    }
    if (!bMade)
        QDir().rmdir(sLink);
    return bMade;
}
#endif

// A link at sLink to sTarget as the system makes them: a symbolic link; on Windows a junction
// for a folder. False when none could be made.
bool MakeLink(const QString &sTarget, const QString &sLink)
{
#ifdef Q_OS_WIN
    if (QFileInfo(sTarget).isDir()) {
        if (!MakeJunction(sTarget, sLink))
            return false;
    } else if (!CreateSymbolicLinkW(
                   reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(sLink).utf16()),
                   reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(sTarget).utf16()),
                   SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        return false;
    }
#else
    if (!QFile::link(sTarget, sLink))
        return false;
#endif
    // Wine can say it made a link that is not there.
    const QFileInfo link(sLink);
    return link.isSymLink() || link.isJunction();
}

} // namespace

class TestRegister : public QObject
{
    Q_OBJECT

    QString sWorkspace;
    std::unique_ptr<TformMain> window;

    QStringList asked; // the questions "Delete" asked
    QMessageBox::StandardButton deleteAnswer = QMessageBox::Yes;

    QString ListPath() const { return sWorkspace + "Temp/List/"; }
    QString GridPNE() const { return ListPath() + "Grid.txt"; }

    TformMain *Start()
    {
        window.reset(); // one window at a time: it is formMain
        window = std::make_unique<TformMain>();
        window->show();
        return window.get();
    }

    int Errors(const char *sender) const
    {
        return int(ReadBytes(gsLogDataPath_Error).count(QByteArray(":") + sender + ":"));
    }

    // A sale folder with real photo copies named by position, as the register keeps them.
    QString SaleFolder(const QString &sUID, int iPhotos)
    {
        const QString sFolder = ListPath() + sUID;
        QDir().mkpath(sFolder);
        QStringList names;
        for (int i = 0; i < iPhotos; ++i) {
            names << QDir::toNativeSeparators(sFolder + QString("/%1.jpg").arg(i));
            PhotoLikeImage(60, 40, QColor::fromHsv(i * 90, 200, 200)).save(names.last(), "JPEG");
        }
        return names.join(',');
    }

    // Outside "List", what a link in a sale folder points at.
    QString CanaryPath() const { return sWorkspace + "Temp/Canary"; }

    QStringList TempEntries() const
    {
        return QDir(sWorkspace + "Temp").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    // What "Delete" must leave as it is: another sale's folder, a file beside the sale folders,
    // and a photo outside "List".
    bool MakeCanaries()
    {
        return QDir().mkpath(ListPath() + "KEEP0000000000001/x") &&
               WriteBytes(ListPath() + "KEEP0000000000001/x/0.jpg", "kept") &&
               WriteBytes(ListPath() + "canary.txt", "kept") && QDir().mkpath(CanaryPath()) &&
               WriteBytes(CanaryPath() + "/0.jpg", "kept");
    }

    // The canaries are whole, and nothing came or went beside "List".
    void CheckCanaries(const QStringList &tempBefore)
    {
        QCOMPARE(ReadBytes(ListPath() + "KEEP0000000000001/x/0.jpg"), QByteArray("kept"));
        QCOMPARE(ReadBytes(ListPath() + "canary.txt"), QByteArray("kept"));
        QCOMPARE(ReadBytes(CanaryPath() + "/0.jpg"), QByteArray("kept"));
        QCOMPARE(QDir(CanaryPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"0.jpg"});
        QVERIFY(QFileInfo(ListPath()).isDir());
        QCOMPARE(TempEntries(), tempBefore);
    }

    // "Delete" on the middle one of three rows, "Gone" of this UID: it alone leaves the grid and
    // the register file.
    void DeleteTheMiddleRow(const QString &sUID)
    {
        TStringGrid *grid = window->sgListings;
        grid->SetRows({QStringList(11),
                       {"First", "", "", "", "", "0", "0", "", "", "", "FIRST"},
                       {"Gone", "", "", "", "", "1", "0", "", "", "", sUID},
                       {"Last", "", "", "", "", "0", "0", "", "", "", "LAST"}});
        ChooseRow(2);
        window->btnDeleteListing->click();
        QCOMPARE(grid->RowCount(), 3);
        QCOMPARE(grid->Cells(SG_ITEM, 1), QString("First"));
        QCOMPARE(grid->Cells(SG_ITEM, 2), QString("Last"));
        QCOMPARE(ShownTitles(), QStringList({"First", "Last"}));
        QVERIFY(ReadBytes(GridPNE()).contains("LAST") && !ReadBytes(GridPNE()).contains("Gone"));
    }

    // Where the "Listed" page shows the line of register row iRow.
    QModelIndex ShownRow(int iRow) const
    {
        const TRegisterModel *lines = window->registerModel;
        return window->itemsProxy->mapFromSource(lines->index(lines->LineOfGridRow(iRow), 0));
    }

    // Makes the line of register row iRow the chosen one, as a click on it does.
    void ChooseRow(int iRow)
    {
        window->tblItems->SetCurrentLine(window->registerModel->LineOfGridRow(iRow));
    }

    // The titles of the lines the "Listed" page shows, in its order.
    QStringList ShownTitles() const
    {
        QStringList titles;
        const QAbstractItemModel *view = window->tblItems->model();
        for (int iRow = 0; iRow < view->rowCount(); ++iRow)
            titles << view->index(iRow, SG_ITEM).data().toString();
        return titles;
    }

    void DoubleClickRow(int iRow)
    {
        TItemsView *table = window->tblItems;
        window->PageControl1->setCurrentWidget(window->tabCurrentSales);
        QTRY_VERIFY(table->isVisible());
        const QModelIndex shown = ShownRow(iRow);
        QVERIFY(shown.isValid());
        table->scrollTo(shown);
        const QRect cell = table->visualRect(shown);
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    }

    QStringList PhotoHints() const
    {
        QStringList hints;
        for (const TImage *photo : PhotoControls())
            hints << photo->Hint();
        return hints;
    }

private slots:
    void initTestCase()
    {
        sWorkspace = DravoLib_WorkspacePath();
        FailOnMessageBoxes();
    }

    void init()
    {
        QDir(sWorkspace).removeRecursively();
        // "Delete" asks first; any other box fails the test.
        asked.clear();
        deleteAnswer = QMessageBox::Yes;
        DravoLib_SetMessageBoxAnswerer([this](QMessageBox::Icon, const QString &sTitle,
                                              const QString &sMsg, QMessageBox::StandardButtons) {
            if (sTitle != "Delete") {
                QTest::qFail(qPrintable("Unexpected message box: " + sMsg), __FILE__, __LINE__);
                return QMessageBox::NoButton;
            }
            asked << sMsg;
            return deleteAnswer;
        });
    }

    void cleanup()
    {
        window.reset();
        SetSaveFileFactory([](const QString &sPNE) { return std::make_unique<QSaveFile>(sPNE); });
    }

    void savesTheGoldenFile()
    {
        TformMain *form = Start();
        QVERIFY(!QFile::exists(GridPNE())); // nothing is written until the first save
        form->sgListings->SetRows(TwoSales());
        SaveGrid();
        QCOMPARE(ReadBytes(GridPNE()), ReadBytes(QUANDLE_TEST_DATA "/register/two-sales.xml"));
        QVERIFY(ReadBytes(sWorkspace + "Log.txt").contains("SAVEGRD\r\n"));

        form->sgListings->SetRowCount(1);
        SaveGrid();
        QCOMPARE(ReadBytes(GridPNE()), ReadBytes(QUANDLE_TEST_DATA "/register/empty.xml"));
    }

    void loadsTheGoldenFileAtStartUp()
    {
        QDir().mkpath(ListPath());
        QVERIFY(QFile::copy(QUANDLE_TEST_DATA "/register/two-sales.xml", GridPNE()));
        TformMain *form = Start();
        QCOMPARE(form->sgListings->RowCount(), 3);
        QCOMPARE(form->sgListings->Rows(), TwoSales());
        QCOMPARE(form->sgListings->Cells(SG_DESC, 1), DESC);
    }

    void textRoundTrip()
    {
        TGridRows rows = TwoSales();
        rows[1].Set(SG_DESC,
                    "Line one\r\nLine two\nLine three\r\"quoted\" 'single' &amp; <tag> \t> end");
        rows[2].Set(SG_TAGS, QString::fromUtf8("caf\xc3\xa9, \xe2\x82\xac"));
        // Plain text is written several characters at a time: an escape or a non-ASCII
        // character at every place in such a stretch.
        for (int i = 0; i < 17; ++i)
            for (const QChar special : QStringLiteral("\"&'<\u00e9\u20ac"))
                rows.push_back(QStringList(10) << QString(i, 'a') + special + QString(16 - i, 'b'));
        QCOMPARE(ReadGridDocument(GridDocument(rows, 11), 11), rows);
    }

    // A row keeps its cells in one block: a changed cell, one beyond the end, an empty one, a
    // long one and bytes that are not UTF-8 must each leave the others as they were.
    void gridRowKeepsEachCell()
    {
        const QString sLong(300, QLatin1Char('x')); // its length takes two bytes to write
        TGridRow row({"Oak desk", "", sLong, QString::fromUtf8("caf\xc3\xa9")});
        const TGridRow before = row;
        row.Set(1, "Solid oak");
        row.Set(6, "UID1");
        QCOMPARE(row.Cells(), QStringList({"Oak desk", "Solid oak", sLong,
                                           QString::fromUtf8("caf\xc3\xa9"), "", "", "UID1"}));
        QCOMPARE(row.last(), QString("UID1"));
        QCOMPARE(row.value(7), QString());
        QCOMPARE(before.value(1), QString()); // a copy keeps what it had
        QVERIFY(before != row);
        row.resize(2);
        QCOMPARE(row, TGridRow({"Oak desk", "Solid oak"}));
        QVERIFY(row.IsEmptyAt(5) && !row.AllEmpty() && TGridRow(11).AllEmpty());

        const QByteArrayView cells[] = {"ok", "bad\xff", "\xef\xbb\xbfstart",
                                        "\xef\xbb\xbf\xef\xbb\xbftwice"};
        const TGridRow read = TGridRow::FromUtf8(cells, 4);
        QCOMPARE(read.Cells(), QStringList({"ok", QString("bad") + QChar::ReplacementCharacter,
                                            QChar(0xFEFF) + QString("start"),
                                            QString(2, QChar(0xFEFF)) + QString("twice")}));
        QCOMPARE(read.Utf8(1), QByteArrayView("bad\xef\xbf\xbd"));
    }

    // Half a surrogate pair has no UTF-8 of its own; it must not spill into the next cell.
    void halfASurrogatePairStaysInItsCell()
    {
        TGridRows rows = TwoSales();
        rows[1].Set(SG_ITEM, QStringLiteral("lamp") + QChar(0xD83D));
        rows[2].Set(SG_ITEM, QChar(0xDE00) + QStringLiteral("chair \U0001F600"));
        TGridRows expected = rows;
        expected[1].Set(SG_ITEM, QStringLiteral("lamp\uFFFD"));
        expected[2].Set(SG_ITEM, QStringLiteral("\uFFFDchair \U0001F600"));
        QCOMPARE(ReadGridDocument(GridDocument(rows, 11), 11), expected);
    }

    void loadEdgeCases_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QStringList>("cells"); // "row:column:text"
        QTest::addColumn<int>("rowCount");
        const QByteArray uid1 = Cell(2, "10", "1", "U1");
        QTest::newRow("content False")
            << Document(Cell(1, "0", "1", "x") + uid1, "content=\"False\"") << QStringList() << 1;
        QTest::newRow("content missing")
            << Document(Cell(1, "0", "1", "x") + uid1, "create=\"True\"") << QStringList() << 1;
        QTest::newRow("content in any letter case")
            << Document(Cell(1, "10", "1", "U1"), "content=\"tRUE\"") << QStringList{"1:10:U1"}
            << 2;
        QTest::newRow("no cell element") << Document("") << QStringList() << 1;
        QTest::newRow("trailing rows without UID go, a middle one stays")
            << Document(Cell(1, "0", "2", "middle") + Cell(2, "10", "1", "U1") +
                        Cell(3, "10", "3", "U3") + Cell(4, "0", "4", "trailing") +
                        Cell(5, "9", "5", "trailing too"))
            << QStringList{"1:10:U1", "2:0:middle", "3:10:U3"} << 4;
        QTest::newRow("column out of range, row not a number or missing")
            << Document(Cell(1, "11", "1", "a") + Cell(2, "-1", "1", "b") + Cell(3, "0", "x", "c") +
                        "<cell4 column=\"0\" text=\"d\"/>" + Cell(5, "0", "1", "kept") +
                        Cell(6, "10", "1", "U1"))
            << QStringList{"1:0:kept", "1:10:U1"} << 2;
        QTest::newRow("two elements for one cell: the smaller number wins")
            << Document(Cell(1, "0", "1", "first") + Cell(2, "0", "1", "second") +
                        Cell(3, "10", "1", "U1"))
            << QStringList{"1:0:first", "1:10:U1"} << 2;
        QTest::newRow("out of order: still the smaller number wins")
            << Document(Cell(3, "10", "1", "U1") + Cell(2, "0", "1", "second") +
                        Cell(1, "0", "1", "first"))
            << QStringList{"1:0:first", "1:10:U1"} << 2;
        QTest::newRow("two elements of one name: the first counts")
            << Document(Cell(2, "10", "1", "U1") + Cell(1, "0", "1", "first") +
                        Cell(1, "0", "1", "second"))
                   .replace("cellcount=\"3\"", "cellcount=\"2\"")
            << QStringList{"1:0:first", "1:10:U1"} << 2;
        QTest::newRow("elements beyond the cell count are not read")
            << Document(Cell(1, "10", "1", "U1")).replace("cellcount=\"1\"", "cellcount=\"0\"")
            << QStringList() << 1;
        QTest::newRow("entities and references resolved, raw breaks and < kept")
            << Document(Cell(1, "1", "1", "a&#13;&#10;b&amp;c&#x41;\r\n\tx<y") + uid1)
            << QStringList{"1:1:a\r\nb&cA\r\n\tx<y", "1:10:U1"} << 2;
        QTest::newRow("a column's texts alike, then not, then alike again")
            << Document(Cell(1, "4", "1", "Used") + Cell(2, "4", "2", "Used") +
                        Cell(3, "4", "3", "Use") + Cell(4, "4", "4", "Used") +
                        Cell(5, "5", "1", "Used") + Cell(6, "10", "4", "U4"))
            << QStringList{"1:4:Used", "1:5:Used", "2:4:Used", "3:4:Use", "4:4:Used", "4:10:U4"}
            << 5;
        QTest::newRow("a title-row cell is a cell too")
            << Document(Cell(1, "3", "0", "Listed") + uid1) << QStringList{"0:3:Listed", "1:10:U1"}
            << 2;
    }

    void loadEdgeCases()
    {
        QFETCH(QByteArray, document);
        QFETCH(QStringList, cells);
        QFETCH(int, rowCount);
        const TGridRows rows = ReadGridDocument(document, 11);
        QCOMPARE(int(rows.size()), rowCount);
        QCOMPARE(NonEmpty(rows), cells);
    }

    void unreadableDocuments_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("message");
        QTest::newRow("no version")
            << QByteArray("<CONFIG><grid><saveoptions content=\"True\"/></grid></CONFIG>")
            << "Not a valid grid file";
        QTest::newRow("version not a number")
            << QByteArray("<CONFIG><grid version=\"three\"/></CONFIG>") << "Not a valid grid file";
        QTest::newRow("another root")
            << QByteArray("<LIST><grid version=\"3\"/></LIST>") << "Not a valid grid file";
        QTest::newRow("parse error") << QByteArray("<CONFIG><grid version=\"3\"></CONFIG>")
                                     << "Start-end tags mismatch at offset";
        QTest::newRow("not XML at all") << QByteArray("\x89PNG\r\n") << "at offset";
    }

    void unreadableDocuments()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, message);
        try {
            ReadGridDocument(document, 11);
            QFAIL("read without complaint");
        } catch (const std::exception &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
        }
    }

    void manyRowsSurviveARestartAndASave()
    {
        TformMain *form = Start();
        TGridRows rows(1, QStringList(11));
        for (int i = 1; i <= 150; ++i)
            rows.push_back({QString("Item %1").arg(i), "", "", "", "", "0", "1", "", "", "",
                            QString("UID%1").arg(i, 13, 10, QLatin1Char('0'))});
        form->sgListings->SetRows(rows);
        SaveGrid();
        const QByteArray saved = ReadBytes(GridPNE());

        form = Start();
        QCOMPARE(form->sgListings->RowCount(), 151);
        QCOMPARE(form->sgListings->Rows(), rows);
        SaveGrid();
        QCOMPARE(ReadBytes(GridPNE()), saved);
    }

    void unreadableRegisterIsSetAside()
    {
        QDir().mkpath(ListPath());
        QDir().mkpath(sWorkspace + "Settings");
        const QByteArray damaged("<CONFIG><grid version=\"3\"><content><cells cellcount=\"1\">");
        QVERIFY(WriteBytes(GridPNE(), damaged));
        QVERIFY(WriteBytes(sWorkspace + "Settings/Settings.txt", "2\r\n0\r\n"));

        TformMain *form = Start();
        QCOMPARE(form->sgListings->RowCount(), 1);
        QVERIFY(form->radChrome->isChecked()); // the settings still load
        const QStringList aside =
            QDir(ListPath()).entryList({"Grid.txt.unreadable-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QVERIFY(QRegularExpression("^Grid\\.txt\\.unreadable-\\d{8}-\\d{6}$")
                    .match(aside[0])
                    .hasMatch());
        QCOMPARE(ReadBytes(ListPath() + aside[0]), damaged);
        QVERIFY(!QFile::exists(GridPNE()));
        const QByteArray errors = ReadBytes(gsLogDataPath_Error);
        QCOMPARE(errors.count("unreadable-"), 1);
        QVERIFY(errors.contains(":FormCreate:Start-end tags mismatch") &&
                errors.contains(aside[0].toUtf8()));

        form->sgListings->SetRows(TwoSales());
        SaveGrid();
        QCOMPARE(ReadBytes(ListPath() + aside[0]), damaged);
        QCOMPARE(ReadBytes(GridPNE()), ReadBytes(QUANDLE_TEST_DATA "/register/two-sales.xml"));
    }

    // A register that can be neither read nor renamed aside (a file held open on Windows, a
    // read-only folder) is the only copy of the user's sales: no save may replace it.
    void unreadableRegisterThatCannotBeSetAsideIsNeverSavedOver()
    {
        QDir().mkpath(ListPath());
        const QByteArray damaged("<CONFIG><grid version=\"3\"><content>");
        QVERIFY(WriteBytes(GridPNE(), damaged));
        // Every name it could be set aside under for the next five minutes is taken.
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < 300; ++i)
            QVERIFY(WriteBytes(
                GridPNE() + ".unreadable-" + now.addSecs(i).toString("yyyyMMdd-hhmmss"), "taken"));

        TformMain *form = Start();
        QCOMPARE(form->sgListings->RowCount(), 1);
        QVERIFY(ReadBytes(gsLogDataPath_Error).contains("could not be set aside"));
        form->sgListings->SetRows(TwoSales());
        SaveGrid();
        SaveGrid();
        QCOMPARE(ReadBytes(GridPNE()), damaged);
        QCOMPARE(Errors("SaveGrid"), 2);

        // The next start tries again; once the register is set aside, saving works again.
        for (const QString &sName :
             QDir(ListPath()).entryList({"Grid.txt.unreadable-*"}, QDir::Files))
            QVERIFY(QFile::remove(ListPath() + sName));
        form = Start();
        QCOMPARE(QDir(ListPath()).entryList({"Grid.txt.unreadable-*"}, QDir::Files).size(), 1);
        form->sgListings->SetRows(TwoSales());
        SaveGrid();
        QCOMPARE(ReadBytes(GridPNE()), ReadBytes(QUANDLE_TEST_DATA "/register/two-sales.xml"));
        QCOMPARE(Errors("SaveGrid"), 2);
    }

    // A character that no XML document can hold (U+0000 from a garbled reply, say) must never
    // make the register unreadable: it is left out of the file and logged, and the rest of the
    // register loads back at the next start.
    void charactersTheFileCannotHold_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("loaded");
        QTest::addColumn<int>("leftOut");
        QTest::newRow("U+0000") << QString("Oak") + QChar(0) + "desk"
                                << "Oakdesk" << 1;
        QTest::newRow("controls go, tab and line breaks stay")
            << QString("a\x01\x08\tb\x0b\x0c\r\n\x1f") + QChar(0) << "a\tb\r\n"
            << 6;
        QTest::newRow("U+FFFE and U+FFFF")
            << QString("x") + QChar(0xFFFE) + QChar(0xFFFF) + QString::fromUtf8("é") << "xé" << 2;
        QTest::newRow("inside a long plain stretch")
            << QString("abcdefghijklmnop") + QChar(0) + QChar(0x1b) + "qrstuvwxyz0123456789"
            << "abcdefghijklmnopqrstuvwxyz0123456789" << 2;
        QTest::newRow("nothing to leave out") << "Plain & <simple> \"text\"\u00a0\u2028€"
                                              << "Plain & <simple> \"text\"\u00a0\u2028€" << 0;
        QTest::newRow("a zero-width no-break space first") << "\ufeffHidden start"
                                                           << "\ufeffHidden start" << 0;
    }

    void charactersTheFileCannotHold()
    {
        QFETCH(QString, text);
        QFETCH(QString, loaded);
        QFETCH(int, leftOut);
        TformMain *form = Start();
        TGridRows rows = TwoSales();
        rows[2].Set(SG_DESC, text);
        form->sgListings->SetRows(rows);
        SaveGrid();
        QCOMPARE(Errors("SaveGrid"), leftOut ? 1 : 0);
        if (leftOut)
            QVERIFY(ReadBytes(gsLogDataPath_Error)
                        .contains(QByteArray::number(leftOut) + " character(s) that the register "
                                                                "file cannot hold were left out, "
                                                                "the first in column 1 of row 2"));

        form = Start();
        rows[2].Set(SG_DESC, loaded);
        QCOMPARE(form->sgListings->Rows(), rows);
        QVERIFY(QDir(ListPath()).entryList({"Grid.txt.unreadable-*"}).isEmpty());
    }

    void failedSaveKeepsThePreviousRegister()
    {
        TformMain *form = Start();
        form->sgListings->SetRows(TwoSales());
        SaveGrid();
        const QByteArray previous = ReadBytes(GridPNE());
        TGridRows changed = TwoSales();
        changed[1].Set(SG_PRICE, "35");
        form->sgListings->SetRows(changed);
        int iFailures = 0;
        for (const qint64 iFailAfter :
             {qint64(0), qint64(1), previous.size() / 2, previous.size() - 1}) {
            SetSaveFileFactory([iFailAfter](const QString &sPNE) {
                return std::make_unique<TFailingSaveFile>(sPNE, iFailAfter);
            });
            SaveGrid();
            QCOMPARE(ReadBytes(GridPNE()), previous);
            QCOMPARE(Errors("SaveGrid"), ++iFailures);
            QCOMPARE(QDir(ListPath()).entryList(QDir::Files), QStringList{"Grid.txt"});
        }
        SetSaveFileFactory([](const QString &sPNE) { return std::make_unique<QSaveFile>(sPNE); });
        SaveGrid();
        QVERIFY(ReadBytes(GridPNE()).contains("text=\"35\""));
    }

    void generateUID()
    {
        QSet<QString> seen;
        QSet<QChar> used;
        for (int i = 0; i < 300; ++i) {
            const QString sUID = GenerateUID();
            QCOMPARE(sUID.size(), 16);
            for (const QChar c : sUID) {
                QVERIFY(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789").contains(c));
                used.insert(c);
            }
            seen.insert(sUID);
        }
        QCOMPARE(seen.size(), 300);
        QCOMPARE(used.size(), 36); // every character turns up
    }

    void formattedDate_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("text");
        QTest::newRow("new year") << QDate(2025, 1, 1) << "1 Jan 2025";
        QTest::newRow("year end") << QDate(2024, 12, 31) << "31 Dec 2024";
        QTest::newRow("no leading zero") << QDate(2024, 3, 5) << "5 Mar 2024";
    }

    void formattedDate()
    {
        QFETCH(QDate, date);
        QFETCH(QString, text);
        QCOMPARE(FormattedDate(date), text);
    }

    void formattedDateIgnoresTheLocale()
    {
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QDate today = QDate::currentDate();
        const QString sDate = GetFormattedDate();
        QLocale::setDefault(before);
        const QStringList months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        QCOMPARE(
            sDate,
            QString("%1 %2 %3").arg(today.day()).arg(months[today.month() - 1]).arg(today.year()));
    }

    void doubleClickLoadsASale()
    {
        TformMain *form = Start();
        const QString sPhotos = SaleFolder("GUMTREE000000001", 3);
        TGridRows rows = TwoSales();
        rows[1] = QStringList{"Chair",
                              "Three\r\nlines\r\nhere",
                              "25",
                              "5 Mar 2024",
                              "used - FAIR",
                              "0",
                              "1",
                              sPhotos,
                              "Garden",
                              "chair, wood",
                              "GUMTREE000000001"};
        form->sgListings->SetRows(rows);
        form->edtBrand->setText("Brand that goes");
        form->cmbCategory->setCurrentIndex(5);

        DoubleClickRow(1);
        QCOMPARE(form->PageControl1->currentWidget(), form->tabMain);
        QCOMPARE(form->edtTitle->text(), QString("Chair"));
        QCOMPARE(MemoText(form->memoDesc), QString("Three\r\nlines\r\nhere"));
        QCOMPARE(form->cmbCond->currentText(), QString("Used - Fair"));
        QCOMPARE(form->edtPrice->text(), QString("25"));
        QCOMPARE(MemoText(form->memoTags), QString("chair, wood"));
        QCOMPARE(form->edtUID->text(), QString("GUMTREE000000001"));
        QVERIFY(!form->chkFb->isChecked() && form->chkGumtree->isChecked());
        QVERIFY(form->chkReList->isChecked());
        QCOMPARE(form->edtBrand->text(), QString());
        QCOMPARE(form->cmbCategory->currentText(), QString("Garden"));
        QCOMPARE(PhotoHints(), sPhotos.split(','));

        // Again: the first load's photos are cleared first.
        DoubleClickRow(1);
        QCOMPARE(PhotoHints(), sPhotos.split(','));
        QCOMPARE(Errors("LoadSale") + Errors("UploadImage"), 0);

        form->btnClear->click();
        QVERIFY(PhotoControls().isEmpty());
        form->btnClear->click(); // with no photos: nothing else to do
        QVERIFY(PhotoControls().isEmpty());
    }

    // A category is read as the condition is, in any letter case; one the list lacks, or an
    // empty cell, leaves the first category.
    void loadedCategory_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("shown");
        QTest::newRow("as listed") << "Books, Movies & Music"
                                   << "Books, Movies & Music";
        QTest::newRow("other letter case") << "mobile PHONES"
                                           << "Mobile phones";
        QTest::newRow("unknown") << "Spaceships"
                                 << "Tools";
        QTest::newRow("empty") << ""
                               << "Tools";
    }

    void loadedCategory()
    {
        QFETCH(QString, cell);
        QFETCH(QString, shown);
        TformMain *form = Start();
        form->sgListings->SetRows(
            {QStringList(11),
             {"Desk", "", "1", "", "New", "0", "0", "", cell, "", "CATEGORY00000001"}});
        form->cmbCategory->setCurrentIndex(4);
        DoubleClickRow(1);
        QCOMPARE(form->cmbCategory->currentText(), shown);
    }

    // "Clear" empties every field of the editor and leaves every other control as it was.
    void clearEmptiesTheEditor_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value"); // text, item index, or "1" for ticked
        QTest::addColumn<QString>("cleared");
        auto row = [](const char *name, const char *value, const char *cleared) {
            QTest::newRow(name) << name << value << cleared;
        };
        row("edtTitle", "Oak desk", "");
        row("memoDesc", "Two\r\nlines", "");
        row("edtPrice", "40", "");
        row("cmbCond", "3", "0");
        row("edtBrand", "Ikea", "");
        row("cmbCategory", "5", "0");
        row("chkFb", "1", "0");
        row("chkGumtree", "1", "0");
        row("chkReList", "1", "0");
        row("edtUID", "AB12CD34EF56GH78", "");
        row("memoTags", "desk, oak", "");
        // Not part of the editor's sale
        row("memoEbay", "Furniture", "Furniture");
        row("chkEbay", "1", "1");
        row("edtTknCost", "12", "12");
        row("edtTkns", "3", "3");
        row("radChrome", "1", "1");
        row("chkWaitForMe", "0", "0");
    }

    void clearEmptiesTheEditor()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, cleared);
        TformMain *form = Start();
        QWidget *control = form->findChild<QWidget *>(name);
        QVERIFY(control);
        auto state = [control] {
            if (auto *edit = qobject_cast<QLineEdit *>(control))
                return edit->text();
            if (auto *memo = qobject_cast<QPlainTextEdit *>(control))
                return MemoText(memo);
            if (auto *combo = qobject_cast<QComboBox *>(control))
                return QString::number(combo->currentIndex());
            return QString(qobject_cast<QAbstractButton *>(control)->isChecked() ? "1" : "0");
        };
        if (auto *edit = qobject_cast<QLineEdit *>(control))
            edit->setText(value);
        else if (auto *memo = qobject_cast<QPlainTextEdit *>(control))
            MemoSetText(memo, value);
        else if (auto *combo = qobject_cast<QComboBox *>(control))
            combo->setCurrentIndex(value.toInt());
        else
            qobject_cast<QAbstractButton *>(control)->setChecked(value == "1");
        QCOMPARE(state(), value);
        form->btnClear->click();
        QCOMPARE(state(), cleared);
    }

    void loadSaleEdgeCases_data()
    {
        QTest::addColumn<QStringList>("row");
        QTest::addColumn<bool>("fb");
        QTest::addColumn<bool>("gumtree");
        QTest::addColumn<int>("photos");
        QTest::addColumn<int>("loadErrors");
        QTest::addColumn<int>("uploadErrors");
        QTest::newRow("Facebook only: an empty Gumtree cell is not ticked, no photo loads")
            << QStringList{"Desk", "Nice", "40", "5 Mar 2024", "", "1", "", "", "", "", "123456789"}
            << true << false << 0 << 0 << 0;
        QTest::newRow("empty photo list: no photo")
            << QStringList{"Desk", "", "40", "", "New", "0", "1", "", "", "", "UIDEMPTYLIST0001"}
            << false << true << 0 << 0 << 0;
        QTest::newRow("True and false words, a photo gone from its folder")
            << QStringList{"Desk",
                           "",
                           "40",
                           "",
                           "New",
                           "True",
                           "false",
                           "/nowhere/0.jpg",
                           "",
                           "",
                           "UIDWORDS00000001"}
            << true << false << 1 << 0 << 1;
        QTest::newRow("a tick cell that is no yes or no stops the load")
            << QStringList{"Desk",
                           "",
                           "40",
                           "",
                           "New",
                           "yes",
                           "1",
                           "/nowhere/0.jpg",
                           "",
                           "",
                           "UIDGARBLED000001"}
            << false << false << 0 << 1 << 0;
    }

    void loadSaleEdgeCases()
    {
        QFETCH(QStringList, row);
        QFETCH(bool, fb);
        QFETCH(bool, gumtree);
        QFETCH(int, photos);
        QFETCH(int, loadErrors);
        QFETCH(int, uploadErrors);
        TformMain *form = Start();
        form->sgListings->SetRows({QStringList(11), row});
        DoubleClickRow(1);
        QCOMPARE(form->edtTitle->text(), row[SG_ITEM]);
        QCOMPARE(form->edtUID->text(), row[10]);
        QCOMPARE(form->cmbCond->currentIndex() < 0, row[SG_CONDITION].isEmpty());
        QCOMPARE(form->chkFb->isChecked(), fb);
        QCOMPARE(form->chkGumtree->isChecked(), gumtree);
        QCOMPARE(PhotoControls().size(), photos);
        QCOMPARE(Errors("LoadSale"), loadErrors);
        QCOMPARE(Errors("UploadImage"), uploadErrors);
        QVERIFY(form->chkReList->isChecked());
    }

    // "Delete" removes the current row and its sale folder, and touches nothing else on disk:
    // not "List", not another sale's folder, and nothing at all for a UID that is not a plain
    // folder name.
    void deleteRemovesOnlyTheSaleFolder_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<bool>("folderGoes");
        QTest::newRow("a sale folder") << "DELETEME00000001" << true;
        QTest::newRow("a typed name with a space") << "Sale 1" << true;
        QTest::newRow("a dotted name") << "bike.2" << true;
        QTest::newRow("a device name") << "nul.jpg" << false;
        QTest::newRow("a row without folder") << "123456789" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("parent") << ".." << false;
        QTest::newRow("up and over") << "../Logs" << false;
        QTest::newRow("absolute") << CanaryPath() << false;
        QTest::newRow("a sub-folder") << "KEEP0000000000001/x" << false;
#ifdef Q_OS_WIN
        QTest::newRow("drive") << "C:\\x" << false;
#endif
    }

    void deleteRemovesOnlyTheSaleFolder()
    {
        QFETCH(QString, uid);
        QFETCH(bool, folderGoes);
        TformMain *form = Start();
        QVERIFY(MakeCanaries());
        if (folderGoes) {
            QVERIFY(QDir().mkpath(ListPath() + uid + "/sub"));
            QVERIFY(WriteBytes(ListPath() + uid + "/0.jpg", "copy"));
            QVERIFY(WriteBytes(ListPath() + uid + "/1.jpg", "copy"));
            QVERIFY(WriteBytes(ListPath() + uid + "/sub/1.jpg", "copy"));
        }
        const QStringList before = TempEntries();
        DeleteTheMiddleRow(uid);
        if (QTest::currentTestFailed())
            return;
        if (folderGoes)
            QVERIFY(!QFileInfo::exists(ListPath() + uid));
        CheckCanaries(before);
        QCOMPARE(Errors("btnDeleteListingClick"), folderGoes || uid == "123456789" ? 0 : 1);
        QCOMPARE(asked,
                 QStringList{folderGoes ? QString("Delete \"Gone\" and its 2 photos from the "
                                                  "register?\n\nThe photos in its sale "
                                                  "folder are deleted with it. This cannot "
                                                  "be undone.")
                                        : QString("Delete \"Gone\" from the register?\n\n"
                                                  "This cannot be undone.")});
        QVERIFY(form->lblListedStatus->toolTip().endsWith(
            folderGoes ? "Deleted \"Gone\" and its photo folder."
                       : "Deleted \"Gone\" from the register."));
    }

    // A link in a sale folder, or in its place, goes itself when the sale is deleted: what it
    // points at is neither removed nor counted as the sale's photos.
    void deleteLeavesWhatALinkPointsAt_data()
    {
        QTest::addColumn<QString>("link");   // under "List"
        QTest::addColumn<QString>("target"); // under the canary folder
        QTest::newRow("a folder link in the sale folder") << "LINKED0000000001/folder-link"
                                                          << "";
        QTest::newRow("a file link in the sale folder") << "LINKED0000000001/file-link"
                                                        << "/0.jpg";
        QTest::newRow("the sale folder a link") << "LINKED0000000001"
                                                << "";
    }

    void deleteLeavesWhatALinkPointsAt()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        TformMain *form = Start();
        QVERIFY(MakeCanaries());
        const QString sUID = "LINKED0000000001";
        const bool bInside = link != sUID;
        if (bInside) {
            QVERIFY(QDir().mkpath(ListPath() + sUID));
            QVERIFY(WriteBytes(ListPath() + sUID + "/0.jpg", "copy"));
        }
        if (!MakeLink(CanaryPath() + target, ListPath() + link))
            QSKIP("No such link can be made here (Windows makes a file link only in developer "
                  "mode or for an administrator; Wine makes no link at all)");
        const QStringList before = TempEntries();
        DeleteTheMiddleRow(sUID);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!QFileInfo::exists(ListPath() + sUID));
        QVERIFY(!QFileInfo(ListPath() + sUID).isSymLink());
        CheckCanaries(before);
        QCOMPARE(Errors("btnDeleteListingClick"), 0);
        QCOMPARE(asked, QStringList{bInside ? QString("Delete \"Gone\" and its photo from the "
                                                      "register?\n\nThe photo in its sale folder "
                                                      "is deleted with it. This cannot be undone.")
                                            : QString("Delete \"Gone\" from the register?\n\n"
                                                      "This cannot be undone.")});
        QVERIFY(form->lblListedStatus->toolTip().endsWith(
            bInside ? "Deleted \"Gone\" and its photo folder."
                    : "Deleted \"Gone\" from the register."));
    }

    // "No" to the question leaves the row, the register file and the photos as they were.
    void deleteAnsweredNo()
    {
        TformMain *form = Start();
        const QString sPhotos = SaleFolder("KEEPME0000000001", 3);
        form->sgListings->SetRows(
            {QStringList(11),
             {"Desk", "", "", "", "", "0", "1", sPhotos, "", "", "KEEPME0000000001"}});
        SaveGrid();
        const QByteArray before = ReadBytes(GridPNE());
        ChooseRow(1);
        deleteAnswer = QMessageBox::No;
        form->btnDeleteListing->click();
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked[0].startsWith("Delete \"Desk\" and its 3 photos from the register?\n\nThe "
                                    "photos in its sale folder are deleted with it."));
        QCOMPARE(form->sgListings->RowCount(), 2);
        QCOMPARE(ReadBytes(GridPNE()), before);
        QCOMPARE(QDir(ListPath() + "KEEPME0000000001").entryList(QDir::Files).size(), 3);
        QVERIFY(form->lblListedStatus->toolTip().endsWith("Delete: nothing was deleted."));
    }

    void deleteEdgeCases()
    {
        // The title row alone: nothing is touched and nothing written.
        TformMain *form = Start();
        form->btnDeleteListing->click();
        QVERIFY(!QFile::exists(GridPNE()));
        QVERIFY(!ReadBytes(sWorkspace + "Log.txt").contains("SAVEGRD"));
        QVERIFY(form->lblListedStatus->toolTip().endsWith("Delete: the register holds no sale."));

        // Rows 2 to 4 selected, the current cell in row 3: the three selected go, asked once.
        TGridRows rows(1, QStringList(11));
        for (int i = 1; i <= 5; ++i)
            rows.push_back({QString("Row %1").arg(i), "", "", "", "", "0", "0", "", "", "",
                            QString("ROW%1").arg(i)});
        form->sgListings->SetRows(rows);
        TStringGrid *grid = form->sgListings;
        TItemsView *table = form->tblItems;
        table->selectionModel()->select(QItemSelection(ShownRow(2), ShownRow(4)),
                                        QItemSelectionModel::ClearAndSelect |
                                            QItemSelectionModel::Rows);
        table->selectionModel()->setCurrentIndex(ShownRow(3), QItemSelectionModel::NoUpdate);
        form->btnDeleteListing->click();
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked[0].contains("Delete these 3 sales"));
        QVERIFY(asked[0].contains("\"Row 2\"\n\"Row 3\"\n\"Row 4\""));
        QStringList left;
        for (int iRow = 1; iRow < grid->RowCount(); ++iRow)
            left << grid->Cells(SG_ITEM, iRow);
        QCOMPARE(left, QStringList({"Row 1", "Row 5"}));
        QCOMPARE(ShownTitles(), left);
        QVERIFY(form->lblListedStatus->toolTip().endsWith("Deleted 3 sales from the register."));
    }

    // Two rows can carry one UID (a listing line reported again): a sale folder goes only when no
    // row left carries its UID or lists a photo inside it, and the question speaks of the photos
    // only when they go. "PHOTOS" stands for the copies in the folder of SHARED0000000001.
    void deleteKeepsPhotosThatARowLeftNeeds_data()
    {
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<bool>("folderGoes");
        const QStringList withPhotos{
            "Desk", "Oak", "40", "", "New", "0", "1", "PHOTOS", "Tools", "", "SHARED0000000001"};
        const QStringList bare{"Desk again",      "Oak", "40", "", "", "1", "", "", "", "",
                               "SHARED0000000001"};
        QStringList other{"Chair", "Pine", "9", "", "New", "0", "1", "", "Tools", "", "OTHER01"};
        QTest::newRow("the bare duplicate goes") << bare << withPhotos << false;
        QTest::newRow("the row with the photos goes, its duplicate stays")
            << withPhotos << bare << false;
        QStringList pointing = other;
        pointing[SG_IMGPNE] = "PHOTOS";
        QTest::newRow("another sale lists photos in the folder") << withPhotos << pointing << false;
        QTest::newRow("no row left needs the folder") << withPhotos << other << true;
    }

    void deleteKeepsPhotosThatARowLeftNeeds()
    {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(bool, folderGoes);
        TformMain *form = Start();
        const QString sPhotos = SaleFolder("SHARED0000000001", 2);
        for (QStringList *row : {&first, &second})
            row->replaceInStrings("PHOTOS", sPhotos);
        form->sgListings->SetRows({QStringList(11), first, second});
        ChooseRow(1);
        form->btnDeleteListing->click();

        QCOMPARE(form->sgListings->Rows(), (TGridRows{QStringList(11), second}));
        QCOMPARE(ShownTitles(), QStringList{second[SG_ITEM]});
        QCOMPARE(QDir(ListPath() + "SHARED0000000001").exists(), !folderGoes);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].contains("and its 2 photos"), folderGoes);
        const QString sStatus = form->lblListedStatus->toolTip();
        QVERIFY2(sStatus.endsWith(QString("Deleted \"%1\" %2.")
                                      .arg(first[SG_ITEM], folderGoes ? "and its photo folder"
                                                                      : "from the register")),
                 qPrintable(sStatus));
        if (folderGoes)
            return;
        // The row that stays still loads its photos.
        DoubleClickRow(1);
        QCOMPARE(PhotoHints(), second[SG_IMGPNE].isEmpty() ? QStringList() : sPhotos.split(','));
        QCOMPARE(Errors("UploadImage"), 0);
    }

    // A file that cannot be removed: the folder stays in part, the row goes all the same, and the
    // log says what was left.
    void deleteWithAFileThatStays()
    {
        TformMain *form = Start();
        const QString sFolder = ListPath() + "STUCK00000000001";
        QVERIFY(QDir().mkpath(sFolder));
        QVERIFY(WriteBytes(sFolder + "/0.jpg", "stuck"));
#ifdef Q_OS_WIN
        // Windows removes no file that another program holds open without sharing its removal.
        const THeldFile held(sFolder + "/0.jpg");
        QVERIFY(held.IsHeld());
#else
        if (QProcess::execute("chattr", {"+i", sFolder + "/0.jpg"}) != 0)
            QSKIP("No way to make a file that cannot be removed here (chattr +i)");
        const auto unlock = qScopeGuard([&] {
            QProcess::execute("chattr", {"-i", sFolder + "/0.jpg"});
        });
#endif
        form->sgListings->SetRows(
            {QStringList(11), {"Stuck", "", "", "", "", "0", "1", "", "", "", "STUCK00000000001"}});
        ChooseRow(1);
        form->btnDeleteListing->click();
        QCOMPARE(form->sgListings->RowCount(), 1);
        QVERIFY(!ReadBytes(GridPNE()).contains("Stuck"));
        QVERIFY(QFile::exists(sFolder + "/0.jpg"));
        QCOMPARE(Errors("btnDeleteListingClick"), 1);
        QVERIFY(ReadBytes(gsLogDataPath_Error).contains("could not be removed"));
        QVERIFY(form->lblListedStatus->toolTip().contains(
            "Deleted \"Stuck\" from the register; its photo folder could not all be removed"));
    }

    void photoMissingFromItsFolder()
    {
        TformMain *form = Start();
        const QString sPhotos = SaleFolder("MISSING000000001", 3);
        QVERIFY(QFile::remove(sPhotos.split(',')[1]));
        form->sgListings->SetRows(
            {QStringList(11),
             {"Desk", "", "1", "", "New", "0", "1", sPhotos, "", "", "MISSING000000001"}});
        DoubleClickRow(1);
        const QStringList names = sPhotos.split(',');
        QCOMPARE(PhotoHints(), QStringList({names[0], "", names[2]}));
        QCOMPARE(Errors("UploadImage"), 1);
    }
};

QUANDLE_TEST_MAIN(TestRegister)
#include "tst_register.moc"
