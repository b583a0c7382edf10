// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include "platform/Ansi.h"
#include "platform/IcecastTarget.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QHash>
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

// The directory lists no station without a name and takes no registration without a password: an empty
// one would be saved at the close over the one that worked.
bool takeRequiredText(const QString& value, int maxLength, std::optional<QString>& field, QString& problem) {
    if (value.isEmpty()) {
        problem = QStringLiteral("empty");
        return false;
    }
    return takeText(value, maxLength, field, problem);
}

// What a refusal may repeat of a value: never a secret, which would end up in the journal.
QString shownValue(const QString& key, const QString& value) {
    return key == QLatin1String("password") ? QStringLiteral("(not shown)") : value;
}

// A file holding the password that every local user can read gives it away.
bool privateEnough(const QString& path, QString& error) {
    if (QFileInfo(path).permissions().testFlag(QFileDevice::ReadOther)) {
        error = path + QStringLiteral(": holds the password and every user can read it (chmod o-r)");
        return false;
    }
    return true;
}

// Settings that are each valid but together admit no listener: with the limit on, an upload of 0 kbit/s
// carries none, so every listener would be admitted and closed at once.
bool checkSettingCombination(const SettingsOverrides& o, QString& error) {
    if (o.upload == QStringLiteral("0") && o.limitListeners.value_or(true)) {
        error = QStringLiteral(
            "upload 0 with the listener limit on admits no listener: give limit = off with it, or the "
            "upload capacity");
        return false;
    }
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
        {"radio-name", [](const QString& v, SettingsOverrides& o,
                          QString& p) { return takeRequiredText(v, 20, o.radioName, p); }},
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
        {"password", [](const QString& v, SettingsOverrides& o,
                        QString& p) { return takeRequiredText(v, 20, o.password, p); }},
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

// A regular file of at most `limit` bytes, whole. False with the reason naming the file as `shown`.
bool readSmallFile(const QString& path, qint64 limit, QByteArray& out, QString& error,
                   const QString& shown = {}) {
    const QString name = shown.isEmpty() ? path : shown;
    const QFileInfo info(path);
    if (!info.exists()) {
        error = name + QStringLiteral(": no such file");
        return false;
    }
    if (!info.isFile()) {
        error = name + QStringLiteral(": not a regular file");  // a FIFO would block start-up
        return false;
    }
    if (info.size() > limit) {
        error = name + QStringLiteral(": larger than %1 bytes").arg(limit);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = name + QStringLiteral(": ") + file.errorString();
        return false;
    }
    out = file.read(limit + 1);
    if (out.size() > limit) {
        error = name + QStringLiteral(": larger than %1 bytes").arg(limit);
        return false;
    }
    return true;
}

bool decodeUtf8(const QByteArray& bytes, const QString& name, QString& text, QString& error) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    text = decoder.decode(bytes);
    if (decoder.hasError()) {
        error = name + QStringLiteral(": not UTF-8 text");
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
                    "Read settings and options from FILE (lines of KEY = VALUE, every option by its "
                    "own name) before the command line's.",
                    "FILE"),
        valueOption("config-name",
                    "The name the messages give the --config FILE, where FILE is a copy (systemd's "
                    "credential) of the file an admin edits.",
                    "PATH"),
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
    // The configuration file's own lines are in cl.settings already (see parseCommandLine).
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
    if (isSet(p, "config") && cl.settings.password && !privateEnough(value(p, "config"), error)) {
        return false;
    }
    if (isSet(p, "password-file")) {
        const QString path = value(p, "password-file");
        QByteArray bytes;
        QString password;
        if (!privateEnough(path, error) || !readSmallFile(path, kMaxPasswordFileBytes, bytes, error) ||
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
    return checkSettingCombination(cl.settings, error);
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
    p.addOption(valueOption("status-host",
                            "A name the status port answers for besides the loopback names and its "
                            "address (a request for any other gets 421); repeatable.",
                            "NAME"));
    p.addOption(
        valueOption("silence-threshold", "Input below this level is silence (dBFS, default -50).", "DB"));
    p.addOption(
        valueOption("silence-after", "Silence this long is dead air (seconds, default 30).", "SECONDS"));
}

bool takeStatusOptions(const QCommandLineParser& p, CommandLine& cl, QString& error) {
    if (p.isSet(QStringLiteral("status-listen")) &&
        !vx::status::parseListenAddress(value(p, "status-listen"), cl.status)) {
        error = QStringLiteral(
            "--status-listen needs ADDRESS:PORT with a port from 1 to 65535 (127.0.0.1:6567, [::1]:6567) or "
            "off");
        return false;
    }
    if (!vx::status::takeHostNames(p.values(QStringLiteral("status-host")), cl.status, error)) {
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
Files (in the data folder unless named):
  Server.ini          read; its first line is the directory's base URL. Must exist.
  Optionen.ini        read at start-up, written at the close (the settings and formats).
  LautstOptions.ini   the recording source and volume, when kept.
  Icecast.txt         relay targets, one per line.
  --config FILE       read at start-up; keys: every option above by its name (a flag takes on or
                      off) and password. Optionen.ini first, then FILE, then the command line.
  MP3 copies          written with --mp3-copy, named after the start's date and time.

Signals: SIGTERM, SIGINT and SIGHUP save Optionen.ini, stop the broadcast and end the program
(exit code 0 when the settings were saved).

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

bool readConfigText(const QString& text, const QString& fileName, SettingsOverrides& into, QString& error,
                    QList<ConfigOptionLine>* options) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    QHash<QString, qsizetype> lineOfKey;  // a key given twice is a mistake of one of the two lines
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
        if (k == nullptr && options != nullptr) {
            options->push_back({int(n + 1), key, value});
            continue;
        }
        if (k == nullptr) {
            error = where + QStringLiteral("unknown key \"%1\"").arg(key);
            return false;
        }
        if (const auto seen = lineOfKey.constFind(key); seen != lineOfKey.constEnd()) {
            error = where +
                    QStringLiteral("%1 is given a second time (first on line %2)").arg(key).arg(*seen + 1);
            return false;
        }
        lineOfKey.insert(key, n);
        QString problem;
        if (!k->take(value, into, problem)) {
            error = where + QStringLiteral("%1 = %2: %3").arg(key, shownValue(key, value), problem);
            return false;
        }
    }
    return true;
}

namespace {

const QCommandLineOption kHelp({QStringLiteral("h"), QStringLiteral("help")},
                               QStringLiteral("Show this help and end."));
const QCommandLineOption kVersion({QStringLiteral("v"), QStringLiteral("version")},
                                  QStringLiteral("Show the version and end."));

void declareAll(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("KT VandorixServer: an internet-radio station that broadcasts what the sound card "
                       "records."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(kHelp);
    parser.addOption(kVersion);
    for (const OptionGroup& group : kGroups) {
        group.declare(parser);
    }
    parser.addPositionalArgument(QStringLiteral("/WO"),
                                 QStringLiteral("Offline: no directory registration or status requests."),
                                 QStringLiteral("[/WO]"));
}

// Parses `args` afresh and lets every group take what it declared.
bool takeAll(const QStringList& args, CommandLine& into, QString& error) {
    QCommandLineParser parser;
    declareAll(parser);
    if (!parser.parse(args)) {
        error = parser.errorText();
        return false;
    }
    for (const OptionGroup& group : kGroups) {
        if (!group.take(parser, into, error)) {
            return false;
        }
    }
    return true;
}

// Whether the option of that name takes a value, is a flag, or is none the file may name. Asked of the
// parser itself, so that an option a group declares is a key of the file without a list kept here.
enum class OptionKind { Unknown, Flag, Value };

OptionKind optionKind(const QString& name) {
    static const QStringList kNotInFile = {QStringLiteral("h"),      QStringLiteral("help"),
                                           QStringLiteral("v"),      QStringLiteral("version"),
                                           QStringLiteral("config"), QStringLiteral("config-name")};
    if (name.isEmpty() || name.startsWith(QLatin1Char('-')) || kNotInFile.contains(name)) {
        return OptionKind::Unknown;
    }
    QCommandLineParser probe;
    declareAll(probe);
    if (probe.parse({QStringLiteral("p"), QStringLiteral("--%1=x").arg(name)})) {
        return OptionKind::Value;
    }
    return probe.unknownOptionNames().isEmpty() ? OptionKind::Flag : OptionKind::Unknown;
}

// The configuration file: its settings into `into.settings`, its options as arguments that go before
// the command line's (which therefore win). False with the reason naming the file, the line and the key.
bool readConfigFile(const QString& program, const QString& path, const QString& name, CommandLine& into,
                    QStringList& fileArgs, QString& error) {
    QByteArray bytes;
    QString text;
    QList<ConfigOptionLine> lines;
    if (!readSmallFile(path, kMaxConfigBytes, bytes, error, name) || !decodeUtf8(bytes, name, text, error) ||
        !readConfigText(text, name, into.settings, error, &lines)) {
        return false;
    }
    QList<qsizetype> lineOfArg;  // per argument, its line in `lines`
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const ConfigOptionLine& l = lines[i];
        const QString where = QStringLiteral("%1:%2: ").arg(name).arg(l.line);
        switch (optionKind(l.key)) {
            case OptionKind::Unknown:
                error = where + QStringLiteral("unknown key \"%1\"").arg(l.key);
                return false;
            case OptionKind::Value:
                fileArgs << QStringLiteral("--%1=%2").arg(l.key, l.value);
                lineOfArg << i;
                break;
            case OptionKind::Flag:
                if (l.value != QStringLiteral("on") && l.value != QStringLiteral("off")) {
                    error = where + QStringLiteral("%1 = %2: neither on nor off").arg(l.key, l.value);
                    return false;
                }
                if (l.value == QStringLiteral("on")) {
                    fileArgs << QStringLiteral("--%1").arg(l.key);
                    lineOfArg << i;
                }
                break;
        }
    }
    // The file's options alone must hold; the first line that makes them fail is the one named (a later
    // line may be what an earlier one needs, such as play for loop, so single lines are not judged).
    CommandLine scratch;
    if (takeAll(QStringList{program} + fileArgs, scratch, error)) {
        return true;
    }
    for (qsizetype n = 1; n <= fileArgs.size(); ++n) {
        CommandLine prefix;
        QString problem;
        if (!takeAll(QStringList{program} + fileArgs.first(n), prefix, problem)) {
            const ConfigOptionLine& l = lines[lineOfArg[n - 1]];
            error = QStringLiteral("%1:%2: %3 = %4: %5").arg(name).arg(l.line).arg(l.key, l.value, problem);
            return false;
        }
    }
    return false;
}

}  // namespace

CommandLineOutcome parseCommandLine(const QStringList& arguments, CommandLine& into) {
    QCommandLineParser parser;
    declareAll(parser);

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
    if (parser.isSet(kHelp)) {
        outcome.exitCode = 0;
        outcome.output = parser.helpText() + QLatin1String(kHelpEpilogue);
        return outcome;
    }
    if (parser.isSet(kVersion)) {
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
    const QString program = arguments.value(0);
    QStringList fileArgs;
    if (parser.isSet(QStringLiteral("config"))) {
        const QString path = value(parser, "config");
        const QString name = isSet(parser, "config-name") ? value(parser, "config-name") : path;
        if (!readConfigFile(program, path, name, into, fileArgs, outcome.error)) {
            outcome.exitCode = 2;
            return outcome;
        }
    }
    if (!takeAll(QStringList{program} + fileArgs + arguments.mid(1), into, outcome.error)) {
        outcome.exitCode = 2;
    }
    into.arguments = QStringList{program} + positional;
    return outcome;
}
