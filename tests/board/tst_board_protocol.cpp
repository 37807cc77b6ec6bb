// The board's protocol logic without a port: line assembly, settings checks, the session state
// machine, frame decoding and the command line.
#include "BoardOptions.h"
#include "BoardSession.h"
#include "FrameDecoder.h"
#include "LineAssembler.h"

#include <QtTest>

using namespace board;

namespace {

// Stands in for the port and keeps what the session reports. The entries of frames, geometries and
// numbers at one index belong to the same frame.
struct RecordingSink : SessionSink {
    QByteArray wire;
    QList<QByteArray> frames;
    QList<FrameGeometry> geometries;
    QList<quint64> numbers;
    QList<BoardMode> modes;

    void send(std::string_view bytes) override { wire.append(bytes.data(), qsizetype(bytes.size())); }
    void frameReceived(std::span<const std::uint8_t> frame, const FrameGeometry& geometry,
                       std::uint64_t number) override
    {
        // The span is copied, so a recorded frame does not depend on the session's buffer after
        // the call.
        frames.append(QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size())));
        geometries.append(geometry);
        numbers.append(number);
    }
    void modeChanged(BoardMode mode) override { modes.append(mode); }
};

// One call is one chunk as it might come from the port; the tests vary where the chunks are cut.
void feed(BoardSession& s, const QByteArray& bytes)
{
    s.receive(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())));
}

// Builds the five-line block in the order the board expects. `mode` is a whole line, while width
// and height are only the hex digits: "00F0" becomes LM_WIDTH=00F0.
QByteArray settings(const char* mode, const char* width, const char* height)
{
    return QByteArray("LM_SETTINGS\r") + mode + '\r' + "LM_WIDTH=" + width + '\r' + "LM_HEIGHT=" + height
           + '\r' + "LM_AKTIVE\r";
}

// The 2 x 2 picture red, green over blue, white as the panel shows it.
const QByteArray kPortrait2x2 = QByteArray::fromHex("F80007E0001FFFFF");
// The same picture with its bottom row first: 001F blue and FFFF white, then F800 red and 07E0
// green. Each pixel is two bytes of RGB565, high byte first.
const QByteArray kLandscape2x2 = QByteArray::fromHex("001FFFFFF80007E0");

}  // namespace

Q_DECLARE_METATYPE(board::BoardMode)

class TestBoardProtocol : public QObject {
    Q_OBJECT
private slots:
    void lineAssembly_data();
    void lineAssembly();
    void overlongLineIsDroppedWhole();

    void hexLine_data();
    void hexLine();

    void session_data();
    void session();
    void stopLeavesCaptureMode();
    void stopOutsideCaptureSendsNothing();
    void stopAfterEndsEachCapture();
    void framesAreCountedAcrossChunks();
    void frameCutShortByCloseIsDropped();
    void stopTail_data();
    void stopTail();

    void decode2x2_data();
    void decode2x2();
    void decodeRefusesWrongLength();
    void expansionRoundTrips();

    void options_data();
    void options();
};

void TestBoardProtocol::lineAssembly_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("cr ends a line") << QByteArray("LM_SEARCH\r") << QStringList{"LM_SEARCH"};
    QTest::newRow("cr lf leaves nothing behind") << QByteArray("A\r\nB\r") << QStringList{"A", "B"};
    // The line feed is dropped like other control bytes, so the text on both sides of it joins up.
    QTest::newRow("lf alone does not end a line") << QByteArray("A\nB\r") << QStringList{"AB"};
    // The literal is split because A and C are hex digits and would be read as part of the escapes
    // before them. The length 14 is given because the zero byte would otherwise end the text.
    QTest::newRow("control and high bytes dropped") << QByteArray("LM_\tSE\x00" "AR\x7f\xff" "CH\r", 14)
                                                    << QStringList{"LM_SEARCH"};
    QTest::newRow("empty lines give nothing") << QByteArray("\r\r\r") << QStringList{};
    QTest::newRow("no cr, no line") << QByteArray("LM_SEARCH") << QStringList{};
}

