#include "app/CommandLine.h"

#include "platform/Ansi.h"
#include "platform/IcecastTarget.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <functional>

namespace {

// Larger files are not what an admin wrote by hand; refusing them keeps start-up from reading a device
// or a log by mistake.
constexpr qint64 kMaxConfigBytes = 64 * 1024;
constexpr qint64 kMaxPasswordFileBytes = 4096;

// One field of the record: its key (in the file and, with "--", on the command line) and how its value
// is checked and taken. Texts keep the window's limits: the record would cut a longer one.
struct SettingKey {
    const char* key;
    std::function<bool(const QString& value, SettingsOverrides& into, QString& problem)> take;
};

bool takeText(const QString& value, int maxLength, std::optional<QString>& field, QString& problem) {
    if (value.size() > maxLength) {
        problem = QStringLiteral("longer than %1 characters").arg(maxLength);
        return false;
    }
    for (const QChar c : value) {
        if (c.category() == QChar::Other_Control) {
            problem = QStringLiteral("holds a control character");
            return false;
        }
    }
    // Listeners, the directory and "Optionen.ini" get Windows-1252: a character it lacks would turn
    // into '?' there.
    if (vx::fromAnsi(vx::toAnsi(value)) != value) {
        problem = QStringLiteral("holds a character that Windows-1252 cannot represent");
        return false;
    }
    field = value;
    return true;
}

bool takeNumber(const QString& value, int low, int high, int& out) {
    bool ok = false;
    const int n = value.toInt(&ok, 10);
    if (!ok || n < low || n > high) {
        return false;
    }
    out = n;
    return true;
}

const std::array<SettingKey, 9>& settingKeys() {
    static const std::array<SettingKey, 9> keys = {{
        {"radio-name",
         [](const QString& v, SettingsOverrides& o, QString& p) { return takeText(v, 20, o.radioName, p); }},
        {"ext-radio-name", [](const QString& v, SettingsOverrides& o,
                              QString& p) { return takeText(v, 235, o.extRadioName, p); }},
        {"port",
         [](const QString& v, SettingsOverrides& o, QString& p) {
             int port = 0;
             if (!takeNumber(v, 1024, 65535, port)) {
                 p = QStringLiteral("not a port number from 1024 to 65535");
                 return false;
             }
             o.port = port;
             return true;
         }},
        {"upload",
         [](const QString& v, SettingsOverrides& o, QString& p) {
             int kbits = 0;
             if (!takeNumber(v, 0, 1000000000, kbits)) {
                 p = QStringLiteral("not a number of kbit/s from 0 to 1000000000");
                 return false;
             }
             o.upload = QString::number(kbits);
             return true;
         }},
        {"limit",
         [](const QString& v, SettingsOverrides& o, QString& p) {
             if (v != QStringLiteral("on") && v != QStringLiteral("off")) {
                 p = QStringLiteral("neither on nor off");
                 return false;
             }
             o.limitListeners = v == QStringLiteral("on");
             return true;
         }},
        {"email",
         [](const QString& v, SettingsOverrides& o, QString& p) { return takeText(v, 35, o.email, p); }},
        {"password",
         [](const QString& v, SettingsOverrides& o, QString& p) { return takeText(v, 20, o.password, p); }},
        {"info",
         [](const QString& v, SettingsOverrides& o, QString& p) { return takeText(v, 255, o.infoText, p); }},
        {"web-listen",
         [](const QString& v, SettingsOverrides& o, QString& p) {
             vx::status::StatusOptions parsed;
             if (!vx::status::parseListenAddress(v, parsed)) {
                 p = QStringLiteral("not ADDRESS:PORT ([::]:6568, 0.0.0.0:6568, 127.0.0.1:8000) or off");
                 return false;
             }
             o.webListen = v;
             return true;
         }},
    }};
    return keys;
}

const SettingKey* findKey(const QString& key) {
    for (const SettingKey& k : settingKeys()) {
        if (key == QLatin1String(k.key)) {
            return &k;
        }
    }
    return nullptr;
}

// A regular file of at most `limit` bytes, whole. False with the reason naming the file.
bool readSmallFile(const QString& path, qint64 limit, QByteArray& out, QString& error) {
    const QFileInfo info(path);
    if (!info.exists()) {
        error = path + QStringLiteral(": no such file");
        return false;
    }
    if (!info.isFile()) {
        error = path + QStringLiteral(": not a regular file");  // a FIFO would block start-up
        return false;
    }
    if (info.size() > limit) {
        error = path + QStringLiteral(": larger than %1 bytes").arg(limit);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    out = file.read(limit + 1);
    if (out.size() > limit) {
        error = path + QStringLiteral(": larger than %1 bytes").arg(limit);
        return false;
    }
    return true;
}

bool decodeUtf8(const QByteArray& bytes, const QString& path, QString& text, QString& error) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    text = decoder.decode(bytes);
    if (decoder.hasError()) {
        error = path + QStringLiteral(": not UTF-8 text");
        return false;
    }
    return true;
}

// --- Option groups ----------------------------------------------------------------------------------
// A group declares its options and takes their values into the CommandLine; a new group is two functions
// and one line in kGroups.

QCommandLineOption valueOption(const char* name, const char* description, const char* valueName) {
    return QCommandLineOption(QLatin1String(name), QString::fromUtf8(description), QLatin1String(valueName));
}

QCommandLineOption flagOption(const char* name, const char* description) {
    return QCommandLineOption(QLatin1String(name), QString::fromUtf8(description));
}

QString value(const QCommandLineParser& p, const char* name) {
    return p.value(QLatin1String(name));
}

bool isSet(const QCommandLineParser& p, const char* name) {
    return p.isSet(QLatin1String(name));
}

void declareStationOptions(QCommandLineParser& p) {
    p.addOptions({
        valueOption("data-dir",
                    "The folder of Server.ini, Optionen.ini and the MP3 copies (default: the "
                    "program's folder).",
                    "DIR"),
        valueOption("capture-device",
                    "Where the sound comes from: alsa:NAME (default alsa:default), tone or tone:HZ.",
                    "DEVICE"),
        valueOption("remote-port", "The remote-control port (default 6566).", "PORT"),
        valueOption("remote-listen", "The IPv4 address the remote control listens on (default: all).",
                    "ADDR"),
        valueOption("icecast",
                    "Relay the stream to the Icecast mount icecast://source:PASSWORD@HOST:PORT/MOUNT "
                    "(repeatable).",
                    "URL"),
        valueOption("language", "The language: de or en (default: from LC_ALL, LC_MESSAGES, LANG).", "LANG"),
    });
}

bool takeStationOptions(const QCommandLineParser& p, CommandLine& cl, QString& error) {
    cl.dataDir = value(p, "data-dir");
    if (isSet(p, "capture-device")) {
        cl.captureDevice = value(p, "capture-device");
    }
    if (isSet(p, "remote-port") && !takeNumber(value(p, "remote-port"), 0, 65535, cl.remotePort)) {
        error = QStringLiteral("--remote-port needs a port number from 0 to 65535");
        return false;
    }
    if (isSet(p, "remote-listen")) {
        cl.remoteListen = value(p, "remote-listen");
        in_addr address{};
        if (::inet_pton(AF_INET, cl.remoteListen.toLatin1().constData(), &address) != 1) {
            error = QStringLiteral("--remote-listen %1: not an IPv4 address such as 127.0.0.1")
                        .arg(cl.remoteListen);
            return false;
        }
    }
    for (const QString& url : p.values(QStringLiteral("icecast"))) {
        try {
            IcecastTarget::parse(url);
        } catch (const EIcecastTarget& e) {
            error = QStringLiteral("--icecast: ") + QString::fromUtf8(e.what());
            return false;
        }
        cl.icecastTargets << url;
    }
    if (isSet(p, "language")) {
        cl.languageArguments = {QStringLiteral("--language"), value(p, "language")};
    }
    return true;
}

void declareDaemonActions(QCommandLineParser& p) {
    p.addOptions({
        flagOption("start", "Broadcast from start-up; a start that fails ends the program with exit code 1."),
        flagOption("mp3-copy", "Keep an MP3 copy of each broadcast in the data folder."),
        valueOption("record", "Record to FILE instead of broadcasting.", "FILE"),
        valueOption("play", "Broadcast the recording FILE instead of the sound card.", "FILE"),
        flagOption("loop", "Play the --play FILE again and again."),
    });
}

bool takeDaemonActions(const QCommandLineParser& p, CommandLine& cl, QString& error) {
    cl.start = isSet(p, "start");
    cl.mp3Copy = isSet(p, "mp3-copy");
    cl.recordFile = value(p, "record");
    cl.playFile = value(p, "play");
    cl.loop = isSet(p, "loop");
    if ((isSet(p, "play") && cl.playFile.isEmpty()) || (isSet(p, "record") && cl.recordFile.isEmpty())) {
        error = QStringLiteral("--play and --record need a file name");
    } else if (!cl.playFile.isEmpty() && !cl.recordFile.isEmpty()) {
        error = QStringLiteral("--play and --record cannot be used together");
    } else if (cl.loop && cl.playFile.isEmpty()) {
        error = QStringLiteral("--loop repeats a playback: it needs --play FILE");
    } else if (cl.start && (!cl.playFile.isEmpty() || !cl.recordFile.isEmpty())) {
        error = QStringLiteral("--start cannot be used with --play or --record: they start the station");
    }
    return error.isEmpty();
}

void declareSettingOptions(QCommandLineParser& p) {
    p.addOptions({
        valueOption("config",
                    "Read the settings below from FILE (lines of KEY = VALUE) before the "
                    "command line's.",
                    "FILE"),
        valueOption("radio-name", "The radio name (at most 20 characters).", "NAME"),
        valueOption("ext-radio-name", "The extended radio name (at most 235 characters).", "TEXT"),
        valueOption("port", "The listener port, 1024 to 65535.", "PORT"),
        valueOption("upload", "The upload capacity in kbit/s, from which the listener limit follows.",
                    "KBITS"),
        valueOption("limit", "Limit the listeners to what the upload carries: on or off.", "on|off"),
        valueOption("email", "The e-mail address for the directory (at most 35 characters).", "ADDRESS"),
        valueOption("password-file", "Read the directory password (at most 20 characters) from FILE.",
                    "FILE"),
        valueOption("info", "The info text sent to listeners (at most 255 characters).", "TEXT"),
    });
}

bool takeSettingOptions(const QCommandLineParser& p, CommandLine& cl, QString& error) {
    if (isSet(p, "config")) {
        const QString path = value(p, "config");
        QByteArray bytes;
        QString text;
        if (!readSmallFile(path, kMaxConfigBytes, bytes, error) || !decodeUtf8(bytes, path, text, error) ||
            !readConfigText(text, path, cl.settings, error)) {
            return false;
        }
    }
    QString problem;
    for (const SettingKey& k : settingKeys()) {
        const QString name = QLatin1String(k.key);
        if (name == QStringLiteral("password") || !p.isSet(name)) {
            continue;  // other users can read a command line: the password comes from a file only
        }
        if (!k.take(p.value(name), cl.settings, problem)) {
            error = QStringLiteral("--%1 %2: %3").arg(name, p.value(name), problem);
            return false;
        }
    }
    if (isSet(p, "password-file")) {
        const QString path = value(p, "password-file");
        QByteArray bytes;
        QString password;
        if (!readSmallFile(path, kMaxPasswordFileBytes, bytes, error) ||
            !decodeUtf8(bytes, path, password, error)) {
            return false;
        }
        // The file's one line; editors end it with a line break that is not part of the password.
        if (password.endsWith(QLatin1Char('\n'))) {
            password.chop(password.endsWith(QStringLiteral("\r\n")) ? 2 : 1);
        }
        if (!findKey(QStringLiteral("password"))->take(password, cl.settings, problem)) {
            error = QStringLiteral("--password-file %1: the password %2").arg(path, problem);
            return false;
        }
    }
    return true;
}

struct OptionGroup {
    void (*declare)(QCommandLineParser&);
    bool (*take)(const QCommandLineParser&, CommandLine&, QString& error);
};

void declareStatusOptions(QCommandLineParser& p) {
    p.addOption(valueOption("status-listen",
                            "The read-only status port (page, status.json, metrics): ADDR:PORT, default "
                            "127.0.0.1:6567; off turns it off.",
                            "ADDR:PORT"));
    p.addOption(
        valueOption("silence-threshold", "Input below this level is silence (dBFS, default -50).", "DB"));
    p.addOption(
        valueOption("silence-after", "Silence this long is dead air (seconds, default 30).", "SECONDS"));
}

bool takeStatusOptions(const QCommandLineParser& p, CommandLine& cl, QString& error) {
    if (p.isSet(QStringLiteral("status-listen")) &&
        !vx::status::parseListenAddress(value(p, "status-listen"), cl.status)) {
        error = QStringLiteral("--status-listen needs ADDRESS:PORT (127.0.0.1:6567, [::1]:6567) or off");
        return false;
    }
    auto given = [&p](const char* name) { return p.isSet(QLatin1String(name)) ? value(p, name) : QString(); };
    return vx::status::takeSilenceOptions(given("silence-threshold"), given("silence-after"), cl.status,
                                          error);
}

void declareWebOptions(QCommandLineParser& p) {
    p.addOption(valueOption("web-listen",
                            "The web port for browsers and every player (stream, page, playlists): "
                            "ADDR:PORT, default [::]:6568 (every address, IPv4 and IPv6); off turns it off.",
                            "ADDR:PORT"));
    p.addOption(valueOption("web-burst",
                            "Recent audio a new web listener gets at once, so that it starts playing at "
                            "once (default 49152; 0: none).",
                            "BYTES"));
    p.addOption(valueOption("public-url",
                            "The web port's address as listeners reach it (behind a proxy or NAT), "
                            "e.g. https://radio.example.org/; the playlists name its stream.",
                            "URL"));
}

bool takeWebOptions(const QCommandLineParser& p, CommandLine& cl, QString& error) {
    // Checked with the settings' keys: the configuration file's "web-listen", then the command line's.
    if (cl.settings.webListen) {
        cl.webListen = *cl.settings.webListen == QLatin1String("off") ? QString() : *cl.settings.webListen;
    }
    // The burst goes out in one call into the connection's send buffer, which the system caps.
    if (isSet(p, "web-burst") && !takeNumber(value(p, "web-burst"), 0, 192 * 1024, cl.webBurstBytes)) {
        error = QStringLiteral("--web-burst needs a number of bytes from 0 to 196608");
        return false;
    }
    if (isSet(p, "public-url")) {
        cl.publicUrl = value(p, "public-url");
        if (!(cl.publicUrl.startsWith(QLatin1String("http://")) ||
              cl.publicUrl.startsWith(QLatin1String("https://"))) ||
            std::any_of(cl.publicUrl.begin(), cl.publicUrl.end(), [](QChar c) { return c.isSpace(); })) {
            error = QStringLiteral("--public-url needs an http:// or https:// URL");
            return false;
        }
    }
    return true;
}

constexpr OptionGroup kGroups[] = {
    {declareStationOptions, takeStationOptions}, {declareDaemonActions, takeDaemonActions},
    {declareSettingOptions, takeSettingOptions}, {declareStatusOptions, takeStatusOptions},
    {declareWebOptions, takeWebOptions},
};

const char kHelpEpilogue[] = R"(
Arguments:
  /WO  Offline: no directory registration or status requests.

Files (in the data folder unless named):
  Server.ini          read; its first line is the directory's base URL. Must exist.
  Optionen.ini        read at start-up, written at the close (the settings and formats).
  LautstOptions.ini   the recording source and volume, when kept.
  Icecast.txt         relay targets, one per line.
  --config FILE       read at start-up; keys: radio-name, ext-radio-name, port, upload, limit,
                      email, password, info, web-listen. Optionen.ini first, then FILE, then the command line.
  MP3 copies          written with --mp3-copy, named after the start's date and time.

Signals: SIGTERM, SIGINT and SIGHUP save Optionen.ini, stop the broadcast and end the program.

Exit codes:
  0  ended normally, or --help and --version
  1  a --start that failed, Server.ini missing, or the settings could not be saved at the close
  2  an option or a setting refused (the message names it)

The program runs headless, without a window, when neither DISPLAY nor WAYLAND_DISPLAY is set.
)";

}  // namespace

