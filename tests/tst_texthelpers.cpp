// Marked text and comma lists.
#include "DravoLib/dravolib.h"
#include "app/unit1.h"
#include "testmain.h"

#include <QPlainTextEdit>

// Checks the text helpers against tables of input and expected output: StrExt, which cuts a value
// out of marked text, the Csv functions, which treat a string as a comma list, and the memo
// functions, which pass text through a QPlainTextEdit. Qt Test runs the slot with the _data suffix
// first, then the test of the same name once per row, which reads its row through QFETCH by column
// name. Only the round trip has no table; it feeds what CsvAdd builds to CsvCount and CsvExt.
class TestTextHelpers : public QObject
{
    Q_OBJECT

private slots:
    // An empty result stands for a missing key, a missing end mark and an empty value alike, so a
    // caller cannot tell these apart from the result.
    void strExt_data()
    {
        QTest::addColumn<QString>("src");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("expected");
        const QString sAd = "Title:[Oak desk] Price:[40]";
        QTest::newRow("second value") << sAd << "Price:["
                                      << "]"
                                      << "40";
        QTest::newRow("first value") << sAd << "Title:["
                                     << "]"
                                     << "Oak desk";
        QTest::newRow("key missing") << sAd << "Brand:["
                                     << "]"
                                     << "";
        QTest::newRow("no end mark after the key") << "Title:[Oak] Desc:[long"
                                                   << "Desc:["
                                                   << "]"
                                                   << "";
        // The end mark has to be looked for after the key. Here the sole "]" is at index 0, ahead
        // of the key, and must not be taken.
        QTest::newRow("end mark only before the key") << "] Price:[40"
                                                      << "Price:["
                                                      << "]"
                                                      << "";
        // The search for the end mark starts directly behind the key. One character later it would
        // miss the first "]" and return "] x".
        QTest::newRow("end mark right after the key") << "Brand:[] x]"
                                                      << "Brand:["
                                                      << "]"
                                                      << "";
        QTest::newRow("letter case counts") << sAd << "price:["
                                            << "]"
                                            << "";
        QTest::newRow("service failure text") << "FAIL"
                                              << "Title:["
                                              << "]"
                                              << "";
        QTest::newRow("only the first key counts") << "A:[1] A:[2]"
                                                   << "A:["
                                                   << "]"
                                                   << "1";
        // QString::indexOf finds an empty string at index 0, so without a check of its own this
        // row would give "Title:[Oak desk".
        QTest::newRow("empty key") << sAd << ""
                                   << "]"
                                   << "";
        // Both marks count with their full length: the value starts 15 characters after the start
        // of the key and stops before the CR.
        QTest::newRow("multi-character key and end") << "{\"total_tokens\":1234\r\n}"
                                                     << "\"total_tokens\":"
                                                     << "\r\n"
                                                     << "1234";
        QTest::newRow("value across lines") << "Desc:[a\r\nb]"
                                            << "Desc:["
                                            << "]"
                                            << "a\r\nb";
    }

    void strExt()
    {
        QFETCH(QString, src);
        QFETCH(QString, key);
        QFETCH(QString, end);
        QFETCH(QString, expected);
        // QString compares null and empty as equal, so either passes where "" is expected.
        QCOMPARE(StrExt(src, key, end), expected);
    }