void TestBoardProtocol::lineAssembly()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, lines);
    LineAssembler a;
    QStringList got;
    // feed gives a line back only on the byte that completes it, so most calls return nothing.
    for (char c : input)
        if (auto line = a.feed(static_cast<std::uint8_t>(c)))
            got << QString::fromStdString(*line);
    QCOMPARE(got, lines);
}

void TestBoardProtocol::overlongLineIsDroppedWhole()
{
    LineAssembler a(16);
    QStringList got;
    // With a limit of 16, the 16 x just fit and the 17 y are one too many. None of the y may come
    // out as a shortened line, and the OK after them must be read normally.
    const QByteArray input = QByteArray(16, 'x') + "\r" + QByteArray(17, 'y') + "\rOK\r";
    for (char c : input)
        if (auto line = a.feed(static_cast<std::uint8_t>(c)))
            got << QString::fromStdString(*line);
    QCOMPARE(got, (QStringList{QString(16, 'x'), "OK"}));
    QCOMPARE(a.droppedLines(), std::uint64_t(1));
}

void TestBoardProtocol::hexLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<uint>("value");
    QTest::newRow("four digits") << "LM_WIDTH=00F0" << true << 240u;
    QTest::newRow("lower case") << "LM_WIDTH=00f0" << true << 240u;
    // Four digits are usual but not required: 0x10000 is 65536, and up to eight digits are taken,
    // which fill 32 bits.
    QTest::newRow("five digits") << "LM_WIDTH=10000" << true << 65536u;
    QTest::newRow("eight digits") << "LM_WIDTH=FFFFFFFF" << true << 0xFFFFFFFFu;
    // The value would be just 1; it is the number of digits that rules it out.
    QTest::newRow("nine digits") << "LM_WIDTH=000000001" << false << 0u;
    QTest::newRow("no digits") << "LM_WIDTH=" << false << 0u;
    QTest::newRow("not hex") << "LM_WIDTH=00G0" << false << 0u;
    QTest::newRow("trailing blank") << "LM_WIDTH=00F0 " << false << 0u;
    QTest::newRow("other key") << "LM_HEIGHT=00F0" << false << 0u;
}

void TestBoardProtocol::hexLine()
{
    QFETCH(QString, line);
    QFETCH(bool, valid);
    QFETCH(uint, value);
    const std::string text = line.toStdString();
    const auto got = parseHexLine(text, "LM_WIDTH=");
    // Checked first, so the value below is read only when there is one.
    QCOMPARE(got.has_value(), valid);
    if (valid)
        QCOMPARE(*got, value);
}

