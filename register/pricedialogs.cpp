/*
 * Asks the seller, in modal dialogs built by hand, for an item's price rule and for the prices a
 * batch of items is re-listed at, and puts a price rule into words. Each question first looks for
 * an installed answerer, a callable held in a function-local static; if there is one, it answers
 * and no dialog is built. Otherwise the dialog is filled from the caller's values, run, and read
 * back after it is accepted. Both questions return an empty optional for a cancelled dialog, so
 * callers must tell that apart from an answer that holds nothing. The rule editor uses the same
 * wording function for its live preview as callers get for a stored rule.
 */
#include "register/pricedialogs.h"

#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>

#include <initializer_list>
#include <utility>

namespace {

// Returns a reference to the one stored answerer, so the setter can assign through it and the
// question can test it. As a local static it is constructed at first use, whichever of the two
// comes first.
TPriceRuleAnswerer &PriceRuleAnswerer()
{
    static TPriceRuleAnswerer answerer;
    return answerer;
}

TReSellPriceAnswerer &ReSellPriceAnswerer()
{
    static TReSellPriceAnswerer answerer;
    return answerer;
}

// Far above any second-hand price, and within a spin box's range.
const int MAX_RULE_AMOUNT = 99999999;
// A larger percentage all but gives the item away at its first re-list.
const int MAX_PERCENT = 90;
const int MAX_RE_LISTS = 999;
const int MAX_DAYS = 3650;
// Items shown before the list scrolls: the dialog then still fits a small laptop's screen.
const int PRICE_ROWS_SHOWN = 12;

// What the editor starts at when the item has no rule yet.
TPriceRule NewRule()
{
    // In words this is "10 % off each re-list after the first, no lower limit".
    TPriceRule rule;
    rule.bPercent = true;
    rule.iStep = 10;
    rule.bAfterDays = false;
    rule.iAfter = 1;
    rule.iFloor = 0;
    return rule;
}

// Titles are the seller's own words: shown as typed, never as markup.
QLabel *Plain(QLabel *label, const QString &sName)
{
    label->setTextFormat(Qt::PlainText);
    // Object names let code reach a widget with findChild; renaming one breaks such a lookup
    // without a compile error.
    label->setObjectName(sName);
    return label;
}

QLabel *PlainLabel(const QString &sText, QWidget *parent, const QString &sName)
{
    return Plain(new QLabel(sText, parent), sName);
}

// A label that breaks its lines within its maximum width. Layouts ask a label its height for
// the width of its whole cell, which can be wider: the label then got too few lines' height.
class TWrappedLabel : public QLabel
{
public:
    using QLabel::QLabel;
    // Caps the width a layout asks about. With a maximum of 350 pixels in a cell 500 wide, the
    // height is worked out for 350, the width the text is really broken at.
    int heightForWidth(int iWidth) const override
    {
        return QLabel::heightForWidth(qMin(iWidth, maximumWidth()));
    }
};

// Lines broken at iChars characters' width, so that a long title cannot widen its dialog past
// the screen; text that fits stays on one line.
QLabel *WrappedLabel(const QString &sText, QWidget *parent, const QString &sName, int iChars)
{
    QLabel *label = Plain(new TWrappedLabel(sText, parent), sName);
    label->setWordWrap(true);
    const int iMaxWidth = label->fontMetrics().averageCharWidth() * iChars;
    label->setMaximumWidth(iMaxWidth);
    // The minimum is the text's own width or the cap, whichever is smaller. With a cap of 350
    // pixels, a text 200 wide gets a minimum of 200 and stays on one line; one 900 wide gets 350
    // and wraps. Both limits are measured once, here, so a later setText does not move them.
    label->setMinimumWidth(qMin(label->fontMetrics().horizontalAdvance(sText), iMaxWidth));
    return label;
}

QSpinBox *NumberBox(int iMin, int iMax, qint64 iValue, QWidget *parent, const QString &sName)
{
    auto *box = new QSpinBox(parent);
    box->setRange(iMin, iMax);
    // Clamps while the value is still 64 bits wide, then narrows. A floor of 5000000000 shows as
    // 99999999 instead of being cut down to an unrelated int.
    box->setValue(int(qBound(qint64(iMin), iValue, qint64(iMax))));
    box->setObjectName(sName);
    return box;
}

QRadioButton *Choice(const QString &sText, QWidget *parent, const QString &sName)
{
    auto *choice = new QRadioButton(sText, parent);
    choice->setObjectName(sName);
    return choice;
}

// Controls side by side, kept to the left.
QHBoxLayout *Row(std::initializer_list<QWidget *> controls)
{
    // The row has no parent yet; the form takes ownership when it is passed to addRow.
    auto *row = new QHBoxLayout;
    for (QWidget *control : controls)
        row->addWidget(control);
    row->addStretch(1);
    return row;
}

QString PriceText(const std::optional<qint64> &price)
{
    // Tests for presence, not for value: a price of 0 reads "0", and only a missing one reads
    // "none".
    return price ? QString::number(*price) : QStringLiteral("none");
}

} // namespace

