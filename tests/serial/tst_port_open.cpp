// Opening and closing ComPort: the speed list, the port names, a real pseudo-terminal at every
// speed, and the names that do not open.
#include <QTest>

#include "LinkFixture.h"
#include "serial/PortNames.h"
#include "serial/SpeedTable.h"

using namespace linktest;

// Checks the port layer from the name and speed lookups up to a whole open and close. The lookups
// are compared directly, while the open tests register a pseudo-terminal or a plain device under a
// COM number and let ComPort find it by that name. Each test builds its own ports and links, so no
// state passes from one to the next. Failures must surface as ComPortError with an error code in
// the text, and leave the port unconnected.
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

// An index outside the list gives an empty optional; value_or(0) turns it into the 0 of the data
// rows, so -1 and 7 share a column with the real speeds.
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
    // The target is never opened here, only the link's path is compared, so /dev/null will do.
    QVERIFY(virtualPorts.registerPort(7, "/dev/null"));
    QCOMPARE(serial::resolvePort("COM7"), virtualPorts.linkPath(7));
    // Without a registered link the name falls back to the ACM device one below its number: COM8
    // gives ttyACM7, COM21 gives ttyACM20. COM257 is out of range and gives an empty string.
    QCOMPARE(serial::resolvePort("COM8"), QStringLiteral("/dev/ttyACM7"));
    QCOMPARE(serial::resolvePort("COM21"), QStringLiteral("/dev/ttyACM20"));
    QCOMPARE(serial::resolvePort("COM257"), QString());
}

void TstPortOpen::openAtEverySpeed_data()
{
    QTest::addColumn<int>("baud");
    // The rows come from the table itself, so a speed added there is tested here too.
    for (const qint32 baud : serial::kSpeedTable)
        QTest::newRow(QByteArray::number(baud).constData()) << int(baud);
}

void TstPortOpen::openAtEverySpeed()
{
    QFETCH(int, baud);
    // Declared before the port, so the links and the board outlive it when the locals are
    // destroyed in reverse order.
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
    // A path that exists is still refused, because the port takes COM names only.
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
    // Close after a failed Open must be harmless.
    port.Close();
    QVERIFY(!port.Connected());
}

// On a port that was never opened, Close may be repeated and reading gives 0 bytes, but Write
// throws rather than returning a count.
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

QTEST_GUILESS_MAIN(TstPortOpen)
#include "tst_port_open.moc"