void TestBoardProtocol::session_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<BoardMode>("mode");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("landscape");

    const QByteArray err = "LM_SETTINGS_ERR\r\n";
    const QByteArray ok = "LM_AKTIVE_OK\r\n";
    // Fills the last four columns for rows that end in command mode. The sizes there are
    // placeholders, since session() compares them only in capture mode.
    auto none = [](QTestData& row) { row << BoardMode::Command << 0 << 0 << false; };

    auto& search = QTest::newRow("search") << QByteArray("LM_SEARCH\r") << QByteArray("LM_SEARCH_OK\r\n");
    none(search);
    auto& searchCrLf = QTest::newRow("search with cr lf, twice")
                       << QByteArray("LM_SEARCH\r\nLM_SEARCH\r\n") << QByteArray("LM_SEARCH_OK\r\nLM_SEARCH_OK\r\n");
    none(searchCrLf);
    auto& searchExtra = QTest::newRow("search with trailing text is not a command")
                        << QByteArray("LM_SEARCH please\r") << QByteArray();
    none(searchExtra);
    auto& searchLower = QTest::newRow("lower case search ignored") << QByteArray("lm_search\r") << QByteArray();
    none(searchLower);
    // The two control bytes vanish, "zz" is no command and the run of A brings no reply. The
    // search after them must still be answered.
    auto& garbage = QTest::newRow("garbage and an overlong line, then search")
                    << (QByteArray("\x01\x02zz\r") + QByteArray(5000, 'A') + "\rLM_SEARCH\r")
                    << QByteArray("LM_SEARCH_OK\r\n");
    none(garbage);

    // 0x00F0 is 240 and 0x0140 is 320; 240 x 320 pixels of 2 bytes are 153600 bytes, the largest
    // frame these rows accept.
    QTest::newRow("portrait 240x320, exactly 153600 bytes")
        << settings("LM_MODE=0000", "00F0", "0140") << ok << BoardMode::Capture << 240 << 320 << false;
    QTest::newRow("landscape 320x240")
        << settings("LM_MODE=0001", "0140", "00F0") << ok << BoardMode::Capture << 320 << 240 << true;
    // 000a is 10, so this picture is 1 wide and 10 high.
    QTest::newRow("lower case hex 1x1")
        << settings("LM_MODE=0000", "0001", "000a") << ok << BoardMode::Capture << 1 << 10 << false;
    QTest::newRow("search first, then settings")
        << (QByteArray("LM_SEARCH\r") + settings("LM_MODE=0000", "0002", "0002"))
        << (QByteArray("LM_SEARCH_OK\r\n") + ok) << BoardMode::Capture << 2 << 2 << false;
    // The mode 0001 of the unfinished block must be forgotten: the result is portrait.
    QTest::newRow("a new LM_SETTINGS restarts an unfinished block")
        << (QByteArray("LM_SETTINGS\rLM_MODE=0001\r") + settings("LM_MODE=0000", "0002", "0003"))
        << ok << BoardMode::Capture << 2 << 3 << false;

    struct Bad { const char* name; QByteArray input; };
    // Each of these must bring exactly one error reply and end in command mode. The size limit is
    // on bytes, not on either side: 241 x 320 x 2 = 154240 and 321 x 240 x 2 = 154080 are both
    // over 153600. FFFFFFFF would be -1 if it were read as a signed 32-bit number.
    const Bad bad[] = {
        {"unknown mode", settings("LM_MODE=0002", "00F0", "0140")},
        {"mode not padded", settings("LM_MODE=1", "00F0", "0140")},
        {"width zero", settings("LM_MODE=0000", "0000", "0140")},
        {"height zero", settings("LM_MODE=0000", "00F0", "0000")},
        {"width not hex", settings("LM_MODE=0000", "00G0", "0140")},
        {"height empty", settings("LM_MODE=0000", "00F0", "")},
        {"negative width", settings("LM_MODE=0000", "FFFFFFFF", "0001")},
        {"frame too large 241x320", settings("LM_MODE=0000", "00F1", "0140")},
        {"frame too large 321x240", settings("LM_MODE=0001", "0141", "00F0")},
        {"width and height swapped",
         QByteArray("LM_SETTINGS\rLM_MODE=0000\rLM_HEIGHT=0140\rLM_WIDTH=00F0\rLM_AKTIVE\r")},
        {"mode line missing", QByteArray("LM_SETTINGS\rLM_WIDTH=00F0\rLM_HEIGHT=0140\rLM_AKTIVE\r")},
        {"LM_AKTIVE without LM_SETTINGS", QByteArray("LM_MODE=0000\rLM_WIDTH=00F0\rLM_HEIGHT=0140\rLM_AKTIVE\r")},
        {"lower case lm_settings", QByteArray("lm_settings\rLM_MODE=0000\rLM_WIDTH=00F0\rLM_HEIGHT=0140\rLM_AKTIVE\r")},
        {"fifth line is not LM_AKTIVE",
         QByteArray("LM_SETTINGS\rLM_MODE=0000\rLM_WIDTH=00F0\rLM_HEIGHT=0140\rLM_GO\r")},
    };
    for (const Bad& b : bad) {
        auto& row = QTest::newRow(b.name) << b.input << err;
        none(row);
    }
    // The search wins over the open block: the session is back in command mode, not waiting for
    // the rest of the settings.
    auto& searchInBlock = QTest::newRow("search inside a block drops it and is answered")
                          << QByteArray("LM_SETTINGS\rLM_MODE=0000\rLM_SEARCH\r") << QByteArray("LM_SEARCH_OK\r\n");
    none(searchInBlock);
}

