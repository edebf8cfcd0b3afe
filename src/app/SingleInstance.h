#pragma once
// SingleInstance: one running program per user and settings folder. The
// first start takes a lock file and listens on a local socket beside it; a
// later start finds the lock held, connects, hands over its URLs (or asks
// the running program to come to the front) and exits.
//
// Channel: "<runtime folder>/tolvek-<key>.socket" and ".lock", where the
// runtime folder is $XDG_RUNTIME_DIR (else a folder of this user's own,
// mode 0700, in the temporary folder) and the key is a hash of the settings
// folder, so programs with separate settings (tests) never meet. Only peers
// of this user are heard (SO_PEERCRED). Protocol: lines of UTF-8, "open
// <url>", "link-dropbox" or "activate"; the server answers "ok" once it has
// taken the lines.
//
// Thread: main thread.

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace tolvek::app {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    // channelFolder/key empty: the defaults above.
    explicit SingleInstance(QString channelFolder = {}, QString key = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Role { primary, handedOver, failed, unavailable };
    // Takes the lock and listens (primary), or hands the URLs to the holder
    // and waits for its answer (handedOver), or gives up within the limit
    // when the holder does not answer (failed). unavailable: the channel
    // cannot be made (its folder is not private, the socket cannot listen);
    // the program runs alone. The reason of the last two in errorText().
    Role claim(const QStringList& urls, bool linkDropbox = false,
               std::chrono::milliseconds limit = std::chrono::seconds(10));
    QString errorText() const { return error_; }
    QString socketPath() const { return socketPath_; }

    static QString defaultChannelFolder();
    // A key for the settings folder.
    static QString keyForSettingsFolder(const QString& folder);

signals:
    // A URL a later start handed over.
    void urlOpened(const QString& url);
    // A later start without a URL: come to the front.
    void activationRequested();
    // A later start with --link-dropbox.
    void dropboxLinkRequested();

private:
    void accept();
    void readFrom(QLocalSocket* socket);

    QString socketPath_;
    QString lockPath_;
    QString error_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};

}  // namespace tolvek::app
