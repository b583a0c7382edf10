#pragma once

#include "net/IcecastTarget.h"

#include <QString>
#include <QStringList>

#include <vector>

// "Icecast.txt" in the data folder: the Icecast mounts a desktop user relays to, one
// icecast://USER:PASSWORD@HOST:PORT/MOUNT per line; blank lines and lines starting with "#" are skipped.
// It holds passwords, so it is written with mode 0600, whole or not at all.
namespace RelayTargetsFile {

QString path(const QString& dataDir);
// The targets of the file; a missing file has none. Each line that is no target adds a problem naming
// its line number (never its text, which may hold a password) and is skipped.
std::vector<IcecastTarget> load(const QString& path, QStringList& problems);
// Throws EInOutError when the file cannot be written; the old file then stays as it was.
void save(const QString& path, const std::vector<IcecastTarget>& targets);

}  // namespace RelayTargetsFile