void TestBoardProtocol::session()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, replies);
    QFETCH(BoardMode, mode);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, landscape);

    // Byte by byte and all at once must agree.
    for (bool whole : {true, false}) {
        // A new session for each pass, so nothing is left over from the other way of feeding.
        RecordingSink sink;
        BoardSession s(sink);
        if (whole)
            feed(s, input);
        else
            for (char c : input)
                feed(s, QByteArray(1, c));
        QCOMPARE(sink.wire, replies);
        QCOMPARE(s.mode(), mode);
        // Counts the raw bytes, including those the line assembly throws away.
        QCOMPARE(s.bytesReceived(), std::uint64_t(input.size()));
        if (mode == BoardMode::Capture) {
            const FrameGeometry want{landscape ? Orientation::Landscape : Orientation::Portrait, width, height};
            QCOMPARE(s.geometry().value(), want);
        } else {
            // Outside capture there must be no geometry at all, not one of zero size.
            QVERIFY(!s.geometry());
        }
        QVERIFY(sink.frames.isEmpty());
    }
}

void TestBoardProtocol::stopLeavesCaptureMode()
{
    RecordingSink sink;
    BoardSession s(sink);
    // Three of the 8 bytes of a 2 x 2 frame, so the stop falls in the middle of a frame.
    feed(s, settings("LM_MODE=0000", "0002", "0002") + kPortrait2x2.left(3));
    QCOMPARE(s.mode(), BoardMode::Capture);
    // Removes LM_AKTIVE_OK, so that what follows shows only the replies from the stop on.
    sink.wire.clear();
    QVERIFY(s.stop());
    QCOMPARE(sink.wire, QByteArray("LM_STOP_OK\r\n"));
    QCOMPARE(s.mode(), BoardMode::Command);
    QCOMPARE(s.pendingFrameBytes(), std::size_t(0));
    // The begun frame is thrown away but still accounted for.
    QCOMPARE(s.droppedFrameBytes(), std::uint64_t(3));
    // Back in command mode lines are commands again.
    feed(s, "LM_SEARCH\r");
    QCOMPARE(sink.wire, QByteArray("LM_STOP_OK\r\nLM_SEARCH_OK\r\n"));
}

void TestBoardProtocol::stopOutsideCaptureSendsNothing()
{
    RecordingSink sink;
    BoardSession s(sink);
    QVERIFY(!s.stop());
    feed(s, "LM_SETTINGS\rLM_MODE=0000\r");
    QCOMPARE(s.mode(), BoardMode::Settings);
    // A half-read settings block is not a capture either, so there is nothing to stop and nothing
    // to tell the host.
    QVERIFY(!s.stop());
    QCOMPARE(sink.wire, QByteArray());
}

void TestBoardProtocol::stopAfterEndsEachCapture()
{
    RecordingSink sink;
    BoardSession s(sink);
    s.setStopAfter(2);
    // Three frames sent; the third arrives after the stop and is no command.
    feed(s, settings("LM_MODE=0000", "0002", "0002") + kPortrait2x2 + kPortrait2x2 + kPortrait2x2);
    QCOMPARE(sink.frames.size(), 2);
    // The session sends the stop itself after the second frame, and sends it once although more
    // bytes follow.
    QCOMPARE(sink.wire, QByteArray("LM_AKTIVE_OK\r\nLM_STOP_OK\r\n"));
    QCOMPARE(s.mode(), BoardMode::Command);
    // A second capture counts afresh.
    feed(s, settings("LM_MODE=0001", "0002", "0002") + kLandscape2x2);
    QCOMPARE(s.mode(), BoardMode::Capture);
    // sessionFrames starts again with each capture, while frames() and the reported numbers run
    // on: two from the first capture and two from the second make 4.
    QCOMPARE(s.sessionFrames(), std::uint64_t(1));
    feed(s, kLandscape2x2);
    QCOMPARE(s.mode(), BoardMode::Command);
    QCOMPARE(s.frames(), std::uint64_t(4));
    QCOMPARE(sink.numbers, (QList<quint64>{1, 2, 3, 4}));
}

