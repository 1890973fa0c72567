// The estimation settings: which model or service "Estimate" uses, the key, and a test of the
// whole path with a small picture.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QThread;
class TEstimation;
struct TRerodizResult;

class TformEstimation : public QDialog
{
    Q_OBJECT

public:
    TformEstimation(TEstimation *estimation, QWidget *parent);
    ~TformEstimation() override;

    QRadioButton *radOwnService;
    QLineEdit *edtModelUrl;
    QPushButton *btnFindModelServer;
    QLabel *lblFound;
    QPushButton *btnUseFound;
    QComboBox *cmbModel;
    QLineEdit *edtModelKey;
    QLabel *lblKeyWhere;
    QPushButton *btnUseKeyFile;
    QRadioButton *radSharedService;
    QLineEdit *edtServiceHost;
    QLineEdit *edtServiceCaFile;
    QPushButton *btnServiceCaFile;
    QLineEdit *edtServiceToken;
    QLabel *lblOutside;
    QPushButton *btnTest;
    QPlainTextEdit *memoTestResult;
    QPushButton *btnClose;

    // Whether a test is running; for tests and for the close.
    bool Testing() const { return testThread != nullptr; }
    // Shows the settings as they are kept now.
    void ShowSettings();

public slots:
    void btnFindModelServerClick();
    void btnUseFoundClick();
    void btnUseKeyFileClick();
    void btnServiceCaFileClick();
    void btnTestClick();

private:
    // What the controls say, kept and put into effect.
    void Commit();
    void CommitSecrets();
    void ShowState();
    void ListModels();
    void TestEnded(const TRerodizResult &result);

    TEstimation *estimation;
    QString sFoundUrl;
    QString sFoundModel;
    QString sListedFor; // the address and key the model list was filled for
    QThread *testThread = nullptr;
    std::shared_ptr<std::atomic<bool>> testCancelled;
};

// Why a test of the estimate failed, in the seller's words: the service not reachable, the model
// refusing the key, a model that cannot see pictures, a time-out, and the like.
QString EstimateTestFailureText(const TRerodizResult &result, const QString &sServiceFailure);
// A short picture for the test: a plain drawing of a mug, as a JPEG file.
QString WriteTestPicture(const QString &sFolder);
