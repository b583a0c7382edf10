// The station's entry: builds the platform backends from the command line, creates the window (or, without a
// display, the station and its console reporter) and runs the event loop until it closes.
#include "app/HeadlessStation.h"
#include "app/SignalCloser.h"
#include "app/StationApplication.h"
#include "app/TMainform.h"
#include "platform/IcecastTarget.h"
#include "platform/ErrorLine.h"
#include "platform/FileLimit.h"
#include "platform/acm/PlatformAcm.h"
#include "platform/language/LanguageChoice.h"
#include "platform/mixerapi/PulseMixer.h"
#include "platform/wavein/WaveIn.h"
#include "ui/UserDialogs.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QPushButton>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// Without a display the station runs without widgets. "-platform" asks for the window on a Qt platform
// all the same (offscreen, say).
bool runsHeadless(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (QByteArrayView(argv[i]) == "-platform") {
            return false;
        }
    }
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The options that take a value.
const QStringList kValueOptions = {QStringLiteral("--data-dir"),    QStringLiteral("--capture-device"),
                                   QStringLiteral("--remote-port"), QStringLiteral("--icecast"),
                                   QStringLiteral("--play"),        QStringLiteral("--record")};

// An option as the last argument has lost its value; ignored, it would start a station other than the
// one asked for (with the settings of another folder, say). False, with the reason on standard error.
bool everyOptionHasItsValue(const QStringList& args) {
    if (args.size() > 1 && kValueOptions.contains(args.last())) {
        vx::writeErrorLine(args.last() + QStringLiteral(" needs a value"));
        return false;
    }
    return true;
}

// Value of "--name VALUE" in the arguments, removed from them; fallback when absent.
QString takeOption(QStringList& args, const QString& name, const QString& fallback) {
    const qsizetype i = args.indexOf(name);
    if (i < 1 || i + 1 >= args.size()) {
        return fallback;
    }
    const QString value = args.at(i + 1);
    args.remove(i, 2);
    return value;
}

// What a daemon has no click for: the MP3 copy's check box, the recording and playback buttons and
// their file dialogs.
struct DaemonActions {
    bool mp3Copy = false;
    QString playFile;
    QString recordFile;
    bool loop = false;
};

// The station's own options: data folder, capture device (built here), remote-control port and Icecast
// mounts. False, with the reason on standard error, for a bad one.
bool takeStationOptions(QStringList& args, StationEnvironment& env) {
    if (!everyOptionHasItsValue(args)) {
        return false;
    }
    env.dataDir = QDir(takeOption(args, QStringLiteral("--data-dir"), QCoreApplication::applicationDirPath()))
                      .absolutePath();
    // Capture device: "alsa:NAME" or the built-in test signal "tone[:HZ]".
    QString captureError;
    env.waveIn = vx::wavein::createWaveIn(
        takeOption(args, QStringLiteral("--capture-device"), QStringLiteral("alsa:default")), &captureError);
    if (!env.waveIn) {
        vx::writeErrorLine(captureError);
        return false;
    }
    // Remote-control port: 6566 unless a second station on the machine needs another one.
    bool portOk = false;
    env.remoteControlPort =
        takeOption(args, QStringLiteral("--remote-port"), QString::number(vx::kDefaultRemoteControlPort))
            .toInt(&portOk);
    if (!portOk || env.remoteControlPort < 0 || env.remoteControlPort > 65535) {
        vx::writeErrorLine(QStringLiteral("--remote-port needs a port number from 0 to 65535"));
        return false;
    }
    // Icecast mounts to relay the stream to; as many as there are --icecast options.
    for (QString url; !(url = takeOption(args, QStringLiteral("--icecast"), QString())).isEmpty();) {
        try {
            IcecastTarget::parse(url);
        } catch (const EIcecastTarget& e) {
            vx::writeErrorLine(QStringLiteral("--icecast: ") + QString::fromUtf8(e.what()));
            return false;
        }
        env.icecastTargets << url;
    }
    if (args.contains(QStringLiteral("--icecast"))) {
        vx::writeErrorLine(
            QStringLiteral("--icecast needs a target: icecast://source:PASSWORD@HOST:PORT/MOUNT"));
        return false;
    }
    return true;
}

