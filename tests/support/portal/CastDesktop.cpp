#include "CastDesktop.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QThread>

#include <QCoreApplication>

#include <signal.h>

#include <functional>

namespace {
// The saving and the restoring loop both index this list up to kVariableCount, so the two must be
// changed together.
const char* const kVariables[] = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                                  "XDG_DATA_HOME", "XDG_CACHE_HOME", "DBUS_SYSTEM_BUS_ADDRESS"};
constexpr int kStartMs = 20000;  // bound of each program's start

// The four colours of the X test windows' pattern, as GStreamer's ARGB numbers.
const char* const kQuadrantColours[] = {"0xffff0000", "0xff00ff00", "0xff0000ff", "0xffffff00"};

// The system's Python, which has the Debian packages' modules (a user's own python3 may not).
QString python()
{
    return QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

// Asks with SIGTERM and falls back to SIGKILL after five seconds, so one stubborn program can hold
// up the caller for about ten seconds at worst.
void stopProcess(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}


// What GTK programs on the headless gnome-shell need: its Wayland display, software drawing.
QProcessEnvironment gnomeClientEnvironment()
{
    // A copy of the environment as it is now: the private folders and bus are in it only once the
    // constructor has set them. The changes below reach just the programs that are given this
    // copy.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    // A display name without a slash is looked up in XDG_RUNTIME_DIR, here the private folder, so
    // this cannot reach the display of the user's own session.
    env.insert("WAYLAND_DISPLAY", "wayland-0");
    env.insert("GDK_BACKEND", "wayland");
    env.insert("GSK_RENDERER", "cairo");
    env.insert("XDG_CURRENT_DESKTOP", "GNOME");
    return env;
}

// Asks the bus daemon itself, which answers without starting the service. A dbus-send that fails
// or takes over ten seconds counts as "no", which suits a caller that polls.
bool busHasName(const QString& name)
{
    QProcess send;
    send.start("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.NameHasOwner", "string:" + name});
    send.waitForFinished(10000);
    return send.readAllStandardOutput().contains("boolean true");
}
}  // namespace

CastDesktop::CastDesktop(bool withPipeWire, Portal portal)
{
    for (int i = 0; i < kVariableCount; ++i) {
        // qgetenv() gives an empty value for an unset variable as well as for an empty one; this
        // flag tells the destructor which of the two to restore. All are saved before the first
        // early return, as the destructor also runs after a failed start.
        hadEnv_[i] = qEnvironmentVariableIsSet(kVariables[i]);
        savedEnv_[i] = qgetenv(kVariables[i]);
    }
    if (!dir_.isValid()) {
        problem_ = "no temporary folder";
        return;
    }
    // For a look at the programs' output after a failure.
    if (qEnvironmentVariableIsSet("LUMATRAK_KEEP_CAST_FOLDER")) {
        dir_.setAutoRemove(false);
        qInfo("screen-cast desktop in %s", qPrintable(dir_.path()));
    }
    const QString runtime = dir_.filePath("runtime");
    QDir().mkpath(runtime);
    // The XDG base directory rules want a runtime folder that only its owner can enter.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", dir_.filePath("config").toLocal8Bit());
    qputenv("XDG_STATE_HOME", dir_.filePath("state").toLocal8Bit());
    qputenv("XDG_DATA_HOME", dir_.filePath("data").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", dir_.filePath("cache").toLocal8Bit());
    // Either variable would send PipeWire clients to a socket other than the one in the private
    // runtime folder.
    qunsetenv("PIPEWIRE_RUNTIME_DIR");
    qunsetenv("PIPEWIRE_REMOTE");
    answerStart(kPick);

    const QByteArray address = startBus(runtime + "/bus");
    if (address.isEmpty()) {
        problem_ = "dbus-daemon did not start";
        return;
    }
    // Must come before the programs below: they find the private bus through this variable.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    if (withPipeWire) {
        run("pipewire", {});
        // The daemon keeps running, so there is no exit code to wait for; its socket file shows
        // that it has come up.
        if (!waitFor([&] { return QFile::exists(runtime + "/pipewire-0"); }, kStartMs)) {
            problem_ = "pipewire did not start: " + errorsOf("pipewire");
            return;
        }
        // The session manager links a consumer's stream to the node it names.
        run("wireplumber", {});
        // Its second connection comes once its modules are loaded.
        if (!waitFor([&] { return hasObject("PipeWire:Interface:Client", "application.name", "WirePlumber [export]"); },
                     kStartMs)) {
            problem_ = "wireplumber did not start: " + errorsOf("wireplumber");
            return;
        }
    }

    if (portal == kGnome) {
        startGnome();
        return;
    }
    run(python(), {LUMATRAK_PORTAL_STANDIN, dir_.filePath("control.json"), dir_.filePath("portal.log")});
    if (!waitFor([&] { return !calls("Ready").isEmpty(); }, kStartMs))
        problem_ = "the portal stand-in did not start: " + errorsOf(QFileInfo(python()).fileName());
}

