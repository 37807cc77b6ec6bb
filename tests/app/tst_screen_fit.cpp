// The main window on screens smaller than its form: every control stays reachable, and nothing
// changes where the window fits. Each run has an X server of its own, of the size in
// $LUMATRAK_FIT_SCREEN, at the scale in $QT_SCALE_FACTOR; $LUMATRAK_FIT_EXPECT says what the
// window must do there: "unchanged", "moved" or "scrolled".
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "MainWindowFixture.h"
#include "widgets/ImageArea.h"
#include "widgets/ScreenFit.h"

namespace {

// Scrolls `area` the least way that shows `control` whole, as far as its scroll bars go.
void scrollTo(QScrollArea* area, QWidget* control)
{
    const QRect place(control->mapTo(area->widget(), QPoint()), control->size());
    QScrollBar* across = area->horizontalScrollBar();
    QScrollBar* down = area->verticalScrollBar();
    // right() is the last pixel inside, so right() + 1 is the edge. A control 100 wide at 1000 in
    // a viewport 900 wide asks for min(1000, 200) = 200, which puts its right edge on the
    // viewport's. One wider than the viewport gets its left edge shown instead. A negative result
    // is clamped by the scroll bar to its minimum.
    across->setValue(std::min(place.left(), place.right() + 1 - area->viewport()->width()));
    down->setValue(std::min(place.top(), place.bottom() + 1 - area->viewport()->height()));
    if (across->value() > place.left())
        across->setValue(place.left());
    if (down->value() > place.top())
        down->setValue(place.top());
}

}  // namespace

class TstScreenFit : public QObject {
    Q_OBJECT
private slots:
    void fitWindow_data();
    void fitWindow();
    void everyControlReachable();
};

void TstScreenFit::fitWindow_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("fitted");
    QTest::addColumn<bool>("scroll");
    const QRect screen(0, 0, 1280, 690);
    QTest::newRow("fits") << QRect(285, 150, 921, 500) << screen << QRect(285, 150, 921, 500) << false;
    QTest::newRow("fits_exactly") << screen << screen << screen << false;
    // The bottom edge is 150 + 550 = 700, 10 past the 690 available, so the window moves up by 10
    // to 140 and keeps its size.
    QTest::newRow("below_the_bottom") << QRect(285, 150, 921, 700 - 150) << screen << QRect(285, 140, 921, 550) << false;
    // 500 + 921 is past 1280, so the left edge becomes 1280 - 921 = 359.
    QTest::newRow("past_the_right") << QRect(500, 10, 921, 600) << screen << QRect(359, 10, 921, 600) << false;
    QTest::newRow("above_and_left") << QRect(-30, -5, 921, 600) << screen << QRect(0, 0, 921, 600) << false;
    // No position makes 1033 fit into 690: the window goes to the top, is cut to 690 and must
    // scroll. The width fits, so left edge and width stay as they were.
    QTest::newRow("too_high") << QRect(285, 150, 921, 1033) << screen << QRect(285, 0, 921, 690) << true;
    QTest::newRow("too_wide_and_high") << QRect(285, 150, 1400, 1033) << screen << QRect(0, 0, 1280, 690) << true;
    // A taskbar on the left: the area starts past it.
    QTest::newRow("area_with_an_offset") << QRect(20, 20, 921, 600) << QRect(72, 0, 1208, 720) << QRect(72, 20, 921, 600)
                                         << false;
    // A default QRect is empty; it must count as "unknown" and leave the frame alone, not shrink
    // it to nothing.
    QTest::newRow("no_area_known") << QRect(285, 150, 921, 668) << QRect() << QRect(285, 150, 921, 668) << false;
}

void TstScreenFit::fitWindow()
{
    QFETCH(QRect, frame);
    QFETCH(QRect, available);
    QFETCH(QRect, fitted);
    QFETCH(bool, scroll);
    const widgets::WindowFit fit = widgets::fitWindow(frame, available);
    QCOMPARE(fit.frame, fitted);
    QCOMPARE(fit.scroll, scroll);
}