// Joins the step, the moment and the floor into one phrase without a full stop. A percent step of
// 5 with bAfterDays set, iAfter 7 and a floor of 200 gives "5 % off every 7 days listed, not below
// 200".
QString PriceRuleWords(const TPriceRule &rule)
{
    const QString sStep = rule.bPercent ? QStringLiteral("%1 % off").arg(rule.iStep)
                                        : QStringLiteral("%1 off").arg(rule.iStep);
    QString sWhen;
    if (rule.bAfterDays)
        sWhen = rule.iAfter <= 1 ? QStringLiteral("every day listed")
                                 : QStringLiteral("every %1 days listed").arg(rule.iAfter);
    else
        // The re-lists it waits for keep the price; each one after them lowers it.
        sWhen = rule.iAfter <= 0 ? QStringLiteral("each re-list")
                : rule.iAfter == 1
                    ? QStringLiteral("each re-list after the first")
                    : QStringLiteral("each re-list after the first %1").arg(rule.iAfter);
    // A price never goes below nothing: a floor of 0 holds nothing back.
    const QString sFloor = rule.iFloor > 0 ? QStringLiteral("not below %1").arg(rule.iFloor)
                                           : QStringLiteral("no lower limit");
    return sStep + QLatin1Char(' ') + sWhen + QStringLiteral(", ") + sFloor;
}

