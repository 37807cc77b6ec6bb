#include <QSignalSpy>
#include <QTest>

#include "widgets/HintDisplay.h"
#include "widgets/ImageArea.h"
#include "widgets/LedCheck.h"

class TstWidgets : public QObject {
    Q_OBJECT
private slots:
    void ledIgnoresClicks();
    void fittedSize_data();
    void fittedSize();
    void imageAreaKeepsItsOwnCopy();
    void imageAreaExchangeSwapsBuffers();
    void imageAreaReportsMouseInItsPixels();
    void displayedHint_data();
    void displayedHint();
};

void TstWidgets::ledIgnoresClicks()
{
    widgets::LedCheck led;
    led.resize(90, 21);
    led.show();
    QTest::mouseClick(&led, Qt::LeftButton);
    QVERIFY(!led.isChecked());
    led.setChecked(true);
    QTest::mouseClick(&led, Qt::LeftButton);
    QVERIFY(led.isChecked());
}

void TstWidgets::fittedSize_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("wide") << QSize(1920, 1080) << QSize(320, 180);
    QTest::newRow("tall") << QSize(1080, 1920) << QSize(180, 320);
    QTest::newRow("square") << QSize(640, 640) << QSize(320, 320);
    QTest::newRow("truncated") << QSize(1000, 333) << QSize(320, 106);
    QTest::newRow("small stays") << QSize(200, 100) << QSize(200, 100);
    QTest::newRow("exact fit stays") << QSize(320, 320) << QSize(320, 320);
    QTest::newRow("only wider") << QSize(400, 100) << QSize(320, 80);
}

void TstWidgets::fittedSize()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, shown);
    QCOMPARE(widgets::ImageArea::fittedSize(picture, QSize(320, 320)), shown);
}

void TstWidgets::imageAreaKeepsItsOwnCopy()
{
    widgets::ImageArea area;
    QImage picture(4, 3, QImage::Format_BGR888);
    picture.fill(Qt::red);
    area.setPicture(picture);
    const uchar* buffer = area.picture().constBits();
    picture.fill(Qt::blue);
    QCOMPARE(area.picture().pixelColor(0, 0), QColor(Qt::red));
    // Same size again: copied into the same buffer.
    area.setPicture(picture);
    QCOMPARE(area.picture().pixelColor(3, 2), QColor(Qt::blue));
    QCOMPARE(area.picture().constBits(), buffer);
}

void TstWidgets::imageAreaExchangeSwapsBuffers()
{
    widgets::ImageArea area;
    QImage first(2, 2, QImage::Format_BGR888);
    first.fill(Qt::green);
    area.exchangePicture(first);
    QVERIFY(first.isNull());
    QImage second(2, 2, QImage::Format_BGR888);
    second.fill(Qt::white);
    area.exchangePicture(second);
    QCOMPARE(area.picture().pixelColor(1, 1), QColor(Qt::white));
    QCOMPARE(second.pixelColor(0, 0), QColor(Qt::green));
}

void TstWidgets::imageAreaReportsMouseInItsPixels()
{
    widgets::ImageArea area;
    area.resize(320, 320);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QSignalSpy moved(&area, &widgets::ImageArea::mouseMoved);
    QSignalSpy pressed(&area, &widgets::ImageArea::mousePressed);
    QTest::mousePress(&area, Qt::RightButton, {}, QPoint(17, 23));
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(pressed.at(0).at(0).value<Qt::MouseButton>(), Qt::RightButton);
    QCOMPARE(pressed.at(0).at(1).toInt(), 17);
    QCOMPARE(pressed.at(0).at(2).toInt(), 23);
    QTest::mouseRelease(&area, Qt::RightButton, {}, QPoint(17, 23));
    QTest::mousePress(&area, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(&area, QPoint(40, 50));
    QTRY_VERIFY(!moved.isEmpty());
    const QList<QVariant> last = moved.last();
    QCOMPARE(last.at(0).toInt(), 40);
    QCOMPARE(last.at(1).toInt(), 50);
    QCOMPARE(last.at(2).toBool(), true);
    QTest::mouseRelease(&area, Qt::LeftButton, {}, QPoint(40, 50));
}

void TstWidgets::displayedHint_data()
{
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("shown");
    QTest::newRow("LF CR") << "a=1 ms\n\rb=2 ms\n\rc" << "a=1 ms\nb=2 ms\nc";
    QTest::newRow("CR LF") << "a\r\nb" << "a\nb";
    QTest::newRow("lone CR") << "a\rb" << "a\nb";
    QTest::newRow("empty line kept") << "a\n\r\n\rb" << "a\n\nb";
    QTest::newRow("one line") << "0" << "0";
}

void TstWidgets::displayedHint()
{
    QFETCH(QString, hint);
    QFETCH(QString, shown);
    QCOMPARE(widgets::displayedHint(hint), shown);
}

QTEST_MAIN(TstWidgets)
#include "tst_widgets.moc"
