#include "app/RelayTargetsFile.h"

#include "platform/IoError.h"

#include <QFile>

QString RelayTargetsFile::path(const QString& dataDir) {
    return dataDir + QStringLiteral("/Icecast.txt");
}

std::vector<IcecastTarget> RelayTargetsFile::load(const QString& path, QStringList& problems) {
    std::vector<IcecastTarget> targets;
    QFile file(path);
    if (!file.exists()) {
        return targets;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        problems << QStringLiteral("%1: %2").arg(path, file.errorString());
        return targets;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        try {
            targets.push_back(IcecastTarget::parse(line));
        } catch (const EIcecastTarget& e) {
            problems
                << QStringLiteral("%1, line %2: %3").arg(path).arg(i + 1).arg(QString::fromUtf8(e.what()));
        }
    }
    return targets;
}

void RelayTargetsFile::save(const QString& path, const std::vector<IcecastTarget>& targets) {
    QByteArray bytes =
        "# Icecast mounts the station relays its stream to, one per line:\n"
        "# icecast://source:PASSWORD@HOST:PORT/MOUNT\n";
    for (const IcecastTarget& t : targets) {
        bytes += t.toUrl().toUtf8() + '\n';
    }
    vx::writeFileWhole(path, bytes);
}