// The two optionals carry three answers: an empty outer one means cancelled, a filled outer one
// with an empty inner one means the item is to have no rule, and both filled give the edited rule.
// Collapsing them would make Cancel look like a request to remove the rule.
std::optional<std::optional<TPriceRule>> AskPriceRule(QWidget *parent, const QString &sTitle,
                                                      const std::optional<TPriceRule> &current)
{
    // The answerer's result is returned as it comes, without the limits the dialog puts on the
    // step.
    if (PriceRuleAnswerer())
        return PriceRuleAnswerer()(sTitle, current);
    const TPriceRule start = current.value_or(NewRule());
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Price rule"));
    dialog.setObjectName(QStringLiteral("formPriceRule"));
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(WrappedLabel(sTitle, &dialog, QStringLiteral("lblItem"), 50));

    QRadioButton *radRule = Choice(QStringLiteral("Lower the price while the item does not sell"),
                                   &dialog, QStringLiteral("radRule"));
    layout->addWidget(radRule);
    auto *pnlRule = new QWidget(&dialog);
    pnlRule->setObjectName(QStringLiteral("pnlRule"));
    auto *form = new QFormLayout(pnlRule);
    form->setContentsMargins(24, 0, 0, 0);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);

    QSpinBox *edtStep =
        NumberBox(0, MAX_RULE_AMOUNT, start.iStep, pnlRule, QStringLiteral("edtStep"));
    QRadioButton *radPercent =
        Choice(QStringLiteral("percent of the price"), pnlRule, QStringLiteral("radPercent"));
    QRadioButton *radAmount =
        Choice(QStringLiteral("an amount"), pnlRule, QStringLiteral("radAmount"));
    form->addRow(QStringLiteral("Lower it by:"), Row({edtStep, radPercent, radAmount}));

    QRadioButton *radReLists = Choice(QStringLiteral("at each re-list after the first"), pnlRule,
                                      QStringLiteral("radReLists"));
    // iAfter counts re-lists or days depending on bAfterDays, so only the box of the current kind
    // takes it and the other gets a default. A rule of every 7 days starts with 7 in the days box
    // and 1 here; a rule by re-lists starts the days box at 14.
    QSpinBox *edtReLists = NumberBox(1, MAX_RE_LISTS, start.bAfterDays ? 1 : start.iAfter, pnlRule,
                                     QStringLiteral("edtReLists"));
    QLabel *lblReLists = PlainLabel(QString(), pnlRule, QStringLiteral("lblReLists"));
    form->addRow(QStringLiteral("When:"), Row({radReLists, edtReLists, lblReLists}));
    QRadioButton *radDays = Choice(QStringLiteral("every"), pnlRule, QStringLiteral("radDays"));
    QSpinBox *edtDays = NumberBox(1, MAX_DAYS, start.bAfterDays ? start.iAfter : 14, pnlRule,
                                  QStringLiteral("edtDays"));
    QLabel *lblDays = PlainLabel(QString(), pnlRule, QStringLiteral("lblDays"));
    form->addRow(QString(), Row({radDays, edtDays, lblDays}));

    QSpinBox *edtFloor =
        NumberBox(0, MAX_RULE_AMOUNT, start.iFloor, pnlRule, QStringLiteral("edtFloor"));
    // A spin box shows this text in place of its minimum, here 0, matching how PriceRuleWords
    // describes a floor of 0.
    edtFloor->setSpecialValueText(QStringLiteral("no lower limit"));
    form->addRow(QStringLiteral("Never below:"), edtFloor);
    layout->addWidget(pnlRule);

    QRadioButton *radNoRule =
        Choice(QStringLiteral("No price rule"), &dialog, QStringLiteral("radNoRule"));
    layout->addWidget(radNoRule);
    QLabel *lblWords = WrappedLabel(QString(), &dialog, QStringLiteral("lblWords"), 50);
    layout->addWidget(lblWords);
    layout->addStretch(1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    // The radio buttons share parents with others that are not their choice.
    for (const auto &[first, second] :
         {std::pair{radRule, radNoRule}, std::pair{radPercent, radAmount},
          std::pair{radReLists, radDays}}) {
        // Radio buttons with the same parent exclude one another by default, so without groups the
        // four in pnlRule would allow a single choice among them. The groups must exist before the
        // setChecked calls below, or choosing the timing would clear the choice between percent
        // and amount.
        auto *group = new QButtonGroup(&dialog);
        group->addButton(first);
        group->addButton(second);
    }
    (current ? radRule : radNoRule)->setChecked(true);
    (start.bPercent ? radPercent : radAmount)->setChecked(true);
    (start.bAfterDays ? radDays : radReLists)->setChecked(true);

    // Reads the controls afresh at each call, for the preview and again for the final answer, so
    // the two cannot differ.
    const auto rule = [&] {
        TPriceRule edited = start; // keeps what the dialog does not show
        edited.bPercent = radPercent->isChecked();
        edited.iStep = edtStep->value();
        edited.bAfterDays = radDays->isChecked();
        edited.iAfter = edited.bAfterDays ? edtDays->value() : edtReLists->value();
        edited.iFloor = edtFloor->value();
        return edited;
    };
    // Brings everything that depends on the controls up to date: which boxes are enabled, the
    // units beside them, the OK button and the sentence at the bottom.
    const auto showRule = [&] {
        pnlRule->setEnabled(radRule->isChecked());
        edtReLists->setEnabled(radReLists->isChecked());
        edtDays->setEnabled(radDays->isChecked());
        edtStep->setSuffix(radPercent->isChecked() ? QStringLiteral(" %") : QString());
        lblReLists->setText(edtReLists->value() == 1 ? QStringLiteral("re-list")
                                                     : QStringLiteral("re-lists"));
        lblDays->setText(edtDays->value() == 1 ? QStringLiteral("day listed")
                                               : QStringLiteral("days listed"));
        const TPriceRule edited = rule();
        // Stays empty while the input is acceptable. The step box has one range for percentages
        // and amounts, so the percent limit is checked here: 95 is refused as a percentage but
        // accepted once "an amount" is chosen. With "No price rule" selected neither check
        // applies.
        QString sWhyNot;
        if (radRule->isChecked() && edited.iStep == 0)
            sWhyNot = QStringLiteral("Choose how much to lower the price by.");
        else if (radRule->isChecked() && edited.bPercent && edited.iStep > MAX_PERCENT)
            sWhyNot = QStringLiteral("Lower it by %1 percent at most.").arg(MAX_PERCENT);
        // With OK disabled, a step of 0 or a percentage above MAX_PERCENT cannot be accepted as a
        // rule.
        buttons->button(QDialogButtonBox::Ok)->setEnabled(sWhyNot.isEmpty());
        if (!sWhyNot.isEmpty())
            lblWords->setText(sWhyNot);
        else if (radRule->isChecked())
            lblWords->setText(QStringLiteral("The price goes ") + PriceRuleWords(edited) +
                              QLatin1Char('.'));
        else
            lblWords->setText(QStringLiteral("The price stays as it is at each re-list."));
    };
    // One button of each pair is enough: choosing its partner unchecks it, which emits toggled
    // too.
    for (QRadioButton *choice : {radRule, radPercent, radReLists})
        QObject::connect(choice, &QRadioButton::toggled, &dialog, showRule);
    for (QSpinBox *box : {edtStep, edtReLists, edtDays, edtFloor})
        QObject::connect(box, &QSpinBox::valueChanged, &dialog, showRule);
    // The starting values were set before the signals were connected, so the first refresh has to
    // be made by hand.
    showRule();

    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // in_place with no argument builds a filled outer optional around an empty rule; returning
    // nullopt here would read as cancelled.
    if (radNoRule->isChecked())
        return std::optional<std::optional<TPriceRule>>(std::in_place);
    return std::optional<std::optional<TPriceRule>>(std::in_place, rule());
}

