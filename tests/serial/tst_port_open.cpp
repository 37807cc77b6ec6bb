// Opening and closing ComPort: the speed list, the port names, a real pseudo-terminal at every
// speed, and the names that do not open.
#include <QTest>

#include <unistd.h>

#include "LinkFixture.h"
#include "TerminalLine.h"
#include "serial/PortNames.h"
#include "serial/SpeedTable.h"

using namespace linktest;

using ptytest::isRaw;
using ptytest::lineSettings;
using ptytest::makeCooked;

class TstPortOpen : public QObject {
    Q_OBJECT
private slots:
    void speedTable_data();
    void speedTable();

    void resolvePortReadsTheRuntimeFolderAtEachCall();

    void openAtEverySpeed_data();
    void openAtEverySpeed();
    void openFails_data();
    void openFails();
    void closeWhenClosed();
    void secondOpenRefused_data();
    void secondOpenRefused();
    void rawFromTheOpenAndLeftRaw_data();
    void rawFromTheOpenAndLeftRaw();
};

void TstPortOpen::speedTable_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("baud");  // 0: no speed, the port keeps its own
    QTest::newRow("none_selected") << -1 << 0;
    QTest::newRow("4800") << 0 << 4800;
    QTest::newRow("9600") << 1 << 9600;
    QTest::newRow("14400") << 2 << 14400;
    QTest::newRow("19200") << 3 << 19200;
    QTest::newRow("38400") << 4 << 38400;
    QTest::newRow("57600") << 5 << 57600;
    QTest::newRow("115200") << 6 << 115200;
    QTest::newRow("past_the_list") << 7 << 0;
}

void TstPortOpen::speedTable()
{
    QFETCH(int, index);
    QFETCH(int, baud);
    QCOMPARE(serial::speedForIndex(index).value_or(0), baud);
}

void TstPortOpen::resolvePortReadsTheRuntimeFolderAtEachCall()
{
    ptytest::VirtualPorts virtualPorts;
    QVERIFY(virtualPorts.isValid());
    QVERIFY(virtualPorts.registerPort(7, "/dev/null"));
    QCOMPARE(serial::resolvePort("COM7"), virtualPorts.linkPath(7));
    QCOMPARE(serial::resolvePort("COM8"), QStringLiteral("/dev/ttyACM7"));
    QCOMPARE(serial::resolvePort("COM21"), QStringLiteral("/dev/ttyACM20"));
    QCOMPARE(serial::resolvePort("COM257"), QString());
}

void TstPortOpen::openAtEverySpeed_data()
{
    QTest::addColumn<int>("baud");
    for (const qint32 baud : serial::kSpeedTable)
        QTest::newRow(QByteArray::number(baud).constData()) << int(baud);
}

void TstPortOpen::openAtEverySpeed()
{
    QFETCH(int, baud);
    ptytest::VirtualPorts ports;
    ptytest::BoardPty board;
    QVERIFY2(board.isOpen(), qPrintable(board.errorString()));
    QVERIFY(ports.registerPort(2, board));
    serial::ComPort port;
    port.SetPort("COM2");
    port.SetBaudRate(baud);
    port.Open();
    QVERIFY(port.Connected());
    QCOMPARE(port.DeviceName(), ports.linkPath(2));
    // The pty keeps the speed as set, the non-standard 14400 included.
    QCOMPARE(board.lineSpeed(), baud);
    const char byte = 'Z';
    QCOMPARE(port.Write(&byte, 1), qint64(1));
    QCOMPARE(board.readExact(1), QByteArray("Z"));
    port.Close();
    QVERIFY(!port.Connected());
}

void TstPortOpen::openFails_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << "";
    QTest::newRow("COM0") << "COM0";
    QTest::newRow("COM257") << "COM257";
    QTest::newRow("typed_text") << "/dev/null";
    QTest::newRow("no_device") << "COM5";
    QTest::newRow("link_to_no_tty") << "COM6";
}

void TstPortOpen::openFails()
{
    QFETCH(QString, name);
    ptytest::VirtualPorts ports;
    QVERIFY(ports.isValid());
    QVERIFY(ports.registerPort(6, "/dev/null"));  // opens, but is no serial line
    serial::ComPort port;
    port.SetPort(name);
    try {
        port.Open();
        QFAIL("opened");
    } catch (const serial::ComPortError& e) {
        QVERIFY2(endsWithErrorCode(QString::fromUtf8(e.what())), e.what());
    }
    QVERIFY(!port.Connected());
    port.Close();
    QVERIFY(!port.Connected());
}

