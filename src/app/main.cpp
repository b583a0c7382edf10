// The station's entry: builds the platform backends from the command line, creates the window and runs
// the event loop until the window has closed.
#include "app/SignalCloser.h"
#include "app/StationApplication.h"
#include "app/TMainform.h"
#include "net/IcecastTarget.h"
#include "platform/FileLimit.h"
#include "platform/acm/PlatformAcm.h"
#include "platform/wavein/WaveIn.h"
#include "ui/UserDialogs.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Without a display the station runs headless on Qt's offscreen platform.
void chooseHeadlessPlatform(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (QByteArrayView(argv[i]) == "-platform") {
            return;
        }
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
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

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    vx::raiseOpenFileLimit();  // thousands of listeners need as many descriptors
    chooseHeadlessPlatform(argc, argv);
    StationApplication app(argc, argv);

    QStringList args = QCoreApplication::arguments();
    const QStringList original = args;
    StationEnvironment env;
    env.dataDir = QDir(takeOption(args, QStringLiteral("--data-dir"), QCoreApplication::applicationDirPath()))
                      .absolutePath();
    env.arguments = original;
    // Capture device: "alsa:NAME" or the built-in test signal "tone[:HZ]".
    QString captureError;
    env.waveIn = vx::wavein::createWaveIn(
        takeOption(args, QStringLiteral("--capture-device"), QStringLiteral("alsa:default")), &captureError);
    if (!env.waveIn) {
        std::fprintf(stderr, "%s\n", qPrintable(captureError));
        return 2;
    }
    // Remote-control port: 6566 unless a second station on the machine needs another one.
    bool portOk = false;
    env.remoteControlPort =
        takeOption(args, QStringLiteral("--remote-port"), QStringLiteral("6566")).toInt(&portOk);
    if (!portOk || env.remoteControlPort < 0 || env.remoteControlPort > 65535) {
        std::fprintf(stderr, "--remote-port needs a port number from 0 to 65535\n");
        return 2;
    }

    // Icecast mounts to relay the stream to; as many as there are --icecast options.
    for (QString url; !(url = takeOption(args, QStringLiteral("--icecast"), QString())).isEmpty();) {
        try {
            IcecastTarget::parse(url);
        } catch (const EIcecastTarget& e) {
            std::fprintf(stderr, "--icecast: %s\n", e.what());
            return 2;
        }
        env.icecastTargets << url;
    }
    if (args.contains(QStringLiteral("--icecast"))) {
        std::fprintf(stderr, "--icecast needs a target: icecast://source:PASSWORD@HOST:PORT/MOUNT\n");
        return 2;
    }

    // A daemon has no click for the MP3 copy's check box.
    const bool mp3Copy = args.removeAll(QStringLiteral("--mp3-copy")) > 0;

    const bool headless = QGuiApplication::platformName() == QLatin1String("offscreen") ||
                          QGuiApplication::platformName() == QLatin1String("minimal");
    std::unique_ptr<UserDialogs> dialogs;
    if (headless) {
        dialogs = std::make_unique<HeadlessUserDialogs>();
    } else {
        dialogs = std::make_unique<QtUserDialogs>();
    }
    env.dialogs = dialogs.get();
    env.acm = std::make_shared<vx::acm::PlatformAcm>(
        [d = dialogs.get()](const TAudioFormat& current, const std::vector<vx::acm::FormatChoice>& offered) {
            return d->chooseAudioFormat(current, offered);
        });

    TMainform Mainform(env);
    app.OnException = [&Mainform](QObject* sender, const std::exception& e) {
        Mainform.AppException(sender, e);
    };
    if (Mainform.StartupAborted()) {
        return 0;
    }
    if (mp3Copy) {
        Mainform.Mp3Aufz->setChecked(true);
    }
    SignalCloser closer([&Mainform] { Mainform.close(); });
    Mainform.show();
    return app.exec();
}
