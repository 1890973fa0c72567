/*
 * Lets the seller choose and try out where estimates come from, and turns the outcome of a test
 * into plain words. Edits are kept as soon as a field is left or a choice is made, so there is no
 * OK or Cancel; the estimation object holds the values, and its change signal brings the window's
 * state up to date again. Settings given from outside are only displayed, and the commit paths
 * return early so they never replace the seller's own. Model listing, the search for a local
 * server and the test answer later, so their callbacks first check that the dialog still exists or
 * that the answer is still wanted. A test runs on a worker thread, one at a time, and its result
 * is queued back to the GUI thread.
 */
#include "estimate/estimationdialog.h"

#include "DravoLib/dravolib.h"
#include "app/memo.h"
#include "app/unit1.h"
#include "estimate/estimation.h"
#include "estimate/modelfinder.h"
#include "estimate/ownservice.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QThread>
#include <QVBoxLayout>

namespace {

// One fixed name, so each test overwrites the picture of the one before instead of filling the
// folder.
const char *const TEST_PICTURE = "EstimateTest.jpg";

// Makes a dimmed, wrapping label owned by the parent. Plain text is forced so that a message or
// path holding markup characters is shown literally.
QLabel *Note(const QString &sText, QWidget *parent)
{
    auto *note = new QLabel(sText, parent);
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    QPalette palette = note->palette();
    // A label paints its text with WindowText, so the placeholder colour is copied into that role.
    // Both come from the label's own palette, which keeps the note matched to the theme in use.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    note->setPalette(palette);
    return note;
}

// A button at its own width, not the row's.
QHBoxLayout *LeftAligned(QWidget *control)
{
    // Made without a parent: the layout it is added to takes ownership.
    auto *row = new QHBoxLayout;
    row->addWidget(control);
    row->addStretch(1);
    return row;
}

// The service's own words after its status, where it said any.
QString ServiceSaid(const TRerodizResult &result)
{
    // Drops all up to the first ": " and keeps the rest, later colons included: "Error 502: model:
    // busy" gives "model: busy". An answer without ": " gives an empty reason, and then nothing is
    // added to the message.
    const QString sReason = result.sAnswer.section(QStringLiteral(": "), 1).trimmed();
    return sReason.isEmpty() ? QString() : QStringLiteral(" The service said: ") + sReason;
}

} // namespace

// Sorts by the kind of failure first and, for an error status, by the status and by phrases in the
// lower-cased answer. The first match wins, so the order of the checks is part of the result.
// sServiceFailure is added only when no connection could be made; what no check recognises gets
// the general text of EstimateFailureText.
QString EstimateTestFailureText(const TRerodizResult &result, const QString &sServiceFailure)
{
    const QString sAnswer = result.sAnswer.toLower();
    const QString sSaid = ServiceSaid(result);
    switch (result.failure) {
    case TEstimateFailure::NotConfigured:
        return result.sWhyNot.isEmpty() ? QStringLiteral("Nothing is set up yet: give the model "
                                                         "server's address and the model's name, "
                                                         "or an estimation service's host.")
                                        : result.sWhyNot;
    case TEstimateFailure::CannotConnect:
        return QStringLiteral("The estimation service is not reachable.") +
               (sServiceFailure.isEmpty() ? QString() : QLatin1Char(' ') + sServiceFailure);
    case TEstimateFailure::NoAnswerInTime:
        return QStringLiteral("No answer came in time: the model may be busy or too slow. Try "
                              "again later, or choose a faster model.");
    // Only an error status goes on to the checks below; the other kinds have returned their text
    // inside the switch.
    case TEstimateFailure::ErrorStatus:
        break;
    default:
        return EstimateFailureText(result);
    }
    // This is the status of the estimation service itself, so the access token is at fault. A
    // model server's 401 shows up only as words in the answer and is handled further down as a
    // refused API key.
    if (result.iStatus == 401)
        return QStringLiteral("The estimation service refused the access token: ask whoever runs "
                              "it for yours.");
    if (result.iStatus == 504 || sAnswer.contains(QLatin1String("no answer from the model")))
        return QStringLiteral("The model did not answer in time.") + sSaid;
    // The model server's status is read from the service's words, whatever iStatus is: a 502 whose
    // answer contains "answered 403" ends here.
    if (sAnswer.contains(QLatin1String("answered 401")) ||
        sAnswer.contains(QLatin1String("answered 403")))
        return QStringLiteral("The model service refused the API key: check the key, and that "
                              "the account may use this model.") +
               sSaid;
    // One of these words anywhere in the answer is enough. The check comes before the one for 404,
    // so an answer with both "image" and "answered 404" is reported as a model that cannot see
    // pictures.
    for (const char *sWord : {"image", "vision", "picture", "multimodal"})
        if (sAnswer.contains(QLatin1String(sWord)))
            return QStringLiteral("The model cannot see pictures: choose a model that takes "
                                  "pictures (a vision model).") +
                   sSaid;
    if (sAnswer.contains(QLatin1String("answered 404")))
        return QStringLiteral("The model service does not know this model, or the address is "
                              "not a model server's.") +
               sSaid;
    if (sAnswer.contains(QLatin1String("the model was not asked")))
        return QStringLiteral("The model service is not reachable.") + sSaid;
    return EstimateFailureText(result);
}

