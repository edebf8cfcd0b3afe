// Uploads one staged file to the fake Dropbox as the program does, for the
// kill test: uploads_upload_child <defaults file> <staging folder> <base URL>
// <token> <recording>. Stages the recording once the history is loaded (the
// start-up sweep would take a file staged before), then uploads it; runs
// until killed.

#include "platform/DefaultsStore.h"
#include "platform/Scheduler.h"
#include "uploads/DropboxHttpTransfer.h"
#include "uploads/DropboxUploadManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

using namespace tolvek;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 6) return 2;
    DefaultsStore defaults{QString::fromLocal8Bit(argv[1])};
    const QString staging = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(staging);
    defaults.setValue("dropboxAPIBaseURL", QString::fromLocal8Bit(argv[3]));
    defaults.setValue("dropboxContentBaseURL", QString::fromLocal8Bit(argv[3]));
    const QString token = QString::fromLocal8Bit(argv[4]);
    DropboxHttpTransfer transfer(defaults, [token] { return token; }, {});
    DropboxUploadManager manager({&defaults, &Scheduler::system(), {}, &transfer, staging});
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!manager.hasLoadedHistory()) return;
        poll.stop();
        if (!QFile::copy(QString::fromLocal8Bit(argv[5]), staging + QStringLiteral("/Hamlet 1.mov"))) app.exit(3);
        manager.setLinked(true);
        UploadRecord r;
        r.id = QUuid::createUuid();
        r.fileName = QStringLiteral("Hamlet 1.mov");
        r.localFilePath = staging + QStringLiteral("/Hamlet 1.mov");
        r.remotePath = QStringLiteral("/Show/Hamlet 1.mov");
        r.createdAt = QDateTime::currentDateTimeUtc();
        r.mediaType = UploadMediaType::video;
        r.state = UploadState::queued;
        manager.queue().insert(r);
    });
    poll.start(10);
    return app.exec();
}
