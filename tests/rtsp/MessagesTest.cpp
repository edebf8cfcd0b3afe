// RTSP request parsing and the receive buffer: the table of parses and
// refusals, and the framer's handling of split, joined, interleaved,
// oversized and unparseable input.

#include "rtsp/RTSPLog.h"
#include "rtsp/RTSPMessage.h"

#include <gtest/gtest.h>

namespace tolvek::rtsp {
namespace {

// Gathers the log lines written while it lives, so a test creates it before the call under test.
// The sink lambda holds this object's address, so the object must stay where it was built. The
// destructor puts an empty sink in place rather than restoring an earlier one.
struct LineCapture {
    LineCapture() {
        setLineSinkForTesting([this](const QString& line) { lines.append(line); });
    }
    // The destructor body runs before the members are destroyed, so the sink is gone by the time
    // lines is.
    ~LineCapture() { setLineSinkForTesting({}); }
    QStringList lines;
};

TEST(RTSPMessageTest, ParsesTheOptionsRequest) {
    const QByteArray request = "OPTIONS rtsp://10.0.0.5:8554/status RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    const RTSPParseResult parsed = parseRTSPMessage(request);
    ASSERT_EQ(parsed.kind, RTSPParseResult::Kind::message);
    EXPECT_EQ(parsed.message.command, "OPTIONS");
    EXPECT_EQ(parsed.message.commandParameters, QStringList({"rtsp://10.0.0.5:8554/status", "RTSP/1.0"}));
    EXPECT_EQ(parsed.message.sequence, 1);
    EXPECT_EQ(parsed.message.headers.size(), 1);
    EXPECT_EQ(parsed.message.headers.value("cseq"), "1");
    EXPECT_FALSE(parsed.message.body);
    // The length takes in the blank line that closes the headers, so with no body it equals the
    // size of the whole input.
    EXPECT_EQ(parsed.message.length, request.size());
}

// One row of the table below. The line must match the log text exactly; leaving it empty also
// demands that parsing logs nothing at all.
struct ParseCase {
    const char* name;
    QByteArray data;
    RTSPParseResult::Kind kind;
    QString line;  // the refusal line, empty for a message
};

class RTSPParseTable : public ::testing::TestWithParam<ParseCase> {};

// The capture comes before the parse so that its lines are caught. Comparing with a one-element
// list means a refusal has to log exactly one line, not just include the expected one.
TEST_P(RTSPParseTable, ParsesOrRefuses) {
    LineCapture capture;
    const ParseCase& c = GetParam();
    const RTSPParseResult parsed = parseRTSPMessage(c.data);
    EXPECT_EQ(parsed.kind, c.kind);
    if (c.line.isEmpty())
        EXPECT_TRUE(capture.lines.isEmpty()) << capture.lines.join("|").toStdString();
    else
        EXPECT_EQ(capture.lines, QStringList{c.line});
}

using K = RTSPParseResult::Kind;
// Incomplete means that more bytes could still finish the request, as with a missing blank line or
// a body of 4 bytes out of 10; invalid means that no further input can help. Bare LF line ends
// count as incomplete because they never form the CRLF pair that ends the headers. Two lenient
// rows are deliberate: a CSeq of -4 is accepted, and a Content-Length that is not a number does
// not stop the message. The row names become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, RTSPParseTable,
    ::testing::Values(
        ParseCase{"noEnd", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n", K::incomplete,
                  "[RTSP] Message parse error: no end of headers"},
        ParseCase{"bareLF", "OPTIONS * RTSP/1.0\nCSeq: 1\n\n", K::incomplete,
                  "[RTSP] Message parse error: no end of headers"},
        ParseCase{"badUtf8", "OPTIONS * RTSP/1.0\r\nCSeq: \xff\r\n\r\n", K::invalid,
                  "[RTSP] Message headers parse error: invalid UTF-8"},
        ParseCase{"response200", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", K::invalid,
                  "[RTSP] Message parse error: invalid response format"},
        ParseCase{"response404", "RTSP/1.0 404 Not Found\r\nCSeq: 1\r\n\r\n", K::invalid,
                  "[RTSP] Message parse error: invalid status code 404"},
        ParseCase{"noHeaders", "OPTIONS * RTSP/1.0\r\n\r\n", K::invalid, "[RTSP] Message parse error: no headers"},
        ParseCase{"noCSeq", "OPTIONS * RTSP/1.0\r\nAccept: x\r\n\r\n", K::invalid,
                  "[RTSP] Message parse error: no cseq"},
        ParseCase{"spaceBeforeColon", "OPTIONS * RTSP/1.0\r\nCSeq : 1\r\n\r\n", K::invalid,
                  "[RTSP] Message parse error: no cseq"},
        ParseCase{"letterCSeq", "OPTIONS * RTSP/1.0\r\nCSeq: 1a\r\n\r\n", K::invalid,
                  "[RTSP] Message parse error: invalid cseq value"},
        ParseCase{"negativeCSeq", "OPTIONS * RTSP/1.0\r\nCSeq: -4\r\n\r\n", K::message, ""},
        ParseCase{"methodAlone", "OPTIONS\r\nCSeq: 2\r\n\r\n", K::message, ""},
        ParseCase{"negativeLength", "ANNOUNCE * RTSP/1.0\r\nCSeq: 2\r\nContent-Length: -1\r\n\r\n", K::invalid,
                  "[RTSP] Message parse error: negative content-length (-1)"},
        ParseCase{"shortBody", "ANNOUNCE * RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 10\r\n\r\nabcd", K::incomplete,
                  "[RTSP] Message parse error: content-length (10) exceeds available data"},
        ParseCase{"letterLength", "ANNOUNCE * RTSP/1.0\r\nCSeq: 2\r\nContent-Length: ten\r\n\r\n", K::message, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RTSPMessageTest, HeaderNamesLowerCasedAndValuesTrimmedTransportKeptWhole) {
    // The Transport value holds a second colon, so this fails if a header is split at any colon
    // but its first. The spaces on both sides of the 7 must go before it is read as a number.
    const RTSPParseResult parsed = parseRTSPMessage(
        "SETUP rtsp://h/status/streamid=2 RTSP/1.0\r\ncseq:   7  \r\nTransport: RTP/AVP;x=a:b\r\n\r\n");
    ASSERT_EQ(parsed.kind, RTSPParseResult::Kind::message);
    EXPECT_EQ(parsed.message.sequence, 7);
    EXPECT_EQ(parsed.message.headers.value("transport"), "RTP/AVP;x=a:b");
}

TEST(RTSPMessageTest, BodyCountedByContentLength) {
    const QByteArray head = "ANNOUNCE * RTSP/1.0\r\nCSeq: 3\r\nContent-Length: 10\r\n\r\n";
    // Ten bytes belong to the body, and the OPTIONS behind them is the start of another request.
    // It must show up neither in the body nor in the length.
    const RTSPParseResult parsed = parseRTSPMessage(head + "0123456789OPTIONS");
    ASSERT_EQ(parsed.kind, RTSPParseResult::Kind::message);
    EXPECT_EQ(parsed.message.body, QString("0123456789"));
    EXPECT_EQ(parsed.message.length, head.size() + 10);
}

TEST(RTSPMessageTest, ReplyTextOfMakeResponse) {
    // Only the sequence is set, as the reply takes nothing else from the request here. The status
    // lines carry no line ends; replyText adds CRLF after each and then the closing blank line.
    RTSPMessage message;
    message.sequence = 12;
    const QStringList lines = message.makeResponse(454, "Session not found");
    EXPECT_EQ(lines, QStringList({"RTSP/1.0 454 Session not found", "CSeq: 12"}));
    EXPECT_EQ(replyText(lines), QByteArray("RTSP/1.0 454 Session not found\r\nCSeq: 12\r\n\r\n"));
}

// Feeds one framer chunk by chunk and records what it reports. The framer is a member, so bytes
// left over from one feed are still there for the next, as on a real connection.
struct FramerRun {
    QList<int64_t> answered;
    QList<std::optional<int64_t>> invalid;
    QString stopAt;  // a command that ends the connection
    RTSPRequestFramer framer;

    void feed(const QByteArray& chunk) {
        RTSPRequestFramer::Handlers handlers;
        // The sequence is recorded before the stop decision, so the command that ends the
        // connection still appears in answered. With stopAt left empty, none of the commands sent
        // here match and the framer goes on.
        handlers.request = [this](const RTSPMessage& m) {
            answered.append(m.sequence);
            return m.command == stopAt ? RTSPRequestFramer::Next::stop : RTSPRequestFramer::Next::more;
        };
        // The value is empty when the refused request had no readable CSeq.
        handlers.invalid = [this](std::optional<int64_t> s) { invalid.append(s); };
        framer.append(chunk, handlers);
    }
};

// The two requests differ only in CSeq, so the recorded numbers show which one ran and in what
// order.
const QByteArray kOptions1 = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
const QByteArray kOptions2 = "OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n";

TEST(RTSPRequestFramerTest, JoinedAndSplitRequests) {
    FramerRun run;
    run.feed(kOptions1 + kOptions2);
    EXPECT_EQ(run.answered, QList<int64_t>({1, 2}));
    // Ten bytes end in the middle of the request line. Nothing may be answered until the rest
    // arrives, and then the request is answered once.
    run.feed(kOptions1.left(10));
    EXPECT_EQ(run.answered.size(), 2);
    run.feed(kOptions1.mid(10));
    EXPECT_EQ(run.answered, QList<int64_t>({1, 2, 1}));
    EXPECT_EQ(run.framer.bufferedBytes(), 0);
}

TEST(RTSPRequestFramerTest, BodyArrivingLaterIsConsumedWhole) {
    FramerRun run;
    // The headers are complete but only 4 of the 10 body bytes are here, so the framer has to hold
    // the request back. The next 6 bytes complete it and leave the buffer empty.
    run.feed("ANNOUNCE * RTSP/1.0\r\nCSeq: 5\r\nContent-Length: 10\r\n\r\nabcd");
    EXPECT_TRUE(run.answered.isEmpty());
    run.feed("efghij");
    EXPECT_EQ(run.answered, QList<int64_t>({5}));
    EXPECT_EQ(run.framer.bufferedBytes(), 0);
}

TEST(RTSPRequestFramerTest, InterleavedFramesAreSteppedOver) {
    FramerRun run;
    // A data frame is '$', a channel byte and a two-byte big-endian length: 0x0010 announces 16
    // bytes, 20 with the header. The explicit size of 4 is needed because the literal contains a
    // zero byte.
    QByteArray frame("$\x01\x00\x10", 4);
    frame.append(QByteArray(16, 'x'));
    run.feed(frame + kOptions1);
    EXPECT_EQ(run.answered, QList<int64_t>({1}));
    EXPECT_EQ(run.framer.bufferedBytes(), 0);
    run.feed(QByteArray("$\x01\x00", 3));
    EXPECT_EQ(run.framer.bufferedBytes(), 3);  // waits for the rest of the frame
}

TEST(RTSPRequestFramerTest, OverflowClearsOnce) {
    LineCapture capture;
    FramerRun run;
    // One byte more than 64 KiB, with no end of headers and no leading '$', so there is nothing to
    // take out. The whole buffer is dropped, not just the excess.
    run.feed(QByteArray(65537, 'a'));
    EXPECT_EQ(run.framer.bufferedBytes(), 0);
    EXPECT_EQ(capture.lines.count("[RTSP] Message buffer overflow, clearing"), 1);
}

// A request that can never parse is answered (400) and ends the connection
// at once instead of blocking every request behind it until 64 KiB pile up.
TEST(RTSPRequestFramerTest, UnparseableRequestEndsAtOnceAndNothingBehindItRuns) {
    FramerRun run;
    // Without a CSeq the refusal carries no number. The valid request behind it arrives in the
    // same chunk and must be thrown away with it, hence the empty answered list and buffer.
    run.feed("OPTIONS * RTSP/1.0\r\nAccept: x\r\n\r\n" + kOptions2);
    EXPECT_TRUE(run.answered.isEmpty());
    ASSERT_EQ(run.invalid.size(), 1);
    EXPECT_FALSE(run.invalid[0]);
    EXPECT_EQ(run.framer.bufferedBytes(), 0);

    FramerRun withSequence;
    // Here the CSeq is read although the length is refused, so the handler receives 9 and a reply
    // can name the request.
    withSequence.feed("ANNOUNCE * RTSP/1.0\r\nCSeq: 9\r\nContent-Length: -3\r\n\r\n");
    ASSERT_EQ(withSequence.invalid.size(), 1);
    EXPECT_EQ(withSequence.invalid[0], 9);
}

TEST(RTSPRequestFramerTest, TeardownEndsTheLoopWithTheWarning) {
    LineCapture capture;
    FramerRun run;
    run.stopAt = "TEARDOWN";
    const QByteArray teardown = "TEARDOWN * RTSP/1.0\r\nCSeq: 4\r\n\r\n";
    // Stopping drops the second request, so only 4 is answered. The expected warning sets the 32
    // bytes of the teardown against a buffer count of 0.
    run.feed(teardown + kOptions2);
    EXPECT_EQ(run.answered, QList<int64_t>({4}));
    EXPECT_TRUE(
        capture.lines.contains(QString("[RTSP] WARNING: bytesProcessed (%1) > messageBuffer.count (0), clearing buffer")
                                   .arg(teardown.size())));
}

}  // namespace
}  // namespace tolvek::rtsp
