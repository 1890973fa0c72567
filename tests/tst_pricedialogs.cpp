// The price questions as the seller meets them: an item's price rule in words and in its editor,
// and the prices a Re-Sell re-lists at, each dialog driven through its own controls.
#include "register/pricedialogs.h"
#include "testmain.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QTimer>

#include <functional>

namespace {

// captionsFit hands this title to both dialogs. The other tests use short titles such as "Oak
// table", which would not show whether a long one fits or wraps.
const QString LONG_TITLE = QStringLiteral("Solid oak extending dining table with six matching "
                                          "chairs, seats re-covered last spring, collection only");

// The arguments are positional and two pairs of them share a type, so their order matters:
// Rule(true, 10, false, 1, 20) is 10 % off each re-list after the first, not below 20. A floor of
// 0 means no lower limit. The field for entries the dialog does not show stays empty.
TPriceRule Rule(bool bPercent, qint64 iStep, bool bAfterDays, int iAfter, qint64 iFloor)
{
    TPriceRule rule;
    rule.bPercent = bPercent;
    rule.iStep = iStep;
    rule.bAfterDays = bAfterDays;
    rule.iAfter = iAfter;
    rule.iFloor = iFloor;
    return rule;
}

// Puts every field into one string, so that comparing two rules prints both in full when they
// differ. Rule(true, 10, false, 1, 20) becomes "percent 10 re-lists 1 20 {}".
QString RuleText(const std::optional<TPriceRule> &rule)
{
    if (!rule)
        return QStringLiteral("(no rule)");
    // The last part is the rule's extra fields as compact JSON. With it in the text, a dialog that
    // drops a field it does not know fails the comparison.
    return QStringLiteral("%1 %2 %3 %4 %5 %6")
        .arg(rule->bPercent ? "percent" : "amount")
        .arg(rule->iStep)
        .arg(rule->bAfterDays ? "days" : "re-lists")
        .arg(rule->iAfter)
        .arg(rule->iFloor)
        .arg(QString::fromUtf8(QJsonDocument(rule->other).toJson(QJsonDocument::Compact)));
}

// The two levels mean different things: an empty outer optional is a cancelled dialog, an empty
// inner one is the answer "no rule". Each gets its own words, "(cancelled)" and "(no rule)", so
// that a test cannot take one for the other.
QString AnswerText(const std::optional<std::optional<TPriceRule>> &answer)
{
    return answer ? RuleText(*answer) : QStringLiteral("(cancelled)");
}

// Acts on the modal dialog once it shows, and closes it if the act left it open, so that a failed
// check never leaves the test waiting on a dialog. The timer dies with the driver, so that one
// set for a dialog that never showed cannot act on a later test's.
class TDialogDriver
{
public:
    // Make the driver before the call that opens the dialog. That call returns only after the
    // dialog has closed, so the act has to be queued beforehand and then runs inside the dialog's
    // own event loop.
    explicit TDialogDriver(std::function<void(QDialog *)> act)
    {
        // The act is captured by value because the constructor's argument is gone by the time the
        // timer fires. The captured this stays right because the QObject member makes the driver
        // impossible to copy.
        QTimer::singleShot(0, &context, [this, act] {
            // The act usually closes the dialog, which may also delete it. The QPointer turns null
            // in that case, so the check after the act does not touch a dead object.
            QPointer<QDialog> dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // Set before the act, because a QVERIFY that fails inside the act returns from the act
            // alone. Shown() then still tells that a dialog came up.
            bShown = true;
            act(dialog);
            // captionsFit relies on this: its act only measures and answers nothing, so the dialog
            // is rejected here and the test expects no value back.
            if (dialog && dialog->isVisible())
                dialog->reject();
        });
    }
    // Whether a dialog showed; serves the timer first when none could.
    bool Shown()
    {
        // If no dialog ran an event loop, the timer is still pending here. Serving it means that
        // false comes from having looked for a modal dialog and found none.
        QCoreApplication::processEvents();
        return bShown;
    }

private:
    QObject context;
    bool bShown = false;
};

QPushButton *OkButton(QDialog *dialog)
{
    // Finds the button by its standard role and not by its caption, so it also works where the
    // dialog calls it "Re-List". The dialog must hold a button box with an OK button.
    return dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
}

QPushButton *CancelButton(QDialog *dialog)
{
    return dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel);
}