void TstScreenFit::everyControlReachable()
{
    const QByteArray expect = qgetenv("LUMATRAK_FIT_EXPECT");
    // An unset or misspelt variable has to fail here, since the checks below would treat any
    // unknown word as a window that must not scroll.
    QVERIFY2(expect == "unchanged" || expect == "moved" || expect == "scrolled", expect.constData());
    MainWindowFixture fixture;
    main_form::TMain& window = *fixture.main;
    // Taken before the first fit, as the measure for all later comparisons.
    const QRect designed = window.geometry();
    // As the program starts its window.
    window.winId();
    widgets::fitToScreen(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The second call comes once the window is on the screen. The checks below see the result of
    // both calls, so where the window fits neither may change anything.
    widgets::fitToScreen(&window);
    QCoreApplication::processEvents();

    const QRect available = window.screen()->availableGeometry();
    QVERIFY2(available.contains(window.frameGeometry()),
             qPrintable(QStringLiteral("%1,%2 %3 x %4").arg(window.frameGeometry().x()).arg(window.frameGeometry().y())
                            .arg(window.frameGeometry().width()).arg(window.frameGeometry().height())));
    // The cast gives null unless the central widget is a scroll area, so `area` also tells whether
    // the window was made to scroll.
    auto* area = qobject_cast<QScrollArea*>(window.centralWidget());
    if (expect == "unchanged")
        QCOMPARE(window.geometry(), designed);
    if (expect == "moved") {
        QCOMPARE(window.size(), designed.size());
        QVERIFY(window.pos() != designed.topLeft());
    }
    QCOMPARE(area != nullptr, expect == "scrolled");
    // One smaller side is enough: a window that is only too high keeps its width.
    if (area)
        QVERIFY(window.width() < designed.width() || window.height() < designed.height());

    // Each control can be scrolled into view whole, the status bar is in view.
    QWidget* form = fixture.ui().centralwidget;
    int controls = 0;
    for (QWidget* control : form->findChildren<QWidget*>()) {
        // An editable combo box has a line edit of its own inside; the combo box is already
        // counted, so that child is left out.
        const bool isControl = qobject_cast<QAbstractButton*>(control) || qobject_cast<QComboBox*>(control)
                               || (qobject_cast<QLineEdit*>(control) && !qobject_cast<QComboBox*>(control->parent()))
                               || qobject_cast<widgets::ImageArea*>(control);
        // isVisibleTo asks whether the control is hidden, not whether it is clipped, so one that
        // is scrolled out of view is still checked.
        if (!isControl || !control->isVisibleTo(&window))
            continue;
        ++controls;
        if (area)
            scrollTo(area, control);
        // In window coordinates, as `place` is. Without a scroll area the form is cut to the
        // window's rectangle, because what lies beyond the edge cannot be reached.
        const QRect seen = area ? QRect(area->viewport()->mapTo(&window, QPoint()), area->viewport()->size())
                                : QRect(form->mapTo(&window, QPoint()), form->size()) & window.rect();
        // Has to be worked out after scrollTo, which moves the control within the window.
        const QRect place(control->mapTo(&window, QPoint()), control->size());
        QVERIFY2(seen.contains(place), qPrintable(QStringLiteral("%1 at %2,%3 %4 x %5, in view %6,%7 %8 x %9").arg(control->objectName()).arg(place.x()).arg(place.y()).arg(place.width()).arg(place.height()).arg(seen.x()).arg(seen.y()).arg(seen.width()).arg(seen.height())));
    }
    // Guards against a loop that passes because it found hardly any controls.
    QVERIFY2(controls > 40, qPrintable(QString::number(controls)));
    QVERIFY(window.rect().contains(window.statusBar()->geometry()));
}

namespace {

// An X server of the size `screen` for this process; its pid, 0 when it did not start.
pid_t startXServer(const char* screen)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The write end stays open across exec, and Xvfb is told its number as text. With
        // -displayfd the server picks a free display itself and writes its number there once it is
        // ready.
        const std::string fd = std::to_string(fds[1]);
        const std::string size = std::string(screen) + "x24";
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size.c_str(), "-nolisten", "tcp",
                 "-noreset", static_cast<char*>(nullptr));
        // Reached only when Xvfb could not be run. The child's end of the pipe closes with it, so
        // the parent reads end of file and reports 0.
        std::_Exit(127);
    }
    ::close(fds[1]);
    char number[16] = {};
    std::size_t got = 0;
    while (got + 1 < sizeof number) {
        // One byte at a time up to the newline: "99\n" leaves got = 2. End of file can arrive only
        // because the parent has closed its own write end above.
        const ssize_t n = ::read(fds[0], number + got, 1);
        if (n <= 0 || number[got] == '\n')
            break;
        ++got;
    }
    ::close(fds[0]);
    // Overwrites the newline that ended the number.
    number[got] = 0;
    // No number means no usable server; a child that is still running is ended before giving up.
    if (pid < 0 || got == 0) {
        if (pid > 0)
            ::kill(pid, SIGTERM);
        return 0;
    }
    ::setenv("DISPLAY", (std::string(":") + number).c_str(), 1);
    return pid;
}

}  // namespace

// Written out instead of QTEST_MAIN because DISPLAY must name the running server before
// QApplication connects to it.
int main(int argc, char** argv)
{
    const char* screen = std::getenv("LUMATRAK_FIT_SCREEN");
    const pid_t server = startXServer(screen ? screen : "1920x1080");
    if (!server) {
        std::fprintf(stderr, "tst_screen_fit: Xvfb did not start\n");
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Declared outside the block, whose end destroys the application and its display connection
    // before the server is killed.
    int status = 0;
    {
        QApplication app(argc, argv);
        TstScreenFit test;
        status = QTest::qExec(&test, argc, argv);
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    return status;
}

#include "tst_screen_fit.moc"
