// The location and venue look-up against a local HTTP server: reply forms,
// the overlay-image instruction, bad images, HTTP errors, oversized bodies,
// a slow server, cancellation, and the feature off without a host.
#include "app/LocationDataManager.h"
#include "app/RemoteOverlayImageStore.h"
#include "platform/DefaultsStore.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace tolvek::app {
namespace {

using namespace std::chrono_literals;

// Answers every GET with the current reply; a reply without a status never answers.
class LocalHttpServer : public QObject {
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        // False leaves a request recorded but unanswered and its socket open, which is how the
        // slow server is played. The status has no part in this.
        bool answer = true;
    };
    LocalHttpServer() {
        // No port is given, so the system picks a free one and base() reads it back.
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied.
            while (auto* socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    buffer[socket] += socket->readAll();
                    // A request may arrive in pieces. Nothing is answered until the blank line
                    // that ends the headers, which is enough for a GET without a body.
                    if (!buffer[socket].contains("\r\n\r\n")) return;
                    // The second word of the request line is the path with its query. It is noted
                    // before the answer flag is looked at, so unanswered requests are listed too.
                    requests << QString::fromLatin1(buffer[socket].split(' ').value(1));
                    if (!reply.answer) return;
                    socket->write("HTTP/1.1 " + QByteArray::number(reply.status) +
                                  " X\r\nContent-Type: "
                                  "application/json\r\nConnection: close\r\nContent-Length: " +
                                  QByteArray::number(reply.body.size()) + "\r\n\r\n" + reply.body);
                    // The socket closes only after the pending reply has been written out.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }

    QTcpServer server;
    Reply reply;
    QStringList requests;
    // The sockets are children of the server and live as long as it does, so an address used as a
    // key is not reused by a later connection.
    QHash<QTcpSocket*, QByteArray> buffer;
};

QString pngBase64() {
    // Width and height differ so that a swapped size would be noticed.
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

class VenueLookup : public ::testing::Test {
protected:
    VenueLookup() : defaults(home.path() + "/store.json") {
        // The cached image belongs to the process, not to the fixture, so one left by an earlier
        // test would otherwise show up here.
        resetRemoteOverlayImageCacheForTesting();
        defaults.setValue(kWebServiceHostKey, server.base());
        LocationDataManager::Environment env;
        env.defaults = &defaults;
        // Ends a look-up that gets no answer, and so limits how long the slow-server test takes.
        env.timeout = 1500ms;
        // The local server speaks plain HTTP, which a manager with default settings refuses.
        env.allowPlainHttp = true;
        manager = std::make_unique<LocationDataManager>(env);
    }
    // A fix, then the look-up's end.
    void fix(double lat = 51.501364, double lon = -0.14189) {
        manager->handleLocationsUpdated({QGeoCoordinate(lat, lon)});
        // The look-up counts as in flight as soon as the fix has been handed over, so this wait
        // cannot pass before it begins. A failed assertion here leaves only this helper, and the
        // calling test goes on.
        ASSERT_TRUE(test::waitUntil([&] { return !manager->isLookupInFlight(); }));
    }
    void reply(const QByteArray& body, int status = 200) { server.reply = {status, body, true}; }

    // The order of these members matters: the store's path needs the home, and the manager,
    // declared last, is destroyed before the store and server it uses.
    test::ScopedHome home;
    DefaultsStore defaults;
    LocalHttpServer server;
    std::unique_ptr<LocationDataManager> manager;
};

TEST_F(VenueLookup, BareArrayWithACloseVenueNamesTheDisplay) {
    reply(R"([{"venue":"Palace","dist":0.05}])");
    fix();
    ASSERT_EQ(server.requests.size(), 1);
    const QUrl asked(server.requests[0]);
    EXPECT_EQ(asked.path(), "/api/venue");
    // Latitude comes first, and both numbers have six decimals, so -0.14189 is sent as -0.141890.
    EXPECT_EQ(QUrlQuery(asked).queryItemValue("loc"), "51.501364,-0.141890");
    // A copy of its own: a reference into the temporary list the getter
    // returns would dangle (operator[] on it detaches into a buffer that
    // goes with the temporary).
    const QList<NearbyVenue> venues = manager->nearbyVenues();
    ASSERT_EQ(venues.size(), 1);
    const NearbyVenue& venue = venues[0];
    EXPECT_EQ(venue, (NearbyVenue{"Palace", "", "", 0.05, "", std::nullopt}));
    // The fields are joined with bars and empty ones keep their place: the name, two empty fields,
    // the distance 0.05 and one more empty field.
    EXPECT_EQ(venue.id(), "Palace|||0.05|");
    // 0.05 lies below the naming limit of 0.1, so the venue's name replaces the coordinates.
    EXPECT_EQ(manager->currentLocationDisplay(), "Palace");
    ASSERT_TRUE(manager->currentLocation());
}

TEST_F(VenueLookup, EnvelopeKeysAndDistanceThreshold) {
    struct Case {
        const char* body;
        QStringList venues;
        bool named;
    };
    // The key v wins over data, a null venues entry is passed over in favour of results, and an
    // object without a list gives no venues. The limit itself is excluded: 0.1 keeps the
    // coordinates, 0.0999 shows the name.
    const Case cases[] = {
        {R"({"v":[{"venue":"A","dist":0.1}],"data":[{"venue":"B","dist":0.01}]})", {"A"}, false},
        {R"({"venues":null,"results":[{"venue":"C","dist":0.2,"town":"T","tok":"x"}]})", {"C"}, false},
        {R"({"im":true})", {}, false},
        {R"({"data":[{"venue":"D","dist":0.0999}]})", {"D"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        reply(c.body);
        fix();
        QStringList names;
        for (const auto& v : manager->nearbyVenues()) names << v.venue;
        EXPECT_EQ(names, c.venues);
        EXPECT_EQ(manager->currentLocationDisplay(), c.named ? c.venues[0] : QString("51.501364, -0.141890"));
    }
}

TEST_F(VenueLookup, FailuresEmptyTheListButKeepTheCoordinates) {
    // The 404 carries a body that would parse, so the status alone must be enough to reject it.
    const std::pair<int, QByteArray> failures[] = {
        {404, R"([{"venue":"A","dist":0.01}])"},
        {500, "oops"},
        {200, "not json"},
        {200, R"([{"venue":"A"}])"},           // a venue without "dist" fails the whole list
        {200, R"({"venues":{"venue":"A"}})"},  // not a list
        {200, QByteArray(LocationDataManager::kMaxReplyBytes + 10, ' ')},  // oversized body
    };
    for (const auto& [status, body] : failures) {
        SCOPED_TRACE(status);
        // Each round first fills the list, so an empty one afterwards means it was cleared. The
        // distance of 1 is beyond the naming limit and leaves the coordinates on display.
        reply(R"([{"venue":"Before","dist":1}])");
        fix();
        ASSERT_EQ(manager->nearbyVenues().size(), 1);
        reply(body, status);
        fix();
        EXPECT_TRUE(manager->nearbyVenues().isEmpty());
        EXPECT_TRUE(manager->currentLocation());
        EXPECT_EQ(manager->currentLocationDisplay(), "51.501364, -0.141890");
    }
}

TEST_F(VenueLookup, OverlayImageInstructions) {
    reply(QByteArray(R"({"im":"data:image/png;base64,)") + pngBase64().toLatin1() + R"(","v":[]})");
    fix();
    auto image = loadRemoteOverlayImage(defaults);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(4, 3));

    // A bad image or a web address stores nothing and keeps the one there.
    for (const QByteArray body : {QByteArray(R"({"im":"https://example.invalid/x.png"})"),
                                  QByteArray(R"({"im":"AAAAAAAA"})"), QByteArray(R"({"im":true})")}) {
        reply(body);
        fix();
        // The image still found here is the one stored by the first reply, as no later reply has
        // replaced or removed it.
        EXPECT_TRUE(loadRemoteOverlayImage(defaults)) << body.constData();
    }
    // A string of blanks is the instruction to remove the image, unlike the unusable values above.
    // Both the loaded image and its file must be gone.
    reply(R"({"im":"   "})");
    fix();
    EXPECT_FALSE(loadRemoteOverlayImage(defaults));
    EXPECT_FALSE(QFile::exists(remoteOverlayImageFilePath()));
}

TEST_F(VenueLookup, SlowServerTimesOutAndClearingCancels) {
    reply(R"([{"venue":"A","dist":1}])");
    fix();
    server.reply.answer = false;
    // Called directly because fix() would wait for the end, and the state in between is what gets
    // checked.
    manager->handleLocationsUpdated({QGeoCoordinate(1, 2)});
    EXPECT_TRUE(manager->isLookupInFlight());
    ASSERT_TRUE(test::waitUntil([&] { return !manager->isLookupInFlight(); }));
    EXPECT_TRUE(manager->nearbyVenues().isEmpty());

    // Cleared while in flight: the late reply changes nothing.
    server.reply = {200, R"([{"venue":"Late","dist":0.01}])", true};
    manager->handleLocationsUpdated({QGeoCoordinate(1, 2)});
    manager->clearLocationData();
    EXPECT_FALSE(manager->isLookupInFlight());
    // The condition is never true, so this simply gives a late reply 300 ms to arrive.
    test::waitUntil([] { return false; }, 300ms);
    EXPECT_TRUE(manager->nearbyVenues().isEmpty());
    EXPECT_EQ(manager->currentLocationDisplay(), "No Location Data");
    EXPECT_FALSE(manager->currentLocation());
}

TEST_F(VenueLookup, NoHostOrAPlainAddressKeepsTheFeatureOff) {
    for (const QString host : {QString(), QString("  "), QString("ftp://127.0.0.1")}) {
        // The host is read at each call, so a change reaches a manager that already exists.
        defaults.setValue(kWebServiceHostKey, host);
        EXPECT_FALSE(manager->venueLookupUrl(QGeoCoordinate(1, 2))) << host.toStdString();
    }
    // Production refuses plain http; a bare host name means https.
    LocationDataManager::Environment env;
    // allowPlainHttp keeps its default here, in contrast to the fixture's manager, which accepts
    // the same server address.
    env.defaults = &defaults;
    LocationDataManager strict(env);
    defaults.setValue(kWebServiceHostKey, server.base());
    EXPECT_FALSE(strict.venueLookupUrl(QGeoCoordinate(1, 2)));
    defaults.setValue(kWebServiceHostKey, "venues.example.org");
    EXPECT_EQ(strict.venueLookupUrl(QGeoCoordinate(1, 2))->toString(),
              "https://venues.example.org/api/venue?loc=1.000000,2.000000");
    // An empty fix list resets the location.
    manager->handleLocationsUpdated({});
    EXPECT_EQ(manager->currentLocationDisplay(), "No Location Data");
}

TEST(NearbyVenueText, DistanceText) {
    // The text follows the default locale, and one with a decimal comma would break the
    // comparisons.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ((NearbyVenue{"A", "", "", 0.5, "", {}}).distanceText(), "0.5mi");
    EXPECT_EQ((NearbyVenue{"A", "", "", 2, "", {}}).distanceText(), "2mi");
    // 0.123456 is rounded to 0.1235, while 0.5 and 2 appear without padding zeros.
    EXPECT_EQ((NearbyVenue{"A", "", "", 0.123456, "", {}}).distanceText(), "0.1235mi");
}

}  // namespace
}  // namespace tolvek::app
