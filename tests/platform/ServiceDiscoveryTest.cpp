// The DNS-SD event logic over the fake backend: per-interface browse events,
// bounds, errors, one outcome per resolve (with its time limit through the
// manual scheduler) and registration outcomes including a rename.

#include "platform/ServiceDiscovery.h"
#include "support/FakeServiceDiscoveryBackend.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvek::dnssd {
namespace {

using Backend = ServiceDiscoveryBackend;
using test::FakeServiceDiscoveryBackend;

// Builds the reply the daemon would send for one service on one interface. Type and domain are
// fixed, so in these tests a service is told apart by its name; added = false makes it a removal.
Backend::BrowseReply found(const QString& name, unsigned interfaceIndex, bool added = true, bool more = false) {
    Backend::BrowseReply reply;
    reply.added = added;
    reply.moreComing = more;
    reply.interfaceIndex = interfaceIndex;
    reply.name = name;
    reply.type = QStringLiteral("_qlab._tcp.");
    reply.domain = QStringLiteral("local.");
    return reply;
}

// Starts a browse before each test, so browses[0] is already running when the body begins. The
// backend is declared before the browser that refers to it and so outlives it on destruction.
struct BrowseFixture : ::testing::Test {
    FakeServiceDiscoveryBackend backend;
    ServiceBrowser browser{backend};
    std::vector<BrowseEvent> events;
    std::vector<DnsSdError> errors;

    void SetUp() override {
        ASSERT_TRUE(browser.start(
            QStringLiteral("_qlab._tcp."), QString(), 0, [this](const BrowseEvent& e) { events.push_back(e); },
            [this](const DnsSdError& e) { errors.push_back(e); }));
        ASSERT_EQ(backend.browses.size(), 1u);
    }
    void deliver(const Backend::BrowseReply& reply) { backend.browses.back().reply(reply); }
};

TEST_F(BrowseFixture, ReportsEachInterfaceOnceAndRemovesOnlyWhatWasAdded) {
    EXPECT_EQ(backend.browses[0].type, QStringLiteral("_qlab._tcp."));
    EXPECT_EQ(backend.browses[0].domain, QString());

    // Five replies follow, and two of them count: the first sighting on interface 2 and the first
    // on interface 3.
    deliver(found(QStringLiteral("Stage Mac"), 2, true, true));
    deliver(found(QStringLiteral("Stage Mac"), 3));
    deliver(found(QStringLiteral("Stage Mac"), 3));         // a repeat on that interface
    deliver(found(QStringLiteral("Booth"), 2, false));      // never added
    deliver(found(QStringLiteral("Stage Mac"), 7, false));  // not on that interface
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, BrowseEvent::Kind::added);
    EXPECT_EQ(events[0].service.identifier(), QStringLiteral("Stage Mac|_qlab._tcp.|local."));
    EXPECT_EQ(events[0].interfaceIndex, 2u);
    EXPECT_TRUE(events[0].moreComing);
    EXPECT_EQ(events[1].interfaceIndex, 3u);
    EXPECT_FALSE(events[1].moreComing);
    EXPECT_EQ(browser.services().size(), 1);

    // Each interface's removal gives an event of its own, so the total goes from 2 to 4, but the
    // service leaves the list with its last interface.
    deliver(found(QStringLiteral("Stage Mac"), 2, false));
    EXPECT_EQ(browser.services().size(), 1);  // still on interface 3
    deliver(found(QStringLiteral("Stage Mac"), 3, false));
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3].kind, BrowseEvent::Kind::removed);
    EXPECT_TRUE(browser.services().isEmpty());
}

