#include "publish/mqtt_config.h"

#include "base/files.h"
#include "base/ini_file.h"

#include <QCryptographicHash>

#include <charconv>
#include <cmath>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

constexpr std::size_t kMaxFileSize = 1 << 20;

// A PEM key in either encrypted form (PKCS#8, or the older one with a
// Proc-Type header).
bool isEncryptedKey(const std::string& pem)
{
    return pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
           pem.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
}

bool readable(const QByteArray& path)
{
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.constData(), R_OK) == 0;
}

// A topic level from a name: what MQTT would take as a wildcard or a level
// separator, and what is not UTF-8, becomes '_'.
QString topicLevel(const QString& name)
{
    QString out = name;
    for (QChar& c : out)
        if (c == QLatin1Char('+') || c == QLatin1Char('#') || c == QLatin1Char('/') ||
            c == QChar::ReplacementCharacter)
            c = QLatin1Char('_');
    return out;
}

// Home Assistant's ids and topics take letters, digits, '_' and '-'.
bool isNodeId(const QString& id)
{
    for (const QChar c : id)
        if (c.unicode() > 127 || !(c.isLetterOrNumber() || c == '_' || c == '-'))
            return false;
    return !id.isEmpty();
}

// Keys the program does not know, to be reported.
QStringList unknownKeys(const Ini& ini)
{
    static const QList<QByteArray> known = {
        "broker/host",      "broker/port",          "broker/tls",
        "broker/ca_file",   "broker/cert_file",     "broker/key_file",
        "broker/username",  "broker/password_file", "broker/client_id",
        "topics/prefix",    "topics/qos",           "topics/homeassistant",
        "topics/node_id",   "topics/expire_after",  "topics/discovery_prefix",
        "broker/max_queued"};
    QStringList out;
    for (const auto& [key, value] : ini) {
        const bool unit = key.startsWith("channel") && key.endsWith("/unit") && key.size() == 13 &&
                          key[7] >= '1' && key[7] <= '8';
        if (!known.contains(key) && !unit)
            out << QString::fromUtf8(key);
    }
    return out;
}

// The broker: where, how (TLS and its files), the quality of service and the
// queue.
void readBroker(IniReader& r, MqttConfig& c)
{
    c.host = r.text("broker/host");
    if (c.host.isEmpty())
        r.fail(QStringLiteral("mqtt.conf: broker/host is missing"));
    c.tls = r.boolean("broker/tls", false);
    c.port = r.number("broker/port", c.tls ? 8883 : 1883, 1, 65535);
    c.qos = r.number("topics/qos", 1, 0, 2);
    c.homeAssistant = r.boolean("topics/homeassistant", false);
    c.expireAfter = r.number("topics/expire_after", 0, 0, 1'000'000);
    c.maxQueued = r.number("broker/max_queued", 100'000, 100, 100'000);
    c.caFile = r.bytes("broker/ca_file");
    c.certFile = r.bytes("broker/cert_file");
    c.keyFile = r.bytes("broker/key_file");
    for (const char* key : {"broker/ca_file", "broker/cert_file", "broker/key_file"})
        if (!r.bytes(key).isEmpty() && !readable(r.bytes(key)))
            r.fail(QStringLiteral("mqtt.conf: %1 %2 cannot be read")
                       .arg(QLatin1String(key), QString::fromUtf8(r.bytes(key))));
    // OpenSSL would ask for its passphrase on the terminal (and a service
    // has none): an encrypted key cannot be used.
    if (isEncryptedKey(readRegularFile(c.keyFile, kMaxFileSize).value_or("")))
        r.fail(QStringLiteral("mqtt.conf: broker/key_file %1 is encrypted (no passphrase is ever "
                              "asked for)")
                   .arg(QString::fromUtf8(c.keyFile)));
    if (c.certFile.isEmpty() != c.keyFile.isEmpty())
        r.fail(c.keyFile.isEmpty()
                   ? QStringLiteral("mqtt.conf: broker/cert_file needs its broker/key_file")
                   : QStringLiteral("mqtt.conf: broker/key_file needs its broker/cert_file"));
}

// Who this instance is: the user, the client id, the node id and the topics'
// prefixes, the units.
void readNames(IniReader& r, MqttConfig& c, const MqttInstance& instance)
{
    c.username = r.text("broker/username");
    c.clientId = r.text("broker/client_id");
    if (c.clientId.isEmpty())
        c.clientId = defaultClientId(instance);
    c.nodeId = r.text("topics/node_id");
    if (c.nodeId.isEmpty()) {
        c.nodeId = c.clientId;
        for (QChar& ch : c.nodeId)
            if (!isNodeId(QString(ch)))
                ch = QLatin1Char('_');
    } else if (!isNodeId(c.nodeId)) {
        r.fail(QStringLiteral("mqtt.conf: topics/node_id may hold only letters, digits, _ and -"));
    }
    // By default the node id (unique per instance) names the topics too, so
    // that same-named instances never publish to the same ones.
    c.prefix = r.text("topics/prefix");
    if (c.prefix.isEmpty())
        c.prefix = QStringLiteral("quellmark/") + topicLevel(instance.hostName) + QLatin1Char('/') +
                   c.nodeId;
    if (r.has("topics/discovery_prefix"))
        c.discoveryPrefix = r.text("topics/discovery_prefix");
    for (const char* key : {"topics/prefix", "topics/discovery_prefix"})
        if (r.bytes(key).contains('+') || r.bytes(key).contains('#') || r.bytes(key).contains('\0'))
            r.fail(QStringLiteral("mqtt.conf: %1 may not hold + or #").arg(QLatin1String(key)));
    if (c.discoveryPrefix.isEmpty())
        r.fail(QStringLiteral("mqtt.conf: topics/discovery_prefix is empty"));
    for (int i = 1; i <= kChannels; ++i)
        c.units[std::size_t(i)] = r.text(QByteArray("channel" + QByteArray::number(i) + "/unit"));
}

} // namespace

QString defaultClientId(const MqttInstance& instance)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(instance.machineId.isEmpty() ? instance.hostName.toUtf8() : instance.machineId);
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(instance.programDir);
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(instance.programName);
    QString name;
    for (const char c : instance.programName.left(16))
        name += QChar::fromLatin1(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return QStringLiteral("quellmark-") + name + QLatin1Char('-') +
           QString::fromLatin1(hash.result().toHex().left(12));
}

MqttSetup readMqttConfig(const QByteArray& path, const MqttInstance& instance)
{
    MqttSetup out;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 && errno == ENOENT)
        return out;
    QString& error = out.error;
    const std::optional<std::string> text = readConfigText(
        path, QStringLiteral("mqtt.conf"), kMaxFileSize, QStringLiteral("1 MiB"), error);
    if (!text)
        return out;
    const std::optional<Ini> ini = parseIni(QByteArray::fromStdString(*text), error);
    if (!ini)
        return out;
    IniReader r(*ini, error);
    MqttConfig c;
    c.unknownKeys = unknownKeys(*ini);
    readBroker(r, c);
    readNames(r, c, instance);
    c.password = r.secret("broker/password_file");
    if (error.isEmpty())
        out.config = c;
    return out;
}

} // namespace qm
