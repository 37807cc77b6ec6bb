/*
 * Builds a private runtime folder and keeps one symbolic link per port number in it. The
 * constructor creates the folders and then sets the variable; after a failed step valid_ stays
 * false and registerPort refuses to add links.
 */
#include "VirtualPorts.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include "BoardPty.h"

namespace ptytest {

VirtualPorts::VirtualPorts()
{
    if (!dir_.isValid())
        return;
    const QByteArray base = QFile::encodeName(dir_.path());
    const QByteArray lumatrak = base + "/lumatrak";
    const QByteArray ports = lumatrak + "/ports";
    if (::chmod(base.constData(), 0700) != 0 || ::mkdir(lumatrak.constData(), 0700) != 0 ||
        ::mkdir(ports.constData(), 0700) != 0)
        return;
    // mkdir honours the umask; make the modes exact.
    if (::chmod(lumatrak.constData(), 0700) != 0 || ::chmod(ports.constData(), 0700) != 0)
        return;
    runtime_.set(base);
    valid_ = true;
}

QString VirtualPorts::portsDir() const
{
    return dir_.path() + QStringLiteral("/lumatrak/ports");
}

QString VirtualPorts::linkPath(int n) const
{
    return portsDir() + QStringLiteral("/COM%1").arg(n);
}

bool VirtualPorts::registerPort(int n, const QString& target)
{
    if (!valid_)
        return false;
    // symlink fails if the name exists, so an older link goes first; a missing one is no error.
    const QByteArray link = QFile::encodeName(linkPath(n));
    ::unlink(link.constData());
    return ::symlink(QFile::encodeName(target).constData(), link.constData()) == 0;
}

bool VirtualPorts::registerPort(int n, const BoardPty& board)
{
    return board.isOpen() && registerPort(n, board.slavePath());
}

bool VirtualPorts::unregisterPort(int n)
{
    // Removes the link, not its target; false when there is none.
    return ::unlink(QFile::encodeName(linkPath(n)).constData()) == 0;
}

}  // namespace ptytest