// Clicks where a person would: on a radio button's circle, else on the middle.
void Click(QAbstractButton *button)
{
    // A radio button stretched by its layout reacts only over its circle and text, so a click in
    // the middle of its rectangle could hit empty space and choose nothing.
    QPoint at = button->rect().center();
    if (qobject_cast<QRadioButton *>(button)) {
        QStyleOptionButton option;
        // Copies the button's rectangle, state and layout direction, from which the style works
        // out where the circle is drawn.
        option.initFrom(button);
        at = button->style()
                 ->subElementRect(QStyle::SE_RadioButtonIndicator, &option, button)
                 .center();
    }
    // This sends real press and release events, which a disabled button ignores.
    // okNeedsASensibleStep depends on that when it clicks an OK that is out of use.
    QTest::mouseClick(button, Qt::LeftButton, {}, at);
}

// Looks a control up by object name and type together, so the names set in the dialogs are a
// contract with these tests: a renamed control, or one of another class under the same name, is
// reported as missing.
template<typename TControl>
TControl *Control(QDialog *dialog, const char *name)
{
    auto *control = dialog->findChild<TControl *>(QLatin1String(name));
    if (!control)
        QTest::qFail(qPrintable(QStringLiteral("no control ") + QLatin1String(name)), __FILE__,
                     __LINE__);
    return control;
}

// Sets the editor's controls as a seller would to make the rule.
void EnterRule(QDialog *dialog, const TPriceRule &rule)
{
    // This comes first because a dialog opened without a rule starts with its rule controls
    // disabled, and the clicks on the radio buttons below would be ignored.
    Click(Control<QRadioButton>(dialog, "radRule"));
    Click(Control<QRadioButton>(dialog, rule.bPercent ? "radPercent" : "radAmount"));
    // setValue clamps to the spin box's range without complaint. A step the box cannot hold would
    // become another number and show up as a different rule when the answer is compared.
    Control<QSpinBox>(dialog, "edtStep")->setValue(int(rule.iStep));
    Click(Control<QRadioButton>(dialog, rule.bAfterDays ? "radDays" : "radReLists"));
    // Sets only the count that belongs to the chosen trigger. The other box keeps its number,
    // which must not find its way into the answer.
    Control<QSpinBox>(dialog, rule.bAfterDays ? "edtDays" : "edtReLists")->setValue(rule.iAfter);
    Control<QSpinBox>(dialog, "edtFloor")->setValue(int(rule.iFloor));
}

// Item i costs 100 + i today and is proposed at 90 + i, so each row has its own prices and a
// mix-up of rows shows: item 3 is proposed at 93, and the last of 60 at 149.
QList<TReSellPrice> ManyItems(int iItems)
{
    QList<TReSellPrice> items;
    for (int i = 0; i < iItems; ++i)
        items << TReSellPrice{QStringLiteral("Item %1").arg(i), 100 + i, 90 + i,
                              PriceRuleWords(Rule(true, 10, false, 1, 20))};
    return items;
}

// Captions whose text does not get the room it needs, each with what it has; iChecked counts the
// captions looked at, so that a dialog without any cannot pass.
QStringList CaptionsCut(QWidget *dialog, int &iChecked)
{
    QStringList cut;
    // Starts from zero on each call, so the count is that of this pass alone and not a running
    // total.
    iChecked = 0;
    for (QWidget *control : dialog->findChildren<QWidget *>()) {
        auto *label = qobject_cast<QLabel *>(control);
        auto *button = qobject_cast<QAbstractButton *>(control);
        const QString sText = label ? label->text() : button ? button->text() : QString();
        // Controls that are neither label nor button end up with an empty text and are skipped
        // here, together with hidden captions and labels left blank on purpose.
        if (!control->isVisible() || sText.isEmpty())
            continue;
        ++iChecked;
        QSize needs = control->sizeHint();
        QSize has = control->size();
        // The size hint of a wrapping label suggests a shape of its own and does not tell the
        // height needed at the width the label really got. So the text is laid out again within
        // the label's present width and that result is compared.
        if (label && label->wordWrap()) {
            has = label->contentsRect().size();
            // A single word wider than the label cannot be broken, so the rectangle comes back
            // wider than the one passed in and the width check catches it.
            needs = label->fontMetrics()
                        .boundingRect(label->contentsRect(), Qt::TextWordWrap, sText)
                        .size();
        }
        // A caption can have all the room it asks for and still stick out of its parent, so its
        // geometry, which is in the parent's coordinates, is checked too. Only the direct parent
        // is asked.
        if (needs.width() > has.width() || needs.height() > has.height() ||
            !control->parentWidget()->rect().contains(control->geometry()))
            cut << QStringLiteral("%1 \"%2\": %3 x %4 in %5 x %6")
                       .arg(control->objectName(), sText)
                       .arg(needs.width())
                       .arg(needs.height())
                       .arg(has.width())
                       .arg(has.height());
    }
    return cut;
}

