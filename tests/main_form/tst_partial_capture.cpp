// A capture that draws at once only what the preview shows and the region the scaling reads
// (the window system leaves the rest until asked): a stretch of another region completes the
// picture first, one of the captured region or inside it does not need to.
#include "TransmissionRig.h"

#include "imaging/AreaResampler.h"

using namespace transmission_test;

namespace {

QRect regionRect(int xs, int ys, int xe, int ye)
{
    return QRect(QPoint(xs, ys), QPoint(xe - 1, ye - 1));
}

void setRegion(Ui::MainForm& u, const QRect& r)
{
    u.Stretch_xs->setText(QString::number(r.left()));
    u.Stretch_ys->setText(QString::number(r.top()));
    u.Stretch_xe->setText(QString::number(r.right() + 1));
    u.Stretch_ye->setText(QString::number(r.bottom() + 1));
}

}  // namespace

class TstPartialCapture : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void stretchReadsWholePixels_data();
    void stretchReadsWholePixels();
};

void TstPartialCapture::stretchReadsWholePixels_data()
{
    QTest::addColumn<QRect>("captured");  // the region when the window was captured
    QTest::addColumn<QRect>("stretched");  // the region when it is stretched
    QTest::addColumn<bool>("completes");   // the window system is asked for the rest
    const QRect captured = regionRect(8, 6, 40, 30);
    QTest::newRow("the captured region") << captured << captured << false;
    QTest::newRow("inside it") << captured << regionRect(12, 10, 30, 20) << false;
    QTest::newRow("overlapping it") << captured << regionRect(20, 10, 56, 40) << true;
    QTest::newRow("apart from it") << captured << regionRect(44, 32, 60, 46) << true;
    QTest::newRow("reaching past the picture") << captured << regionRect(8, 6, 80, 60) << true;
}

void TstPartialCapture::stretchReadsWholePixels()
{
    QFETCH(QRect, captured);
    QFETCH(QRect, stretched);
    QFETCH(bool, completes);
    const QImage picture = pattern(64, 48).convertToFormat(QImage::Format_BGR888);
    fake::FakeWindow target;
    target.handle = 7;
    target.title = "partial window";
    target.rect = {0, 0, 64, 48};
    target.pixel = [picture](int x, int y) {
        const QRgb c = picture.pixel(x, y);
        return fake::Bgr{std::uint8_t(qBlue(c)), std::uint8_t(qGreen(c)), std::uint8_t(qRed(c))};
    };
    auto windows = std::make_unique<fake::FakeWindowSystem>(std::vector<fake::FakeWindow>{target});
    fake::FakeWindowSystem& system = *windows;
    system.honoursWanted = true;
    Rig rig(std::move(windows));
    auto& u = rig.ui();
    setRegion(u, captured);
    u.HandlName->setText("partial window");
    u.BtnSearchHandl->click();
    QCOMPARE(u.HandlNr->text(), QStringLiteral("OK"));
    QCOMPARE(system.completeCalls, 0);
    QVERIFY(!u.Source_Image->pictureComplete());

    setRegion(u, stretched);
    u.LCD_w->setText("16");
    u.LCD_h->setText("12");
    u.RBPortrait->setChecked(true);
    u.BtnStretch->click();
    QCOMPARE(rig.state().Stretched, 1);
    QCOMPARE(system.completeCalls, completes ? 1 : 0);

    // What the whole picture gives (the stretch clamps the region to the picture first).
    const QRect read = stretched.intersected(picture.rect());
    QImage expected(16, 12, QImage::Format_BGR888);
    imaging::AreaResampler resampler;
    QVERIFY(resampler.resample(
        imaging::ConstBgrView{picture.constBits(), picture.width(), picture.height(), picture.bytesPerLine(), 3},
        imaging::Region{read.left(), read.top(), read.right() + 1, read.bottom() + 1},
        imaging::BgrView{expected.bits(), expected.width(), expected.height(), expected.bytesPerLine()}));
    QCOMPARE(rig.state().LcdBitmap.convertToFormat(QImage::Format_BGR888), expected);
}

QTEST_MAIN(TstPartialCapture)
#include "tst_partial_capture.moc"
