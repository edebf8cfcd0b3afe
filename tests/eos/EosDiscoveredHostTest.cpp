// The discovered-console list: rows, roles, staleness, order, picking a row.
#include "eos/EosDiscoveredHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace tolvek;
using namespace tolvek::eos;

namespace {

// An empty type and a missing version are the defaults, so a test names only what it is about.
OSCDiscoveryReply reply(const char* ip, uint16_t port, const char* name, const char* type = "",
                        std::optional<QString> version = std::nullopt) {
    return {QString::fromLatin1(ip), port, QString::fromUtf8(name), QString::fromLatin1(type), std::move(version)};
}

// A row as a first reply creates it, with no previous row to take a role from.
EosDiscoveredHost row(const char* name, const char* ip, uint16_t port = 3037) {
    return discoveredHost(reply(ip, port, name), nullptr);
}

}  // namespace

TEST(EosDiscoveredHost, RowFromReply) {
    const EosDiscoveredHost host =
        discoveredHost(reply("10.0.0.5", 3037, "Main", "", QStringLiteral("3.2.10.7")), nullptr);
    EXPECT_EQ(host.id, "osc:10.0.0.5:3037");
    EXPECT_EQ(host.ip, "10.0.0.5");
    EXPECT_EQ(host.consoleType, "OSC");
    EXPECT_EQ(host.sessionState, EosSessionState::unknown);
    EXPECT_EQ(host.oscTCPPort, 3037);
    EXPECT_EQ(host.eosVersion, (EosVersion{3, 2, 10}));

    EosDiscoveredHost previous = host;
    previous.sessionState = EosSessionState::backup;
    // With a previous row, name, type and version still come from the new reply; only the session
    // role is carried over, since a discovery reply does not contain one.
    const EosDiscoveredHost renamed = discoveredHost(reply("10.0.0.5", 3037, "Renamed", "Eos"), &previous);
    EXPECT_EQ(renamed.name, "Renamed");
    EXPECT_EQ(renamed.consoleType, "Eos");
    EXPECT_EQ(renamed.sessionState, EosSessionState::backup);  // the role stays
    EXPECT_EQ(renamed.eosVersion, std::nullopt);               // a dropped version shows at once
}

TEST(EosDiscoveredHost, SessionRoleFromTheFifthArgument) {
    // Puts the value under test in fifth place, behind four fillers.
    auto args = [](osc::OscArgument fifth) {
        return std::vector<osc::OscArgument>{int32_t(1), "a", int32_t(0), "b", std::move(fifth)};
    };
    EXPECT_EQ(sessionState(args("Backup")), EosSessionState::backup);
    EXPECT_EQ(sessionState(args(" Primary\n")), EosSessionState::primary);
    // The role is trimmed but must match in case. Another word still counts as an answer and gives
    // unknown, whereas blank text, a number or a missing fifth argument gives no answer at all.
    EXPECT_EQ(sessionState(args("backup")), EosSessionState::unknown);
    EXPECT_EQ(sessionState(args("Master")), EosSessionState::unknown);
    EXPECT_EQ(sessionState(args("   ")), std::nullopt);
    EXPECT_EQ(sessionState(args(int32_t(2))), std::nullopt);
    EXPECT_EQ(sessionState({int32_t(1), "a", int32_t(0), "Primary"}), std::nullopt);
    EXPECT_EQ(sessionStateFromRawValue("Offline"), EosSessionState::offline);
    EXPECT_EQ(sessionStateFromRawValue(""), EosSessionState::unknown);
    // Unlike sessionState, this reading returns nothing for a word it does not know; only the
    // empty text maps to unknown.
    EXPECT_EQ(sessionStateFromRawValue("offline"), std::nullopt);
}