void TestBoardProtocol::stopTail_data()
{
    QTest::addColumn<QByteArray>("tail");       // what arrives after the stop, before any gap
    QTest::addColumn<bool>("quietGap");         // the line goes quiet after the tail
    QTest::addColumn<QByteArray>("next");       // then this
    QTest::addColumn<QByteArray>("replies");    // what the board answers to all of it
    // How many bytes count as the rest of the stopped capture and not as a command.
    QTest::addColumn<quint64>("afterStop");
    const QByteArray search = "LM_SEARCH\r";
    const QByteArray ok = "LM_SEARCH_OK\r\n";
    // 5 bytes finish the frame begun before the stop, 8 more are the next frame.
    const QByteArray rest = QByteArray::fromHex("0007E0001F") + kPortrait2x2;
    // 5 + 8 = 13 bytes, none of which may end up in front of the search after the gap.
    QTest::newRow("tail, gap, search") << rest << true << search << ok << quint64(13);
    // Only "xyz" is tail. "LM_" already belongs to the search that the next chunk completes, so
    // the count is 3 and not 6.
    QTest::newRow("printable tail glued to a search") << QByteArray("xyzLM_") << false << QByteArray("SEARCH\r")
                                                      << ok << quint64(3);
    // The CRs cut the tail into "LM" and "SEARCH", neither of them a command; all 3 + 7 = 10 bytes
    // are tail.
    QTest::newRow("tail with its own CR, gap, search") << QByteArray("LM\rSEARCH\r") << true << search << ok
                                                       << quint64(10);
    QTest::newRow("search right after the stop") << QByteArray() << false << search << ok << quint64(0);
    // Pixel bytes can happen to spell this line. Directly after a stop it gets no answer, while
    // after a gap, in the last row, the same line brings LM_SETTINGS_ERR.
    QTest::newRow("a frame's tail is no command") << QByteArray("LM_AKTIVE\r") << false << QByteArray()
                                                  << QByteArray() << quint64(10);
    // A full LM_SETTINGS line ends the tail without a gap, and the block after it is taken as
    // usual.
    QTest::newRow("settings glued to the tail")
        << QByteArray("\x01\x02") << false << settings("LM_MODE=0001", "0002", "0002")
        << QByteArray("LM_AKTIVE_OK\r\n") << quint64(2);
    QTest::newRow("tail ends at a gap, not at a CR") << QByteArray("ab\r") << true << QByteArray("LM_AKTIVE\r")
                                                     << QByteArray("LM_SETTINGS_ERR\r\n") << quint64(3);
}

// The host learns of the stop only after the frame it is writing: those bytes must not be glued
// to its next command.
void TestBoardProtocol::stopTail()
{
    QFETCH(QByteArray, tail);
    QFETCH(bool, quietGap);
    QFETCH(QByteArray, next);
    QFETCH(QByteArray, replies);
    QFETCH(quint64, afterStop);
    RecordingSink sink;
    BoardSession s(sink);
    feed(s, settings("LM_MODE=0000", "0002", "0002") + kPortrait2x2.left(3));
    QVERIFY(s.stop());
    QVERIFY(s.inStopTail());
    sink.wire.clear();
    feed(s, tail);
    if (quietGap) {
        // The tail alone must not have ended the state, even when it contains a CR.
        QVERIFY(s.inStopTail());
        // Stands for the quiet line: the test reports the gap itself instead of waiting for one.
        s.endStopTail();
    }
    feed(s, next);
    QCOMPARE(sink.wire, replies);
    // Two separate counts: what came after the stop, and the 3 bytes of the frame that was open
    // when it came.
    QCOMPARE(s.afterStopBytes(), std::uint64_t(afterStop));
    QCOMPARE(s.droppedFrameBytes(), std::uint64_t(3));
    QCOMPARE(s.frames(), std::uint64_t(0));
}