// Replaces the stored answerer for all later calls; storing an empty one brings the dialog back.
void SetPriceRuleAnswerer(TPriceRuleAnswerer answerer)
{
    PriceRuleAnswerer() = std::move(answerer);
}

// Returns one price per item, in the order of items, with -1 where the item keeps its price. The
// caller matches them by position.
std::optional<QList<qint64>> AskReSellPrices(QWidget *parent, const QList<TReSellPrice> &items)
{
    if (ReSellPriceAnswerer())
        return ReSellPriceAnswerer()(items);
    // Nothing to ask is an answer, an empty list, and not a cancellation. The height calculation
    // below also relies on this return, since it reads the first price field.
    if (items.isEmpty())
        return QList<qint64>();
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Re-list at these prices?"));
    dialog.setObjectName(QStringLiteral("formReSellPrices"));
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(WrappedLabel(QStringLiteral("Each item is re-listed at the price on its "
                                                  "right. Leave a price empty to keep the item's "
                                                  "price as it is."),
                                   &dialog, QStringLiteral("lblHow"), 70));

    // Created without a parent; the scroll area takes ownership in setWidget below.
    auto *pnlPrices = new QWidget;
    pnlPrices->setObjectName(QStringLiteral("pnlPrices"));
    auto *grid = new QGridLayout(pnlPrices);
    grid->setContentsMargins(0, 0, 0, 0);
    const QStringList headings{QStringLiteral("Item"), QStringLiteral("Now"),
                               QStringLiteral("Price rule"), QStringLiteral("Re-list at")};
    for (int iColumn = 0; iColumn < headings.size(); ++iColumn) {
        QLabel *heading =
            PlainLabel(headings[iColumn], pnlPrices, QStringLiteral("lblHeading%1").arg(iColumn));
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        grid->addWidget(heading, 0, iColumn);
    }
    QList<QLineEdit *> priceEdits;
    for (int i = 0; i < items.size(); ++i) {
        const TReSellPrice &item = items[i];
        // Grid row 0 holds the headings, while the object names keep the item's index: item 0 is
        // in row 1 as edtPrice0.
        const int iRow = i + 1;
        grid->addWidget(
            WrappedLabel(item.sTitle, pnlPrices, QStringLiteral("lblTitle%1").arg(i), 36), iRow, 0);
        grid->addWidget(
            PlainLabel(PriceText(item.current), pnlPrices, QStringLiteral("lblNow%1").arg(i)), iRow,
            1);
        grid->addWidget(WrappedLabel(item.sRule.isEmpty() ? QStringLiteral("none") : item.sRule,
                                     pnlPrices, QStringLiteral("lblRule%1").arg(i), 40),
                        iRow, 2);
        auto *edtPrice = new QLineEdit(pnlPrices);
        edtPrice->setObjectName(QStringLiteral("edtPrice%1").arg(i));
        edtPrice->setAccessibleName(item.sTitle);
        // Limits typing to at most 12 digits, which fit a qint64 with room to spare. Zero digits
        // must stay allowed, because an empty field is an answer.
        edtPrice->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[0-9]{0,12}")), edtPrice));
        edtPrice->setPlaceholderText(QStringLiteral("as it is"));
        edtPrice->setMaximumWidth(edtPrice->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 14);
        // The proposed price wins over the current one, and with neither the field stays empty and
        // shows its placeholder. Presence decides, so a proposed 0 is filled in as "0".
        if (const std::optional<qint64> start = item.proposed ? item.proposed : item.current)
            edtPrice->setText(QString::number(*start));
        grid->addWidget(edtPrice, iRow, 3);
        priceEdits << edtPrice;
    }
    // Room the seller gives the dialog goes below and beside the rows, not between them.
    grid->setRowStretch(int(items.size()) + 1, 1);
    // The column after the last heading is empty and takes the spare width, as the empty row after
    // the last item takes the spare height.
    grid->setColumnStretch(int(headings.size()), 1);

    auto *scroll = new QScrollArea(&dialog);
    scroll->setObjectName(QStringLiteral("pnlPriceList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(pnlPrices);
    // As wide as the rows with room for the scroll bar; as tall as they are, up to a screenful.
    const QSize rows = pnlPrices->sizeHint();
    // Counts a row as one price field plus the grid's spacing, so titles that wrap make fewer
    // items fit. Three short rows get just their own height, with no blank space reserved.
    const int iMaxHeight =
        PRICE_ROWS_SHOWN * (priceEdits[0]->sizeHint().height() + grid->verticalSpacing());
    // Horizontal scrolling is off, so without the scroll bar's width added here the bar could
    // cover part of the price column with no way to reach it.
    scroll->setMinimumWidth(rows.width() + scroll->verticalScrollBar()->sizeHint().width());
    scroll->setMinimumHeight(qMin(rows.height(), iMaxHeight));
    layout->addWidget(scroll, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    // Only the caption changes; the button keeps its accept role and still triggers accepted.
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Re-List"));
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Fields reading "250", "" and "0" give 250, -1 and 0: an empty field keeps the price, while a
    // typed zero is passed on as a price.
    QList<qint64> prices;
    for (const QLineEdit *edtPrice : priceEdits)
        prices << (edtPrice->text().isEmpty() ? qint64(-1) : edtPrice->text().toLongLong());
    return prices;
}

void SetReSellPriceAnswerer(TReSellPriceAnswerer answerer)
{
    ReSellPriceAnswerer() = std::move(answerer);
}
