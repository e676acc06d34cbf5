// Publishing: the configuration file, the default ids, the payloads and the
// Home Assistant discovery.
#include "base/files.h"
#include "publish/mqtt_config.h"
#include "publish/mqtt_messages.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::test {
namespace {

// A host name no topic can take.
const MqttInstance kInstance{"machine", "h/+#", "/home/ann/pumps", "pump"};

// The settings as one line: port tls qos ha client prefix node user password
// discovery-prefix unit1 unit8 unknown-keys; or the error.
QString summary(const MqttSetup& s)
{
    if (!s.config)
        return s.error;
    const MqttConfig& k = *s.config;
    return QStringList{QString::number(k.port),
                       QString::number(k.tls),
                       QString::number(k.qos),
                       QString::number(k.homeAssistant),
                       k.clientId == defaultClientId(kInstance) ? "(default)" : k.clientId,
                       k.prefix == "quellmark/h___/" + k.nodeId ? "(node)" : k.prefix,
                       k.nodeId == k.clientId ? "(client)" : k.nodeId,
                       k.username,
                       k.password,
                       k.discoveryPrefix,
                       k.units[1],
                       k.units[8],
                       k.unknownKeys.join(' ')}
        .join('|');
}

TEST(Publish, ConfigurationFileKeysDefaultsAndErrorsNamingTheKey)
{
    QTemporaryDir tmp;
    // A folder whose name is not UTF-8 holds the files.
    const QByteArray dir = QFile::encodeName(tmp.path()) + "/pumps\xE9/";
    ASSERT_EQ(::mkdir(dir.constData(), 0700), 0);
    ASSERT_EQ(::mkfifo(dir + "fifo", 0600), 0);
    for (const auto& [name, mode] : {std::pair("secret", 0600), std::pair("open", 0640)}) {
        ASSERT_TRUE(replaceFile(dir + name, "s3cret\nignored\n"));
        ::chmod(dir + name, mode_t(mode));
    }
    ASSERT_TRUE(replaceFile(dir + "key", "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"));
    const QByteArray big = "[broker]\nhost = b\n" + QByteArray((1 << 20) - 18, '#');
    const struct {
        QByteArray file;
        QString result;
        const char* name = "mqtt.conf";
    } cases[] = {
        {"[broker]\nhost = b\n", "1883|0|1|0|(default)|(node)|(client)|||homeassistant|||"},
        {big, "1883|0|1|0|(default)|(node)|(client)|||homeassistant|||"},
        {big + '#', "mqtt.conf is larger than 1 MiB"},
        {"; a comment\n[broker]  ; where\nhost = b ; the broker\ntls = true\nclient_id = c.1\n"
         "username = pumps,north\npassword_file = " +
             dir + "secret\nca_file = " + dir +
             "secret\n[topics]\nprefix = farm/shed,pump2\nqos = 2\nhomeassistant "
             "= TRUE\n"
             "node_id = shed-2\ndiscovery_prefix = ha\n[channel1]\nunit = \xC2\xB0"
             "C\n[channel8]\nunit = \"m;s\"\n",
         "8883|1|2|1|c.1|farm/shed,pump2|shed-2|pumps,north|s3cret|ha|\u00B0C|m;s|"},
        {"[broker]\nhost = b\nport = 1884\nusername = ; none\ncolour = red\n[topics]\nqos = "
         "0\n[channel9]\nunit = V\n",
         "1884|0|0|0|(default)|(node)|(client)|||homeassistant|||broker/colour "
         "channel9/unit"},
        {"[broker]\nhost = b\nport = 1\nport = 18831\n",
         "mqtt.conf: line 4: broker/port is given twice (first on line 3)"},
        {"[broker]\nhost = b\ncert_file = " + dir + "secret\nkey_file = " + dir + "key\n",
         "mqtt.conf: broker/key_file " + QString::fromUtf8(dir) +
             "key is encrypted (no passphrase is ever asked for)"},
        {"[broker]\nport = 1884\n", "mqtt.conf: broker/host is missing"},
        {"[broker]\nhost = b\nport = 70000\n",
         "mqtt.conf: broker/port must be a whole number from 1 to 65535, not \"70000\""},
        {"[broker]\nhost = b\nca_file = /nowhere/ca.pem\n",
         "mqtt.conf: broker/ca_file /nowhere/ca.pem cannot be read"},
        {"[broker]\nhost = b\ncert_file = " + dir + "secret\n",
         "mqtt.conf: broker/cert_file needs its broker/key_file"},
        {"[broker]\nhost = b\n[topics]\nprefix = farm/+/pump\n",
         "mqtt.conf: topics/prefix may not hold + or #"},
        {"[broker]\nhost = b\n[topics]\nprefix = farm/\xFF\n",
         "mqtt.conf: topics/prefix is not UTF-8 text"},
        {"[broker]\nhost = b\n[topics]\nnode_id = shed 2\n",
         "mqtt.conf: topics/node_id may hold only letters, digits, _ and -"},
        {"[broker]\nhost\n", "mqtt.conf: line 2 is not \"key = value\""},
        {"[broker]\nhost = b\npassword_file = " + dir + "open\n",
         "mqtt.conf: broker/password_file " + QString::fromUtf8(dir) +
             "open may be read by others (chmod 600 it)"},
        {{}, "", "none"},
        {{}, "mqtt.conf is not a regular file", "fifo"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(replaceFile(dir + "mqtt.conf", c.file.toStdString()));
        EXPECT_EQ(summary(readMqttConfig(dir + c.name, kInstance)), c.result) << c.file.left(400);
    }
    for (const char* file :
         {"mqtt.conf", "secret", "open", "fifo", "key"}) // QDir cannot remove them
        ::unlink(dir + file);
    ::rmdir(dir.constData());
}

// Kept when only the host's name changes.
TEST(Publish, TheDefaultClientIdNamesOneInstance)
{
    const QString id = defaultClientId(kInstance);
    EXPECT_TRUE(id.startsWith("quellmark-pump-")) << id;
    EXPECT_EQ(defaultClientId({"machine", "renamed", "/home/ann/pumps", "pump"}), id);
    EXPECT_NE(defaultClientId({"machine", "h", "/home/ann/pumps", "pump2"}), id);
    EXPECT_NE(defaultClientId({"other", "h", "/home/ann/pumps", "pump"}), id);
}

TEST(Publish, ReadingsAsJsonAndHomeAssistantDiscovery)
{
    ChannelArray<Single> values{0, 23.4f, -0.5f, INFINITY, -INFINITY, 0, 0, 0, 1e7f}, limits{};
    ChannelArray<String> labels{"", "Tank",
                                "Pump \xB0"
                                "C"},
        colours{};
    const Reading r{QDateTime(QDate(2026, 3, 12), QTime(8, 15, 2, 250), QTimeZone(3600)),
                    values,
                    {false, false, true},
                    labels,
                    colours,
                    limits,
                    limits,
                    2};
    EXPECT_EQ(readingJson(r), "{\"alarms\":[false,true,false,false,false,false,false,false],"
                              "\"labels\":[\"Tank\",\"Pump \xC2\xB0"
                              "C\",\"\",\"\",\"\",\"\",\"\",\"\"],"
                              "\"time\":\"2026-03-12T08:15:02.250+01:00\","
                              "\"values\":[23.4,-0.5,\"INF\",\"-INF\",0,0,0,10000000]}");
    MqttConfig c;
    c.prefix = "qm/p";
    c.nodeId = "pump-1";
    c.units[2] = "hPa";
    c.expireAfter = 90;
    const DiscoveryDevice device{"pump on h", "1.2"};
    const Discovery sensor = discovery(c, device, 2, QString("V02"), false);
    EXPECT_EQ(sensor.topic, "homeassistant/sensor/pump-1/V02/config");
    EXPECT_EQ(sensor.payload,
              "{\"availability\":[{\"topic\":\"qm/p/status\"},{\"topic\":\"qm/p/device\","
              "\"value_template\":\"{{ 'online' if value == 'connected' else 'offline' }}\"}],"
              "\"availability_mode\":\"all\",\"device\":{\"identifiers\":[\"pump-1\"],"
              "\"manufacturer\":\"Quellmark\",\"model\":\"Measuring device monitor\","
              "\"name\":\"pump on h\",\"sw_version\":\"1.2\"},"
              "\"device_class\":\"pressure\",\"expire_after\":90,\"name\":\"V02\","
              "\"origin\":{\"name\":\"Quellmark\",\"sw_version\":\"1.2\"},"
              "\"state_class\":\"measurement\",\"state_topic\":\"qm/p/V02\","
              "\"unique_id\":\"pump-1_V02\",\"unit_of_measurement\":\"hPa\","
              "\"value_template\":\"{{ None if value in ('INF', '-INF') else value }}\"}");
    const Discovery alarm = discovery(c, device, 3, QString("V03"), true);
    EXPECT_EQ(alarm.topic, "homeassistant/binary_sensor/pump-1/V03_alarm/config");
    EXPECT_TRUE(alarm.payload.contains("\"name\":\"V03 alarm\",\"origin\"")) << alarm.payload;
    EXPECT_TRUE(alarm.payload.contains("\"payload_off\":\"0\",\"payload_on\":\"1\",\"state_topic\":"
                                       "\"qm/p/V03/alarm\",\"unique_id\":\"pump-1_V03_alarm\"}"))
        << alarm.payload;
    EXPECT_EQ(refusal(0x87, "qm/p/reading"), "not authorised: qm/p/reading");
}

} // namespace
} // namespace qm::test