void TestBoardProtocol::framesAreCountedAcrossChunks()
{
    RecordingSink sink;
    BoardSession s(sink);
    // The settings and the first frame and a half in one chunk, the rest byte by byte.
    const QByteArray frameB = QByteArray::fromHex("0102030405060708");
    // The change from lines to pixels happens inside this chunk: the byte right after the CR of
    // LM_AKTIVE is the first of a frame. Of the 13 frame bytes, 8 make a frame and 5 wait for
    // more.
    feed(s, settings("LM_MODE=0000", "0002", "0002") + kPortrait2x2 + frameB.left(5));
    QCOMPARE(sink.frames.size(), 1);
    QCOMPARE(s.pendingFrameBytes(), std::size_t(5));
    for (char c : frameB.mid(5))
        feed(s, QByteArray(1, c));
    // The second frame consists of values that line assembly would drop as control bytes; in a
    // capture they must come through unchanged.
    QCOMPARE(sink.frames, (QList<QByteArray>{kPortrait2x2, frameB}));
    QCOMPARE(s.pendingFrameBytes(), std::size_t(0));
    QImage image;
    QVERIFY(decodeFrame(std::span(reinterpret_cast<const std::uint8_t*>(sink.frames[0].constData()), 8),
                        sink.geometries[0], image));
    QCOMPARE(image.pixelColor(1, 1), QColor(255, 255, 255));
}

void TestBoardProtocol::frameCutShortByCloseIsDropped()
{
    RecordingSink sink;
    BoardSession s(sink);
    feed(s, settings("LM_MODE=0000", "0002", "0002") + kPortrait2x2.left(6));
    s.hostClosed();
    // Unlike a stop, a closing host does not end the capture; only the begun frame is lost.
    QCOMPARE(s.mode(), BoardMode::Capture);
    QCOMPARE(s.pendingFrameBytes(), std::size_t(0));
    QCOMPARE(s.droppedFrameBytes(), std::uint64_t(6));
    // The next open starts on a frame boundary.
    feed(s, kPortrait2x2);
    // If the 6 old bytes had been kept, the first 2 new ones would have completed a mixed frame
    // and shifted every later one.
    QCOMPARE(sink.frames, QList<QByteArray>{kPortrait2x2});
}

void TestBoardProtocol::decode2x2_data()
{
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("portrait, top row first") << false << kPortrait2x2;
    QTest::newRow("landscape, bottom row first") << true << kLandscape2x2;
}

void TestBoardProtocol::decode2x2()
{
    QFETCH(bool, landscape);
    QFETCH(QByteArray, frame);
    // Starts with another size and format, so the checks below show that decodeFrame sets both.
    QImage image(5, 5, QImage::Format_ARGB32);
    const FrameGeometry g{landscape ? Orientation::Landscape : Orientation::Portrait, 2, 2};
    QVERIFY(decodeFrame(std::span(reinterpret_cast<const std::uint8_t*>(frame.constData()), 8), g, image));
    QCOMPARE(image.size(), QSize(2, 2));
    QCOMPARE(image.format(), QImage::Format_RGB888);
    // The same four colours are expected for both orientations: only the order of the rows in the
    // frame differs, not the decoded picture.
    QCOMPARE(image.pixelColor(0, 0), QColor(255, 0, 0));
    QCOMPARE(image.pixelColor(1, 0), QColor(0, 255, 0));
    QCOMPARE(image.pixelColor(0, 1), QColor(0, 0, 255));
    QCOMPARE(image.pixelColor(1, 1), QColor(255, 255, 255));
}

