// The window program started as the real binary on the X display: its window comes up, gets its
// icon (read only once the first frame is on the screen) and the program ends cleanly when the
// window is closed (the font warm-up thread joined, nothing left hanging).
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

struct Connection {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ~Connection() { xcb_disconnect(c); }
    bool ok() const { return !xcb_connection_has_error(c); }
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

    xcb_atom_t atom(const char* name) const
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr),
            &std::free);
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // The property's bytes; empty when it is missing.
    QByteArray property(xcb_window_t w, xcb_atom_t name) const
    {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
                                   nullptr),
            &std::free);
        if (!r)
            return {};
        return QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())),
                          xcb_get_property_value_length(r.get()));
    }

    bool viewable(xcb_window_t w) const
    {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> r(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr), &std::free);
        return r && r->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // A viewable top-level window whose title contains `part` (no window manager: the root's
    // children are the top-level windows).
    std::optional<xcb_window_t> findViewable(const QByteArray& part) const
    {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, root()), nullptr), &std::free);
        if (!tree)
            return std::nullopt;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
            if (property(children[i], XCB_ATOM_WM_NAME).contains(part) && viewable(children[i]))
                return children[i];
        return std::nullopt;
    }

    void close(xcb_window_t w) const
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = w;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(c);
    }
};

}  // namespace

class TstWindowStart : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void showsWindowWithIconAndEndsOnClose();
};

void TstWindowStart::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !Connection().ok()) {
        if (qgetenv("CI") == "true")
            QFAIL("no X display in CI");
        QSKIP("no X display ($DISPLAY)");
    }
}

void TstWindowStart::showsWindowWithIconAndEndsOnClose()
{
    // The installed icon where the program looks for it, and a runtime folder of the test's own.
    QTemporaryDir data, runtime;
    QVERIFY(data.isValid() && runtime.isValid());
    const QString iconDir = data.path() + QStringLiteral("/icons/hicolor/256x256/apps");
    QVERIFY(QDir().mkpath(iconDir));
    QVERIFY(QFile::copy(QStringLiteral(LUMATRAK_ICON), iconDir + QStringLiteral("/lumatrak.png")));

    Connection x;
    QVERIFY(x.ok());
    QVERIFY(!x.findViewable("Lumatrak"));  // no other program's window in the way

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_DATA_DIRS"), data.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(LUMATRAK_BINARY), QStringList());
    QVERIFY2(program.waitForStarted(30000), qPrintable(program.errorString()));
    auto cleanup = qScopeGuard([&] {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    });

    std::optional<xcb_window_t> window;
    QTRY_VERIFY_WITH_TIMEOUT((window = x.findViewable("Lumatrak")).has_value(), 30000);
    // _NET_WM_ICON: width, height, then the pixels, 32 bits each.
    const xcb_atom_t icon = x.atom("_NET_WM_ICON");
    QTRY_VERIFY_WITH_TIMEOUT(x.property(*window, icon).size() > 8, 30000);

    x.close(*window);
    QVERIFY2(program.waitForFinished(30000), "the program did not end after its window was closed");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TstWindowStart)
#include "tst_window_start.moc"