TEST_F(BrowseFixture, KeepsABoundedListAndDropsOverlongNames) {
    // The names run from Mac 0 to Mac kMaxBrowsedServices + 4; the last five meet a full list, are
    // counted as dropped and give no event.
    for (int i = 0; i < kMaxBrowsedServices + 5; ++i) deliver(found(QStringLiteral("Mac %1").arg(i), 1));
    EXPECT_EQ(browser.services().size(), kMaxBrowsedServices);
    EXPECT_EQ(events.size(), static_cast<size_t>(kMaxBrowsedServices));
    EXPECT_EQ(browser.droppedCount(), 5u);
    // A dropped service's removal is not reported either.
    deliver(found(QStringLiteral("Mac %1").arg(kMaxBrowsedServices + 1), 1, false));
    EXPECT_EQ(events.size(), static_cast<size_t>(kMaxBrowsedServices));
    // Room again after a removal.
    deliver(found(QStringLiteral("Mac 0"), 1, false));
    deliver(found(QStringLiteral("Late"), 1));
    EXPECT_EQ(browser.services().last().name, QStringLiteral("Late"));

    browser.stop();
    // Stopping and starting again leaves room in a list that was full a moment ago; otherwise the
    // name of exactly the allowed length would be dropped too.
    ASSERT_TRUE(browser.start(QStringLiteral("_omt._tcp"), QString(), 0,
                              [this](const BrowseEvent& e) { events.push_back(e); }));
    events.clear();
    deliver(found(QString(kMaxServiceNameBytes, u'x'), 1));
    deliver(found(QString(kMaxServiceNameBytes + 1, u'x'), 1));
    // The limit counts UTF-8 bytes, not characters: 63 / 2 + 1 = 32 characters of two bytes each
    // make 64 bytes, one too many.
    deliver(found(QString(kMaxServiceNameBytes / 2 + 1, QChar(0x00E9)), 1));  // 64 bytes of UTF-8
    ASSERT_EQ(events.size(), 1u);
    // 5 from the full list and 2 overlong names: the count carries on across stop() and start().
    EXPECT_EQ(browser.droppedCount(), 7u);
}

TEST_F(BrowseFixture, AnErrorReplyStopsTheBrowseAndStopEndsEvents) {
    deliver(found(QStringLiteral("Stage Mac"), 1));
    // An error reply ends the browse: it goes to the error handler, closes the backend operation
    // and clears the list without a removed event for Stage Mac.
    Backend::BrowseReply failure;
    failure.errorCode = kErrorUnknown;
    deliver(failure);
    EXPECT_FALSE(browser.isRunning());
    EXPECT_FALSE(backend.browses[0].isAlive());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].description(), QStringLiteral("DNSServiceBrowse failed: -65537"));
    EXPECT_TRUE(browser.services().isEmpty());

    ASSERT_TRUE(browser.start(QStringLiteral("_qlab._tcp."), QString(), 0,
                              [this](const BrowseEvent& e) { events.push_back(e); }));
    browser.stop();
    // reply() returns false once the operation has ended, and the handler is not called; events
    // still holds the one entry from the first browse.
    EXPECT_FALSE(backend.browses[1].reply(found(QStringLiteral("After"), 1)));
    EXPECT_EQ(events.size(), 1u);

    backend.failNextBrowse = kErrorUnknown;
    const auto refused = browser.start(QStringLiteral("_qlab._tcp."), QString(), 0, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (DnsSdError{QStringLiteral("DNSServiceBrowse"), kErrorUnknown}));
    EXPECT_FALSE(browser.isRunning());
}

// The resolver takes its time limit from the manual scheduler, so two seconds pass when a test
// calls advance() and not by the clock.
struct ResolveFixture : ::testing::Test {
    FakeServiceDiscoveryBackend backend;
    test::ManualScheduler scheduler;
    ServiceResolver resolver{backend, scheduler};
    std::vector<Result<ResolvedService, DnsSdError>> outcomes;
    const ServiceInstance stage{QStringLiteral("Stage Mac"), QStringLiteral("_qlab._tcp."), QStringLiteral("local.")};

    void start() {
        ASSERT_TRUE(resolver.start(stage, 4, std::chrono::milliseconds(2000),
                                   [this](const auto& outcome) { outcomes.push_back(outcome); }));
    }
    // Host and port without addresses, which is what the first of the two steps gives; the
    // addresses come from a separate lookup.
    static Backend::ResolveReply answer() {
        Backend::ResolveReply reply;
        reply.interfaceIndex = 4;
        reply.hostTarget = QStringLiteral("stage-mac.local.");
        reply.port = 53000;
        return reply;
    }
};

