// The guidance table on plain values: no window, no widgets.
#include <QTest>

#include "main_form/Guidance.h"

using base::Mode;
using main_form::Readiness;

// Registers Mode with Qt's meta-type system so that addColumn, newRow and QFETCH can carry it. The
// macro has to stand at global scope, outside every namespace, which is why the type is written
// with its qualifier.
Q_DECLARE_METATYPE(base::Mode)

namespace {
// Flattens the optional connect flag into one comparable value. Unchanged means the guidance gives
// no verdict on the button, which is different from asking for it to be disabled.
enum class Connect { Disabled, Enabled, Unchanged };
}
Q_DECLARE_METATYPE(Connect)

class TstGuidance : public QObject {
    Q_OBJECT
private slots:
    void guidance_data();
    void guidance();
    void controlsOnEntry_data();
    void controlsOnEntry();
};

void TstGuidance::guidance_data()
{
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<bool>("stretched");
    QTest::addColumn<bool>("captured");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Connect>("connect");
    QTest::addColumn<bool>("warning");

    // Not ready: the last unmet condition in the order port, stretch, capture; every mode alike.
    for (const auto& [mode, name] : {std::pair{Mode::Offline, "offline"}, std::pair{Mode::Capture, "capture"}}) {
        // A QByteArray makes the + below a concatenation; two plain C strings could not be added.
        // The suffix also keeps row names distinct between the two modes, for example
        // nothing_offline and nothing_capture.
        const QByteArray m(name);
        QTest::newRow("nothing_" + m) << false << false << false << mode << "please capture a Task" << Connect::Disabled << false;
        QTest::newRow("port_closed_" + m) << false << true << true << mode << "please open Comport" << Connect::Disabled << false;
        QTest::newRow("not_stretched_" + m) << true << false << true << mode << "please stretch Image" << Connect::Disabled << false;
        QTest::newRow("not_captured_" + m) << true << true << false << mode << "please capture a Task" << Connect::Disabled << false;
        // Two conditions are unmet here, stretch and capture. Capture comes later in the order, so
        // its text wins although stretching is missing as well.
        QTest::newRow("only_port_" + m) << true << false << false << mode << "please capture a Task" << Connect::Disabled << false;
        QTest::newRow("only_captured_" + m) << false << false << true << mode << "please stretch Image" << Connect::Disabled << false;
    }
    // Ready: the mode's next step.
    QTest::newRow("ready_offline") << true << true << true << Mode::Offline << "please switch to Connenction-Mode" << Connect::Enabled << false;
    // From this mode on the connect state is Unchanged: being ready enables the button in Offline
    // only, and the other modes leave it as it was.
    QTest::newRow("ready_connection") << true << true << true << Mode::Connection << "please search STM-Device" << Connect::Unchanged << false;
    QTest::newRow("ready_setting") << true << true << true << Mode::Setting << "please send settings" << Connect::Unchanged << false;
    QTest::newRow("ready_capture") << true << true << true << Mode::Capture << "send single Picture or start automatic-mode" << Connect::Unchanged << true;
}

void TstGuidance::guidance()
{
    QFETCH(bool, portOpen);
    QFETCH(bool, stretched);
    QFETCH(bool, captured);
    QFETCH(Mode, mode);
    QFETCH(QString, text);
    QFETCH(Connect, connect);
    QFETCH(bool, warning);
    const main_form::Guidance g = main_form::guidanceFor(Readiness{portOpen, stretched, captured}, mode);
    QCOMPARE(QString::fromLatin1(g.text), text);
    // The first test asks whether the optional holds a value at all, and only then is it
    // dereferenced. Swapping the two would read an empty optional for the ready rows outside
    // Offline.
    const Connect got = !g.connectEnabled ? Connect::Unchanged : *g.connectEnabled ? Connect::Enabled : Connect::Disabled;
    QCOMPARE(got, connect);
    QCOMPARE(g.showWarning, warning);
}

void TstGuidance::controlsOnEntry_data()
{
    // One letter per control, in the order BtnConnect, BtnSearch, BtnSendSetting, BtnSendOne,
    // BtnSendCyclic, CBSimulation, settings controls: e enabled, d disabled, - left alone.
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QString>("controls");
    // Read by position: connect is left alone, search, setting, single and cyclic sending are
    // disabled, simulation and the settings controls are enabled.
    QTest::newRow("offline") << Mode::Offline << "-ddddee";
    QTest::newRow("connection") << Mode::Connection << "de---dd";
    QTest::newRow("setting") << Mode::Setting << "-de----";
    QTest::newRow("capture") << Mode::Capture << "--dee--";
}

void TstGuidance::controlsOnEntry()
{
    QFETCH(Mode, mode);
    QFETCH(QString, controls);
    const main_form::ModeControls c = main_form::controlsOnEntry(mode);
    QString got;
    // The list order must match the letter order of the expected strings, since the letters are
    // appended one by one and compared as a whole. For Connection it builds d, e, three dashes, d,
    // d.
    for (const std::optional<bool>& v : {c.connect, c.search, c.sendSetting, c.sendOne, c.sendCyclic, c.simulation, c.settings})
        got += !v ? QLatin1Char('-') : *v ? QLatin1Char('e') : QLatin1Char('d');
    QCOMPARE(got, controls);
}

QTEST_GUILESS_MAIN(TstGuidance)
#include "tst_guidance.moc"
