#pragma once
// A private runtime folder for tests: sets $XDG_RUNTIME_DIR to a fresh temporary folder (restored
// in the destructor) holding lumatrak/ports with mode 0700, where the program looks for virtual
// ports, and registers pseudo-terminals there as COMn.
//
//   VirtualPorts ports;                      // QVERIFY(ports.isValid())
//   ports.registerPort(3, board);            // <runtime>/lumatrak/ports/COM3 -> board's slave
//   ports.registerPort(4, "/dev/null");      // any target
//   ports.unregisterPort(3);
//
// Only one VirtualPorts should live at a time in a process (it owns the variable).
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include "ScopedEnv.h"

namespace ptytest {

class BoardPty;

class VirtualPorts {
public:
    VirtualPorts();
    VirtualPorts(const VirtualPorts&) = delete;
    VirtualPorts& operator=(const VirtualPorts&) = delete;

    bool isValid() const { return valid_; }
    QString runtimeDir() const { return dir_.path(); }
    QString portsDir() const;
    // The link the program opens for "COMn".
    QString linkPath(int n) const;

    // Creates (or replaces) the link COMn -> target. False on failure.
    bool registerPort(int n, const QString& target);
    bool registerPort(int n, const BoardPty& board);
    bool unregisterPort(int n);

private:
    envtest::ScopedEnv runtime_ {"XDG_RUNTIME_DIR"};
    QTemporaryDir dir_;
    bool valid_ = false;
};

}  // namespace ptytest
