// Zephrane: the installer and updater of the Pendrel launcher. One window, one attempt started
// by itself when the window first shows; the application quits after a successful attempt.
#include <QApplication>

#include <algorithm>
#include <string>
#include <vector>

#include "installer-app/install_model.h"
#include "installer-app/installer_view.h"
#include "installer-app/model_inputs.h"
#include "installer-app/window_delegate.h"

int main(int argc, char** argv) {
    // The command line as given: QApplication removes the options it understands from argv.
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    QApplication application(argc, argv);
    app::WindowDelegate delegate;
    delegate.install(application);

    app::InstallModel model(app::ModelInputs::ofProcess(arguments));
    QObject::connect(&model, &app::InstallModel::attemptSucceeded, &delegate, &app::WindowDelegate::terminate);
    app::InstallerView view(model, delegate);
    view.show();
    application.exec();
    return 0;
}