// Collects output across polls, so a text that arrives in pieces is still found. Returns
// everything read so far once the text is there, and an empty array when the process ends or
// kStartMs passes without it.
QByteArray CastDesktop::waitForOutput(QProcess& process, const QByteArray& text)
{
    QByteArray out;
    waitFor([&] {
        process.waitForReadyRead(100);
        out += process.readAllStandardOutput();
        return out.contains(text) || process.state() == QProcess::NotRunning;
    }, kStartMs);
    return out.contains(text) ? out : QByteArray();
}

QByteArray CastDesktop::startBus(const QString& socket)
{
    QProcess* bus = run("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1",
                                        "--address=unix:path=" + socket});
    // The daemon prints its address as one line, so the line end shows that the address is
    // complete; trimmed() then takes it off. An empty result means that the bus did not start.
    return waitForOutput(*bus, "\n").trimmed();
}

void CastDesktop::startGnome()
{
    // gnome-shell asks the system bus for logind and more; a private bus of its own answers
    // "no such service" instead of the machine's.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QByteArray address = startBus(runtime + "/system-bus");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);

    auto shell = std::make_unique<QProcess>();
    QProcessEnvironment env = gnomeClientEnvironment();
    // The shell provides this display itself; with the variable set it would look like a client of
    // a display that does not exist yet.
    env.remove("WAYLAND_DISPLAY");
    env.insert("XDG_SESSION_TYPE", "wayland");
    shell->setProcessEnvironment(env);
    shell->setStandardErrorFile(dir_.filePath("gnome-shell.err"));
    shell->setStandardOutputFile(dir_.filePath("gnome-shell.out"));
    shell->start("gnome-shell", {"--headless", "--virtual-monitor", "1920x1080", "--wayland", "--no-x11"});
    // Handed over before the wait, so the destructor stops the shell even when it never gets
    // ready. run() is not used here because the shell needs an environment of its own.
    daemons_.push_back(std::move(shell));
    if (!waitFor([] { return busHasName("org.gnome.Shell.Introspect"); }, 60000)) {
        problem_ = "gnome-shell did not start: " + errorsOf("gnome-shell");
        return;
    }
    // The portal is started by the bus when first asked: it must find the shell's display.
    QStringList update;
    // The session bus was started before the shell and hands its own, older environment to the
    // services it starts. These values are therefore sent to it explicitly, with DISPLAY emptied
    // to keep the services off an X server.
    const QProcessEnvironment client = gnomeClientEnvironment();
    for (const char* name : {"WAYLAND_DISPLAY", "GDK_BACKEND", "GSK_RENDERER", "XDG_CURRENT_DESKTOP"})
        update << QString("%1=%2").arg(name, client.value(name));
    update << "DBUS_SYSTEM_BUS_ADDRESS=" + QString::fromLocal8Bit(address) << "DISPLAY=";
    QProcess::execute("dbus-update-activation-environment", update);
}

void CastDesktop::stopStartedByBus()
{
    // Services that the private buses started (portals, the permission store, dconf, ...) are
    // known by the private runtime folder in their environment.
    const QByteArray mark = "XDG_RUNTIME_DIR=" + dir_.filePath("runtime").toLocal8Bit() + '\0';
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 id = pid.toLongLong(&number);
        // Skips the entries of /proc that are not processes, and this process, which must not end
        // itself.
        if (!number || id == QCoreApplication::applicationPid())
            continue;
        // Opening fails for processes of other users and for those that ended since the listing;
        // they are passed over.
        QFile environ(QString("/proc/%1/environ").arg(pid));
        if (environ.open(QIODevice::ReadOnly) && (environ.readAll() + '\0').contains(mark))
            ::kill(pid_t(id), SIGTERM);
    }
    // The document portal's file system, should it still be mounted.
    const QString doc = dir_.filePath("runtime/doc");
    if (QFileInfo(doc).isDir())
        QProcess::execute("fusermount3", {"-u", "-q", doc});
}