// Draws a simple mug and saves it as a JPEG, returning the full path. It paints on a QImage, which
// Qt allows outside the GUI thread, because the test calls it on its worker. The name is appended
// directly, so sFolder must end with a separator.
QString WriteTestPicture(const QString &sFolder)
{
    QImage picture(320, 240, QImage::Format_RGB32);
    // A new QImage holds uninitialised memory, so the background has to be filled before anything
    // is drawn.
    picture.fill(QColor(236, 232, 224));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(30, 60, 110), 6));
    painter.setBrush(QColor(40, 90, 170));
    painter.drawRoundedRect(QRectF(90, 60, 120, 140), 12, 12); // the mug
    // Without a brush the ellipse is only an outline, as a handle should be. It starts at x = 195
    // while the mug's body reaches 90 + 120 = 210, so the two overlap by 15 pixels and look
    // joined.
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(195, 95, 55, 65)); // its handle
    // Painting must be finished before the image is saved.
    painter.end();
    const QString sPNE = sFolder + QLatin1String(TEST_PICTURE);
    if (!picture.save(sPNE, "JPEG", 90))
        Fail(QStringLiteral("The test picture could not be written to \"%1\"").arg(sPNE));
    return sPNE;
}

// Builds the controls, fills them, and connects them last. The dialog is the parent of the
// controls and so deletes them; the estimation object is only pointed to and must outlive the
// dialog.
TformEstimation::TformEstimation(TEstimation *estimation, QWidget *parent)
    : QDialog(parent)
    , estimation(estimation)
{
    setWindowTitle(QStringLiteral("Estimation"));
    setObjectName(QStringLiteral("formEstimation"));
    auto *layout = new QVBoxLayout(this);

    // Both radio buttons have the dialog as parent, which makes them exclusive: checking one
    // unchecks the other.
    radOwnService = new QRadioButton(QStringLiteral("Quandle runs the estimation service"), this);
    layout->addWidget(radOwnService);
    auto *own = new QFormLayout;
    own->setContentsMargins(24, 0, 0, 0);
    edtModelUrl = new QLineEdit(this);
    edtModelUrl->setPlaceholderText(QStringLiteral("https://api.openai.com/v1"));
    btnFindModelServer = new QPushButton(QStringLiteral("Find"), this);
    btnFindModelServer->setToolTip(QStringLiteral("Look for a model server on this computer"));
    auto *urlRow = new QHBoxLayout;
    urlRow->addWidget(edtModelUrl, 1);
    urlRow->addWidget(btnFindModelServer);
    own->addRow(QStringLiteral("Model server:"), urlRow);
    lblFound = new QLabel(this);
    lblFound->setWordWrap(true);
    lblFound->setTextFormat(Qt::PlainText);
    btnUseFound = new QPushButton(QStringLiteral("Use It"), this);
    // Words that wrap take their own rows: a row shared with a button gets one line's height.
    own->addRow(QString(), lblFound);
    own->addRow(QString(), LeftAligned(btnUseFound));
    // Both stay hidden until a search is started; the button appears only once a usable model was
    // found.
    lblFound->hide();
    btnUseFound->hide();
    cmbModel = new QComboBox(this);
    cmbModel->setEditable(true);
    // A typed name stays in the edit field but is not added to the list, which holds only what the
    // server reported.
    cmbModel->setInsertPolicy(QComboBox::NoInsert);
    cmbModel->lineEdit()->setPlaceholderText(QStringLiteral("the name of a model that takes "
                                                            "pictures"));
    own->addRow(QStringLiteral("Model:"), cmbModel);
    edtModelKey = new QLineEdit(this);
    edtModelKey->setEchoMode(QLineEdit::Password);
    edtModelKey->setPlaceholderText(QStringLiteral("none needed for a model server on this "
                                                   "computer"));
    own->addRow(QStringLiteral("API key:"), edtModelKey);
    // Empty for now: ShowState writes where the key is kept, as that can change while the window
    // is open.
    lblKeyWhere = Note(QString(), this);
    btnUseKeyFile = new QPushButton(QStringLiteral("Keep It in a Key File"), this);
    own->addRow(QString(), lblKeyWhere);
    own->addRow(QString(), LeftAligned(btnUseKeyFile));
    layout->addLayout(own);

    radSharedService = new QRadioButton(QStringLiteral("Use an estimation service at"), this);
    layout->addWidget(radSharedService);
    auto *shared = new QFormLayout;
    shared->setContentsMargins(24, 0, 0, 0);
    edtServiceHost = new QLineEdit(this);
    edtServiceHost->setPlaceholderText(QStringLiteral("host or host:port"));
    shared->addRow(QStringLiteral("Host:"), edtServiceHost);
    edtServiceCaFile = new QLineEdit(this);
    edtServiceCaFile->setPlaceholderText(QStringLiteral("optional: its certificate authority "
                                                        "file"));
    btnServiceCaFile = new QPushButton(QStringLiteral("Browse…"), this);
    auto *caRow = new QHBoxLayout;
    caRow->addWidget(edtServiceCaFile, 1);
    caRow->addWidget(btnServiceCaFile);
    shared->addRow(QStringLiteral("Certificate authority:"), caRow);
    edtServiceToken = new QLineEdit(this);
    edtServiceToken->setEchoMode(QLineEdit::Password);
    edtServiceToken->setPlaceholderText(QStringLiteral("optional: the access token you were "
                                                       "given"));
    shared->addRow(QStringLiteral("Access token:"), edtServiceToken);
    layout->addLayout(shared);

    lblOutside = Note(QString(), this);
    layout->addWidget(lblOutside);

    auto *testRow = new QHBoxLayout;
    btnTest = new QPushButton(QStringLiteral("Test"), this);
    btnTest->setToolTip(QStringLiteral("Send a small picture through the whole path and show "
                                       "the draft that comes back"));
    testRow->addWidget(btnTest);
    testRow->addStretch(1);
    layout->addLayout(testRow);
    memoTestResult = new QPlainTextEdit(this);
    memoTestResult->setReadOnly(true);
    memoTestResult->setPlaceholderText(QStringLiteral("Test sends a small picture and shows the "
                                                      "draft it gets back, or why it failed."));
    memoTestResult->setMinimumHeight(90);
    // The stretch gives the spare height of the window to the result box.
    layout->addWidget(memoTestResult, 1);

    auto *closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    btnClose = new QPushButton(QStringLiteral("Close"), this);
    closeRow->addWidget(btnClose);
    layout->addLayout(closeRow);
    // Fits a 1366 x 768 screen at 125 %.
    resize(620, 500);

    // Named for the tests' messages and for accessibility tools.
    for (const auto &[control, sName] : std::initializer_list<std::pair<QWidget *, const char *>>{
             {radOwnService, "radOwnService"},
             {edtModelUrl, "edtModelUrl"},
             {btnFindModelServer, "btnFindModelServer"},
             {lblFound, "lblFound"},
             {btnUseFound, "btnUseFound"},
             {cmbModel, "cmbModel"},
             {edtModelKey, "edtModelKey"},
             {lblKeyWhere, "lblKeyWhere"},
             {btnUseKeyFile, "btnUseKeyFile"},
             {radSharedService, "radSharedService"},
             {edtServiceHost, "edtServiceHost"},
             {edtServiceCaFile, "edtServiceCaFile"},
             {btnServiceCaFile, "btnServiceCaFile"},
             {edtServiceToken, "edtServiceToken"},
             {lblOutside, "lblOutside"},
             {btnTest, "btnTest"},
             {memoTestResult, "memoTestResult"},
             {btnClose, "btnClose"}})
        control->setObjectName(QLatin1String(sName));

    // Filled before the signals are connected, so that showing the kept values does not commit
    // them again.
    ShowSettings();
    ShowState();

    // One button is enough, since toggled is emitted both when it is checked and when it is
    // unchecked. Commit comes first so that ShowState shows the summary of the new choice.
    connect(radOwnService, &QRadioButton::toggled, this, [this] {
        Commit();
        ShowState();
    });
    // editingFinished comes with Enter or when the focus leaves, so half-typed addresses are not
    // put into effect at each key.
    for (QLineEdit *edit : {edtModelUrl, edtServiceHost, edtServiceCaFile})
        connect(edit, &QLineEdit::editingFinished, this, &TformEstimation::Commit);
    connect(edtModelUrl, &QLineEdit::editingFinished, this, &TformEstimation::ListModels);
    connect(cmbModel->lineEdit(), &QLineEdit::editingFinished, this, &TformEstimation::Commit);
    // activated is emitted only for a choice by the user, not when code changes the current text.
    connect(cmbModel, &QComboBox::activated, this, &TformEstimation::Commit);
    for (QLineEdit *edit : {edtModelKey, edtServiceToken})
        connect(edit, &QLineEdit::editingFinished, this, &TformEstimation::CommitSecrets);
    // A new key asks for the models again as well, since a server may refuse the list without the
    // right one.
    connect(edtModelKey, &QLineEdit::editingFinished, this, &TformEstimation::ListModels);
    connect(btnFindModelServer, &QPushButton::clicked, this,
            &TformEstimation::btnFindModelServerClick);
    connect(btnUseFound, &QPushButton::clicked, this, &TformEstimation::btnUseFoundClick);
    connect(btnUseKeyFile, &QPushButton::clicked, this, &TformEstimation::btnUseKeyFileClick);
    connect(btnServiceCaFile, &QPushButton::clicked, this, &TformEstimation::btnServiceCaFileClick);
    connect(btnTest, &QPushButton::clicked, this, &TformEstimation::btnTestClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
    // Covers changes that do not start here, such as secrets arriving from the store while the
    // window is open.
    connect(estimation, &TEstimation::Changed, this, &TformEstimation::ShowState);
    // Fetches the models for the address already kept; without one, nothing is asked.
    ListModels();
}

TformEstimation::~TformEstimation()
{
    // Going, the dialog takes the focus from its fields: what they say was kept already.
    for (QLineEdit *edit : findChildren<QLineEdit *>())
        edit->disconnect(this);
    // Set only while a test has not reported back. The flag, which the exchange was given, is
    // raised first, and the wait is needed because destroying a QThread that still runs aborts the
    // program.
    if (testThread) {
        *testCancelled = true;
        testThread->quit();
        testThread->wait();
    }
}

// Writes the kept values over whatever the controls hold, so it suits the first filling only.
// Later updates go through ShowState, which spares a secret being typed.
void TformEstimation::ShowSettings()
{
    const TEstimatorSettings &settings = estimation->Settings();
    // Once connected, toggled runs Commit, which would read the other fields before they are
    // filled and keep their old contents.
    const QSignalBlocker quietOwn(radOwnService);
    const QSignalBlocker quietShared(radSharedService);
    radOwnService->setChecked(settings.mode == TEstimatorMode::OwnService);
    radSharedService->setChecked(settings.mode == TEstimatorMode::SharedService);
    edtModelUrl->setText(settings.sModelUrl);
    cmbModel->setCurrentText(settings.sModel);
    edtModelKey->setText(estimation->ModelKey());
    edtServiceHost->setText(settings.sServiceHost);
    edtServiceCaFile->setText(settings.sServiceCaFile);
    edtServiceToken->setText(estimation->ServiceToken());
}

// Sets what is enabled and which notes are shown from the outside setting, the checked radio
// button, the secret store and a running test. It may run at any moment through Changed, so a
// secret is rewritten only if its field has no edit by the user, has no focus and differs; setText
// then clears the modified mark, leaving the field open to later updates.
void TformEstimation::ShowState()
{
    try {
        // What comes from outside wins and is shown as it is, not to be changed here.
        const bool bOutside = estimation->SetOutside();
        const bool bOwn = radOwnService->isChecked();
        for (QWidget *control : std::initializer_list<QWidget *>{radOwnService, radSharedService})
            control->setEnabled(!bOutside);
        // The two groups are never enabled together: each needs its own radio button, and an
        // outside setting disables both.
        for (QWidget *control : std::initializer_list<QWidget *>{
                 edtModelUrl, btnFindModelServer, cmbModel, edtModelKey, btnUseFound})
            control->setEnabled(!bOutside && bOwn);
        for (QWidget *control : std::initializer_list<QWidget *>{edtServiceHost, edtServiceCaFile,
                                                                 btnServiceCaFile, edtServiceToken})
            control->setEnabled(!bOutside && !bOwn);
        if (bOutside) {
            const TEstimatorEndpoint outside = OutsideEstimatorEndpoint();
            const QSignalBlocker quiet(radSharedService);
            radSharedService->setChecked(true);
            // Shown through ShownHost so that a user name or password in the host setting does not
            // appear on the screen.
            edtServiceHost->setText(ShownHost(outside.sHost));
            edtServiceCaFile->setText(outside.sCaFile);
            // Given from outside, it is not this window's to hold.
            edtServiceToken->clear();
            edtServiceToken->setPlaceholderText(outside.token.isEmpty()
                                                    ? QStringLiteral("none")
                                                    : QStringLiteral("given from outside"));
            lblOutside->setText(QStringLiteral(
                "This setting comes from outside Quandle (its installation or the environment "
                "it was started in) and wins over these settings, so it is shown here as it "
                "is."));
        } else {
            lblOutside->setText(estimation->Summary());
        }
        // The secrets come from the store a moment after the start.
        for (const auto &[edit, sValue] :
             {std::pair<QLineEdit *, QString>{edtModelKey, estimation->ModelKey()},
              {edtServiceToken, estimation->ServiceToken()}})
            if (!bOutside && !edit->isModified() && !edit->hasFocus() && edit->text() != sValue)
                edit->setText(sValue);
        const QString sProblem = estimation->StoreProblem();
        // Asked before the store's problem: once the seller has agreed to the key file, that
        // problem no longer matters for where the key is kept.
        if (estimation->UsesKeyFile())
            lblKeyWhere->setText(QStringLiteral("The key is kept in a key file that only you can "
                                                "read: %1")
                                     .arg(QDir::toNativeSeparators(estimation->StoreWhere())));
        else if (!sProblem.isEmpty())
            lblKeyWhere->setText(sProblem + QStringLiteral(" Quandle can keep the key in a key "
                                                           "file that only you can read instead."));
        else
            lblKeyWhere->setText(QStringLiteral("The key is kept in %1, never in a file of "
                                                "Quandle's.")
                                     .arg(estimation->StoreWhere()));
        // Offered only while the store cannot be used and the seller has not yet agreed to a key
        // file.
        btnUseKeyFile->setVisible(!sProblem.isEmpty() && !estimation->UsesKeyFile());
        // testThread is set for as long as a test runs, which limits tests to one at a time.
        btnTest->setEnabled(!testThread);
    } catch (const std::exception &e) {
        // This runs as a slot, and an exception must not pass through Qt's signal delivery, so it
        // ends in the log.
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("ShowState"));
    }
}

