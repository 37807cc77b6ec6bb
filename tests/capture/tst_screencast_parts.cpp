// The screen-cast backend's pure parts: copying a stream frame into the capture target, and
// the restore-token file.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <vector>

#include "capture/wayland/FrameCopy.h"
#include "capture/wayland/RestoreTokens.h"

using capture::wayland::copyFrame;
using capture::wayland::FrameLayout;
using capture::wayland::FrameView;
using capture::wayland::RestoreTokens;

// Lets copiesFrame_data() use the layout as a column type.
Q_DECLARE_METATYPE(FrameLayout)

namespace {
// Frame pixel (x, y): four bytes that tell position and channel apart.
std::vector<std::uint8_t> makeFrame(int width, int height, int stride)
{
    // The buffer covers the full stride for each row, so padding read as pixels would show up as
    // 0xee in the target.
    std::vector<std::uint8_t> bits(std::size_t(stride) * height, 0xee);  // 0xee: padding
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = bits.data() + y * stride + 4 * x;
            // The three channels start far enough apart not to meet at the sizes used: for a frame
            // of 9 by 8 they run 10 to 18, 100 to 107 and 200 to 215. A swapped channel or a wrong
            // row therefore shows.
            p[0] = std::uint8_t(10 + x);
            p[1] = std::uint8_t(100 + y);
            p[2] = std::uint8_t(200 + x + y);
            p[3] = 0x7f;  // alpha or padding: never copied
        }
    return bits;
}

// Sets an environment variable for a scope.
struct ScopedEnv {
    // The old value and whether there was one are read before the constructor's body changes
    // anything. The flag is kept apart so that a variable set to nothing is put back as set, not
    // removed.
    QByteArray name, old;
    bool had;
    ScopedEnv(const char* n, const QByteArray& value) : name(n), old(qgetenv(n)), had(qEnvironmentVariableIsSet(n))
    {
        // A null QByteArray means "not set"; an empty one that is not null would set the variable
        // to nothing.
        if (value.isNull())
            qunsetenv(n);
        else
            qputenv(n, value);
    }
    ~ScopedEnv()
    {
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }
};
}  // namespace

class TestScreencastParts : public QObject {
    Q_OBJECT
private slots:
    void copiesFrame_data();
    void copiesFrame();

    void tokensPerTaskName();
    void tokenFileIsPrivateAndWhole();
    void unusableTokensAndFilesAreIgnored();
    void tokenFileKeepsTheNewest();
    void defaultPath_data();
    void defaultPath();
};

void TestScreencastParts::copiesFrame_data()
{
    QTest::addColumn<FrameLayout>("layout");
    QTest::addColumn<int>("frameW");
    QTest::addColumn<int>("frameH");
    QTest::addColumn<int>("stride");
    QTest::addColumn<int>("targetW");
    QTest::addColumn<int>("targetH");

    QTest::newRow("BGRx, same size") << FrameLayout::BGRx << 7 << 5 << 28 << 7 << 5;
    QTest::newRow("RGBx, same size") << FrameLayout::RGBx << 7 << 5 << 28 << 7 << 5;
    // Five pixels take 20 of the 32 bytes, so the copy has to step by the stride and not by the
    // width.
    QTest::newRow("rows with padding") << FrameLayout::BGRx << 5 << 3 << 32 << 5 << 3;
    // Columns 4 and 5 and rows 2 to 4 of the target have no frame pixel behind them and must come
    // out black.
    QTest::newRow("frame smaller than target: rest black") << FrameLayout::RGBx << 4 << 2 << 16 << 6 << 5;
    QTest::newRow("frame larger than target: cut") << FrameLayout::BGRx << 9 << 8 << 36 << 4 << 3;
}

