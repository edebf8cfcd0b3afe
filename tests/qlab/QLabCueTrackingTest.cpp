// The tracked-cue table: the decision for every values reply, the two
// confirmation windows, groups' children, elapsed answers and the prunes.

#include "qlab/QLabCueTracking.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace tolvek::qlab {
namespace {

// Each test turns Values into a reply, feeds it to the tracker and then reads back the cue table
// and the decision found in the log lines. Time is passed in by hand, so the confirmation and
// removal windows are crossed by raising t and nothing sleeps. The defaults describe a stopped
// audio cue of 10 seconds with number 1, and a test names only what differs.
struct Values {
    QString id = "C1";
    QString type = "Audio";
    double duration = 10;
    double elapsed = 0;
    bool running = false;
    bool paused = false;
    QString number = "1";
    QString name = "Thunder";
};

QJsonObject valuesReply(const Values& v) {
    return QJsonObject{{"address", "/cue_id/" + v.id + "/valuesForKeys"},
                       {"status", "ok"},
                       {"data", QJsonObject{{"uniqueID", v.id},
                                            {"type", v.type},
                                            {"duration", v.duration},
                                            {"actionElapsed", v.elapsed},
                                            {"isRunning", v.running},
                                            {"isPaused", v.paused},
                                            {"number", v.number},
                                            {"displayName", v.name},
                                            {"listName", "Main"}}}};
}

class Tracking : public ::testing::Test {
protected:
    // Declared before the tracker, whose callback appends to it: members are built in this order
    // and destroyed in reverse, so the list outlives the tracker.
    QStringList lines;
    QLabCueTracker tracker{[this](const QString& line) { lines.append(line); }};
    double t = 1.8e9;

    QLabCueTracker::ValuesOutcome report(const Values& v) { return tracker.handleCueValuesReply(valuesReply(v), t); }
    bool tracked(const QString& id) const { return tracker.trackedCues().contains(id); }
    // Searches from the newest line back and returns the word after "decision=", whose length is
    // the 9. The word ends at the next space; with no such line the result is empty.
    QString decision() const {
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            const qsizetype at = lines[i].indexOf("decision=");
            if (at >= 0) return lines[i].mid(at + 9).section(' ', 0, 0);
        }
        return {};
    }
};

TEST_F(Tracking, ACueWithADurationFirstReportedStoppedIsNotShown) {
    // The default values: stopped, with a duration, and never seen running.
    report({});
    EXPECT_FALSE(tracked("C1"));
    EXPECT_EQ(decision(), "stopped_ignored");
    EXPECT_TRUE(lines.filter("hasTrackedStateBefore=false").size() >= 1);
}

TEST_F(Tracking, RunningThenStoppedIsHeldFor2Point5Seconds) {
    // 4 of 10 seconds gives the 40.0% in the log line below.
    const auto outcome = report({.elapsed = 4, .running = true});
    EXPECT_TRUE(outcome.cueIsActive);
    ASSERT_TRUE(tracked("C1"));
    EXPECT_EQ(tracker.trackedCues()["C1"].startedAt, t);
    EXPECT_TRUE(lines.contains("QLab: Cue C1 RUNNING: \"Thunder\" progress=40.0%"));

    t += 3;
    report({.elapsed = 10});
    EXPECT_EQ(decision(), "stopped_delayed_removal");
    EXPECT_EQ(tracker.trackedCues()["C1"].stoppedAt, t);
    // After 2.4 seconds the stopped cue is still held. The next step brings the wait to 2.5, and
    // at exactly that age it is already removed.
    t += 2.4;
    EXPECT_FALSE(tracker.pruneExpiredStoppedMarkers(t));
    t += 0.1;
    EXPECT_TRUE(tracker.pruneExpiredStoppedMarkers(t));
    EXPECT_FALSE(tracked("C1"));
}

TEST_F(Tracking, MemoCuesNeedASecondStoppedReportWithin2Seconds) {
    const Values memo{.id = "M", .type = "Memo", .duration = 0};
    report(memo);
    EXPECT_EQ(decision(), "stopped_marker_pending_confirmation");
    EXPECT_FALSE(tracked("M"));
    t += 1.5;
    // The second report, 1.5 seconds after the first, confirms the stop. Only now does the cue
    // enter the table, and its 2.5 seconds of holding begin here.
    report(memo);
    EXPECT_EQ(decision(), "stopped_delayed_removal");
    EXPECT_TRUE(tracked("M"));
    t += 2.5;
    EXPECT_TRUE(tracker.pruneExpiredStoppedMarkers(t));

    report(memo);
    // 2.1 seconds is past the window, so this report does not confirm the earlier one but counts
    // as a new first report.
    t += 2.1;
    report(memo);
    EXPECT_EQ(decision(), "stopped_marker_pending_confirmation");
    EXPECT_FALSE(tracked("M"));
}

TEST_F(Tracking, ZeroDurationLightCuesAreRetainedAfterTheSecondReport) {
    report({.id = "L1", .type = "Light", .duration = 5, .elapsed = 1, .running = true});
    // This light cue was seen running, so one stopped report is enough to retain it. Its elapsed
    // time is stored as the full duration, 5, although the reply said 3.
    report({.id = "L1", .type = "Light", .duration = 5, .elapsed = 3});
    EXPECT_EQ(decision(), "stopped_retained");
    EXPECT_EQ(tracker.trackedCues()["L1"].actionElapsed, 5);

    // Never seen running and without a duration, so it needs two reports. The type still counts as
    // Light despite the spaces and the lower case.
    const Values snap{.id = "L2", .type = " light ", .duration = 0};
    report(snap);
    EXPECT_EQ(decision(), "stopped_pending_confirmation");
    t += 2.0;  // exactly 2.0 s still confirms
    report(snap);
    EXPECT_EQ(decision(), "stopped_retained");
    EXPECT_TRUE(tracked("L2"));
    EXPECT_FALSE(tracked("L1"));  // the earlier retained light cue goes
}

