#include "publish/mqtt_config.h"

#include "app/files.h"

#include <QCryptographicHash>

#include <charconv>
#include <cmath>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

constexpr std::size_t kMaxFileSize = 1 << 20;

// "section/key" to the value as written: the line's text after '=', without
// the blanks around it and without a comment (';' or '#' after a blank, or
// anything after a closing quote). A value in double quotes is taken whole.
// A section header may be followed by a comment; a key given twice is an
// error, not the last one winning.
using Ini = std::map<QByteArray, QByteArray>;

// `text` without its comment: from a ';' or '#' that starts it or follows a
// blank on.
QByteArray withoutComment(const QByteArray& text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        if ((text[i] == ';' || text[i] == '#') &&
            (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t'))
            return text.left(i).trimmed();
    return text.trimmed();
}

std::optional<Ini> parseIni(const QByteArray& text, QString& error)
{
    Ini out;
    std::map<QByteArray, int> given; // the line of each key
    QByteArray section;
    int number = 0;
    for (QByteArray line : text.split('\n')) {
        ++number;
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            line = withoutComment(line);
            if (!line.endsWith(']')) {
                error = QStringLiteral("mqtt.conf: line %1 is not \"[section]\"").arg(number);
                return std::nullopt;
            }
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0) {
            error = QStringLiteral("mqtt.conf: line %1 is not \"key = value\"").arg(number);
            return std::nullopt;
        }
        QByteArray value = line.mid(eq + 1).trimmed();
        if (value.startsWith('"')) {
            const qsizetype close = value.indexOf('"', 1);
            value = close < 0 ? value.mid(1) : value.mid(1, close - 1);
        } else {
            value = withoutComment(value);
        }
        const QByteArray key = section + '/' + line.left(eq).trimmed();
        if (const auto [first, fresh] = given.emplace(key, number); !fresh) {
            error = QStringLiteral("mqtt.conf: line %1: %2 is given twice (first on line %3)")
                        .arg(number)
                        .arg(QString::fromUtf8(key))
                        .arg(first->second);
            return std::nullopt;
        }
        out[key] = value;
    }
    return out;
}

class Reader {
public:
    Reader(const Ini& ini, QString& error)
        : ini_(ini)
        , error_(error)
    {
    }
    bool has(const char* key) const { return ini_.count(key) != 0; }
    QByteArray bytes(const char* key) const
    {
        const auto it = ini_.find(key);
        return it == ini_.end() ? QByteArray() : it->second;
    }
    // Text must be UTF-8 as written: a byte that is not would reach a topic
    // or the broker as U+FFFD.
    QString text(const char* key)
    {
        const QByteArray b = bytes(key);
        const QString s = QString::fromUtf8(b);
        if (s.toUtf8() != b)
            fail(QStringLiteral("mqtt.conf: %1 is not UTF-8 text").arg(QLatin1String(key)));
        return s;
    }
    bool boolean(const char* key, bool fallback)
    {
        const QByteArray v = bytes(key).toLower();
        if (v.isEmpty())
            return fallback;
        if (v != "true" && v != "false")
            fail(QStringLiteral("mqtt.conf: %1 must be true or false, not \"%2\"")
                     .arg(QLatin1String(key), QString::fromUtf8(bytes(key))));
        return v == "true";
    }
    int number(const char* key, int fallback, int lo, int hi)
    {
        if (!has(key))
            return fallback;
        const QByteArray v = bytes(key);
        int n = 0;
        const auto [end, ec] = std::from_chars(v.constData(), v.constData() + v.size(), n);
        if (ec != std::errc() || end != v.constData() + v.size() || n < lo || n > hi)
            fail(QStringLiteral("mqtt.conf: %1 must be a whole number from %2 to %3, not \"%4\"")
                     .arg(QLatin1String(key))
                     .arg(lo)
                     .arg(hi)
                     .arg(QString::fromUtf8(v)));
        return n;
    }
    void fail(const QString& message)
    {
        if (error_.isEmpty())
            error_ = message;
    }

private:
    const Ini& ini_;
    QString& error_;
};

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
    if (::stat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = QStringLiteral("mqtt.conf is not a regular file");
        return out;
    }
    // Cut short, a value could be read as another ("18831" as "188").
    const std::optional<std::string> text = readRegularFile(path, kMaxFileSize + 1);
    if (!text) {
        error = QStringLiteral("mqtt.conf cannot be read");
        return out;
    }
    if (text->size() > kMaxFileSize) {
        error = QStringLiteral("mqtt.conf is larger than 1 MiB");
        return out;
    }
    const std::optional<Ini> ini = parseIni(QByteArray::fromStdString(*text), error);
    if (!ini)
        return out;
    Reader r(*ini, error);
    static const QList<QByteArray> known = {
        "broker/host",      "broker/port",          "broker/tls",
        "broker/ca_file",   "broker/cert_file",     "broker/key_file",
        "broker/username",  "broker/password_file", "broker/client_id",
        "topics/prefix",    "topics/qos",           "topics/homeassistant",
        "topics/node_id",   "topics/expire_after",  "topics/discovery_prefix",
        "broker/max_queued"};
    MqttConfig c;
    for (const auto& [key, value] : *ini) {
        const bool unit = key.startsWith("channel") && key.endsWith("/unit") && key.size() == 13 &&
                          key[7] >= '1' && key[7] <= '8';
        if (!known.contains(key) && !unit)
            c.unknownKeys << QString::fromUtf8(key);
    }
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
    if (const QByteArray file = r.bytes("broker/password_file"); !file.isEmpty()) {
        // The password only the user may read.
        const std::optional<std::string> bytes = readRegularFile(file, 4096);
        if (!bytes || ::stat(file.constData(), &st) != 0)
            r.fail(QStringLiteral("mqtt.conf: broker/password_file %1 cannot be read")
                       .arg(QString::fromUtf8(file)));
        else if (st.st_mode & 077)
            r.fail(QStringLiteral(
                       "mqtt.conf: broker/password_file %1 may be read by others (chmod 600 it)")
                       .arg(QString::fromUtf8(file)));
        else
            c.password =
                QString::fromUtf8(QByteArray::fromStdString(*bytes).split('\n').value(0)).trimmed();
    }
    if (error.isEmpty())
        out.config = c;
    return out;
}

} // namespace qm
