// Independent clients play the status stream from a running manager:
// FFmpeg (ffprobe, ffmpeg) and GStreamer, over interleaved TCP and over UDP.

#include "RTSPTestSupport.h"

#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace tolvek::rtsp::test {
namespace {

// The parameter is the RTP transport, "tcp" or "udp", and each test below runs once with either.
class PeersTest : public ::testing::TestWithParam<QString> {};

TEST_P(PeersTest, FfprobeReportsConstrainedBaseline640x480AndFfmpegDecodes) {
    if (!tolvek::test::haveProgram(QStringLiteral("ffprobe"))) GTEST_SKIP() << "ffprobe missing";
    // A fixed port, because the expected stream URL and the peers' arguments name 8554. The test
    // therefore needs that port to be free.
    StreamingFixture fixture(8554);
    ASSERT_TRUE(fixture.manager->isStreaming());
    EXPECT_EQ(fixture.manager->streamURL(), QStringLiteral("rtsp://127.0.0.1:8554/"));
    // Until the encoder's parameter sets reach the server a DESCRIBE is answered 503, so a peer
    // started earlier would fail.
    ASSERT_TRUE(fixture.waitUntilConfigured());

    const QString transport = GetParam();
    const PeerResult probe = runPeer(
        QStringLiteral("ffprobe"),
        {"-v", "error", "-rtsp_transport", transport, "-show_streams", "-of", "json", "rtsp://127.0.0.1:8554/status"});
    ASSERT_FALSE(probe.timedOut);
    ASSERT_EQ(probe.exitCode, 0) << probe.output.constData();
    // The captured output mixes standard error with standard output, so anything logged before the
    // opening brace is cut off ahead of the JSON parser.
    const QByteArray json = probe.output.mid(probe.output.indexOf('{'));
    const QJsonObject stream = QJsonDocument::fromJson(json).object()["streams"].toArray().at(0).toObject();
    EXPECT_EQ(stream["codec_name"].toString(), "h264") << json.constData();
    // ffprobe derives this name from profile 66 together with the constraint_set1 flag.
    EXPECT_EQ(stream["profile"].toString(), "Constrained Baseline");
    EXPECT_EQ(stream["width"].toInt(), 640);
    EXPECT_EQ(stream["height"].toInt(), 480);

    // Thirty frames at about 15 per second need some two seconds of live stream, so this covers
    // continued delivery and not just the first key frame.
    const PeerResult decode =
        runPeer(QStringLiteral("ffmpeg"), {"-v", "error", "-rtsp_transport", transport, "-i",
                                           "rtsp://127.0.0.1:8554/status", "-frames:v", "30", "-f", "null", "-"});
    ASSERT_FALSE(decode.timedOut);
    EXPECT_EQ(decode.exitCode, 0) << decode.output.constData();
    // The client's TEARDOWN (or close) leaves no session behind.
    EXPECT_TRUE(tolvek::test::waitUntil([&] { return fixture.manager->rtspServer()->currentConnectionCount() == 0; }));
}

TEST_P(PeersTest, GStreamerPlaysTheStream) {
    if (!tolvek::test::haveProgram(QStringLiteral("gst-launch-1.0"))) GTEST_SKIP() << "gst-launch-1.0 missing";
    StreamingFixture fixture;
    ASSERT_TRUE(fixture.waitUntilConfigured());
    const QString protocols = GetParam() == "tcp" ? QStringLiteral("tcp") : QStringLiteral("udp");
    // The sink ends the stream after 30 buffers, which makes gst-launch exit by itself; otherwise
    // runPeer would kill it at the time-out.
    const PeerResult play =
        runPeer(QStringLiteral("gst-launch-1.0"),
                {"-q", "rtspsrc", "location=" + fixture.statusURL(), "protocols=" + protocols, "latency=0", "!",
                 "rtph264depay", "!", "avdec_h264", "!", "fakesink", "num-buffers=30"});
    ASSERT_FALSE(play.timedOut) << play.output.constData();
    EXPECT_EQ(play.exitCode, 0) << play.output.constData();
}

// Names the instances by transport, which works because both values are purely alphanumeric, as
// gtest demands of test names.
INSTANTIATE_TEST_SUITE_P(Transports, PeersTest, ::testing::Values(QStringLiteral("tcp"), QStringLiteral("udp")),
                         [](const auto& info) { return info.param.toStdString(); });

TEST(PeersRefusalTest, VideoPathIsRefused) {
    if (!tolvek::test::haveProgram(QStringLiteral("ffprobe"))) GTEST_SKIP() << "ffprobe missing";
    StreamingFixture fixture;
    ASSERT_TRUE(fixture.waitUntilConfigured());
    const PeerResult probe = runPeer(QStringLiteral("ffprobe"),
                                     {"-v", "error", QStringLiteral("rtsp://127.0.0.1:%1/video").arg(fixture.port())});
    EXPECT_NE(probe.exitCode, 0);
    // A peer that was killed or never started also has a nonzero code (-1), so the 404 in its
    // output is what proves that the server refused the path.
    EXPECT_TRUE(probe.output.contains("404")) << probe.output.constData();
}

}  // namespace
}  // namespace tolvek::rtsp::test
