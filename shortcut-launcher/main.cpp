// Kelvane: opens the installed launcher for the one instance named in this bundle, then quits.
// It has no window of its own; its only visible element is the alert when the launcher cannot
// be started. Command-line arguments have no effect.
#include <QApplication>
#include <QTimer>

#include "platform/application_opener.h"
#include "platform/main_bundle.h"
#include "platform/user_directories.h"
#include "shortcut-launcher/kelvane.h"

int main() {
    // Qt takes its own options (-platform, -style, -reverse, …) from the arguments it is handed.
    // The program reads none, so Qt gets the program's name alone and nothing given on the
    // command line can change how it runs.
    char name[] = "Kelvane";
    char* arguments[] = {name, nullptr};
    int argumentCount = 1;
    QApplication application(argumentCount, arguments);
    QApplication::setQuitOnLastWindowClosed(false);

    shortcut::LaunchEnvironment environment;
    environment.bundle = platform::mainBundle();
    try {
        environment.home = platform::homeDirectory();
    } catch (const std::exception&) {
        environment.home.clear();
    }
    environment.open = [](const std::filesystem::path& bundle, const std::vector<std::string>& arguments) {
        platform::ApplicationOpener::system().openNewInstance(bundle, arguments);
    };

    shortcut::Kelvane kelvane(std::move(environment));
    QTimer::singleShot(0, &kelvane, &shortcut::Kelvane::start);
    application.exec();
    return 0;
}
