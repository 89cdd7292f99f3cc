/*
 * Offers a pseudo-terminal, reached through a symbolic link, as the program's serial port. Open()
 * makes the slave raw, turns on packet mode and sets the link; socket notifiers then drive both
 * directions. What the program writes goes through OnReadable() to the sink, as far as the sink
 * has room. Device data goes through ToProgram() to the master, and what does not fit waits in
 * m_pending for OnWritable(). CheckTermios() compares the terminal with m_speed and m_cstopb and
 * turns a difference into a settings request, while DeviceSettings() updates terminal and members
 * together.
 */
#include "bridge/PtyEndpoint.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace bridge {

namespace {

constexpr int kPollMs = 200;

struct Rate {
    uint32_t bps;
    speed_t speed;
};
// Wider than the device's own rates: a program that picks 230400 is reported with that number, and
// Apply() then refuses it.
constexpr Rate kRates[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};

uint32_t Bps(speed_t speed) {
    for (const Rate& r : kRates)
        if (r.speed == speed) return r.bps;
    return 0;
}

speed_t Speed(uint32_t bps) {
    for (const Rate& r : kRates)
        if (r.bps == bps) return r.speed;
    return B9600;
}

QString Errno() {
    return QString::fromLocal8Bit(strerror(errno));
}

// The target of the link at `path`; empty when there is no link there.
QString LinkTarget(const QString& path) {
    char buf[256];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buf, sizeof buf - 1);
    if (n < 0) return QString();
    // readlink() does not terminate the text, so the length has to come from n.
    return QFile::decodeName(QByteArray(buf, n));
}

}  // namespace

PtyEndpoint::PtyEndpoint(QString linkPath, BridgeSink& sink, QObject* parent)
    : Endpoint(parent), m_link(std::move(linkPath)), m_sink(sink) {
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &PtyEndpoint::CheckTermios);
}

PtyEndpoint::~PtyEndpoint() {
    Close();
}

bool PtyEndpoint::Open(QString* error) {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128];
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
        ::ptsname_r(m_master, name, sizeof name) != 0) {
        *error = QStringLiteral("cannot open a pseudo-terminal: %1").arg(Errno());
        return false;
    }
    m_slaveName = QString::fromLocal8Bit(name);
    // The bridge keeps the slave open itself. On Linux, reads from the master fail with EIO once
    // the last slave descriptor is closed, which would happen whenever a program leaves.
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(m_slaveName, Errno());
        return false;
    }
    termios t{};
    ::tcgetattr(m_slave, &t);
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // With EXTPROC, packet mode tells the master of every termios change.
    t.c_lflag |= EXTPROC;
    ::cfsetspeed(&t, B9600);
    ::tcsetattr(m_slave, TCSANOW, &t);
    // The starting point for CheckTermios(), so that the speed set here is not reported as the
    // program's wish.
    m_speed = B9600;
    const int one = 1;
    ::ioctl(m_master, TIOCPKT, &one);

    // The link: a new one, or one an earlier run left to a pseudo-terminal; nothing else is
    // replaced. It is made beside PATH and renamed over it, so PATH is never missing.
    const QByteArray path = QFile::encodeName(m_link);
    // lstat() looks at the link itself; stat() would follow it to the terminal.
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 &&
        (!S_ISLNK(st.st_mode) || !LinkTarget(m_link).startsWith(QLatin1String("/dev/pts/")))) {
        *error = QStringLiteral("%1 exists and is not a link to a pseudo-terminal; not replaced")
                     .arg(m_link);
        return false;
    }
    // symlink() fails on an existing name, so a leftover is removed first. The process id keeps
    // two running bridges from sharing the name.
    const QByteArray temp = path + ".quillet-bridge-" + QByteArray::number(::getpid());
    ::unlink(temp.constData());
    if (::symlink(name, temp.constData()) != 0 ||
        ::rename(temp.constData(), path.constData()) != 0) {
        *error = QStringLiteral("cannot make the link %1: %2").arg(m_link, Errno());
        ::unlink(temp.constData());
        return false;
    }
    m_linked = true;

    m_read = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Read);
    connect(m_read.get(), &QSocketNotifier::activated, this, &PtyEndpoint::OnReadable);
    m_write = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Write);
    // A terminal with room is writable all the time, so this notifier is on only while m_pending
    // holds data; otherwise it would fire without end.
    m_write->setEnabled(false);
    connect(m_write.get(), &QSocketNotifier::activated, this, &PtyEndpoint::OnWritable);
    m_poll.start();
    m_sink.Say(QStringLiteral("pty %1 -> %2").arg(m_link, m_slaveName));
    return true;
}

