/*
 * Starts the server script, learns its port from its output and then drives it with one curl
 * command per call. control() posts JSON to the server, while files() and routes() read its state
 * through get(). contentHash() is worked out here, apart from the server, so a test can compare
 * the two.
 */
#pragma once
// The fake Dropbox HTTP API of fake_dropbox.py, run as a child process on a
// loopback port, with its control routes (faults, seeded files, the stored
// files with their content hashes, the routes hit).

#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvek::test {

class FakeDropbox {
public:
    explicit FakeDropbox(const QString& token, const QString& refreshToken = {}) {
        process_.setProgram(QStringLiteral("python3"));
        QStringList arguments{sourceDir() + QStringLiteral("/tests/support/fake_dropbox.py"), QStringLiteral("--token"),
                              token};
        if (!refreshToken.isEmpty()) arguments << QStringLiteral("--refresh-token") << refreshToken;
        process_.setArguments(arguments);
        process_.start();
        // Waits for the script to report its port: "PORT 8123" gives 8123. Without that line port_
        // stays 0.
        if (const auto line = waitForLine(process_, "PORT ")) port_ = line->mid(5).toInt();
    }
    ~FakeDropbox() {
        process_.kill();
        process_.waitForFinished(5000);
    }

    int port() const { return port_; }
    QString baseURL() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

    void control(const QString& what, const QJsonValue& payload) {
        // A payload that is neither array nor object is sent as {}.
        const QByteArray json = payload.isArray() ? QJsonDocument(payload.toArray()).toJson(QJsonDocument::Compact)
                                                  : QJsonDocument(payload.toObject()).toJson(QJsonDocument::Compact);
        // The JSON goes through a file, so it needs no quoting on the command line; close()
        // flushes it before curl reads it.
        QFile body(tempPath());
        body.open(QIODevice::WriteOnly);
        body.write(json);
        body.close();
        // With -f curl exits non-zero on an HTTP error, which fails the test here but lets it run
        // on.
        EXPECT_EQ(runCommand(QStringLiteral("curl -sf -X POST --data-binary @%1 %2/__control/%3")
                                 .arg(body.fileName(), baseURL(), what)),
                  0);
    }
    QJsonValue get(const QString& what) {
        QByteArray out;
        runCommand(QStringLiteral("curl -sf %1/__control/%2").arg(baseURL(), what), &out);
        const QJsonDocument doc = QJsonDocument::fromJson(out);
        // Output that is not JSON, such as none after a failed request, yields an empty object.
        return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }
    QJsonObject files() { return get(QStringLiteral("files")).toObject(); }
    QStringList routes() {
        QStringList list;
        for (const auto& v : get(QStringLiteral("log")).toArray()) list.append(v.toString());
        return list;
    }

    // Dropbox's content hash: SHA-256 over the SHA-256 of each 4 MiB block.
    static QString contentHash(const QByteArray& data) {
        QByteArray blocks;
        // 5 MiB makes blocks of 4 and 1 MiB, so 64 bytes of raw digests go into the outer hash;
        // empty data adds none.
        for (qsizetype i = 0; i < data.size(); i += 4 * 1024 * 1024)
            blocks += QCryptographicHash::hash(data.mid(i, 4 * 1024 * 1024), QCryptographicHash::Sha256);
        return QString::fromLatin1(QCryptographicHash::hash(blocks, QCryptographicHash::Sha256).toHex());
    }

private:
    QString tempPath() const {
        // The port in the name keeps servers running side by side from sharing a file.
        return QStringLiteral("%1/fake-dropbox-control-%2.json").arg(QDir::tempPath()).arg(port_);
    }

    QProcess process_;
    int port_ = 0;
};

}  // namespace tolvek::test