void TestScreencastParts::copiesFrame()
{
    QFETCH(FrameLayout, layout);
    QFETCH(int, frameW);
    QFETCH(int, frameH);
    QFETCH(int, stride);
    QFETCH(int, targetW);
    QFETCH(int, targetH);

    const std::vector<std::uint8_t> frame = makeFrame(frameW, frameH, stride);
    const int targetStride = targetW * 3 + 5;  // rows of the target padded too
    // Filled with 0x55 and not with zeros, so that a pixel left unwritten is not mistaken for
    // black.
    std::vector<std::uint8_t> target(std::size_t(targetStride) * targetH, 0x55);
    copyFrame(FrameView{frame.data(), frameW, frameH, stride, layout},
              capture::PixelTarget{target.data(), targetW, targetH, targetStride});

    for (int y = 0; y < targetH; ++y)
        for (int x = 0; x < targetW; ++x) {
            const std::uint8_t* out = target.data() + y * targetStride + 3 * x;
            // Stays zero, which is black, where the target reaches beyond the frame.
            std::uint8_t b = 0, g = 0, r = 0;
            if (x < frameW && y < frameH) {
                const std::uint8_t* in = frame.data() + y * stride + 4 * x;
                // The target takes three bytes a pixel, blue first. BGRx already has that order;
                // for RGBx the first and third bytes change places.
                b = layout == FrameLayout::BGRx ? in[0] : in[2];
                g = in[1];
                r = layout == FrameLayout::BGRx ? in[2] : in[0];
            }
            QVERIFY2(out[0] == b && out[1] == g && out[2] == r, qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
        }
    // The target's row padding is not written.
    for (int y = 0; y < targetH; ++y)
        QCOMPARE(target[std::size_t(y) * targetStride + targetW * 3], std::uint8_t(0x55));
}

void TestScreencastParts::tokensPerTaskName()
{
    QTemporaryDir dir;
    // The folders do not exist yet, and the first store() has to make them. The space in the path
    // must do no harm.
    const std::string path = QDir(dir.path()).filePath("new folder/lumatrak/tokens").toStdString();
    RestoreTokens tokens(path);
    QCOMPARE(tokens.find("Chrome"), std::string());
    QVERIFY(tokens.store("Chrome", "0f3c-aa"));
    // The name holds a tab, a line break, bytes beyond ASCII and a space at its end; each must
    // survive the trip through the file.
    const std::string oddName = "tab\there, line\nbreak and \xc3\xa9 and spaces ";
    QVERIFY(tokens.store(oddName, "token-two"));
    QCOMPARE(tokens.find("Chrome"), std::string("0f3c-aa"));
    QCOMPARE(tokens.find(oddName), std::string("token-two"));
    QCOMPARE(tokens.find("chrome"), std::string());  // case-sensitive, as the search
    QCOMPARE(tokens.find("Chrom"), std::string());

    // A later store replaces, an empty token forgets; a new object reads the same file.
    QVERIFY(tokens.store("Chrome", "renewed"));
    // A fresh object has nothing in memory, so the value can come only from the file.
    QCOMPARE(RestoreTokens(path).find("Chrome"), std::string("renewed"));
    QVERIFY(tokens.store(oddName, ""));
    QCOMPARE(RestoreTokens(path).find(oddName), std::string());
    QCOMPARE(RestoreTokens(path).find("Chrome"), std::string("renewed"));

    // No file at all: nothing is remembered.
    RestoreTokens none{std::string()};
    // With an empty path store() reports failure, so a caller can tell that the token was not
    // kept.
    QVERIFY(!none.store("Chrome", "x"));
    QCOMPARE(none.find("Chrome"), std::string());
}

void TestScreencastParts::tokenFileIsPrivateAndWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("lumatrak/tokens");
    RestoreTokens tokens(path.toStdString());
    QVERIFY(tokens.store("Chrome", "abc"));
    struct stat st {};
    QCOMPARE(::stat(path.toLocal8Bit().constData(), &st), 0);
    // The mask leaves the permission bits: reading and writing for the owner and nothing for
    // others. The folder made for the file is closed to others in the same way.
    QCOMPARE(int(st.st_mode & 0777), 0600);
    QCOMPARE(::stat(dir.filePath("lumatrak").toLocal8Bit().constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0700);
    // The name a new version would be written under before it takes the file's place; nothing of
    // it may stay behind after a store.
    QVERIFY(!QFile::exists(path + ".new"));
    // Task names are stored as hex, so no name can break the line format.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // One line per task: the name's bytes in hex, a space, the token, a line feed. "Chrome" is 43
    // 68 72 6f 6d 65.
    QCOMPARE(file.readAll(), QByteArray("4368726f6d65 abc\n"));
}

void TestScreencastParts::unusableTokensAndFilesAreIgnored()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tokens");
    RestoreTokens tokens(path.toStdString());
    // A space or a line break in a token would break the line format, so such a token is refused,
    // as are one of 513 characters and an empty task name. A refusal does not even create the
    // file.
    QVERIFY(!tokens.store("Chrome", "with space"));
    QVERIFY(!tokens.store("Chrome", "new\nline"));
    QVERIFY(!tokens.store("Chrome", std::string(513, 'a')));
    QVERIFY(!tokens.store("", "abc"));
    QVERIFY(!QFile::exists(path));

    // Lines that are not ours are skipped; the good ones still count.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Bad in turn: no space, a name without a token, a name that is not hex, a token with a space
    // in it, an empty line, and an odd number of hex digits. The fourth begins with the hex of
    // "Chr", which must still not be found.
    file.write("garbage\n4368726f6d65\nzz12 tok\n436872 6f6d65 x\n4368726f6d65 good\n\n4 odd\n");
    file.close();
    QCOMPARE(tokens.find("Chrome"), std::string("good"));
    QCOMPARE(tokens.find("Chr"), std::string());

    // A file far too large to be ours is not read.
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The first line is a good one, so finding nothing shows that the size rules out the whole
    // file and not just the part after it.
    file.write("4368726f6d65 big\n");
    file.write(QByteArray(300 * 1024, '#'));
    file.close();
    QCOMPARE(tokens.find("Chrome"), std::string());

    // A folder in the file's place: nothing found, nothing written.
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    RestoreTokens folder(dir.filePath("folder").toStdString());
    QCOMPARE(folder.find("Chrome"), std::string());
    QVERIFY(!folder.store("Chrome", "abc"));
}