TEST_F(ResolveFixture, ResolvesHostPortAndAddressesOnce) {
    start();
    ASSERT_EQ(backend.resolves.size(), 1u);
    EXPECT_EQ(backend.resolves[0].name, stage.name);
    EXPECT_EQ(backend.resolves[0].interfaceIndex, 4u);
    // The answer moves the resolver from its first step to its second: the resolve is closed and a
    // lookup of the host target opens. Nothing is reported until that lookup has answered.
    backend.resolves[0].reply(answer());
    EXPECT_FALSE(backend.resolves[0].isAlive());  // the first answer ends the resolve
    ASSERT_EQ(backend.lookups.size(), 1u);
    EXPECT_EQ(backend.lookups[0].hostName, QStringLiteral("stage-mac.local."));
    EXPECT_TRUE(outcomes.empty());

    Backend::AddressReply addresses;
    // 20 IPv4 addresses and one IPv6 in front make 21; the result keeps 16.
    for (int i = 0; i < 20; ++i) addresses.addresses.append(QStringLiteral("10.0.0.%1").arg(i));
    addresses.addresses.prepend(QStringLiteral("fe80::1"));
    backend.lookups[0].reply(addresses);
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0]);
    const ResolvedService& resolved = *outcomes[0];
    EXPECT_EQ(resolved.service, stage);
    EXPECT_EQ(resolved.hostName, QStringLiteral("stage-mac.local."));
    EXPECT_EQ(resolved.port, 53000);
    EXPECT_EQ(resolved.interfaceIndex, 4u);
    EXPECT_EQ(resolved.addresses.size(), 16);
    EXPECT_EQ(resolved.addresses.first(), QStringLiteral("fe80::1"));  // resolver order, IPv6 not demoted

    scheduler.advance(5.0);  // the time limit no longer fires
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(resolver.isRunning());
}

