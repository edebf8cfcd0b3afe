// tolvek-uploads-page-probe DEFAULTS.json [expanded]: the program's "Uploads" page over
// the upload history stored in a defaults file, in a window of its own, for a
// screenshot (the window that holds the page is never opened by the program
// itself). Reads a copy of the file, links no account (its secrets are its
// own, empty) and watches no network, so it sends and changes nothing.
// "expanded" opens the "Uploaded" section. Prints "shown <window id>" once the
// history is on the page; runs until killed (its copy lies in TMPDIR).

#include "platform/DefaultsStore.h"
#include "platform/Scheduler.h"
#include "platform/SecretStore.h"
#include "uploads/DropboxUploadManager.h"
#include "uploads/StorageUploadCoordinator.h"
#include "views/uploads/UploadsStatusView.h"

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace tolvek;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2 && !(argc == 3 && qstrcmp(argv[2], "expanded") == 0)) {
        std::fprintf(stderr, "usage: tolvek-uploads-page-probe DEFAULTS.json [expanded]\n");
        return 2;
    }
    QTemporaryDir scratch;
    const QString copy = scratch.filePath("Tolvek.json");
    if (!QFile::copy(QString::fromLocal8Bit(argv[1]), copy)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    DefaultsStore defaults(copy);
    SecretStore secrets(QStringLiteral("TolvekUploadsPageProbe"), std::chrono::milliseconds(500));
    StorageUploadCoordinator::Services services;
    services.defaults = &defaults;
    services.secrets = &secrets;
    services.scheduler = &Scheduler::system();
    services.monitorNetwork = false;
    StorageUploadCoordinator coordinator(std::move(services));

    QPalette dark;
    dark.setColor(QPalette::Window, QColor(28, 28, 30));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(44, 44, 46));
    dark.setColor(QPalette::ButtonText, Qt::white);
    app.setPalette(dark);
    views::UploadsStatusView page(coordinator, Scheduler::system());
    page.setWindowTitle(QStringLiteral("Uploads"));
    page.setAutoFillBackground(true);
    page.resize(640, 560);
    page.show();

    const bool expanded = argc == 3;
    auto announce = [&] {
        page.rebuild();
        if (expanded && !page.uploadedExpanded()) page.toggleUploaded();
        QTimer::singleShot(300, &page, [&] {
            std::printf("shown %llu\n", static_cast<unsigned long long>(page.winId()));
            std::fflush(stdout);
        });
    };
    if (coordinator.dropboxManager().hasLoadedHistory())
        announce();
    else
        QObject::connect(&coordinator.dropboxManager(), &DropboxUploadManager::historyLoaded, &page, announce);
    return app.exec();
}