// Returns the first thing that is missing, or an empty string when the GNOME variant can run, so a
// test can name it when it skips.
QString CastDesktop::missingGnome()
{
    if (QStandardPaths::findExecutable("gnome-shell").isEmpty())
        return "gnome-shell";
    if (!QFile::exists("/usr/libexec/xdg-desktop-portal-gnome") || !QFile::exists("/usr/libexec/xdg-desktop-portal"))
        return "xdg-desktop-portal-gnome";
    if (QStandardPaths::findExecutable("dbus-update-activation-environment").isEmpty())
        return "dbus-update-activation-environment";
    QProcess python;
    // The global scope is needed because the local QProcess hides the function of the same name.
    // The import runs in the same interpreter that later runs the probe window's script.
    python.start(::python(), {"-c", "import gi; gi.require_version('Gtk', '4.0'); from gi.repository import Gtk"});
    if (!python.waitForFinished(20000) || python.exitCode() != 0)
        return "GTK 4 for Python (gir1.2-gtk-4.0)";
    return {};
}

bool CastDesktop::startProbeWindow(const QString& title, int width, int height)
{
    stopProbeWindow();
    probe_ = std::make_unique<QProcess>();
    probe_->setProcessEnvironment(gnomeClientEnvironment());
    probe_->setStandardErrorFile(dir_.filePath("probe.err"));
    probe_->start(python(), {QFileInfo(LUMATRAK_PORTAL_STANDIN).dir().filePath("probe_window.py"), title,
                             QString::number(width), QString::number(height)});
    // True once the script has printed "shown"; a script that ends early gives false without
    // waiting out the full time.
    return !waitForOutput(*probe_, "shown").isEmpty();
}

void CastDesktop::stopProbeWindow()
{
    if (probe_)
        stopProcess(*probe_);
    probe_.reset();
}

// Returns without waiting, so the test can go on to make the request that opens the chooser;
// chooserClicked() collects the outcome afterwards.
void CastDesktop::startChooserClicks()
{
    chooser_ = std::make_unique<QProcess>();
    chooser_->setStandardErrorFile(dir_.filePath("chooser.err"));
    chooser_->start(python(), {QFileInfo(LUMATRAK_PORTAL_STANDIN).dir().filePath("gnome_chooser.py"), dir_.path()});
}

bool CastDesktop::chooserClicked()
{
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return chooser_ && chooser_->waitForFinished(90000) && chooser_->exitStatus() == QProcess::NormalExit
           && chooser_->exitCode() == 0;
}

CastDesktop::~CastDesktop()
{
    if (chooser_)
        stopProcess(*chooser_);
    stopProbeWindow();
    stopSource();
    stopResizingSource();
    // Newest first, so that programs go before those they depend on: the session manager before
    // PipeWire, and the session bus last of all.
    for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it)
        stopProcess(**it);
    // Comes after the buses have stopped, so that they can no longer start a service while the
    // leftovers are being ended.
    stopStartedByBus();
    for (int i = 0; i < kVariableCount; ++i) {
        if (hadEnv_[i])
            qputenv(kVariables[i], savedEnv_[i]);
        else
            qunsetenv(kVariables[i]);
    }
}

QString CastDesktop::missingProgram()
{
    for (const char* program : {"dbus-daemon", "pipewire", "wireplumber", "pw-dump", "gst-launch-1.0", "gst-inspect-1.0", "dbus-send"})
        if (QStandardPaths::findExecutable(program).isEmpty())
            return program;
    QProcess python;
    python.start(::python(), {"-c", "import dbus, dbus.service, dbus.mainloop.glib; from gi.repository import GLib"});
    if (!python.waitForFinished(20000) || python.exitCode() != 0)
        return "python3-dbus / python3-gi";
    QProcess inspect;
    // gst-inspect-1.0 exits with an error for an unknown element, which shows whether PipeWire's
    // GStreamer plugin is installed.
    inspect.start("gst-inspect-1.0", {"pipewiresink"});
    if (!inspect.waitForFinished(20000) || inspect.exitCode() != 0)
        return "gstreamer1.0-pipewire";
    return {};
}

// The process belongs to daemons_; the returned pointer stays good as the list grows, because the
// list holds pointers. A failed start is not reported here but shows up in the caller's wait for a
// sign of life.
QProcess* CastDesktop::run(const QString& program, const QStringList& args)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->setStandardErrorFile(dir_.filePath(QFileInfo(program).fileName() + ".err"), QIODevice::Append);
    p->start(program, args);
    p->waitForStarted(kStartMs);
    daemons_.push_back(std::move(p));
    return daemons_.back().get();
}