// Runs each row on the same resolver: start, let the row act, then compare. A row either names the
// error expected as its one outcome or expects silence.
TEST_F(ResolveFixture, TimesOutErrorsAndStops) {
    struct Row {
        const char* name;
        std::function<void(ResolveFixture&)> act;
        std::optional<int> expectedError;  // none: no outcome
    };
    const Row rows[] = {
        {"no answer within 2 s", [](ResolveFixture& f) { f.scheduler.advance(2.0); }, kErrorTimeout},
        {"an answer but no addresses within 2 s",
         [](ResolveFixture& f) {
             // The limit covers both steps: a host name without addresses in time still counts as
             // a timeout.
             f.backend.resolves.back().reply(answer());
             f.scheduler.advance(2.0);
         },
         kErrorTimeout},
        {"the daemon's error",
         [](ResolveFixture& f) {
             Backend::ResolveReply failure;
             failure.errorCode = kErrorUnknown;
             f.backend.resolves.back().reply(failure);
         },
         kErrorUnknown},
        {"stopped first",
         [](ResolveFixture& f) {
             f.resolver.stop();
             f.scheduler.advance(3.0);
         },
         std::nullopt},
        {"not yet at 1.999 s", [](ResolveFixture& f) { f.scheduler.advance(1.999); }, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Outcomes start afresh for each row, while the backend keeps its list of operations; the
        // rows therefore use back().
        outcomes.clear();
        start();
        row.act(*this);
        if (!row.expectedError) {
            EXPECT_TRUE(outcomes.empty());
            resolver.stop();
            continue;
        }
        ASSERT_EQ(outcomes.size(), 1u);
        ASSERT_FALSE(outcomes[0]);
        // The error names DNSServiceResolve even when the address lookup was the step that ran out
        // of time.
        EXPECT_EQ(outcomes[0].error(), (DnsSdError{QStringLiteral("DNSServiceResolve"), *row.expectedError}));
        EXPECT_FALSE(backend.resolves.back().isAlive());
        // The first row opens no lookup, hence the empty case; later rows see the closed lookup of
        // the second row.
        EXPECT_TRUE(backend.lookups.empty() || !backend.lookups.back().isAlive());
    }
}

TEST_F(ResolveFixture, AHostThatDoesNotResolveGivesNoAddresses) {
    start();
    backend.resolves[0].reply(answer());
    Backend::AddressReply none;
    none.errorCode = -2;  // EAI_NONAME
    backend.lookups[0].reply(none);
    ASSERT_EQ(outcomes.size(), 1u);
    // A failed lookup is still a success for the resolve: host and port are known, the address
    // list is just empty.
    ASSERT_TRUE(outcomes[0]);
    EXPECT_TRUE(outcomes[0]->addresses.isEmpty());
    EXPECT_EQ(outcomes[0]->port, 53000);

    // The handler may start the next resolve.
    outcomes.clear();
    // Starting from inside the handler works only if the resolver has finished with the old
    // resolve before it calls out; otherwise its cleanup would end the new one.
    ASSERT_TRUE(resolver.start(stage, 0, std::chrono::milliseconds(2000), [this](const auto& outcome) {
        outcomes.push_back(outcome);
        resolver.start(stage, 0, std::chrono::milliseconds(2000), [](const auto&) {});
    }));
    backend.resolves.back().reply(answer());
    backend.lookups.back().reply({});
    // The nested start has a handler that records nothing and gets no reply, so one outcome stays,
    // the resolver is running and the third resolve is the nested one.
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(resolver.isRunning());
    EXPECT_EQ(backend.resolves.size(), 3u);
}

TEST(ServiceRegistration, ReportsTheRegisteredNameARenameAndErrors) {
    FakeServiceDiscoveryBackend backend;
    ServiceRegistration registration(backend);
    std::vector<Result<RegisteredService, DnsSdError>> outcomes;
    auto record = [&](const Result<RegisteredService, DnsSdError>& outcome) { outcomes.push_back(outcome); };

    ASSERT_TRUE(registration.start(QStringLiteral("Tolvek"), QStringLiteral("_tolvek._udp."), QString(), 3087, record));
    ASSERT_EQ(backend.registrations.size(), 1u);
    EXPECT_EQ(backend.registrations[0].port, 3087);
    // An accepted start() is not a registration yet; registered() stays empty until the daemon
    // replies.
    EXPECT_FALSE(registration.registered());

    Backend::RegisterReply reply;
    reply.name = QStringLiteral("Tolvek");
    reply.type = QStringLiteral("_tolvek._udp.");
    reply.domain = QStringLiteral("local.");
    backend.registrations[0].reply(reply);
    reply.name = QStringLiteral("Tolvek #2");  // the daemon renamed it after a conflict
    backend.registrations[0].reply(reply);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0]->service.name, QStringLiteral("Tolvek"));
    EXPECT_EQ(outcomes[1]->service.name, QStringLiteral("Tolvek #2"));
    EXPECT_EQ(outcomes[1]->port, 3087);
    EXPECT_EQ(registration.registered()->service.identifier(), QStringLiteral("Tolvek #2|_tolvek._udp.|local."));

    Backend::RegisterReply failure;
    failure.errorCode = kErrorUnknown;
    backend.registrations[0].reply(failure);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[2].error(), (DnsSdError{QStringLiteral("DNSServiceRegister"), kErrorUnknown}));
    EXPECT_EQ(errorCodeName(outcomes[2].error().code), QStringLiteral("Unknown"));
    EXPECT_FALSE(registration.isRunning());
    EXPECT_FALSE(registration.registered());
    EXPECT_FALSE(backend.registrations[0].isAlive());

    // Refused before reaching the daemon.
    const QString longName(kMaxServiceNameBytes + 1, u'n');
    // One name a byte over the limit with a good type, then a good name with an empty type.
    // Neither adds to backend.registrations, which stays at 1.
    for (const auto& [name, type] :
         {std::pair{longName, QStringLiteral("_tolvek._udp.")}, std::pair{QStringLiteral("Tolvek"), QString()}}) {
        const auto refused = registration.start(name, type, QString(), 3087, record);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, kErrorBadParam);
    }
    EXPECT_EQ(backend.registrations.size(), 1u);
    EXPECT_TRUE(registration.start(QString(kMaxServiceNameBytes, u'n'), QStringLiteral("_tolvek._udp."), QString(),
                                   3087, record));

    // stop() withdraws: the operation ends, nothing more is reported.
    registration.stop();
    EXPECT_FALSE(backend.registrations.back().isAlive());
    EXPECT_FALSE(backend.registrations.back().reply(reply));
    EXPECT_EQ(outcomes.size(), 3u);
}

