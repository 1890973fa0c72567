#include "DravoLib/dravolib.h"
#include "app/singleinstance.h"
#include "app/unit1.h"
#include "estimate/estimation.h"

#include <QApplication>

namespace {

// A minimised window comes back as it was before (maximised stays maximised).
void BringForward(QWidget *window)
{
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    DravoLib_UseOpenSsl();
    // Lives as long as the program: it holds the workspace.
    TSingleInstance instance(DravoLib_WorkspacePath());
    if (const std::optional<int> iExitCode = ExitBeforeWindow(instance))
        return *iExitCode;
    TformMain window;
    QObject::connect(&instance, &TSingleInstance::Raise, &window,
                     [&window](const QString &sEstimatorHost) {
                         BringForward(&window);
                         AnotherStartNamedEstimator(sEstimatorHost);
                     });
    PlaceOnScreen(&window);
    window.show();
    return app.exec();
}