// Reads all the fields of both groups, the disabled one too, so switching the mode back and forth
// loses nothing. With an outside setting it does nothing, because the controls then show values
// that must not replace the seller's own.
void TformEstimation::Commit()
{
    if (estimation->SetOutside())
        return;
    TEstimatorSettings settings = estimation->Settings();
    settings.mode =
        radOwnService->isChecked() ? TEstimatorMode::OwnService : TEstimatorMode::SharedService;
    settings.sModelUrl = edtModelUrl->text().trimmed();
    settings.sModel = cmbModel->currentText().trimmed();
    settings.sServiceHost = edtServiceHost->text().trimmed();
    settings.sServiceCaFile = edtServiceCaFile->text().trimmed();
    estimation->SetSettings(settings);
}

// Hands over both secrets whichever was edited. The early return matters here too: with an outside
// setting the token field has been cleared, and keeping that would wipe the seller's token.
void TformEstimation::CommitSecrets()
{
    if (estimation->SetOutside())
        return;
    estimation->SetModelKey(edtModelKey->text());
    estimation->SetServiceToken(edtServiceToken->text());
}

// Asks the server for its models and offers them in the list, leaving the typed name as it is.
// Nothing is asked without an address or when address and key are the same as last time, so merely
// passing through a field causes no traffic.
void TformEstimation::ListModels()
{
    const QString sUrl = edtModelUrl->text().trimmed();
    // The line break keeps the two parts apart: address "ab" with key "c" differs from address "a"
    // with key "bc".
    const QString sFor = sUrl + QLatin1Char('\n') + edtModelKey->text();
    if (sUrl.isEmpty() || sFor == sListedFor)
        return;
    // Noted before the answer comes, since it also tells which answer is still wanted.
    sListedFor = sFor;
    QPointer<TformEstimation> self(this);
    ::ListModels(sUrl, edtModelKey->text().trimmed(), this, [self, sFor](const TModelList &list) {
        // If the address changes from A to B before A has answered, sListedFor already stands for
        // B and A's answer is dropped. An empty list leaves the present choices alone.
        if (!self || self->sListedFor != sFor || list.models.isEmpty())
            return;
        // clear() also empties the edit field, so the text is saved first and put back last, even
        // when the new list does not contain it.
        const QString sTyped = self->cmbModel->currentText();
        const QSignalBlocker quiet(self->cmbModel);
        self->cmbModel->clear();
        self->cmbModel->addItems(list.models);
        self->cmbModel->setCurrentText(sTyped);
    });
}

