// Yes/no questions, waiting with the window responsive, and shaking a control.
#include "DravoLib/dravolib.h"
#include "testmain.h"

#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

namespace {

// Records where a widget is moved or resized to.
class TGeometryRecorder : public QObject
{
public:
    QList<QPoint> moves;
    int iResizes = 0;
    std::function<void()> onFirstMove;

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Move) {
            moves << static_cast<QMoveEvent *>(event)->pos();
            if (moves.size() == 1 && onFirstMove)
                onFirstMove();
        } else if (event->type() == QEvent::Resize) {
            ++iResizes;
        }
        return false;
    }
};

// A bar like the window's bottom bar: buttons docked left, a separator, one docked right.
struct TBar
{
    QWidget bar;
    QList<QPushButton *> buttons;

    TBar()
    {
        bar.resize(600, 50);
        auto *layout = new QHBoxLayout(&bar);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        for (const char *caption : {"Select Photo", "Clear", "Estimate"}) {
            buttons << new QPushButton(caption, &bar);
            buttons.last()->setFixedSize(75, 50);
            layout->addWidget(buttons.last());
        }
        layout->addStretch();
        buttons << new QPushButton("Sell", &bar);
        buttons.last()->setFixedSize(75, 50);
        layout->addWidget(buttons.last());
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
    }

    QList<QRect> Places() const
    {
        QList<QRect> places;
        for (const QPushButton *button : buttons)
            places << button->geometry();
        return places;
    }
};

} // namespace

class TestAlerts : public QObject
{
    Q_OBJECT

private slots:
    void init() { FreshWorkspace(DravoLib_WorkspacePath()); }