void PtyEndpoint::Close() {
    m_poll.stop();
    // The notifiers go before the descriptors they watch are closed.
    m_read.reset();
    m_write.reset();
    // Only the link this bridge made: a link someone has put there since stays.
    if (m_linked && LinkTarget(m_link) == m_slaveName)
        ::unlink(QFile::encodeName(m_link).constData());
    m_linked = false;
    if (m_slave >= 0) ::close(m_slave);
    if (m_master >= 0) ::close(m_master);
    m_slave = m_master = -1;
}

qsizetype PtyEndpoint::Room() const {
    if (m_master < 0) return 0;
    // ToProgram() queues whatever it is given, so m_pending can pass the bound; the result then
    // stays at 0 instead of going negative.
    return std::max<qsizetype>(0, kBufferBound - m_pending.size());
}

void PtyEndpoint::ToProgram(const char* bytes, qsizetype n) {
    if (m_master < 0 || n <= 0) return;
    // Writes directly only when nothing is queued, or new bytes would overtake older ones. If 600
    // of 1000 bytes are taken, the other 400 are queued; a failed write queues them all.
    if (m_pending.isEmpty()) {
        const ssize_t w = ::write(m_master, bytes, n);
        if (w == n) return;
        const qsizetype done = w > 0 ? w : 0;
        m_pending.append(bytes + done, n - done);
    } else {
        m_pending.append(bytes, n);
    }
    m_write->setEnabled(true);
}

void PtyEndpoint::OnWritable() {
    while (!m_pending.isEmpty()) {
        const ssize_t w = ::write(m_master, m_pending.constData(), m_pending.size());
        if (w <= 0) break;
        m_pending.remove(0, w);
    }
    if (m_pending.isEmpty()) m_write->setEnabled(false);
    m_sink.EndpointDrained();
}

void PtyEndpoint::ResumeReading() {
    if (m_read) m_read->setEnabled(true);
    OnReadable();
}

void PtyEndpoint::OnReadable() {
    if (m_master < 0) return;
    // One byte more than the bound, for the status byte that packet mode puts before the data.
    char buf[kBufferBound + 1];
    for (;;) {
        // Asked again on each round, because FromProgram() may have used up the room.
        const qsizetype room = std::min<qsizetype>(m_sink.UpRoom(), sizeof buf - 1);
        if (room <= 0) {
            // Unread data would keep the notifier firing; ResumeReading() turns it on again.
            m_read->setEnabled(false);
            return;
        }
        const ssize_t n = ::read(m_master, buf, room + 1);
        if (n <= 0) return;
        // Packet mode: the first byte says whether data or a change of state follows.
        if (buf[0] != TIOCPKT_DATA) {
            if (buf[0] & TIOCPKT_IOCTL) CheckTermios();
            continue;
        }
        m_sink.FromProgram(QByteArray(buf + 1, n - 1));
    }
}

void PtyEndpoint::DeviceSettings(uint8_t settings) {
    if (m_slave < 0) return;
    const SerialSettings s = DecodeSerialSettings(settings);
    if (s.baud < 0) return;
    termios t{};
    if (::tcgetattr(m_slave, &t) != 0) return;
    ::cfsetspeed(&t, Speed(static_cast<uint32_t>(s.baud)));
    if (s.stopFlag)
        t.c_cflag |= CSTOPB;
    else
        t.c_cflag &= ~CSTOPB;
    ::tcsetattr(m_slave, TCSANOW, &t);
    // What the device has is no change of the program's.
    m_speed = ::cfgetospeed(&t);
    m_cstopb = s.stopFlag;
}

// Called by the poll timer and on a packet-mode notice. Whichever comes first stores the new
// values, so the other finds no difference and one change gives one request.
void PtyEndpoint::CheckTermios() {
    termios t{};
    if (m_master < 0 || ::tcgetattr(m_master, &t) != 0) return;
    const speed_t speed = ::cfgetospeed(&t);
    const bool cstopb = (t.c_cflag & CSTOPB) != 0;
    if (speed == m_speed && cstopb == m_cstopb) return;
    m_speed = speed;
    m_cstopb = cstopb;
    SettingsRequest r;
    r.field = SettingsRequest::Field::PtyLine;
    r.value = Bps(speed);
    r.stopBits = cstopb ? 2 : 1;
    // Apply() reads 0 as a question for the current setting. 1 is no rate in BaudCode(), so the
    // request is refused instead.
    if (r.value == 0) r.value = 1;  // B0 (hang up) and the like: no rate the device takes
    m_sink.SettingsFromProgram(std::move(r));
}

}  // namespace bridge