// Starts the search and returns at once; the callback picks the first server with a usable model.
// The button stays off until then, so that a second click does not start another search.
void TformEstimation::btnFindModelServerClick()
{
    try {
        btnFindModelServer->setEnabled(false);
        lblFound->setText(QStringLiteral("Looking for a model server on this computer…"));
        lblFound->show();
        btnUseFound->hide();
        QPointer<TformEstimation> self(this);
        FindLocalModelServers(this, [self](const QList<TLocalModelServer> &servers) {
            if (!self)
                return;
            self->btnFindModelServer->setEnabled(!self->estimation->SetOutside());
            // What the last search found is forgotten, so a search without success leaves nothing
            // to take over.
            self->sFoundUrl.clear();
            self->sFoundModel.clear();
            // The first server that has models but none fit for pictures; named only if no other
            // server has a usable one.
            QString sNoPictures;
            for (const TLocalModelServer &server : servers) {
                // A model known to take pictures first; else one that may.
                const QStringList pictures = server.VisionModels();
                // With no known vision model but a server that may take pictures, its first model
                // is tried; value(0) gives an empty string for an empty list, and the server is
                // then skipped. The message claims that the model takes pictures only in the first
                // case.
                const QString sModel = !pictures.isEmpty()        ? pictures.first()
                                       : server.MayTakePictures() ? server.Ids().value(0)
                                                                  : QString();
                if (sModel.isEmpty()) {
                    if (sNoPictures.isEmpty() && !server.models.isEmpty())
                        sNoPictures = server.sName;
                    continue;
                }
                // Held until the seller presses the button; nothing is changed by the search
                // itself.
                self->sFoundUrl = server.sBaseUrl;
                self->sFoundModel = sModel;
                self->lblFound->setText((pictures.isEmpty()
                                             ? QStringLiteral("Found %1 on this computer, with the "
                                                              "model %2.")
                                             : QStringLiteral("Found %1 on this computer, with the "
                                                              "model %2, which takes pictures."))
                                            .arg(server.sName, sModel));
                self->btnUseFound->show();
                return;
            }
            self->lblFound->setText(
                !sNoPictures.isEmpty()
                    ? QStringLiteral("Found %1 on this computer, but none of its models takes "
                                     "pictures: add one (a vision model) and look again.")
                          .arg(sNoPictures)
                    : QStringLiteral("No model server was found on this computer (Ollama, LM "
                                     "Studio or a llama.cpp server)."));
        });
    } catch (const std::exception &e) {
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("btnFindModelServerClick"));
    }
}