void TestBoardProtocol::decodeRefusesWrongLength()
{
    QImage image(3, 3, QImage::Format_RGB888);
    image.fill(Qt::yellow);
    const FrameGeometry g{Orientation::Portrait, 2, 2};
    // One byte short of the 2 x 2 x 2 = 8 that the geometry asks for.
    QVERIFY(!decodeFrame(std::span(reinterpret_cast<const std::uint8_t*>(kPortrait2x2.constData()), 7), g, image));
    // A refused frame must leave the caller's image as it was, in size and in content.
    QCOMPARE(image.size(), QSize(3, 3));
    QCOMPARE(image.pixelColor(0, 0), QColor(Qt::yellow));
}

void TestBoardProtocol::expansionRoundTrips()
{
    // Every RGB565 value expands to a colour that truncates back to it.
    for (unsigned v = 0; v <= 0xFFFF; ++v) {
        // The counter is wider than the 16-bit value on purpose: a 16-bit one would wrap to 0
        // after 0xFFFF and the loop would not end.
        const Rgb888 c = expandRgb565(static_cast<std::uint16_t>(v));
        // Keeps the top 5, 6 and 5 bits of red, green and blue and puts them back in their RGB565
        // places.
        const unsigned back = ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3);
        if (back != v)
            QFAIL(qPrintable(QStringLiteral("0x%1 comes back as 0x%2").arg(v, 4, 16).arg(back, 4, 16)));
    }
    // 0x8410 holds red 16, green 32 and blue 16. Shifting alone would give 0x80 for each; the
    // expected values also fill the low bits, 128 + 4 = 0x84 and 128 + 2 = 0x82.
    const Rgb888 grey = expandRgb565(0x8410);
    QCOMPARE(int(grey.r), 0x84);
    QCOMPARE(int(grey.g), 0x82);
    QCOMPARE(int(grey.b), 0x84);
}

void TestBoardProtocol::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("port");
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<quint64>("stopAfter");
    // Without arguments the port is 1, and rate and stopAfter are 0.
    QTest::newRow("defaults") << QStringList{} << true << 1 << qint64(0) << quint64(0);
    // Values may follow after a blank or after "=". --headless and --save-frames have to be
    // accepted here, but what they set is not compared.
    QTest::newRow("all") << QStringList{"--port", "COM20", "--headless", "--rate=1000000", "--stop-after", "3",
                                        "--save-frames", "/tmp/x"}
                         << true << 20 << qint64(1000000) << quint64(3);
    QTest::newRow("port 0") << QStringList{"--port", "COM0"} << false << 0 << qint64(0) << quint64(0);
    QTest::newRow("port 257") << QStringList{"--port", "COM257"} << false << 0 << qint64(0) << quint64(0);
    // The number must be written as the port is named, so COM01 is not another way to say COM1.
    QTest::newRow("port leading zero") << QStringList{"--port", "COM01"} << false << 0 << qint64(0) << quint64(0);
    QTest::newRow("port without value") << QStringList{"--port"} << false << 0 << qint64(0) << quint64(0);
    // 0 is what the rate holds when the option is absent, yet it is refused when given.
    QTest::newRow("rate zero") << QStringList{"--rate", "0"} << false << 0 << qint64(0) << quint64(0);
    QTest::newRow("stop-after text") << QStringList{"--stop-after", "x"} << false << 0 << qint64(0) << quint64(0);
    QTest::newRow("unknown") << QStringList{"--fast"} << false << 0 << qint64(0) << quint64(0);
}

void TestBoardProtocol::options()
{
    QFETCH(QStringList, args);
    QFETCH(bool, valid);
    QFETCH(int, port);
    QFETCH(qint64, rate);
    QFETCH(quint64, stopAfter);
    // The argument list begins with the program's name, as a real command line does.
    args.prepend("lumatrak-board");
    const BoardOptions o = parseOptions(args);
    // An empty error is the sign of success. For refused lines the other fields are not looked at,
    // so the zeros in those rows promise nothing.
    QCOMPARE(o.error.isEmpty(), valid);
    if (valid) {
        QCOMPARE(o.port, port);
        QCOMPARE(o.rate, rate);
        QCOMPARE(o.stopAfter, stopAfter);
    }
}

QTEST_GUILESS_MAIN(TestBoardProtocol)
#include "tst_board_protocol.moc"
