#pragma once
// A private screen-cast desktop for tests, all real programs: a session bus (dbus-daemon), a
// PipeWire daemon with its session manager (wireplumber), the ScreenCast portal stand-in
// (screencast_portal.py), and GStreamer sources that stream into PipeWire. The test process's
// own environment points at them (DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, XDG_CONFIG_HOME),
// so the code under test finds them the way it finds a user's desktop.
//
//   CastDesktop desktop;                          // everything started; problem() says what not
//   desktop.startSource(CastDesktop::quadrants(64, 48));
//   desktop.answerStart(CastDesktop::kPick);      // the user picks the source's window
//   ... search, capture ...
//   desktop.calls("SelectSources")                // what the portal was asked
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class CastDesktop {
public:
    // kPick: the user picks (SelectSources: accepts); kCancel: closes the dialog; kNever: a
    // dialog nobody answers; kRefuse: the portal refuses (response 2).
    enum Answer { kPick, kCancel, kNever, kRefuse };
    // kGnome: the real portal (xdg-desktop-portal-gnome) on a headless gnome-shell with one
    // 1920 x 1080 virtual monitor, instead of the stand-in.
    enum Portal { kStandIn, kGnome };

    // withPipeWire false: the bus and the portal only, no PipeWire daemon at all.
    explicit CastDesktop(bool withPipeWire = true, Portal portal = kStandIn);
    ~CastDesktop();
    CastDesktop(const CastDesktop&) = delete;
    CastDesktop& operator=(const CastDesktop&) = delete;

    // The first program this needs that is not installed; empty when all are.
    static QString missingProgram();
    static QString missingGnome();  // the same for kGnome
    // Empty when everything started.
    const QString& problem() const { return problem_; }

    // GStreamer elements that make a width x height picture of four coloured quadrants, the
    // colours of xwindow::patternAt (the X test windows' pattern).
    static QStringList quadrants(int width, int height);
    // Elements that show the PNG file at path, read again for every frame.
    static QStringList pictureFile(const QString& path, int width, int height);
    // Streams the elements' pictures into PipeWire as a video source node; returns once the
    // node is there. False when it did not come.
    bool startSource(const QStringList& elements);
    void stopSource();
    // A source beside the other that streams width x height and, on stallResizingSource(),
    // renegotiates to width2 x height2 and then sends nothing (lumatrak-resize-producer); the
    // portal's Start answers with it until startSource() or answerStart() says otherwise.
    bool startResizingSource(int width, int height, int width2, int height2);
    bool stallResizingSource();  // true once it has renegotiated
    void stopResizingSource();

    // What the portal's Start answers from now on (kPick: the running source's node, or the
    // given node id).
    void answerStart(Answer answer, int node = -1);
    void answerSelect(Answer answer);  // what SelectSources answers from now on (kPick at first)
    // The D-Bus type CreateSession's result names the session with from now on: "s" (a
    // string, as xdg-desktop-portal sends it, and the first) or "o" (an object path).
    void sendSessionHandleAs(const QString& type);
    // What the portal offers (AvailableSourceTypes: 1 monitors, 2 windows), and the source type
    // its streams tell (0: the type asked for).
    void offerSources(int types, int streamSourceType = 0);
    // The compositor ends every screen-cast session (as when the user stops sharing).
    void closeSessions();
    // The portal calls made so far with this method name, oldest first, as logged.
    QList<QJsonObject> calls(const QString& method) const;
    // The sessions made and not closed by their client.
    QStringList openSessions() const;

    QString folder() const { return dir_.path(); }

    // kGnome: a native Wayland window (GTK 4) with the quadrant pattern; returns once it is shown.
    bool startProbeWindow(const QString& title, int width, int height);
    void stopProbeWindow();
    // kGnome: clicks the first window and "Share" in the portal's dialog once it opens;
    // chooserClicked() waits for that and tells whether it happened.
    void startChooserClicks();
    bool chooserClicked();

private:
    QProcess* run(const QString& program, const QStringList& args);
    // What process wrote to stdout once it has written text; empty when it did not in time.
    QByteArray waitForOutput(QProcess& process, const QByteArray& text);
    QByteArray startBus(const QString& socket);  // its address; empty when it did not start
    void startGnome();
    void stopStartedByBus();
    QString errorsOf(const QString& program) const;  // the end of what it wrote to stderr
    bool waitFor(const std::function<bool()>& condition, int ms);
    // pw-dump lists an object of this type whose property key has this value.
    bool hasObject(const QString& type, const QString& key, const QString& value);

    QTemporaryDir dir_;
    QString problem_;
    void writeControl();
    QString nodeName_;
    QJsonObject control_;
    int sourceCount_ = 0;
    std::vector<std::unique_ptr<QProcess>> daemons_;
    std::unique_ptr<QProcess> source_;
    std::unique_ptr<QProcess> resizer_;
    std::unique_ptr<QProcess> probe_;
    std::unique_ptr<QProcess> chooser_;
    static constexpr int kVariableCount = 7;
    QByteArray savedEnv_[kVariableCount];
    bool hadEnv_[kVariableCount] = {};
};