QString CastDesktop::errorsOf(const QString& program) const
{
    // The program must be given by its bare file name, as run() names the file after that and not
    // after the full path.
    QFile file(dir_.filePath(program + ".err"));
    if (!file.open(QIODevice::ReadOnly))
        return "no output";
    const QByteArray text = file.readAll();
    return QString::fromLocal8Bit(text.right(2000));
}

// Tests the condition at least once, even with ms = 0, and blocks the thread between tests without
// running an event loop. The time a test itself takes can carry the wait past ms.
bool CastDesktop::waitFor(const std::function<bool()>& condition, int ms)
{
    const QDeadlineTimer until(ms);
    while (!condition()) {
        if (until.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

QStringList CastDesktop::quadrants(int width, int height)
{
    // Odd sizes give their extra pixel to the right and bottom: 101 x 51 makes left = 50 and top =
    // 25, so the first quadrant is 50 x 25 and the last 51 x 26 at (50, 25).
    const int left = width / 2, top = height / 2;
    const QString rate = ",framerate=10/1";
    QStringList e = {"compositor", "name=m", "background=black",
                     QString("sink_1::xpos=%1").arg(left), QString("sink_2::ypos=%1").arg(top),
                     QString("sink_3::xpos=%1").arg(left), QString("sink_3::ypos=%1").arg(top),
                     "!", QString("video/x-raw,format=BGRx,width=%1,height=%2").arg(width).arg(height) + rate,
                     "!", "%SINK%"};
    // The order is top left, top right, bottom left, bottom right, and must agree with the sink
    // positions above and with kQuadrantColours.
    const int widths[] = {left, width - left, left, width - left};
    const int heights[] = {top, top, height - top, height - top};
    for (int i = 0; i < 4; ++i)
        e << "videotestsrc" << "is-live=true" << "pattern=solid-color"
          << QString("foreground-color=%1").arg(kQuadrantColours[i]) << "!"
          << QString("video/x-raw,format=BGRx,width=%1,height=%2").arg(widths[i]).arg(heights[i]) + rate << "!"
          << QString("m.sink_%1").arg(i);
    return e;
}

QStringList CastDesktop::pictureFile(const QString& path, int width, int height)
{
    // Laid over a live background, so the pictures come at the live pace: pipewiresink fails on
    // a source that runs ahead of the clock.
    const QString caps = QString("video/x-raw,format=BGRx,width=%1,height=%2").arg(width).arg(height);
    // "%SINK%" is replaced by startSource(). The pictures must already measure width x height:
    // videoconvert changes the pixel format, not the size, and the caps after it demand exactly
    // that size.
    return {"compositor", "name=m", "!", caps + ",framerate=10/1", "!", "%SINK%",
            "videotestsrc", "is-live=true", "pattern=solid-color", "foreground-color=0xff000000", "!",
            caps + ",framerate=10/1", "!", "m.sink_0",
            "multifilesrc", "location=" + path, "loop=true", "caps=image/png,framerate=10/1", "!", "pngdec", "!",
            "videoconvert", "!", caps, "!", "m.sink_1"};
}

bool CastDesktop::hasObject(const QString& type, const QString& key, const QString& value)
{
    QProcess dump;
    dump.start("pw-dump", {});
    dump.waitForFinished(10000);
    const QJsonArray objects = QJsonDocument::fromJson(dump.readAllStandardOutput()).array();
    // The property may sit in either of two places. A missing key reads as an empty string, so an
    // empty value would match objects that lack the key.
    for (const QJsonValue& o : objects)
        if (o["type"].toString() == type
            && (o["props"][key].toString() == value || o["info"]["props"][key].toString() == value))
            return true;
    return false;
}

bool CastDesktop::startSource(const QStringList& elements)
{
    stopSource();
    // A new number for each source, so that the node of a source just stopped, should it still be
    // listed, cannot pass for the new one.
    nodeName_ = QString("lumatrak-test-source-%1").arg(++sourceCount_);
    // Resets the answer to kPick and names the new node; a test that wants another answer must
    // call answerStart() after this method, not before.
    answerStart(kPick);
    QStringList args = {"-q"};
    for (const QString& e : elements) {
        if (e == "%SINK%")
            args << "pipewiresink" << "mode=provide"
                 << "stream-properties=props,media.type=Video,node.name=" + nodeName_;
        else
            args << e;
    }
    source_ = std::make_unique<QProcess>();
    source_->setStandardErrorFile(dir_.filePath("gst.err"), QIODevice::Append);
    source_->setStandardOutputFile(dir_.filePath("gst.out"), QIODevice::Append);
    source_->start("gst-launch-1.0", args);
    return source_->waitForStarted(kStartMs) && waitFor([&] { return hasObject("PipeWire:Interface:Node", "node.name", nodeName_); }, kStartMs);
}

bool CastDesktop::startResizingSource(int width, int height, int width2, int height2)
{
    stopResizingSource();
    const QString name = QString("lumatrak-test-resizer-%1").arg(++sourceCount_);
    resizer_ = std::make_unique<QProcess>();
    resizer_->setStandardErrorFile(dir_.filePath("resizer.err"), QIODevice::Append);
    resizer_->start(LUMATRAK_RESIZE_PRODUCER, {name, QString::number(width), QString::number(height),
                                               QString::number(width2), QString::number(height2)});
    if (!resizer_->waitForStarted(kStartMs)
        || !waitFor([&] { return hasObject("PipeWire:Interface:Node", "node.name", name); }, kStartMs))
        return false;
    control_.remove("node_id");
    control_["start"] = "pick";
    control_["node_name"] = name;
    writeControl();
    return true;
}

bool CastDesktop::stallResizingSource()
{
    if (!resizer_)
        return false;
    ::kill(pid_t(resizer_->processId()), SIGUSR1);
    // Sending the signal does not tell when it takes effect; waiting for the producer's own line
    // makes true mean that it has reported the stall.
    return waitForOutput(*resizer_, "stalled at").contains("stalled at");
}

void CastDesktop::stopResizingSource()
{
    if (resizer_)
        stopProcess(*resizer_);
    resizer_.reset();
}

// control.json is not touched and goes on naming the stopped node until the next start or answer.
void CastDesktop::stopSource()
{
    if (source_)
        stopProcess(*source_);
    source_.reset();
}

namespace {
// Accepting has a different word in each request, "pick" for the start and "accept" for the
// selection, so the caller supplies it; the other answers share theirs.
const char* answerName(CastDesktop::Answer answer, const char* pick)
{
    switch (answer) {
    case CastDesktop::kPick:
        return pick;
    case CastDesktop::kCancel:
        return "cancel";
    case CastDesktop::kNever:
        return "never";
    case CastDesktop::kRefuse:
        break;
    }
    return "refuse";
}
}  // namespace

void CastDesktop::answerStart(Answer answer, int node)
{
    // Removed first so that a number from an earlier call does not linger; a negative node leaves
    // the key out.
    control_.remove("node_id");
    if (node >= 0)
        control_["node_id"] = node;
    control_["start"] = answerName(answer, "pick");
    control_["node_name"] = nodeName_;
    writeControl();
}

void CastDesktop::answerSelect(Answer answer)
{
    control_["select"] = answerName(answer, "accept");
    writeControl();
}

void CastDesktop::sendSessionHandleAs(const QString& type)
{
    control_["session_handle"] = type;
    writeControl();
}

void CastDesktop::offerSources(int types, int streamSourceType)
{
    control_["source_types"] = types;
    // Zero or less leaves the key out, which also withdraws a type given by an earlier call.
    control_.remove("stream_source_type");
    if (streamSourceType > 0)
        control_["stream_source_type"] = streamSourceType;
    writeControl();
}

void CastDesktop::writeControl()
{
    // Written under another name and then renamed, so that a reader does not meet half a file.
    // QFile::rename() refuses to replace an existing file, hence the removal. control_ keeps all
    // keys, so changing one answer preserves the others.
    QFile file(dir_.filePath("control.json.new"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(control_).toJson());
        file.close();
        QFile::remove(dir_.filePath("control.json"));
        file.rename(dir_.filePath("control.json"));
    }
}

void CastDesktop::closeSessions()
{
    QProcess send;
    send.start("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.portal.Desktop",
                             "/org/freedesktop/portal/desktop", "org.lumatrak.TestPortal.CloseSessions"});
    send.waitForFinished(kStartMs);
}

QList<QJsonObject> CastDesktop::calls(const QString& method) const
{
    QList<QJsonObject> found;
    QFile log(dir_.filePath("portal.log"));
    if (!log.open(QIODevice::ReadOnly))
        return found;
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QJsonObject call = QJsonDocument::fromJson(line).object();
        if (call["method"].toString() == method)
            found << call["args"].toObject();
    }
    return found;
}

QStringList CastDesktop::openSessions() const
{
    QStringList open;
    for (const QJsonObject& made : calls("SessionCreated"))
        open << made["session"].toString();
    // Closings are taken off after all creations are gathered: A and B created and A closed leaves
    // B. A handle used again after its closing would therefore count as closed.
    for (const QJsonObject& closed : calls("Session.Close"))
        open.removeAll(closed["session"].toString());
    return open;
}
