#include "ctl_fixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QTextStream>

#include "ctl/Cli.h"
#include "emulator/DeviceEmulator.h"

namespace ctl_test {

QStringList CtlResult::lines() const {
    return out.split(u'\n', Qt::SkipEmptyParts);
}

// A line that fails to parse still adds an empty object, so the positions in the result match
// those in lines().
std::vector<QJsonObject> CtlResult::json() const {
    std::vector<QJsonObject> objects;
    for (const QString& line : lines()) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        EXPECT_TRUE(doc.isObject()) << "not a JSON object: " << line.toStdString();
        objects.push_back(doc.object());
    }
    return objects;
}

std::map<QString, QJsonObject> CtlResult::devices() const {
    // This local hides the member `out`; json() still reads the member, through lines(). Should an
    // address occur twice, the later object wins.
    std::map<QString, QJsonObject> out;
    for (const QJsonObject& o : json())
        if (o.value("type") == "device") out[o.value("address").toString()] = o;
    return out;
}

QJsonObject CtlResult::summary() const {
    const auto objects = json();
    if (objects.empty() || objects.back().value("type") != "summary") {
        ADD_FAILURE() << "no summary last";
        return {};
    }
    return objects.back();
}

CtlResult RunCtl(const QStringList& args, bool progress) {
    CtlResult r;
    QTextStream out(&r.out);
    QTextStream err(&r.err);
    ctl::CtlIo io{out, err, progress};
    r.code = ctl::RunCtl(QStringList{"quillet-ctl"} + args, io);
    out.flush();
    err.flush();
    return r;
}

CtlResult RunCtlOnTerminal(const QStringList& args) {
    CtlResult r;
    // One string for both: a QTextStream on a string appends at once, so the order is kept.
    QTextStream out(&r.out);
    QTextStream err(&r.out);
    ctl::CtlIo io{out, err, true};
    r.code = ctl::RunCtl(QStringList{"quillet-ctl"} + args, io);
    out.flush();
    err.flush();
    return r;
}

QStringList Screen(const QString& written) {
    QStringList lines{QString()};
    qsizetype column = 0;
    for (qsizetype i = 0; i < written.size(); ++i) {
        QString& line = lines.last();
        const QChar c = written[i];
        if (c == u'\r') {
            column = 0;
        } else if (c == u'\n') {
            lines.append(QString());
            column = 0;
        } else if (c == u'\033' && written.mid(i, 3) == QLatin1String("\033[K")) {
            line.truncate(column);
            i += 2;
        } else {
            if (column < line.size())
                line[column] = c;
            else
                line.append(c);
            ++column;
        }
    }
    if (lines.last().isEmpty()) lines.removeLast();
    return lines;
}

Devices::Devices() = default;
Devices::~Devices() = default;

DeviceFleet& Devices::Add(const QStringList& addresses, EmulatorOptions options, bool keepState) {
    auto fleet = std::make_unique<DeviceFleet>(options, keepState ? m_dir.path() : QString());
    QList<QHostAddress> list;
    for (const QString& a : addresses) list << QHostAddress(a);
    EXPECT_TRUE(fleet->listen(list)) << fleet->errorString().toStdString();
    QObject::connect(fleet.get(), &DeviceFleet::frameReceived,
                     [this](const QHostAddress& device, const QByteArray& frame) {
                         // Byte 2 of a frame, after FA FB, is the command code. The unsigned cast
                         // keeps codes of 128 and above from turning negative.
                         m_codes[device.toString()] << static_cast<uint8_t>(frame[2]);
                     });
    for (DeviceEmulator* d : fleet->devices()) {
        // Relies on the fleet listing its devices in the order of `addresses`.
        const QString address = addresses[fleet->devices().indexOf(d)];
        QObject::connect(d, &DeviceEmulator::clientConnected,
                         [this, address] { ++m_connections[address]; });
    }
    m_fleets.push_back(std::move(fleet));
    // The vector holds pointers, so this reference stays valid when a later Add makes the vector
    // grow.
    return *m_fleets.back();
}

QList<int> Devices::Codes(const QString& address) const {
    const auto it = m_codes.find(address);
    return it == m_codes.end() ? QList<int>{} : it->second;
}

int Devices::Connections(const QString& address) const {
    const auto it = m_connections.find(address);
    return it == m_connections.end() ? 0 : it->second;
}

const EmulatorState& Devices::Stored(const QString& address) const {
    for (const auto& fleet : m_fleets)
        if (DeviceEmulator* d = fleet->device(QHostAddress(address))) return d->stored();
    ADD_FAILURE() << "no device on " << address.toStdString();
    // Static, so that the reference handed back after a failure outlives the call.
    static const EmulatorState none;
    return none;
}

EmulatorState Devices::StateFile(const QString& address) const {
    EmulatorState state = EmulatorState::Factory();
    bool existed = false;
    QString error;
    EXPECT_TRUE(
        emulator::LoadStateFile(m_dir.filePath(address + ".state"), state, &existed, &error))
        << error.toStdString();
    // Checked apart from the load, so that the factory values `state` starts with cannot pass for
    // a saved configuration.
    EXPECT_TRUE(existed) << "no state file for " << address.toStdString();
    return state;
}

void Devices::Write(const QString& name, const QByteArray& text) const {
    QFile file(m_dir.filePath(name));
    // On failure this leaves only Write, not the calling test. The file is closed, and so flushed,
    // when `file` goes out of scope.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

}  // namespace ctl_test
