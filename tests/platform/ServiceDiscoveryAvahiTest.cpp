// DNS-SD against the real avahi-daemon of the test namespace (loopback only),
// with avahi-publish and avahi-browse as the independent peers. Skipped where
// no such daemon runs (outside scripts/in-netns.sh).

#include "platform/ServiceDiscovery.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <memory>
#include <vector>

namespace tolvek::dnssd {
namespace {

class AvahiFixture : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running; TearDown then finds no peers to end.
    void SetUp() override {
        if (qEnvironmentVariable("TOLVEK_AVAHI_RUNNING") != QLatin1String("1"))
            GTEST_SKIP() << "no avahi-daemon (run inside scripts/in-netns.sh)";
    }
    // Ends the publishers even after a failed ASSERT in the test, so that their names do not
    // linger in the daemon and clash with the next test's. The wait is bounded at 2 s per process.
    void TearDown() override {
        for (auto& peer : peers_) {
            peer->terminate();
            peer->waitForFinished(2000);
        }
    }
    // Publishes a service with avahi-publish until the test ends.
    QProcess& publish(const QStringList& arguments) {
        // Held by pointer, so the returned reference stays valid when peers_ grows with a later
        // publish().
        auto peer = std::make_unique<QProcess>();
        peer->start(QStringLiteral("avahi-publish"), QStringList{QStringLiteral("-s")} + arguments);
        EXPECT_TRUE(peer->waitForStarted());
        peers_.push_back(std::move(peer));
        return *peers_.back();
    }
    // The resolved lines (starting "=") avahi-browse prints for the type.
    static QList<QByteArray> browseResolved(const QString& type) {
        QByteArray output;
        // The flags make avahi-browse resolve what it finds (-r), exit once the known entries are
        // listed (-t) and print fields separated by semicolons (-p). Lines for a service merely
        // seen start with + and are left out below.
        test::runCommand(QStringLiteral("avahi-browse -rtp %1").arg(type), &output, std::chrono::seconds(10));
        QList<QByteArray> lines;
        for (const QByteArray& line : output.split('\n'))
            if (line.startsWith("=;")) lines.append(line);
        return lines;
    }

    std::vector<std::unique_ptr<QProcess>> peers_;
};

TEST_F(AvahiFixture, BrowsesAndResolvesAPeerAndSeesItGo) {
    ServiceBrowser browser;
    std::vector<BrowseEvent> events;
    // Started before the peer exists, so the added event comes from a live announcement. The empty
    // domain and interface 0 leave both choices open.
    ASSERT_TRUE(browser.start(QStringLiteral("_qlab._tcp."), QString(), 0,
                              [&](const BrowseEvent& event) { events.push_back(event); }));
    QProcess& peer = publish({QStringLiteral("Stage Mac"), QStringLiteral("_qlab._tcp"), QStringLiteral("53000")});

    // Points into events, which may reallocate when the next event arrives; hence the copy taken
    // below.
    auto findAdded = [&]() -> const BrowseEvent* {
        for (const BrowseEvent& event : events)
            if (event.kind == BrowseEvent::Kind::added && event.service.name == QLatin1String("Stage Mac"))
                return &event;
        return nullptr;
    };
    ASSERT_TRUE(test::waitUntil([&] { return findAdded() != nullptr; }));
    const BrowseEvent added = *findAdded();
    EXPECT_EQ(added.service.type, QStringLiteral("_qlab._tcp."));
    EXPECT_EQ(added.service.domain, QStringLiteral("local."));
    EXPECT_EQ(added.interfaceIndex, 1u);  // lo, the namespace's only interface

    ServiceResolver resolver;
    // Two layers: the optional is empty until the handler has been called, and the Result inside
    // tells success from error. *outcome tests the Result, **outcome reaches the service.
    std::optional<Result<ResolvedService, DnsSdError>> outcome;
    ASSERT_TRUE(resolver.start(added.service, added.interfaceIndex, std::chrono::milliseconds(2000),
                               [&](const Result<ResolvedService, DnsSdError>& r) { outcome = r; }));
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(*outcome) << outcome->error().description().toStdString();
    const ResolvedService& resolved = **outcome;
    EXPECT_EQ(resolved.port, 53000);
    EXPECT_TRUE(resolved.hostName.endsWith(QLatin1String(".local."))) << resolved.hostName.toStdString();
    EXPECT_EQ(resolved.interfaceIndex, 1u);
    // Asks for membership rather than an exact list, as lo may also answer with its IPv6 address.
    EXPECT_TRUE(resolved.addresses.contains(QStringLiteral("127.0.0.1")))
        << resolved.addresses.join(u' ').toStdString();

    peer.terminate();
    peer.waitForFinished(2000);
    // Matches on the service kept from the added event, not on the name alone.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            for (const BrowseEvent& event : events)
                if (event.kind == BrowseEvent::Kind::removed && event.service == added.service) return true;
            return false;
        }));
    EXPECT_TRUE(browser.services().isEmpty());
}