void TstPortOpen::closeWhenClosed()
{
    serial::ComPort port;
    port.Close();
    port.Close();
    QVERIFY(!port.Connected());
    QCOMPARE(port.InputCount(), qint64(0));
    char byte = 0;
    QCOMPARE(port.Read(&byte, 1), qint64(0));
    try {
        port.Write("x", 1);
        QFAIL("wrote to a closed port");
    } catch (const serial::ComPortError& e) {
        QVERIFY2(endsWithErrorCode(QString::fromUtf8(e.what())), e.what());
    }
}

void TstPortOpen::secondOpenRefused_data()
{
    QTest::addColumn<bool>("sameName");  // the second port by the same name, or by the device
    QTest::newRow("same port") << true;
    QTest::newRow("the device itself") << false;
}

// One program per port, for root too (which passes TIOCEXCL; the tests run as root in CI): a
// second open of a device that is held fails, leaves the first undisturbed, and works once the
// first has closed.
void TstPortOpen::secondOpenRefused()
{
    QFETCH(bool, sameName);
    Line line;
    QVERIFY2(line.ready(), qPrintable(line.board.errorString()));
    line.port.Open();
    QVERIFY(line.ports.registerPort(2, line.board.slavePath()));
    serial::ComPort second;
    second.SetPort(sameName ? QStringLiteral("COM1") : QStringLiteral("COM2"));
    try {
        second.Open();
        QFAIL("a second port opened the held device");
    } catch (const serial::ComPortError& e) {
        const QString message = QString::fromUtf8(e.what());
        // Root: the lock; anyone else: TIOCEXCL already.
        QVERIFY2(geteuid() != 0 || message.contains(QStringLiteral("in use by another program")), e.what());
        QVERIFY2(endsWithErrorCode(message), e.what());
    }
    QVERIFY(!second.Connected());
    QVERIFY(line.port.Connected());
    QCOMPARE(line.port.Write("A", 1), qint64(1));
    QCOMPARE(line.board.readExact(1), QByteArray("A"));
    line.port.Close();
    second.Open();
    QVERIFY(second.Connected());
    QCOMPARE(second.Write("B", 1), qint64(1));
    QCOMPARE(line.board.readExact(1), QByteArray("B"));
}

void TstPortOpen::rawFromTheOpenAndLeftRaw_data()
{
    QTest::addColumn<bool>("cooked");  // the line as no program has left it yet
    QTest::newRow("left cooked") << true;
    QTest::newRow("left raw") << false;
}

// The open makes the line raw and drops what was waiting; it says whether the line echoed until
// then. The close leaves it raw, so the next open finds no echo on.
void TstPortOpen::rawFromTheOpenAndLeftRaw()
{
    QFETCH(bool, cooked);
    Line line;
    QVERIFY2(line.ready(), qPrintable(line.board.errorString()));
    const QString device = line.board.slavePath();
    if (cooked)
        QVERIFY(makeCooked(device));
    termios before{};
    QVERIFY(lineSettings(device, before));
    QCOMPARE(isRaw(before), !cooked);
    // What the board sent before the open, a whole line and the start of one.
    QVERIFY(line.board.write("BOOT\r\nREADY"));
    ptytest::BoardPty::pumpEvents(100);
    line.board.takeReceived();  // the echo of a cooked line
    line.port.Open();
    QCOMPARE(line.port.EchoedAtOpen(), cooked);
    termios open{};
    QVERIFY(lineSettings(device, open));
    QVERIFY(isRaw(open));
    ptytest::BoardPty::pumpEvents(100);
    QCOMPARE(line.port.InputCount(), qint64(0));
    QVERIFY(line.board.write("LM_"));
    QTRY_COMPARE(line.port.InputCount(), qint64(3));
    line.port.Close();
    termios after{};
    QVERIFY(lineSettings(device, after));
    QVERIFY(isRaw(after));
    line.port.Open();
    QVERIFY(!line.port.EchoedAtOpen());
    // Nothing of what the board sent came back to it.
    QCOMPARE(line.board.readAll(100), QByteArray());
}

QTEST_GUILESS_MAIN(TstPortOpen)
#include "tst_port_open.moc"