bool SettingsOverrides::empty() const {
    return !port && !radioName && !extRadioName && !email && !password && !upload && !limitListeners &&
           !infoText;
}

void SettingsOverrides::applyTo(StationSettings& s) const {
    s.port = port.value_or(s.port);
    s.radioName = radioName.value_or(s.radioName);
    s.extRadioName = extRadioName.value_or(s.extRadioName);
    s.email = email.value_or(s.email);
    if (password) {
        s.password = *password;
        s.passwordConfirm = *password;
    }
    s.upload = upload.value_or(s.upload);
    s.limitListeners = limitListeners.value_or(s.limitListeners);
    s.infoText = infoText.value_or(s.infoText);
}

bool readConfigText(const QString& text, const QString& fileName, SettingsOverrides& into, QString& error) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString line = lines[n].trimmed();
        const QString where = QStringLiteral("%1:%2: ").arg(fileName).arg(n + 1);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';'))) {
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) {
            error = where + QStringLiteral("not of the form KEY = VALUE");
            return false;
        }
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        const SettingKey* k = findKey(key);
        if (k == nullptr) {
            error = where + QStringLiteral("unknown key \"%1\"").arg(key);
            return false;
        }
        QString problem;
        if (!k->take(value, into, problem)) {
            error = where + QStringLiteral("%1 = %2: %3").arg(key, value, problem);
            return false;
        }
    }
    return true;
}