// Takes over the found server and model as if the seller had entered them, then commits everything
// in one go.
void TformEstimation::btnUseFoundClick()
{
    if (sFoundUrl.isEmpty())
        return;
    {
        // Kept quiet because toggled would run Commit at once, with the new mode but still the old
        // address and model. The ShowState at the end makes up for the one skipped here.
        const QSignalBlocker quiet(radOwnService);
        radOwnService->setChecked(true);
    }
    edtModelUrl->setText(sFoundUrl);
    cmbModel->setCurrentText(sFoundModel);
    // The key in the field was meant for the former server, so it is dropped and not offered to
    // the new one. The secrets are committed before the settings so that the old key is withdrawn
    // before the new address is set.
    edtModelKey->clear();
    CommitSecrets();
    Commit();
    // Setting text from code does not emit editingFinished, so the list has to be asked for here.
    ListModels();
    lblFound->hide();
    btnUseFound->hide();
    ShowState();
}

void TformEstimation::btnUseKeyFileClick()
{
    // The agreement has to come before the secrets are handed over, so that they are kept in the
    // key file this time.
    estimation->UseKeyFile();
    CommitSecrets();
    ShowState();
}

void TformEstimation::btnServiceCaFileClick()
{
    const QString sPNE = QFileDialog::getOpenFileName(
        this, QStringLiteral("The service's certificate authority"), edtServiceCaFile->text(),
        QStringLiteral("Certificates (*.pem *.crt *.cer);;All files (*)"));
    // Empty when the seller cancelled: the present path stays.
    if (sPNE.isEmpty())
        return;
    edtServiceCaFile->setText(QDir::toNativeSeparators(sPNE));
    // Needed because setText does not emit editingFinished.
    Commit();
}

