// Workspace lists, the workspace choice, host identity keys, the passcode
// test and the reading of QLab's replies.

#include "qlab/QLabReply.h"
#include "qlab/QLabWorkspaces.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace tolvek::qlab {
namespace {

// Parsing does not fail loudly here: for malformed text fromJson gives a null document and
// object() an empty object, so a typo in a literal shows up as a missing key, not as a parse
// error.
QJsonObject json(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

TEST(QLabWorkspaces, ListsKeepReplyOrderAndSkipEntriesWithoutAnID) {
    const auto list = QLabWorkspaceSummary::summaries(json(R"({"data":[
        {"uniqueID":"B","displayName":"beta","version":"5.4","port":53100,"udpReplyPort":0},
        {"uniqueID":7,"displayName":"numbered"},
        {"uniqueID":"","port":"53000"}]})"));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0], (QLabWorkspaceSummary{"B", "beta", "5.4", 53100, 0}));
    // An empty string still counts as an ID, while the number 7 does not. The port "53000" is text
    // and is not read; 53000 is the fallback, as the row with "53001" in the next test shows.
    EXPECT_EQ(list[1], (QLabWorkspaceSummary{"", "Unknown Workspace", "", 53000, std::nullopt}));

    // One entry that is not an object, the 3, empties the whole list, although the entry before it
    // would be usable alone.
    for (const char* unusable : {R"({})", R"({"data":[]})", R"({"data":{}})", R"({"data":[{"uniqueID":"A"},3]})"}) {
        EXPECT_TRUE(QLabWorkspaceSummary::summaries(json(unusable)).isEmpty()) << unusable;
    }
}

TEST(QLabWorkspaces, PortsAreRangeCheckedAsDoublesBeforeConversion) {
    struct Row {
        const char* value;
        uint16_t port;
        std::optional<uint16_t> replyPort;
    };
    // Each value goes into both fields. 0 and values out of range give port its fallback 53000,
    // whereas udpReplyPort keeps 0 and is empty for the others. Fractions are cut off after the
    // check, so 65535.5 passes as 65535 and -0.5 becomes 0, but 65536 and -1 are refused. Casting
    // 1e300 straight to uint16_t would be undefined behaviour.
    const Row rows[] = {
        {"53100", 53100, 53100},
        {"0", 53000, 0},
        {"70000", 53000, std::nullopt},
        {"-1", 53000, std::nullopt},
        {"\"53001\"", 53000, std::nullopt},
        {"53100.9", 53100, 53100},
        {"65535.5", 65535, 65535},
        {"65536", 53000, std::nullopt},
        {"1e300", 53000, std::nullopt},
        {"-0.5", 53000, 0},
    };
    for (const Row& row : rows) {
        const QByteArray text =
            QByteArray(R"({"uniqueID":"A","port":)") + row.value + R"(,"udpReplyPort":)" + row.value + "}";
        const QJsonObject entry = QJsonDocument::fromJson(text).object();
        const auto summary = QLabWorkspaceSummary::fromReplyEntry(entry);
        ASSERT_TRUE(summary) << row.value;
        EXPECT_EQ(summary->port, row.port) << row.value;
        EXPECT_EQ(summary->udpReplyPort, row.replyPort) << row.value;
    }
}

TEST(QLabWorkspaces, SelectionPrefersTheExactIdentifier) {
    // Two entries share the ID B but differ in name, so the test can tell that the first of them
    // wins.
    const QList<QLabWorkspaceSummary> list{
        {"A", "one", "", 53000, {}}, {"B", "two", "", 53000, {}}, {"B", "again", "", 53000, {}}};
    EXPECT_EQ(resolveWorkspaceSelection(QString("B"), list), (QLabWorkspaceSelection{list[1], QString("B")}));
    // Matching is case-sensitive. Without a match the first workspace is taken and the second
    // member stays empty, which tells a fallback from a real match.
    EXPECT_EQ(resolveWorkspaceSelection(QString("b"), list), (QLabWorkspaceSelection{list[0], std::nullopt}));
    EXPECT_EQ(resolveWorkspaceSelection(std::nullopt, list), (QLabWorkspaceSelection{list[0], std::nullopt}));
    EXPECT_EQ(resolveWorkspaceSelection(QString("A"), {}), QLabWorkspaceSelection{});
}

TEST(QLabWorkspaces, HostIdentityKeys) {
    using Keys = QSet<QString>;
    EXPECT_EQ(hostIdentityKeys(QString("192.168.1.20")), (Keys{"192.168.1.20", "192.168.1.20.local"}));
    EXPECT_EQ(hostIdentityKeys(QString("::ffff:192.168.1.20")), (Keys{"192.168.1.20", "192.168.1.20.local"}));
    EXPECT_EQ(hostIdentityKeys(std::nullopt, QString(" Stage-Mac.local\n")), (Keys{"stage-mac.local", "stage-mac"}));
    EXPECT_EQ(hostIdentityKeys(std::nullopt, std::nullopt, QString("Stage Mac")),
              (Keys{"stage mac", "stage mac.local"}));
    EXPECT_EQ(hostIdentityKeys(std::nullopt, QString("Stage-Mac.local.")),
              (Keys{"stage-mac.local.", "stage-mac.local..local"}));
    EXPECT_TRUE(hostIdentityKeys(QString("  "), QString(), std::nullopt).isEmpty());
    // Two empty sets are equal but share no key, so hosts about which nothing is known do not
    // match.
    EXPECT_FALSE(sameHost({}, {}));
    EXPECT_TRUE(sameHost(hostIdentityKeys(QString("STAGE.local")), hostIdentityKeys(QString("stage"))));
}

TEST(QLabWorkspaces, AllDigits) {
    EXPECT_TRUE(isAllDigits(""));
    EXPECT_TRUE(isAllDigits("1234"));
    EXPECT_TRUE(isAllDigits(QString::fromUtf8("\u0661\u0662\u0663\u0664")));  // Arabic-Indic digits
    EXPECT_TRUE(isAllDigits(QString::fromUtf8("\u00B2\u00BD")));              // superscript two, one half
    for (const char* text : {"12 4", "12a4", "-123"}) EXPECT_FALSE(isAllDigits(text)) << text;
}

TEST(QLabReplies, ReplyObjectsAndAddresses) {
    // What counts is a first argument that is a string holding a JSON object; the valid array [1]
    // is refused like broken text.
    EXPECT_TRUE(replyPayload({"/reply/x", {osc::OscArgument("{\"status\":\"ok\"}")}}));
    EXPECT_FALSE(replyPayload({"/reply/x", {}}));
    EXPECT_FALSE(replyPayload({"/reply/x", {osc::OscArgument(int32_t{1})}}));
    EXPECT_FALSE(replyPayload({"/reply/x", {osc::OscArgument("[1]")}}));
    EXPECT_FALSE(replyPayload({"/reply/x", {osc::OscArgument("{oops")}}));

    EXPECT_EQ(workspaceIDInAddress("/update/workspace/W1/cue_id/C"), QString("W1"));
    EXPECT_EQ(workspaceIDInAddress("//workspace//W2/connect"), QString("W2"));
    EXPECT_EQ(workspaceIDInAddress("/workspace"), std::nullopt);
    EXPECT_EQ(workspaceIDInAddress("/cue_id/C/valuesForKeys"), std::nullopt);
}

TEST(QLabReplies, DiagnosticDescription) {
    // Keys come out sorted, whatever their order in the text. The 10 prints without a decimal
    // part, unlike the 0 given to numberText below.
    EXPECT_EQ(diagnosticDescription(json(R"({"z":null,"a":"x","n":10,"d":12.5,"b":true,"l":[1,"y"],"o":{"k":false}})")),
              R"({a="x", b=true, d=12.5, l=[1, "y"], n=10, o={k=false}, z=null})");
    EXPECT_EQ(numberText(0), "0.0");
    EXPECT_EQ(numberText(12.5), "12.5");
}

}  // namespace
}  // namespace tolvek::qlab