    void alertUserShowsAYesNoQuestion_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("expected");
        QTest::newRow("yes") << int(QMessageBox::Yes) << true;
        QTest::newRow("no") << int(QMessageBox::No) << false;
        QTest::newRow("closed with Escape") << int(QMessageBox::Escape) << false;
    }

    void alertUserShowsAYesNoQuestion()
    {
        QFETCH(int, answer);
        QFETCH(bool, expected);
        // What the box showed, read when it appears and compared once the question returns.
        struct
        {
            bool bSeen = false;
            QString sTitle, sText;
            QMessageBox::Icon icon = QMessageBox::NoIcon;
            QMessageBox::StandardButtons buttons;
            bool bYesIsDefault = false;
            bool bModal = false;
        } shown;
        // Looks for the box every few milliseconds; should the question wait without one ever
        // showing, the run ends at once rather than hang until the runner gives up.
        QTimer poll;
        const QDeadlineTimer deadline(5000);
        connect(&poll, &QTimer::timeout, [&] {
            QMessageBox *box = nullptr;
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *candidate = qobject_cast<QMessageBox *>(top);
                    candidate && candidate->isVisible())
                    box = candidate;
            if (!box) {
                if (deadline.hasExpired())
                    qFatal("Alert_User is waiting, but no message box showed within 5 s");
                return;
            }
            poll.stop();
            shown = {true,
                     box->windowTitle(),
                     box->text(),
                     box->icon(),
                     box->standardButtons(),
                     box->defaultButton() == box->button(QMessageBox::Yes),
                     box->isModal()};
            if (answer == QMessageBox::Escape)
                QTest::keyClick(box, Qt::Key_Escape);
            else if (QAbstractButton *button = box->button(QMessageBox::StandardButton(answer)))
                button->click();
            else
                box->reject();
        });
        poll.start(10);
        QCOMPARE(Alert_User(".NET Required", "Install it?"), expected);
        QVERIFY(shown.bSeen);
        QCOMPARE(shown.sTitle, QString(".NET Required"));
        QCOMPARE(shown.sText, QString("Install it?"));
        QCOMPARE(shown.icon, QMessageBox::Question);
        QCOMPARE(shown.buttons, QMessageBox::Yes | QMessageBox::No);
        QVERIFY(shown.bYesIsDefault);
        QVERIFY(shown.bModal);
    }

    void myDelayKeepsTheWindowResponsive()
    {
        QElapsedTimer clock;
        clock.start();
        MyDelay(0);
        MyDelay(-5);
        QVERIFY(clock.elapsed() < 100);

        QPushButton button("Clear");
        button.show();
        int iClicks = 0;
        connect(&button, &QPushButton::clicked, [&] { ++iClicks; });
        QTimer::singleShot(50, [&] { QTest::mouseClick(&button, Qt::LeftButton); });
        clock.restart();
        MyDelay(200);
        QVERIFY(clock.elapsed() >= 195);
        QCOMPARE(iClicks, 1);
    }

    // Closing the window ends a long wait at once. Runs in its own process: quitting an
    // application cannot be undone.
    void myDelayEndsWhenTheApplicationQuits()
    {
        QProcess child;
        child.start(QCoreApplication::applicationDirPath() + "/delayapp" + ExeSuffix(), {"60000"});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitCode(), 0);
        // A console program on Windows ends its lines with CR LF.
        QCOMPARE(child.readAllStandardOutput().replace("\r\n", "\n"),
                 QByteArray("waiting\nreturned\n"));
    }

    void shakeMovesOnlyTheControlAndRedocksTheBar()
    {
        TBar bar;
        QPushButton *upload = bar.buttons[0];
        const QList<QRect> before = bar.Places();
        TGeometryRecorder uploadMoves;
        QList<TGeometryRecorder *> siblings;
        upload->installEventFilter(&uploadMoves);
        for (QPushButton *button : bar.buttons.mid(1)) {
            siblings << new TGeometryRecorder;
            button->installEventFilter(siblings.last());
        }

        QCOMPARE(ShakeShake(upload, 3, 10, 4), QString("OK"));

        const QPoint home = before[0].topLeft();
        QList<QPoint> expected;
        for (int i = 0; i < 3; ++i)
            expected << home + QPoint(4, 0) << home << home - QPoint(4, 0) << home;
        QCOMPARE(uploadMoves.moves, expected);
        QCOMPARE(uploadMoves.iResizes, 0);
        for (TGeometryRecorder *sibling : siblings) {
            QVERIFY(sibling->moves.isEmpty());
            QCOMPARE(sibling->iResizes, 0);
        }
        QCOMPARE(bar.Places(), before);

        // Still docked: widening the bar keeps "Sell" at its right edge.
        QVERIFY(bar.bar.layout()->isEnabled());
        bar.bar.resize(800, 50);
        QTRY_COMPARE(bar.buttons.last()->geometry().right(), 799);
        QCOMPARE(bar.buttons[1]->geometry(), before[1]);
        qDeleteAll(siblings);
    }

    void secondShakeDuringTheFirstChangesNothing()
    {
        TBar bar;
        QPushButton *upload = bar.buttons[0];
        const QList<QRect> before = bar.Places();
        QStringList nested;
        TGeometryRecorder uploadMoves;
        uploadMoves.onFirstMove = [&] {
            nested << ShakeShake(upload, 3, 10, 4) << ShakeShake(bar.buttons[1], 3, 10, 4);
            // The user widens the window mid-shake: nothing re-arranges until the shake ends.
            bar.bar.resize(700, 50);
            QCoreApplication::processEvents();
        };
        upload->installEventFilter(&uploadMoves);

        QCOMPARE(ShakeShake(upload, 1, 10, 4), QString("OK"));
        QCOMPARE(nested, QStringList({"FAIL", "FAIL"}));
        QCOMPARE(uploadMoves.moves.size(), 4);
        QCOMPARE(bar.Places().mid(0, 3), before.mid(0, 3));
        QCOMPARE(bar.buttons.last()->geometry().right(), 699);
        QVERIFY(bar.bar.layout()->isEnabled());
        QVERIFY(!QFile::exists(DravoLib_WorkspacePath() + "ErorrLog.txt"));
    }

    void shakeWithoutRoundsOrParent()
    {
        TBar bar;
        const QList<QRect> before = bar.Places();
        QCOMPARE(ShakeShake(bar.buttons[0], 0, 10, 4), QString("OK"));
        QCOMPARE(bar.Places(), before);

        QPushButton orphan("alone");
        QCOMPARE(ShakeShake(&orphan, 3, 10, 4), QString("FAIL"));
        QCOMPARE(ShakeShake(nullptr, 3, 10, 4), QString("FAIL"));
        const QByteArray errors = ReadBytes(DravoLib_WorkspacePath() + "ErorrLog.txt");
        QCOMPARE(errors.count(":ShakeShake:"), 2);
    }
};

QUANDLE_TEST_MAIN(TestAlerts)
#include "tst_alerts.moc"