// Commits the controls, then sends the test picture with the main window's prompt from a worker
// thread, so the window stays responsive. TestEnded shows the outcome.
void TformEstimation::btnTestClick()
{
    try {
        if (testThread)
            return;
        // What the controls say is what is tested.
        Commit();
        CommitSecrets();
        const QString sFolder = gsTempDataPath;
        // Widgets may be read only on the GUI thread, so the prompt is copied before the worker
        // starts; without a main window it is empty.
        const QString sPrompt = formMain ? MemoText(formMain->Memo1) : QString();
        memoTestResult->setPlainText(QStringLiteral("Testing: a small picture is on its way…"));
        // A new flag for each test. The worker captures its own share, so the flag lives as long
        // as either side needs it.
        testCancelled = std::make_shared<std::atomic<bool>>(false);
        QPointer<TformEstimation> self(this);
        testThread = QThread::create([self, sPrompt, sFolder, cancelled = testCancelled] {
            TRerodizResult result;
            try {
                // The picture is written here: the window does not wait for a disk.
                result =
                    RerodizExchange(sPrompt, WriteTestPicture(sFolder), {false, cancelled.get()});
            } catch (const std::exception &e) {
                // An exception leaving the thread's function would end the program, so it becomes
                // a failed result and reaches the seller like other failures.
                result.failure = TEstimateFailure::Other;
                result.sWhyNot = FailureText(e);
            }
            // Queued, so that TestEnded runs on the GUI thread, where the controls may be touched.
            QMetaObject::invokeMethod(
                self, [self, result] { self->TestEnded(result); }, Qt::QueuedConnection);
        });
        // The thread object deletes itself after it finishes. The worker queues TestEnded before
        // that, so testThread is cleared before the object is gone.
        connect(testThread, &QThread::finished, testThread, &QObject::deleteLater);
        testThread->start();
        ShowState();
    } catch (const std::exception &e) {
        memoTestResult->setPlainText(FailureText(e));
        ErrorLog(gsLogDataPath_Error, FailureText(e), QStringLiteral("btnTestClick"));
    }
}