// Why the window, framed, would not fit a small laptop's screen as tst_app reckons it (1366 x 768
// up to 125 %, else 1920 x 1080, less a taskbar); empty when it fits.
QString TooBigForALaptop(const QWidget *window)
{
    const qreal fScale = window->devicePixelRatioF();
    const QSize screen = fScale <= 1.25 ? QSize(1366, 768) : QSize(1920, 1080);
    // Turns physical pixels into the logical ones that widget sizes use, rounding down. At 100 %
    // this gives 1366 x 728, at 125 % 1092 x 582, and at 150 %, on the larger screen, 1280 x 693.
    const QSize available(qFloor(screen.width() / fScale), qFloor((screen.height() - 40) / fScale));
    // A widget's width and height leave out the window frame, so 16 and 39 are added for it. At
    // 100 % the largest window that passes is 1350 x 689.
    if (window->width() + 16 <= available.width() && window->height() + 39 <= available.height())
        return {};
    // The sizes reported are without the frame, so a width of 1360 on 1366 is a real failure: with
    // the 16 for the frame it comes to 1376.
    return QStringLiteral("%1 x %2 on %3 x %4")
        .arg(window->width())
        .arg(window->height())
        .arg(available.width())
        .arg(available.height());
}

} // namespace

// The test tables carry their values through Qt's meta-type system, so the rule and the optional
// rule each need to be known to it before addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(TPriceRule)
Q_DECLARE_METATYPE(std::optional<TPriceRule>)

class TestPriceDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { FailOnMessageBoxes(); }

    void cleanup()
    {
        // hooksAnswerWithoutADialog installs answerers that refer to its local variables, and they
        // must not outlive it. Clearing them here also works when that test stops half way, and
        // gives the other tests the real dialogs back.
        SetPriceRuleAnswerer({});
        SetReSellPriceAnswerer({});
    }

    void priceRuleWords_data()
    {
        QTest::addColumn<TPriceRule>("rule");
        QTest::addColumn<QString>("words");
        // The count changes the wording: 1 gives "after the first" without a number, 2 gives
        // "after the first 2", and 0 drops that part altogether. For days, 1 reads "every day" and
        // 14 "every 14 days".
        QTest::newRow("percent each re-list after the first")
            << Rule(true, 10, false, 1, 20)
            << "10 % off each re-list after the first, not below 20";
        QTest::newRow("amount after 2 re-lists")
            << Rule(false, 5, false, 2, 20) << "5 off each re-list after the first 2, not below 20";
        QTest::newRow("every 14 days, no floor")
            << Rule(true, 10, true, 14, 0) << "10 % off every 14 days listed, no lower limit";
        QTest::newRow("every day")
            << Rule(false, 3, true, 1, 1) << "3 off every day listed, not below 1";
        QTest::newRow("a file's 0 re-lists")
            << Rule(true, 15, false, 0, 0) << "15 % off each re-list, no lower limit";
    }
    void priceRuleWords()
    {
        QFETCH(TPriceRule, rule);
        QFETCH(QString, words);
        QCOMPARE(PriceRuleWords(rule), words);
    }

    // OK on a rule as it was gives it back whole, fields the dialog does not show too.
    void priceRuleRoundTrips_data()
    {
        QTest::addColumn<TPriceRule>("rule");
        QTest::newRow("percent, re-lists, floor") << Rule(true, 10, false, 3, 20);
        QTest::newRow("amount, days, no floor") << Rule(false, 25, true, 14, 0);
        // 90 is the highest percentage that OK accepts, as okNeedsASensibleStep shows, so this row
        // sits right on the limit.
        QTest::newRow("largest percentage") << Rule(true, 90, true, 1, 5);
        // Both amounts must lie within the ranges of their spin boxes. A box that clamped one
        // would hand back a changed rule although the seller touched nothing.
        QTest::newRow("large amount") << Rule(false, 4000, false, 1, 15000);
        TPriceRule other = Rule(false, 5, false, 2, 30);
        // The dialog has no control for this entry, so it can only come back if the answer is
        // built on the rule that was passed in.
        other.other.insert("rounding", "to 5");
        QTest::newRow("a newer version's field") << other;
    }
    void priceRuleRoundTrips()
    {
        QFETCH(TPriceRule, rule);
        QWidget owner;
        TDialogDriver driver([&](QDialog *dialog) {
            // A failure in here leaves only the act. The driver then rejects the dialog, and the
            // test fails again at the answer, which reads "(cancelled)".
            QVERIFY(Control<QRadioButton>(dialog, "radRule")->isChecked());
            QVERIFY(Control<QLabel>(dialog, "lblWords")->text().contains(PriceRuleWords(rule)));
            Click(OkButton(dialog));
        });
        const auto answer = AskPriceRule(&owner, QStringLiteral("Oak table"), rule);
        QVERIFY(driver.Shown());
        QCOMPARE(AnswerText(answer), RuleText(rule));
    }

    // What the seller sets in the controls is the rule that comes back, from no rule or from a
    // rule that differs in every field.
    void priceRuleFromTheControls_data()
    {
        QTest::addColumn<std::optional<TPriceRule>>("current");
        QTest::addColumn<TPriceRule>("entered");
        // Between them the rows go from no rule to an amount, from an amount to a percentage and
        // back, so each unit and each trigger is once the old choice and once the new one.
        QTest::newRow("from none") << std::optional<TPriceRule>() << Rule(false, 7, true, 3, 15);
        QTest::newRow("amount to percent") << std::optional<TPriceRule>(Rule(false, 7, true, 3, 15))
                                           << Rule(true, 25, false, 2, 0);
        QTest::newRow("percent to amount") << std::optional<TPriceRule>(Rule(true, 25, false, 2, 0))
                                           << Rule(false, 40, true, 30, 100);
    }
    void priceRuleFromTheControls()
    {
        QFETCH(std::optional<TPriceRule>, current);
        QFETCH(TPriceRule, entered);
        TDialogDriver driver([&](QDialog *dialog) {
            EnterRule(dialog, entered);
            Click(OkButton(dialog));
        });
        const auto answer = AskPriceRule(nullptr, QStringLiteral("Oak table"), current);
        QVERIFY(driver.Shown());
        QCOMPARE(AnswerText(answer), RuleText(entered));
    }

    // No step, or one that all but gives the item away, cannot be taken; OK clicked then does
    // nothing, and the dialog says why.
    void okNeedsASensibleStep_data()
    {
        QTest::addColumn<bool>("percent");
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("taken");
        // The limit at 90 applies to percentages alone: an amount of 500 is accepted, while a step
        // of 0 is refused in both units.
        QTest::newRow("0 %") << true << 0 << false;
        QTest::newRow("0 off") << false << 0 << false;
        QTest::newRow("91 %") << true << 91 << false;
        QTest::newRow("100 %") << true << 100 << false;
        QTest::newRow("90 %") << true << 90 << true;
        QTest::newRow("1 %") << true << 1 << true;
        QTest::newRow("500 off") << false << 500 << true;
    }
    void okNeedsASensibleStep()
    {
        QFETCH(bool, percent);
        QFETCH(int, step);
        QFETCH(bool, taken);
        const TPriceRule entered = Rule(percent, step, false, 2, 10);
        // Both flags start at the opposite of what is expected, so that the checks below fail if
        // the act never ran.
        bool bEnabled = !taken;
        bool bStillOpen = taken;
        QString sWords;
        TDialogDriver driver([&](QDialog *dialog) {
            EnterRule(dialog, entered);
            bEnabled = OkButton(dialog)->isEnabled();
            sWords = Control<QLabel>(dialog, "lblWords")->text();
            Click(OkButton(dialog));
            bStillOpen = dialog->isVisible();
            // When the step is refused the dialog is still open after the click on OK. Cancelling
            // it here is what makes the expected answer "(cancelled)" in those cases.
            if (bStillOpen)
                Click(CancelButton(dialog));
        });
        const auto answer =
            AskPriceRule(nullptr, QStringLiteral("Oak table"), Rule(true, 10, false, 1, 0));
        QVERIFY(driver.Shown());
        QCOMPARE(bEnabled, taken);
        QCOMPARE(bStillOpen, !taken);
        // The label spells out the rule only when it can be taken. What it says otherwise is not
        // compared, only that it does not present the refused rule as valid.
        QCOMPARE(sWords.contains(PriceRuleWords(entered)), taken);
        // AnswerText(std::nullopt) empties the outer optional and so reads "(cancelled)".
        // RuleText(std::nullopt), used by noPriceRule, reads "(no rule)".
        QCOMPARE(AnswerText(answer), taken ? RuleText(entered) : AnswerText(std::nullopt));
    }

    // "No price rule" gives an answer with no rule, even with a step that could not be taken;
    // an item without a rule starts at it, its controls out of use.
    void noPriceRule_data()
    {
        QTest::addColumn<std::optional<TPriceRule>>("current");
        QTest::addColumn<bool>("choose");
        QTest::newRow("had one, chose none")
            << std::optional<TPriceRule>(Rule(true, 10, false, 1, 20)) << true;
        QTest::newRow("had none, kept none") << std::optional<TPriceRule>() << false;
    }
    void noPriceRule()
    {
        QFETCH(std::optional<TPriceRule>, current);
        QFETCH(bool, choose);
        bool bStartedAtNone = choose;
        bool bControlsOff = false;
        TDialogDriver driver([&](QDialog *dialog) {
            auto *radNoRule = Control<QRadioButton>(dialog, "radNoRule");
            bStartedAtNone = radNoRule->isChecked();
            if (choose) {
                // A step of 0 blocks OK as long as a rule is wanted. Choosing "No price rule"
                // afterwards must free OK again, or the click on it below would do nothing.
                Control<QSpinBox>(dialog, "edtStep")->setValue(0);
                Click(radNoRule);
            }
            bControlsOff = !Control<QSpinBox>(dialog, "edtStep")->isEnabled();
            Click(OkButton(dialog));
        });
        const auto answer = AskPriceRule(nullptr, QStringLiteral("Oak table"), current);
        QVERIFY(driver.Shown());
        QCOMPARE(bStartedAtNone, !choose);
        QVERIFY(bControlsOff);
        // Asked before the texts are compared because an answer that holds no rule tells the
        // caller to take the rule away, while no answer at all tells it to change nothing.
        QVERIFY(answer.has_value());
        QCOMPARE(AnswerText(answer), RuleText(std::nullopt));
    }

    void cancelledRuleIsNone()
    {
        TDialogDriver driver([&](QDialog *dialog) {
            EnterRule(dialog, Rule(false, 3, true, 5, 1));
            Click(CancelButton(dialog));
        });
        const auto answer =
            AskPriceRule(nullptr, QStringLiteral("Oak table"), Rule(true, 10, false, 1, 0));
        QVERIFY(driver.Shown());
        QCOMPARE(AnswerText(answer), AnswerText(std::nullopt));
    }

    // Each item's row shows its title, today's price and its rule, and its price starts at the
    // proposed one, else today's, else empty; OK untouched re-lists at those.
    void reSellStartsAtTheProposedPrice()
    {
        // The four items cover each mix of today's price and proposed price: both, today's only,
        // neither, and the proposed one only.
        const QList<TReSellPrice> items{
            {QStringLiteral("Oak table"), 100, 80, QStringLiteral("20 off each re-list")},
            {QStringLiteral("Bike"), 50, std::nullopt, QString()},
            {QStringLiteral("Lamp"), std::nullopt, std::nullopt, QString()},
            {QStringLiteral("Desk"), std::nullopt, 30, QStringLiteral("10 % off each re-list")}};
        QWidget owner;
        QStringList shown;
        QWidget *dialogParent = nullptr;
        TDialogDriver driver([&](QDialog *dialog) {
            dialogParent = dialog->parentWidget();
            shown << dialog->windowTitle() << OkButton(dialog)->text();
            for (int i = 0; i < items.size(); ++i) {
                // The controls of a row are named by a prefix and the row's index from 0, so the
                // first item's price box is "edtPrice0".
                const QString sRow = QString::number(i);
                shown << QStringLiteral("%1 | %2 | %3 | %4")
                             .arg(dialog->findChild<QLabel *>("lblTitle" + sRow)->text(),
                                  dialog->findChild<QLabel *>("lblNow" + sRow)->text(),
                                  dialog->findChild<QLabel *>("lblRule" + sRow)->text(),
                                  dialog->findChild<QLineEdit *>("edtPrice" + sRow)->text());
            }
            Click(OkButton(dialog));
        });
        const auto prices = AskReSellPrices(&owner, items);
        QVERIFY(driver.Shown());
        QCOMPARE(dialogParent, &owner);
        QCOMPARE(shown, QStringList({"Re-list at these prices?", "Re-List",
                                     "Oak table | 100 | 20 off each re-list | 80",
                                     "Bike | 50 | none | 50", "Lamp | none | none | ",
                                     "Desk | none | 10 % off each re-list | 30"}));
        QVERIFY(prices.has_value());
        // An empty price box comes back as -1, which keeps the list as long as the items and each
        // price at its item's index.
        QCOMPARE(*prices, QList<qint64>({80, 50, -1, 30}));
    }

    // Prices typed in are what comes back; only digits are taken, and a price emptied keeps the
    // item's as it is.
    void reSellTakesTheEditedPrices()
    {
        TDialogDriver driver([&](QDialog *dialog) {
            auto *first = dialog->findChild<QLineEdit *>("edtPrice0");
            first->selectAll();
            // Typing over the selection replaces the proposed 90. The box refuses "x" and ".",
            // which leaves 75.
            QTest::keyClicks(first, "7x5.");
            auto *second = dialog->findChild<QLineEdit *>("edtPrice1");
            second->selectAll();
            QTest::keyClick(second, Qt::Key_Delete);
            auto *third = dialog->findChild<QLineEdit *>("edtPrice2");
            // Nothing is selected here, so the digit goes in at the cursor behind the proposed 92
            // and makes 920. The fourth item is not touched and keeps 93.
            QTest::keyClicks(third, "0");
            Click(OkButton(dialog));
        });
        const auto prices = AskReSellPrices(nullptr, ManyItems(4));
        QVERIFY(driver.Shown());
        QVERIFY(prices.has_value());
        QCOMPARE(*prices, QList<qint64>({75, -1, 920, 93}));
    }

    void cancelledReSellIsNone()
    {
        TDialogDriver driver([&](QDialog *dialog) {
            QTest::keyClicks(dialog->findChild<QLineEdit *>("edtPrice0"), "5");
            Click(CancelButton(dialog));
        });
        const auto prices = AskReSellPrices(nullptr, ManyItems(2));
        QVERIFY(driver.Shown());
        QVERIFY(!prices.has_value());
    }

    // A few items show whole; many scroll, every one of them within reach, and the dialog still
    // fits a small laptop's screen.
    void reSellScrollsWhenMany_data()
    {
        QTest::addColumn<int>("items");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("3") << 3 << false;
        QTest::newRow("60") << 60 << true;
        QTest::newRow("400") << 400 << true;
    }
    void reSellScrollsWhenMany()
    {
        QFETCH(int, items);
        QFETCH(bool, scrolls);
        QString sTooBig = QStringLiteral("(not shown)");
        bool bScrolls = !scrolls;
        bool bLastInReach = false;
        TDialogDriver driver([&](QDialog *dialog) {
            // Lets pending layout and resize events run first; sizes read before that could be
            // those of a dialog not yet laid out.
            QApplication::processEvents();
            sTooBig = TooBigForALaptop(dialog);
            auto *list = dialog->findChild<QScrollArea *>();
            // The scroll bar has a range above 0 only when the list is taller than the part of it
            // on view.
            bScrolls = list->verticalScrollBar()->maximum() > 0;
            auto *last =
                dialog->findChild<QLineEdit *>(QStringLiteral("edtPrice%1").arg(items - 1));
            list->ensureWidgetVisible(last);
            QApplication::processEvents();
            // Converts the box's rectangle to the viewport's coordinates and asks that all of it
            // lies inside; a price box cut off at the edge does not count as reachable.
            bLastInReach = list->viewport()->rect().contains(
                QRect(last->mapTo(list->viewport(), QPoint()), last->size()));
            Click(OkButton(dialog));
        });
        const auto prices = AskReSellPrices(nullptr, ManyItems(items));
        QVERIFY(driver.Shown());
        QCOMPARE(sTooBig, QString());
        QCOMPARE(bScrolls, scrolls);
        QVERIFY(bLastInReach);
        QVERIFY(prices.has_value());
        QCOMPARE(prices->size(), items);
        QCOMPARE(prices->last(), qint64(90 + items - 1));
    }

    // Every caption of both dialogs shows whole, with a long title too, and each dialog fits a
    // small laptop's screen (the suite runs this scaled as well).
    void captionsFit_data()
    {
        QTest::addColumn<bool>("reSell");
        QTest::newRow("price rule") << false;
        QTest::newRow("re-sell prices") << true;
    }
    void captionsFit()
    {
        QFETCH(bool, reSell);
        // Starts with an entry, so that a dialog that never showed fails the check for an empty
        // list instead of passing it.
        QStringList cut{QStringLiteral("(not shown)")};
        int iChecked = 0;
        QString sTooBig;
        TDialogDriver driver([&](QDialog *dialog) {
            QApplication::processEvents();
            cut = CaptionsCut(dialog, iChecked);
            // and once the seller has made it larger
            dialog->resize(dialog->size() + QSize(300, 200));
            QApplication::processEvents();
            int iCheckedLarger = 0;
            cut += CaptionsCut(dialog, iCheckedLarger);
            // Back to the size the dialog chose for itself, because the screen check is about that
            // one and not about the enlarged one.
            dialog->resize(dialog->size() - QSize(300, 200));
            QApplication::processEvents();
            sTooBig = TooBigForALaptop(dialog);
        });
        if (reSell) {
            QList<TReSellPrice> items = ManyItems(3);
            items[1].sTitle = LONG_TITLE;
            items[1].current = 123456789;
            items[1].sRule = PriceRuleWords(Rule(false, 1000, true, 365, 99999999));
            QVERIFY(!AskReSellPrices(nullptr, items));
        } else {
            QVERIFY(!AskPriceRule(nullptr, LONG_TITLE, Rule(false, 1000, true, 365, 99999999)));
        }
        QVERIFY(driver.Shown());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
        // A least number of captions guards against passing because hardly any were found. Added
        // captions do not break it.
        QVERIFY2(iChecked >= (reSell ? 14 : 10), qPrintable(QString::number(iChecked)));
        QCOMPARE(sTooBig, QString());
    }

    // Tests answer through the hooks: the question reaches them and no dialog shows.
    void hooksAnswerWithoutADialog()
    {
        QStringList asked;
        SetPriceRuleAnswerer([&](const QString &sTitle, const std::optional<TPriceRule> &current) {
            asked << sTitle + QStringLiteral(": ") + RuleText(current);
            // in_place builds the inner optional from the rule, so the outer one counts as an
            // answer that holds a rule.
            return std::optional<std::optional<TPriceRule>>(std::in_place,
                                                            Rule(false, 2, true, 7, 3));
        });
        SetReSellPriceAnswerer([&](const QList<TReSellPrice> &items) {
            for (const TReSellPrice &item : items)
                asked << item.sTitle + QStringLiteral(": %1 %2 %3")
                                           .arg(item.current.value_or(-1))
                                           .arg(item.proposed.value_or(-1))
                                           .arg(item.sRule);
            return std::optional<QList<qint64>>(QList<qint64>{5, -1});
        });
        // The act does nothing. The driver is here to notice a dialog that should not appear, and
        // to close it so that the test does not hang.
        TDialogDriver driver([](QDialog *) {});
        const auto rule =
            AskPriceRule(nullptr, QStringLiteral("Oak table"), Rule(true, 10, false, 1, 20));
        const auto prices = AskReSellPrices(
            nullptr, {{QStringLiteral("Bike"), 50, 45, QStringLiteral("5 off each re-list")},
                      {QStringLiteral("Lamp"), std::nullopt, std::nullopt, QString()}});
        QVERIFY(!driver.Shown());
        QCOMPARE(asked, QStringList({"Oak table: " + RuleText(Rule(true, 10, false, 1, 20)),
                                     "Bike: 50 45 5 off each re-list", "Lamp: -1 -1 "}));
        QCOMPARE(AnswerText(rule), RuleText(Rule(false, 2, true, 7, 3)));
        QVERIFY(prices.has_value());
        QCOMPARE(*prices, QList<qint64>({5, -1}));
    }

    // Nothing to re-list asks nothing.
    void noItemsAskNothing()
    {
        TDialogDriver driver([](QDialog *) {});
        const auto prices = AskReSellPrices(nullptr, {});
        QVERIFY(!driver.Shown());
        // An empty list is still an answer, unlike the missing value that a cancelled dialog
        // gives.
        QVERIFY(prices.has_value());
        QCOMPARE(*prices, QList<qint64>());
    }
};

QUANDLE_TEST_MAIN(TestPriceDialogs)
#include "tst_pricedialogs.moc"