TEST_F(AvahiFixture, ResolvingAServiceThatIsNotThereTimesOut) {
    ServiceResolver resolver;
    std::optional<Result<ResolvedService, DnsSdError>> outcome;
    const ServiceInstance missing{QStringLiteral("Nobody Here"), QStringLiteral("_qlab._tcp."),
                                  QStringLiteral("local.")};
    // Nothing was browsed first: a resolve takes a name directly. Its own 300 ms limit must
    // produce the outcome.
    ASSERT_TRUE(resolver.start(missing, 0, std::chrono::milliseconds(300),
                               [&](const Result<ResolvedService, DnsSdError>& r) { outcome = r; }));
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().code, kErrorTimeout);
}

TEST_F(AvahiFixture, RegistersWithdrawsAndIsRenamedOnAConflict) {
    ServiceRegistration registration;
    std::vector<Result<RegisteredService, DnsSdError>> outcomes;
    ASSERT_TRUE(registration.start(QStringLiteral("Tolvek"), QStringLiteral("_tolvek._udp."), QString(), 3087,
                                   [&](const auto& outcome) { outcomes.push_back(outcome); }));
    ASSERT_TRUE(test::waitUntil([&] { return !outcomes.empty(); }));
    ASSERT_TRUE(outcomes[0]) << outcomes[0].error().description().toStdString();
    EXPECT_EQ(outcomes[0]->service.name, QStringLiteral("Tolvek"));
    EXPECT_EQ(outcomes[0]->service.type, QStringLiteral("_tolvek._udp."));
    EXPECT_EQ(outcomes[0]->port, 3087);

    QList<QByteArray> lines = browseResolved(QStringLiteral("_tolvek._udp"));
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    // =;lo;IPv4;Tolvek;_tolvek._udp;local;<host>.local;127.0.0.1;3087;
    const QList<QByteArray> fields = lines[0].split(';');
    // Index 8, the port, is the highest one read below.
    ASSERT_GE(fields.size(), 9);
    EXPECT_EQ(fields[1], "lo");
    EXPECT_EQ(fields[3], "Tolvek");
    EXPECT_EQ(fields[4], "_tolvek._udp");
    EXPECT_EQ(fields[7], "127.0.0.1");
    EXPECT_EQ(fields[8], "3087");

    registration.stop();
    // Asks the daemon through a separate client until the record is gone, as the withdrawal need
    // not show in the first listing.
    EXPECT_TRUE(test::waitUntil([&] { return browseResolved(QStringLiteral("_tolvek._udp")).isEmpty(); }));

    // Another program holds the name: the daemon renames ours and says so.
    publish({QStringLiteral("Tolvek"), QStringLiteral("_tolvek._udp"), QStringLiteral("4000")});
    // The peer must hold the name before ours is registered, or the peer would be the one to meet
    // the conflict.
    ASSERT_TRUE(test::waitUntil([&] { return browseResolved(QStringLiteral("_tolvek._udp")).size() == 1; }));
    // Drops the outcome of the first registration, so that the wait below needs a new one.
    outcomes.clear();
    const auto again = registration.start(QStringLiteral("Tolvek"), QStringLiteral("_tolvek._udp."), QString(), 3087,
                                          [&](const auto& outcome) { outcomes.push_back(outcome); });
    ASSERT_TRUE(again) << again.error().description().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return !outcomes.empty(); }));
    ASSERT_TRUE(outcomes.back()) << outcomes.back().error().description().toStdString();
    // The exact new name is left open: "Tolvek #2" passes both checks, an unchanged "Tolvek" fails
    // the first.
    EXPECT_NE(outcomes.back()->service.name, QStringLiteral("Tolvek"));
    EXPECT_TRUE(outcomes.back()->service.name.startsWith(QLatin1String("Tolvek")));
    EXPECT_TRUE(test::waitUntil([&] { return browseResolved(QStringLiteral("_tolvek._udp")).size() == 2; }));
}

TEST_F(AvahiFixture, TheDaemonRefusesABadServiceType) {
    ServiceRegistration registration;
    std::vector<Result<RegisteredService, DnsSdError>> outcomes;
    const auto started = registration.start(QStringLiteral("Tolvek"), QStringLiteral("not a type"), QString(), 3087,
                                            [&](const auto& outcome) { outcomes.push_back(outcome); });
    // The refusal may come from start() itself or later through the handler; both carry the name
    // of the same call.
    if (started) {
        ASSERT_TRUE(test::waitUntil([&] { return !outcomes.empty(); }));
        ASSERT_FALSE(outcomes[0]);
        EXPECT_EQ(outcomes[0].error().call, QStringLiteral("DNSServiceRegister"));
    } else {
        EXPECT_EQ(started.error().call, QStringLiteral("DNSServiceRegister"));
        EXPECT_NE(started.error().code, kNoError);
    }
    // Holds on both paths: a refused registration leaves no registered service behind.
    EXPECT_FALSE(registration.registered());
}

}  // namespace
}  // namespace tolvek::dnssd