// Ends the test on the GUI thread and shows either why it failed or the draft's fields.
void TformEstimation::TestEnded(const TRerodizResult &result)
{
    // Cleared before ShowState, which enables the Test button only when no thread is set.
    testThread = nullptr;
    ShowState();
    if (result.failure != TEstimateFailure::None)
        return memoTestResult->setPlainText(
            QStringLiteral("The test failed. ") +
            EstimateTestFailureText(result, estimation->OwnService()->Failure()));
    const QString sReply = result.sReply;
    QStringList draft;
    // Each field is looked up by its opening mark and the closing bracket: "Title:[Blue mug]"
    // becomes the line "Title: Blue mug". Empty fields are left out, and the lines follow the
    // order of this table, not of the reply.
    for (const auto &[sKey, sName] : {std::pair<const char *, const char *>{"Title:[", "Title"},
                                      {"Price:[", "Price"},
                                      {"Condition:[", "Condition"},
                                      {"Category:[", "Category"},
                                      {"Desc:[", "Description"}})
        if (const QString sValue = StrExt(sReply, QLatin1String(sKey), QStringLiteral("]"));
            !sValue.isEmpty())
            draft << QLatin1String(sName) + QStringLiteral(": ") + sValue;
    // An answer without a single field is not counted as a working estimate. The start of the
    // reply is shown, cut to 2000 characters so that a long one does not flood the box.
    if (draft.isEmpty())
        return memoTestResult->setPlainText(
            QStringLiteral("The service answered, but with no ad in its answer:\n") +
            sReply.left(2000));
    memoTestResult->setPlainText(QStringLiteral("The estimate works. The draft it sent back "
                                                "for the test picture:\n") +
                                 draft.join(QLatin1Char('\n')));
}