bool takeDaemonActions(QStringList& args, DaemonActions& actions) {
    actions.mp3Copy = args.removeAll(QStringLiteral("--mp3-copy")) > 0;
    actions.playFile = takeOption(args, QStringLiteral("--play"), QString());
    actions.recordFile = takeOption(args, QStringLiteral("--record"), QString());
    actions.loop = args.removeAll(QStringLiteral("--loop")) > 0;
    if (args.contains(QStringLiteral("--play")) || args.contains(QStringLiteral("--record"))) {
        vx::writeErrorLine(QStringLiteral("--play and --record need a file name"));
        return false;
    }
    if (!actions.playFile.isEmpty() && !actions.recordFile.isEmpty()) {
        vx::writeErrorLine(QStringLiteral("--play and --record cannot be used together"));
        return false;
    }
    if (actions.loop && actions.playFile.isEmpty()) {
        vx::writeErrorLine(QStringLiteral("--loop repeats a playback: it needs --play FILE"));
        return false;
    }
    return true;
}

// The backends that follow the display: the station's codecs with the format dialog (or the headless
// answer), and the recording source and volume through the desktop's sound server (PulseAudio, or
// PipeWire's PulseAudio service), wherever libpulse finds it; without one the mixer controls stay
// disabled.
void chooseDialogBackends(StationEnvironment& env, UserDialogs* dialogs) {
    env.dialogs = dialogs;
    env.mixer = std::make_shared<vx::mixerapi::PulseMixer>();
    env.acm = std::make_shared<vx::acm::PlatformAcm>(
        [dialogs](const TAudioFormat& current, const std::vector<vx::acm::FormatChoice>& offered) {
            return dialogs->chooseAudioFormat(current, offered);
        });
}

// The MP3 copy, the recording or the playback: each runs once the event loop runs, as the button would,
// since the playback's waits need it.
void scheduleDaemonActions(Station& station, const DaemonActions& actions) {
    if (actions.mp3Copy) {
        station.settings().mp3Copy = true;
    }
    if (!actions.playFile.isEmpty()) {
        station.settings().loop = actions.loop;
        QTimer::singleShot(0, &station, [&station, playFile = actions.playFile] {
            station.Guarded([&] { station.PlayfromFile(playFile); });
        });
    }
    if (!actions.recordFile.isEmpty()) {
        QTimer::singleShot(0, &station, [&station, recordFile = actions.recordFile] {
            station.Guarded([&] {
                station.RecordtoFile(recordFile);
                station.StartRecording();
            });
        });
    }
}

// Options, language and backends: false (exit code 2) for a bad one, with the reason on standard error.
bool prepare(StationEnvironment& env, DaemonActions& actions, UserDialogs* dialogs) {
    QStringList args = QCoreApplication::arguments();
    if (!takeStationOptions(args, env) || !takeDaemonActions(args, actions)) {
        return false;
    }
    QString languageError;
    const std::optional<int> language =
        vx::language::chooseLanguage(args, vx::language::LocaleVariables::fromEnvironment(), &languageError);
    if (!language) {
        std::fprintf(stderr, "%s\n", qPrintable(languageError));
        return false;
    }
    env.language = *language;
    chooseDialogBackends(env, dialogs);
    // "/WO" counts as the first argument once the program's own options are taken off: take them all above.
    env.arguments = args;
    return true;
}

// Without a display: the station, a console reporter, no widget.
int runHeadless(int argc, char** argv) {
    StationCoreApplication app(argc, argv);
    HeadlessUserDialogs dialogs;
    StationEnvironment env;
    DaemonActions actions;
    if (!prepare(env, actions, &dialogs)) {
        return 2;
    }
    HeadlessStation headless(env);
    Station& station = headless.station();
    app.OnException = [&station](QObject*, const std::exception& e) { station.AppException(e); };
    if (headless.StartupAborted()) {
        return 0;
    }
    SignalCloser closer([&headless] { headless.CloseOnSignal(); });
    scheduleDaemonActions(station, actions);
    return app.exec();
}

int runWindow(int argc, char** argv) {
    StationApplication app(argc, argv);
    QtUserDialogs dialogs;
    StationEnvironment env;
    DaemonActions actions;
    if (!prepare(env, actions, &dialogs)) {
        return 2;
    }
    TMainform Mainform(env);
    app.OnException = [&Mainform](QObject* sender, const std::exception& e) {
        Mainform.AppException(sender, e);
    };
    if (Mainform.StartupAborted()) {
        return 0;
    }
    SignalCloser closer([&Mainform] { Mainform.CloseOnSignal(); });
    Mainform.show();
    scheduleDaemonActions(Mainform.station(), actions);
    Mainform.Mp3Aufz->setChecked(Mainform.station().settings().mp3Copy);
    Mainform.Loop->setChecked(Mainform.station().settings().loop);
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    vx::raiseOpenFileLimit();  // thousands of listeners need as many descriptors
    return runsHeadless(argc, argv) ? runHeadless(argc, argv) : runWindow(argc, argv);
}