TEST_F(Tracking, PausedCuesStayWithoutReportsAndRunningOnesGoStale) {
    // A paused cue is tracked from its first report, even though it was never seen running.
    report({.id = "P", .paused = true});
    EXPECT_EQ(decision(), "paused_update");
    EXPECT_TRUE(tracker.trackedCues()["P"].isPaused);
    report({.id = "R", .running = true});
    // A running cue goes stale only after more than 2.5 seconds without a report: exactly 2.5
    // keeps it, 2.6 removes it. A stopped cue, by contrast, goes at 2.5 itself. P is just as old
    // here but stays because it is paused.
    t += 2.5;
    EXPECT_FALSE(tracker.pruneStaleRunningCues(t));
    t += 0.1;
    EXPECT_TRUE(tracker.pruneStaleRunningCues(t));
    EXPECT_FALSE(tracked("R"));
    EXPECT_TRUE(tracked("P"));
    EXPECT_TRUE(lines.contains("QLab: Cue R PRUNED (stale running cue — likely deleted in QLab)"));
}

TEST_F(Tracking, GroupsAskForTheirChildrenOnceAndCueListsAreNotTracked) {
    // Only the first report of a group returns a request for its children; the repeat returns
    // none, so regular reports do not cause repeated requests.
    EXPECT_EQ(report({.id = "G", .type = "Group", .running = true}).requestChildrenOf, QString("G"));
    EXPECT_FALSE(report({.id = "G", .type = "Group", .running = true}).requestChildrenOf);
    EXPECT_TRUE(tracker.handleChildrenReply(
        QJsonObject{{"address", "/cue_id/G/children"},
                    {"data", QJsonArray{QJsonObject{{"uniqueID", "K1"}}, QJsonObject{{"uniqueID", "K2"}}}}}));
    // The children are stored under the group's number, "1" from the defaults, and not under its
    // ID "G".
    EXPECT_EQ(tracker.parentNumberByChildCueID().value("K2"), "1");
    EXPECT_FALSE(tracker.handleChildrenReply(QJsonObject{{"address", "/cue_id/X/children"}, {"data", QJsonArray{}}}));

    // A cue list still proves that access works, so it clears the denied state, but no decision is
    // made and nothing is tracked.
    const auto outcome = report({.id = "CL", .type = "Cue List", .running = true});
    EXPECT_TRUE(outcome.clearsAccessDenied);
    EXPECT_FALSE(outcome.decided);
    EXPECT_FALSE(tracked("CL"));
}

TEST_F(Tracking, ElapsedAnswersFollowTheAddressLayoutOfTheVersion) {
    report({.id = "C", .running = true});
    report({.id = "W", .running = true});
    // W is both the workspace and a tracked cue, so reading the wrong part of the address would
    // show. With version 5.4.1 the ID is the part after cue_id, and C gets the 7.5.
    const QJsonObject answer{{"address", "/workspace/W/cue_id/C/actionElapsed"}, {"data", 7.5}};
    EXPECT_TRUE(tracker.handleElapsedReply(answer, QString("5.4.1"), t).updated);
    EXPECT_EQ(tracker.trackedCues()["C"].actionElapsed, 7.5);
    const auto older = tracker.handleElapsedReply(answer, QString("4.6"), t);
    EXPECT_TRUE(older.accepted);
    EXPECT_TRUE(older.updated);  // looks up cue "W" and finds key "cue_id": nothing set
    EXPECT_EQ(tracker.trackedCues()["W"].actionElapsed, 0);
    // The elapsed value must be a JSON number; the text "7" is not converted, and the answer is
    // not accepted.
    EXPECT_FALSE(tracker.handleElapsedReply({{"address", "/cue_id/C/actionElapsed"}, {"data", "7"}}, {}, t).accepted);
}

TEST_F(Tracking, NonFiniteNumbersReadAsZero) {
    QJsonObject reply = valuesReply({.running = true});
    QJsonObject data = reply["data"].toObject();
    data["duration"] = std::numeric_limits<double>::infinity();
    // A number sent as text reads as zero too, just like the infinite duration.
    data["actionElapsed"] = "12";
    reply["data"] = data;
    tracker.handleCueValuesReply(reply, t);
    EXPECT_EQ(tracker.trackedCues()["C1"].duration, 0);
    EXPECT_EQ(tracker.trackedCues()["C1"].actionElapsed, 0);
}

TEST_F(Tracking, LabelsFallBackToTypeThenNumber) {
    // With no name, the type becomes the label, and an empty number is stored as no number at all.
    // B below has no name, type or number, so its label stays empty.
    report({.id = "A", .running = true, .number = "", .name = ""});
    EXPECT_EQ(tracker.trackedCues()["A"].label, "Audio");
    EXPECT_FALSE(tracker.trackedCues()["A"].cueNumber);
    report({.id = "B", .type = "", .running = true, .number = "", .name = ""});
    EXPECT_EQ(tracker.trackedCues()["B"].label, "");
    EXPECT_EQ(QLabCueTracker::trackedCueDescription(nullptr), "nil");
}

}  // namespace
}  // namespace tolvek::qlab