TEST(EosDiscoveredHost, TableRecordsAppliesRolesAndPrunes) {
    DiscoveredHostTable table;
    // The last two arguments are the time in seconds and the highest number of rows. Two ports on
    // one address make two rows, which the index by address groups together.
    ASSERT_TRUE(table.recordReply(reply("10.0.0.5", 3037, "Eos A"), 1000.0, 16));
    ASSERT_TRUE(table.recordReply(reply("10.0.0.5", 3032, "Eos A"), 1000.0, 16));
    ASSERT_TRUE(table.recordReply(reply("10.0.0.6", 3037, "Eos B"), 1001.0, 16));
    EXPECT_EQ(table.size(), 3);
    EXPECT_EQ(table.rowIDsByProbeIP().value("10.0.0.5").size(), 2);

    // One session answer sets the role of both rows of the address.
    EXPECT_TRUE(table.applySessionState(EosSessionState::primary, "10.0.0.5"));
    EXPECT_FALSE(table.applySessionState(EosSessionState::primary, "10.0.0.5"));  // no change
    EXPECT_FALSE(table.applySessionState(EosSessionState::primary, "10.9.9.9"));
    EXPECT_EQ(table.hostsByID().value("osc:10.0.0.5:3037").sessionState, EosSessionState::primary);
    EXPECT_EQ(table.hostsByID().value("osc:10.0.0.5:3032").sessionState, EosSessionState::primary);

    // A row seen exactly 420 s ago stays; 420.001 s ago it goes with its address.
    EXPECT_FALSE(table.pruneStaleHosts(1420.0, 420.0));
    EXPECT_TRUE(table.pruneStaleHosts(1420.001, 420.0));
    EXPECT_EQ(table.size(), 1);
    EXPECT_FALSE(table.rowIDsByProbeIP().contains("10.0.0.5"));
    EXPECT_TRUE(table.rowIDsByProbeIP().contains("10.0.0.6"));

    // The row bound refuses new rows but still updates known ones.
    EXPECT_FALSE(table.recordReply(reply("10.0.0.7", 3037, "Eos C"), 1421.0, 1));
    EXPECT_TRUE(table.recordReply(reply("10.0.0.6", 3037, "Eos B2"), 1421.0, 1));
    EXPECT_EQ(table.hostsByID().value("osc:10.0.0.6:3037").name, "Eos B2");
}

TEST(EosDiscoveredHost, ListOrder) {
    const QList<EosDiscoveredHost> expected = {
        row("alpha", "10.0.0.9"),       row("Beta", "10.0.0.1"),
        row(" *Beta", "10.0.0.2"),       // same key as "Beta": then by address
        row("Beta", "10.0.0.2", 3038),   // same key and address: then by id
        row("GAMMA", "10.0.0.1"),        // differs from "gamma" only in case:
        row("gamma", "10.0.0.1", 3032),  // a fixed order all the same
    };
    std::vector<EosDiscoveredHost> shuffled(expected.begin(), expected.end());
    // The fixed seed repeats the same shuffles on every run, so a failure can be reproduced.
    // Getting one order from 20 different inputs shows that the ties are settled by the comparison
    // and not by the input order.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        EXPECT_EQ(sortDiscoveredHosts(QList<EosDiscoveredHost>(shuffled.begin(), shuffled.end())), expected);
    }
    // One leading star is removed, with the spaces on both sides of it; a second star stays part
    // of the key.
    EXPECT_EQ(hostSortName("  * Beta "), "Beta");
    EXPECT_EQ(hostSortName("**Beta"), "*Beta");
}

TEST(EosDiscoveredHost, ParseHostID) {
    EXPECT_EQ(parseHostID("osc:10.0.0.5:3037"), QStringLiteral("10.0.0.5"));
    // The port is split off at the last colon, so the colons of an IPv6 address stay in the
    // result. The prefix must be lower-case "osc:", and a missing port or a blank address gives
    // nothing.
    EXPECT_EQ(parseHostID("osc:fe80::1:3037"), QStringLiteral("fe80::1"));
    EXPECT_EQ(parseHostID("osc: 10.0.0.5 :3037"), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(parseHostID("10.0.0.5:3037"), std::nullopt);
    EXPECT_EQ(parseHostID("OSC:10.0.0.5:3037"), std::nullopt);
    EXPECT_EQ(parseHostID("osc:10.0.0.5"), std::nullopt);
    EXPECT_EQ(parseHostID("osc: :3037"), std::nullopt);
}

TEST(EosDiscoveredHost, ConnectionTarget) {
    // From version 3.3.9 on, the port passed in wins over the row's own 3032. An older or unknown
    // version uses the row's port, and the passed one only when the row has none.
    EosDiscoveredHost host = row("Eos", "10.0.0.5", 3032);
    host.eosVersion = EosVersion{3, 3, 9};
    EXPECT_EQ(connectionTarget(host, "3037"), std::make_pair(QString("10.0.0.5"), QString("3037")));
    host.eosVersion = EosVersion{4, 0, 0};
    EXPECT_EQ(connectionTarget(host, "3037").second, "3037");
    host.eosVersion = EosVersion{3, 3, 8};
    EXPECT_EQ(connectionTarget(host, "3037").second, "3032");
    host.eosVersion.reset();
    EXPECT_EQ(connectionTarget(host, "3037").second, "3032");
    host.oscTCPPort.reset();
    EXPECT_EQ(connectionTarget(host, "3037").second, "3037");
    // An id that cannot be parsed does not lose the target: the address then comes from the ip
    // field.
    host.id = "broken";
    EXPECT_EQ(connectionTarget(host, "3037").first, "10.0.0.5");
}