void TestScreencastParts::tokenFileKeepsTheNewest()
{
    QTemporaryDir dir;
    RestoreTokens tokens(dir.filePath("tokens").toStdString());
    // 70 tasks are stored and 64 are kept, so the six oldest, 0 to 5, drop out and "task 6" is the
    // oldest left.
    for (int i = 0; i < 70; ++i) {
        // Built by appending: GCC 12 warns falsely (-Wrestrict) on "t" + std::to_string(i).
        std::string task = "task ", token = "t";
        task += std::to_string(i);
        token += std::to_string(i);
        QVERIFY(tokens.store(task, token));
    }
    QCOMPARE(tokens.find("task 5"), std::string());
    QCOMPARE(tokens.find("task 6"), std::string("t6"));
    QCOMPARE(tokens.find("task 69"), std::string("t69"));
}

void TestScreencastParts::defaultPath_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QString>("path");

    QTest::newRow("XDG_CONFIG_HOME") << QByteArray("/cfg") << QByteArray("/home/u") << "/cfg/lumatrak/screencast-tokens";
    QTest::newRow("no XDG_CONFIG_HOME: ~/.config")
        << QByteArray() << QByteArray("/home/u") << "/home/u/.config/lumatrak/screencast-tokens";
    // The XDG base directory specification has relative paths ignored, so this falls back to the
    // home folder as if the variable were not set.
    QTest::newRow("a relative XDG_CONFIG_HOME does not count")
        << QByteArray("cfg") << QByteArray("/home/u") << "/home/u/.config/lumatrak/screencast-tokens";
    // Without either variable the path is empty, and a RestoreTokens made from it remembers
    // nothing.
    QTest::newRow("neither: nowhere") << QByteArray() << QByteArray() << QString();
}

void TestScreencastParts::defaultPath()
{
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, home);
    QFETCH(QString, path);
    // Both must be in place before defaultPath() reads the environment. They are undone at the end
    // of each row, also when the comparison fails, so no row sees another's values.
    ScopedEnv c("XDG_CONFIG_HOME", config);
    ScopedEnv h("HOME", home);
    QCOMPARE(QString::fromStdString(RestoreTokens::defaultPath()), path);
}

QTEST_APPLESS_MAIN(TestScreencastParts)
#include "tst_screencast_parts.moc"