TEST(ServiceRegistration, RenamesOnAConflictTheWayAvahiDoes) {
    FakeServiceDiscoveryBackend backend;
    ServiceRegistration registration(backend);
    std::vector<Result<RegisteredService, DnsSdError>> outcomes;
    auto record = [&](const Result<RegisteredService, DnsSdError>& outcome) { outcomes.push_back(outcome); };

    // The daemon refuses a name another program holds at once...
    backend.failNextRegister = kErrorNameConflict;
    // start() succeeds although the first attempt is refused, since it tries again with the next
    // name by itself. The fake's list holds just the accepted attempt.
    ASSERT_TRUE(registration.start(QStringLiteral("Tolvek"), QStringLiteral("_tolvek._udp."), QString(), 3087, record));
    ASSERT_EQ(backend.registrations.size(), 1u);
    EXPECT_EQ(backend.registrations[0].name, QStringLiteral("Tolvek #2"));
    // ...or reports a conflict found later on the network.
    Backend::RegisterReply conflict;
    conflict.errorCode = kErrorNameConflict;
    backend.registrations[0].reply(conflict);
    // The next name counts on from the one in use, #2 to #3, and the conflicts stay hidden from
    // the handler.
    ASSERT_EQ(backend.registrations.size(), 2u);
    EXPECT_FALSE(backend.registrations[0].isAlive());
    EXPECT_EQ(backend.registrations[1].name, QStringLiteral("Tolvek #3"));
    EXPECT_TRUE(outcomes.empty());
    Backend::RegisterReply done;
    done.name = QStringLiteral("Tolvek #3");
    done.type = QStringLiteral("_tolvek._udp.");
    done.domain = QStringLiteral("local.");
    backend.registrations[1].reply(done);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0]->service.name, QStringLiteral("Tolvek #3"));

    // The renames are bounded: a conflict that never ends is an error.
    outcomes.clear();
    ASSERT_TRUE(registration.start(QStringLiteral("Tolvek"), QStringLiteral("_tolvek._udp."), QString(), 3087, record));
    // The renames are counted anew for this start(). Were the limit 3, the names would be Tolvek,
    // #2, #3 and #4, and the fourth conflict the error; so the loop needs at most kMaxRenames + 1
    // replies, and the last name ends in kMaxRenames + 1.
    for (int i = 0; i <= kMaxRenames && outcomes.empty(); ++i) backend.registrations.back().reply(conflict);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].error().code, kErrorNameConflict);
    EXPECT_FALSE(registration.isRunning());
    EXPECT_EQ(backend.registrations.back().name, QStringLiteral("Tolvek #%1").arg(kMaxRenames + 1));
}

TEST(ServiceRegistration, AlternativeNames) {
    const QString longest(kMaxServiceNameBytes, u'a');
    // A name that ends in " #" and a plain number has the number raised by one; others get " #2"
    // appended, so #x and #-4 are left as part of the name. A long name is cut first to make room:
    // 31 two-byte characters and an a are 63 bytes, 3 go to the suffix, 60 are left, which is 30
    // whole characters.
    const struct {
        QString name;
        QString expected;
    } rows[] = {
        {QStringLiteral("Tolvek"), QStringLiteral("Tolvek #2")},
        {QStringLiteral("Tolvek #2"), QStringLiteral("Tolvek #3")},
        {QStringLiteral("Tolvek #9"), QStringLiteral("Tolvek #10")},
        {QStringLiteral("Tolvek #x"), QStringLiteral("Tolvek #x #2")},
        {QStringLiteral("Tolvek #-4"), QStringLiteral("Tolvek #-4 #2")},
        {QStringLiteral("Tolvek #"), QStringLiteral("Tolvek # #2")},
        {longest, QString(kMaxServiceNameBytes - 3, u'a') + QStringLiteral(" #2")},
        // A two-byte character is never cut in half.
        {QString(31, QChar(0x00E9)) + u'a', QString(30, QChar(0x00E9)) + QStringLiteral(" #2")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        const QString alternative = alternativeServiceName(row.name);
        EXPECT_EQ(alternative, row.expected);
        EXPECT_LE(alternative.toUtf8().size(), kMaxServiceNameBytes);
    }
}

}  // namespace
}  // namespace tolvek::dnssd