CommandLineOutcome parseCommandLine(const QStringList& arguments, CommandLine& into) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("KT VandorixServer: an internet-radio station that broadcasts what the sound card "
                       "records."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and end."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and end."));
    parser.addOption(help);
    parser.addOption(version);
    for (const OptionGroup& group : kGroups) {
        group.declare(parser);
    }
    parser.addPositionalArgument(QStringLiteral("/WO"), QStringLiteral("Offline mode."),
                                 QStringLiteral("[/WO]"));

    CommandLineOutcome outcome;
    if (!parser.parse(arguments)) {
        outcome.exitCode = 2;
        outcome.error = parser.errorText();
        if (parser.unknownOptionNames().contains(QStringLiteral("password"))) {
            outcome.error += QStringLiteral(
                " Passwords are not taken on the command line: use --password-file "
                "FILE or the configuration file.");
        }
        return outcome;
    }
    if (parser.isSet(help)) {
        outcome.exitCode = 0;
        outcome.output = parser.helpText() + QLatin1String(kHelpEpilogue);
        return outcome;
    }
    if (parser.isSet(version)) {
        outcome.exitCode = 0;
        outcome.output =
            QStringLiteral("vandorixserver " VX_VERSION " (Qt %1)\n").arg(QLatin1String(qVersion()));
        return outcome;
    }
    const QStringList positional = parser.positionalArguments();
    for (qsizetype i = 0; i < positional.size(); ++i) {
        if (i > 0 || positional[i] != QStringLiteral("/WO")) {
            outcome.exitCode = 2;
            outcome.error =
                QStringLiteral("Unexpected argument '%1': the only argument is /WO.").arg(positional[i]);
            return outcome;
        }
    }
    into.arguments = QStringList{arguments.value(0)} + positional;
    for (const OptionGroup& group : kGroups) {
        if (!group.take(parser, into, outcome.error)) {
            outcome.exitCode = 2;
            return outcome;
        }
    }
    return outcome;
}
