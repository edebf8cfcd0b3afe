// A console link's cue parameter requests on the manual scheduler: which
// replies are the link's own, and when an unanswered request is asked again.
#include "eos/EosCueParameterRequests.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QObject>

#include <vector>

using namespace tolvek;
using namespace tolvek::eos;

namespace {

osc::OscMessage reply(const QString& address) { return {address, {osc::OscArgument(QStringLiteral("Dawn"))}}; }

struct RequestsHarness {
    RequestsHarness()
        : requests(scheduler, &context,
                   {.send =
                        [this](const osc::OscMessage& message) {
                            sent.push_back({elapsed(), message.address});
                        },
                    .log = [this](const QString& line) { logged.push_back(line); },
                    .awaitsParameters = [this](const QString&, const QString&) { return awaits; }}) {}

    double elapsed() const { return scheduler.monotonicSeconds() - start; }
    // To `seconds` after the start, in steps of 10 ms.
    void advanceTo(double seconds) {
        while (elapsed() + 1e-9 < seconds) scheduler.advance(0.01);
    }
    std::vector<double> sendTimes() const {
        std::vector<double> times;
        for (const auto& [at, address] : sent) times.push_back(at);
        return times;
    }

    test::ManualScheduler scheduler;
    QObject context;
    const double start = scheduler.monotonicSeconds();
    bool awaits = true;
    std::vector<std::pair<double, QString>> sent;
    QStringList logged;
    EosCueParameterRequests requests;
};

struct RetryCase {
    const char* name;
    // What happens 0.15 s after the request (between the first re-ask at
    // 0.1 s and the second at 0.3 s).
    enum class Then { nothing, reply, cueMovedOn, linkDown, askedAgain } then;
    std::vector<double> sends;
};

class CueRequestRetries : public ::testing::TestWithParam<RetryCase> {};

TEST_P(CueRequestRetries, AnUnansweredRequestIsAskedAgainWhileTheCueWaits) {
    const RetryCase& c = GetParam();
    RequestsHarness h;
    h.requests.request(QStringLiteral(" 1 "), QStringLiteral("5"));
    h.advanceTo(0.15);
    switch (c.then) {
        case RetryCase::Then::nothing:
            break;
        case RetryCase::Then::reply:
            EXPECT_TRUE(h.requests.takeReply(reply(QStringLiteral("/eos/out/get/cue/1/5/0/list/0/31"))));
            break;
        case RetryCase::Then::cueMovedOn:
            h.awaits = false;
            break;
        case RetryCase::Then::linkDown:
            h.requests.forget();
            break;
        case RetryCase::Then::askedAgain:
            h.requests.request(QStringLiteral("1"), QStringLiteral("5"));
            break;
    }
    h.advanceTo(5.0);
    const std::vector<double> sends = h.sendTimes();
    ASSERT_EQ(sends.size(), c.sends.size()) << c.name;
    for (size_t i = 0; i < sends.size(); ++i) EXPECT_NEAR(sends[i], c.sends[i], 0.011) << c.name << " send " << i;
    for (const auto& [at, address] : h.sent) EXPECT_EQ(address, QStringLiteral("/eos/get/cue/1/5"));
    EXPECT_EQ(h.requests.unansweredCount(), 0) << c.name;
    EXPECT_EQ(h.scheduler.pendingCount(), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, CueRequestRetries,
                         ::testing::Values(
                             // 0.1, 0.2 and 0.4 s of waiting between four sends, then it gives up.
                             RetryCase{"unanswered", RetryCase::Then::nothing, {0.0, 0.1, 0.3, 0.7}},
                             RetryCase{"answered", RetryCase::Then::reply, {0.0, 0.1}},
                             RetryCase{"cueMovedOn", RetryCase::Then::cueMovedOn, {0.0, 0.1}},
                             RetryCase{"linkDown", RetryCase::Then::linkDown, {0.0, 0.1}},
                             // A new request for the same cue starts over with four sends.
                             RetryCase{"askedAgain", RetryCase::Then::askedAgain, {0.0, 0.1, 0.15, 0.25, 0.45, 0.85}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CueRequestRetries, TheReaskIsLogged) {
    RequestsHarness h;
    h.requests.request(QStringLiteral("2"), QStringLiteral("7.5"));
    h.advanceTo(0.35);
    EXPECT_EQ(h.logged, (QStringList{QStringLiteral("No reply to /eos/get/cue/2/7.5 after 0.1 s, asking again"),
                                     QStringLiteral("No reply to /eos/get/cue/2/7.5 after 0.2 s, asking again")}));
}

// The replies the link takes as its own: those for a cue it asked about, in
// any of the reply shapes, the cue compared as a number; answered or not.
TEST(CueRequestReplies, OnlyRepliesToTheLinksOwnRequestsAreItsOwn) {
    RequestsHarness h;
    h.requests.request(QStringLiteral("1"), QStringLiteral("5"));
    h.requests.request(QStringLiteral("3"), QStringLiteral("12.5"));
    struct Row {
        const char* address;
        bool own;
    };
    const Row rows[] = {
        {"/eos/out/get/cue/1/5/0/list/0/31", true},  {"/eos/out/get/cue/1/5.0/0/list/0/31", true},
        {"/eos/out/get/cue/1/5/0/list/0/31", true},  // again, answered already
        {"/eos/out/get/cue/1/5/31", true},           {"/eos/out/get/cue/3/12.5/list/0/20", true},
        {"/eos/out/get/cue/3/5/0/list/0/31", false},  // another list
        {"/eos/out/get/cue/1/6/0/list/0/31", false},  // a cue it did not ask about
        {"/eos/out/get/cue/1/count", false},         {"/eos/out/cuelist/8001/1", false},
        {"/eos/out/get/cue/1/5/0/list/0/x", false},  // not a reply shape
    };
    for (const Row& row : rows) {
        EXPECT_EQ(h.requests.takeReply(reply(QString::fromLatin1(row.address))), row.own) << row.address;
    }
    EXPECT_EQ(h.requests.unansweredCount(), 0);

    // A link that went down has no requests; an old request is forgotten once
    // the link has asked about enough cues since.
    h.requests.forget();
    EXPECT_FALSE(h.requests.takeReply(reply(QStringLiteral("/eos/out/get/cue/1/5/0/list/0/31"))));
    for (size_t i = 0; i <= EosCueParameterRequests::kRememberedRequests; ++i) {
        h.requests.request(QStringLiteral("1"), QString::number(100 + i));
    }
    EXPECT_FALSE(h.requests.takeReply(reply(QStringLiteral("/eos/out/get/cue/1/100/0/list/0/31"))));
    EXPECT_TRUE(h.requests.takeReply(reply(QStringLiteral("/eos/out/get/cue/1/101/0/list/0/31"))));
}

}  // namespace
