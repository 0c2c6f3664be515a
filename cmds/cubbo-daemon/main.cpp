// cubbo-daemon: the desktop companion of Cubbo. Start-up in a fixed order, then the GUI event
// loop on the main thread until the tray's "Quit".

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "cmds/cubbo-daemon/actions_server_hooks.h"
#include "cmds/cubbo-daemon/app_metadata.h"
#include "cmds/cubbo-daemon/asset_activity.h"
#include "cmds/cubbo-daemon/asset_list_view.h"
#include "cmds/cubbo-daemon/cubbo_service_start.h"
#include "cmds/cubbo-daemon/desktop_notifier.h"
#include "cmds/cubbo-daemon/main_window.h"
#include "cmds/cubbo-daemon/open_folder.h"
#include "cmds/cubbo-daemon/print_error.h"
#include "cmds/cubbo-daemon/repo_watcher.h"
#include "cmds/cubbo-daemon/serial_worker.h"
#include "cmds/cubbo-daemon/sign_in_banner.h"
#include "cmds/cubbo-daemon/single_instance.h"
#include "cmds/cubbo-daemon/tray_menu.h"
#include "cmds/cubbo-daemon/try_login.h"
#include "cmds/cubbo-daemon/update_action.h"
#include "cornice/core/open_url.h"
#include "cornice/log/logger.h"
#include "services/appconfig/token_file.h"

using namespace cubbo_daemon;

namespace {

// Whether the stored token can be read, i.e. the user is signed in as far as the daemon knows.
bool TokenReadable() {
    return services::appconfig::ReadTokenFromConfig().has_value();
}

}  // namespace

int main(int argc, char** argv) {
    // Log records are forwarded to New Relic when the environment configures it.
    cornice::log::SetupLoggerFromEnvironment();

    // 1. Application metadata, before the application exists.
    SetApplicationMetadata();

    // 2. The GUI application, with its icon for the window, the tray and notifications.
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QString::fromUtf8(Metadata().IconResource)));
    // Hiding the window must not end the process: only "Quit" does.
    QApplication::setQuitOnLastWindowClosed(false);

    // One daemon per user: a second start shows the running daemon's window and ends here,
    // before it could sign in or start a second watcher and actions server.
    SingleInstance instance(QString::fromUtf8(Metadata().ID));
    if (!instance.TryBecomePrimary()) return 0;

    // 3. and 4. The main window; its close button hides it.
    MainWindow window;
    QObject::connect(&instance, &SingleInstance::ShowRequested, &window, &MainWindow::ShowAndRaise);

    // 5. Without a readable token, the sign-in runs here, on the main thread, before anything
    // is shown. The token read is not kept: every server operation reads the file again.
    if (auto token = services::appconfig::ReadTokenFromConfig(); !token) tryLogin();

    // 6. The watcher, owned here for the life of the process.
    RepoWatcher watcher;

    // 7. The asset list. Updates run as jobs off the GUI thread, side by side for different
    // working copies; their progress and that of the web page's clones is drawn in the rows.
    AssetActivities activities;
    auto* list = new AssetListView(
        watcher, activities,
        [&watcher](const std::string& path, const services::repository::ProgressFunc& progress) {
            return RunUpdateAction(watcher, path, startCubboService, progress);
        });
    // Opening a folder waits for the desktop's launcher: never on the GUI thread.
    SerialWorker desktopWorker;
    list->SetFolderOpener([&desktopWorker](const std::string& path) {
        desktopWorker.Post([path] {
            if (auto opened = OpenFolder(path, cornice::OpenURL); !opened)
                PrintError(opened.error());
        });
    });

    // 8. The watcher's callbacks come from its own thread: both hand their work to the GUI
    // thread and return at once, so the watcher never waits for the desktop.
    DesktopNotifier notifier;
    watcher.NotifyOutdated = [&notifier](const std::string& name) {
        notifier.RequestNotifyOutdated(QString::fromStdString(name));
    };
    watcher.NotifyAssetListModified = [list] { list->RequestRefresh(); };
    QObject::connect(list, &AssetListView::UpdateFinished, &notifier,
                     &DesktopNotifier::OnUpdateFinished);

    // 9. The list fills the window, below the strip that offers a sign-in while no token can be
    // read (looked at again after every watcher pass and every sign-in).
    window.SetContent(list);
    auto* banner = new SignInBanner();
    window.SetBanner(banner);
    banner->SetSignedIn(TokenReadable());
    watcher.AfterPass = [banner] { banner->RequestSignedIn(TokenReadable()); };

    // 10. The tray, where the platform has one. "Login" runs on a worker of its own: a click
    // while a sign-in waits for the browser waits behind it.
    SerialWorker loginWorker;
    auto login = [&loginWorker, banner] {
        banner->SetSigningIn(true);
        loginWorker.Post([banner] {
            tryLogin();
            banner->RequestSignInEnded(TokenReadable());
        });
    };
    QObject::connect(banner, &SignInBanner::SignInRequested, banner, login);
    QSystemTrayIcon* tray = nullptr;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        QMenu* menu = BuildTrayMenu({
            [&window] { window.ShowAndRaise(); },
            login,
            // Ends the event loop at once. (QApplication::quit() would first ask every window
            // to close, and the main window refuses: it only hides.)
            [] { QApplication::exit(0); },
        });
        tray = new QSystemTrayIcon(QApplication::windowIcon(), &app);
        tray->setToolTip(QStringLiteral("Ferrovale"));
        tray->setContextMenu(menu);
        tray->show();
        notifier.SetTrayIcon(tray);
    } else {
        std::fputs("no system tray: start cubbo-daemon again to show a hidden window\n", stdout);
        std::fflush(stdout);
    }

    // 11. The local actions server as a background task; a port that cannot be opened is
    // printed and the daemon goes on without it.
    std::thread([&activities] {
        runActionsServer(DaemonActionsServerHooks(&activities));
    }).detach();

    // 12. The watcher loop as a background task; its first pass begins at once.
    std::thread([&watcher] { watcher.AssetChangesNotificationLoop(); }).detach();

    // 13. Show the window and run the event loop until "Quit".
    window.show();
    int status = QApplication::exec();

    // The background tasks end with the process; nothing is cleaned up. Exiting here without
    // running destructors keeps the still-running threads away from objects being destroyed.
    cornice::log::FlushForwardedRecords(std::chrono::seconds(2));
    std::fflush(stdout);
    std::_Exit(status);
}