    // CsvCount gives the number of commas, not of items: "a,,b," has 3. The empty list and a
    // single item both give 0, so a caller who adds 1 must check for the empty list first.
    void csvCount_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("expected");
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("one item") << "a" << 0;
        QTest::newRow("three items") << "a,b,c" << 2;
        QTest::newRow("empty items") << "a,,b," << 3;
    }

    void csvCount()
    {
        QFETCH(QString, list);
        QFETCH(int, expected);
        QCOMPARE(CsvCount(list), expected);
    }

    // Positions start at 1, and a position outside the list gives an empty string. Empty items
    // keep their place, so "b" in "a,,b" is at 3.
    void csvExt_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("pos");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first") << "a,b,c" << 1 << "a";
        QTest::newRow("middle") << "a,b,c" << 2 << "b";
        QTest::newRow("last") << "a,b,c" << 3 << "c";
        QTest::newRow("zero") << "a,b,c" << 0 << "";
        QTest::newRow("negative") << "a,b,c" << -1 << "";
        QTest::newRow("beyond the last") << "a,b,c" << 4 << "";
        QTest::newRow("empty list") << "" << 1 << "";
        QTest::newRow("single item") << "only" << 1 << "only";
        QTest::newRow("empty middle item") << "a,,b" << 2 << "";
        QTest::newRow("after an empty item") << "a,,b" << 3 << "b";
        QTest::newRow("before a trailing comma") << "a,b," << 2 << "b";
        QTest::newRow("after a trailing comma") << "a,b," << 3 << "";
        QTest::newRow("leading empty item") << ",a" << 1 << "";
        // There is no quoting or escaping. This list of two files reads as three items, the third
        // being " blue.jpg" with its leading space.
        QTest::newRow("comma in a file name splits it")
            << "/p/one.jpg,/p/sofa, blue.jpg" << 2 << "/p/sofa";
        QTest::newRow("multi-character items") << "/p/one.jpg,/p/two.jpg" << 2 << "/p/two.jpg";
    }

    void csvExt()
    {
        QFETCH(QString, list);
        QFETCH(int, pos);
        QFETCH(QString, expected);
        QCOMPARE(CsvExt(list, pos), expected);
    }

    void csvAdd_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("expected");
        QTest::newRow("to the empty list") << ""
                                           << "x"
                                           << "x";
        QTest::newRow("to one item") << "a"
                                     << "x"
                                     << "a,x";
        QTest::newRow("an empty item") << "a"
                                       << ""
                                       << "a,";
        // A comma is added only when the list already has text, so an empty item put first leaves
        // no trace.
        QTest::newRow("empty to empty") << ""
                                        << ""
                                        << "";
    }

    void csvAdd()
    {
        QFETCH(QString, list);
        QFETCH(QString, item);
        QFETCH(QString, expected);
        QCOMPARE(CsvAdd(list, item), expected);
    }

    // What CsvAdd builds, CsvCount and CsvExt take apart again.
    void csvRoundTrip()
    {
        // The empty item is not the first one, where it would be lost. The list becomes
        // "/a/0.jpg,,/b/1.png,c", with 3 commas for 4 items.
        const QStringList items{"/a/0.jpg", "", "/b/1.png", "c"};
        QString sList;
        for (const QString &sItem : items)
            sList = CsvAdd(sList, sItem);
        QCOMPARE(CsvCount(sList) + 1, items.size());
        for (int i = 0; i < items.size(); ++i)
            QCOMPARE(CsvExt(sList, i + 1), items[i]);
    }

    // A memo gives back the text it was given, line breaks aside, which come back as CR LF.
    void memoText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << ""
                               << "";
        // CR LF has to count as one break; taking CR and LF separately would put an empty line
        // between a and b.
        QTest::newRow("any line break becomes CR LF") << "a\r\nb\nc\rd"
                                                      << "a\r\nb\r\nc\r\nd";
        QTest::newRow("empty lines and a last line end") << "\r\nx\r\n\r\n"
                                                         << "\r\nx\r\n\r\n";
        // QTextDocument::toPlainText turns no-break spaces into plain spaces and U+2028 into a
        // line feed, so MemoText cannot pass this row with that call alone.
        QTest::newRow("no-break space, line separator and other spaces stay")
            << "40\u00a0AUD\u2028next\u2007\u202f\t."
            << "40\u00a0AUD\u2028next\u2007\u202f\t.";
    }

    void memoText()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QPlainTextEdit memo;
        MemoSetText(&memo, text);
        QCOMPARE(MemoText(&memo), expected);
        // The memo still holds the row's text here, so this also shows that MemoSetText replaces
        // instead of appending. For the empty row the result is "first" and CR LF: an empty line
        // added still brings its line break.
        MemoSetText(&memo, "first");
        MemoAddLine(&memo, text);
        QCOMPARE(MemoText(&memo), "first\r\n" + expected);
    }
};

QUANDLE_TEST_MAIN(TestTextHelpers)
#include "tst_texthelpers.moc"
