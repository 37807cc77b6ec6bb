#pragma once
// Window capture on a Wayland session through the screen-cast portal and PipeWire, with real
// parts: a PipeWire daemon and its session manager, GStreamer sources with a known pattern, and
// a stand-in for the portal on a private session bus (tests/support/portal). What the tests share.
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <unistd.h>

#include "CastDesktop.h"
#include "MainWindowFixture.h"
#include "XTestWindow.h"
#include "capture/wayland/PortalWindowSystem.h"
#include "capture/wayland/RestoreTokens.h"
#include "capture/wayland/WaylandSessionWindowSystem.h"
#include "capture/x11/X11WindowSystem.h"
#include "widgets/ImageArea.h"

namespace waylandtest {

using capture::wayland::PortalWindowOptions;
using capture::wayland::PortalWindowSystem;
using capture::wayland::RestoreTokens;
using capture::wayland::WaylandSessionWindowSystem;

inline constexpr int kWaitMs = 30000;  // generous: the first picture needs a link made by the session manager

inline std::unique_ptr<capture::WindowSystem> sessionWindows(int chooserWaitMs = 120000)
{
    PortalWindowOptions options;
    options.firstPictureWaitMs = kWaitMs;
    options.portal.chooserWaitMs = chooserWaitMs;  // a dialog nobody clicks fails the test, not the watchdog
    return std::make_unique<WaylandSessionWindowSystem>(std::make_unique<capture::x11::X11WindowSystem>(),
                                                        std::make_unique<PortalWindowSystem>(options));
}

// A task name that no X window on the display has.
inline QString taskName(const char* what) { return QString("lumatrak cast %1 %2").arg(::getpid()).arg(what); }

inline QColor colour(xwindow::Rgb c) { return QColor(c.r, c.g, c.b); }

// The X test windows' quadrant pattern, rotated by `turn` quadrants (0: as xwindow::patternAt).
inline xwindow::Rgb quadrant(int x, int y, int width, int height, int turn)
{
    static const xwindow::Rgb order[] = {xwindow::kTopLeft, xwindow::kTopRight, xwindow::kBottomRight,
                                         xwindow::kBottomLeft};
    const int index = (x < width / 2 ? (y < height / 2 ? 0 : 3) : (y < height / 2 ? 1 : 2));
    return order[(index + turn) % 4];
}

// The pattern at the centre of each quadrant and just inside each corner; quiet: no report of
// the first wrong pixel (while waiting for a change).
inline bool showsQuadrants(const QImage& picture, int width, int height, int turn = 0, bool quiet = false)
{
    if (picture.size() != QSize(width, height))
        return false;
    const int xs[] = {1, width / 4, 3 * width / 4, width - 2};
    const int ys[] = {1, height / 4, 3 * height / 4, height - 2};
    for (int y : ys)
        for (int x : xs)
            if (picture.pixelColor(x, y) != colour(quadrant(x, y, width, height, turn))) {
                if (!quiet)
                    qWarning("pixel (%d, %d) is %s", x, y, qPrintable(picture.pixelColor(x, y).name()));
                return false;
            }
    return true;
}

struct Main : MainWindowFixture {
    explicit Main(int chooserWaitMs = 120000) : MainWindowFixture(sessionWindows(chooserWaitMs)) {}
    void search(const QString& text)
    {
        ui().HandlName->setText(text);
        ui().BtnSearchHandl->click();
    }
    void capture() { main->CaptureWindow(state().TargetWindow); }
    // Captures again until the pattern shows: a source's very first frames may be its empty
    // background (GStreamer mixes the pattern in a moment later).
    bool comesToShow(int width, int height, int turn = 0)
    {
        QDeadlineTimer until(kWaitMs);
        while (!showsQuadrants(preview(), width, height, turn, true)) {
            if (until.hasExpired())
                return showsQuadrants(preview(), width, height, turn);
            QTest::qWait(20);
            capture();
        }
        return true;
    }
    QString status() { return ui().HandlNr->text(); }
    // The whole picture, as the window makes it before anyone looks at it.
    QImage preview()
    {
        main->completeCapture();
        return ui().Source_Image->picture();
    }
};

// The private desktop every test starts on: its source stopped and the pick answered again after
// each test.
class WaylandCastFixture : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs these for each test program built on the fixture.
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

protected:
    std::unique_ptr<CastDesktop> desktop;
};

inline void WaylandCastFixture::initTestCase()
{
    const QString missing = CastDesktop::missingProgram();
    if (!missing.isEmpty()) {
        if (qgetenv("CI") == "true")
            QFAIL(qPrintable("the screen-cast tests need " + missing + " in CI"));
        QSKIP(qPrintable(missing + " is not installed: screen-cast tests skipped"));
    }
    desktop = std::make_unique<CastDesktop>();
    QVERIFY2(desktop->problem().isEmpty(), qPrintable(desktop->problem()));
}

inline void WaylandCastFixture::cleanupTestCase() { desktop.reset(); }

inline void WaylandCastFixture::cleanup()
{
    if (desktop) {
        desktop->stopSource();
        desktop->stopResizingSource();
        desktop->answerSelect(CastDesktop::kPick);
        desktop->offerSources(3);
    }
}

}  // namespace waylandtest
