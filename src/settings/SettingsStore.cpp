// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/SettingsStore.h"

#include "platform/Ansi.h"
#include "platform/IoError.h"
#include "platform/ThreadSafety.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

namespace {

enum class Access { Default, OwnerOnly };

// The most a text settings file holds ("Server.ini", "Icecast.txt"); one line a hundred times as long
// would still fit. A larger file is refused rather than read into memory whole.
constexpr qint64 kMaxTextFile = 64 * 1024;

// The run-time I/O error's code for a file call that just failed, from the code the system gave it (the
// caller clears errno first). Qt refuses a folder in the file's place itself, without a code.
int ioFailureCode(const QString& path) {
    const int error = errno;
    if (error != 0) {
        return error;
    }
    return QFileInfo(path).isDir() ? EISDIR : EIO;
}

std::string ioFailure(const QString& path) {
    return vx::ioErrorText(ioFailureCode(path));
}

vx::Error ioError(vx::Error::Step step, const QString& path) {
    const int code = ioFailureCode(path);  // before anything else may touch errno
    return vx::Error::fromErrno(step, code, path.toStdString());
}

// Opens an existing file for reading: fails NotFound or Refused (with the reason).
vx::Result<void> openForReading(QFile& file) {
    if (!file.exists()) {
        return vx::Error(vx::Error::Kind::NotFound, vx::Error::Step::Open, vx::ioErrorText(ENOENT),
                         file.fileName().toStdString(), ENOENT);
    }
    errno = 0;
    if (!file.open(QIODevice::ReadOnly)) {
        return ioError(vx::Error::Step::Open, file.fileName());
    }
    return {};
}

// The whole of an open text file; fails TooLarge (the text naming the file) beyond kMaxTextFile, or
// Refused when it cannot be read.
vx::Result<QByteArray> readText(QFile& file) {
    errno = 0;
    QByteArray bytes = file.read(kMaxTextFile + 1);
    if (bytes.size() > kMaxTextFile) {
        return vx::Error(vx::Error::Kind::TooLarge, vx::Error::Step::Read,
                         "Cannot read " + file.fileName().toStdString() + ": it is larger than " +
                             std::to_string(kMaxTextFile / 1024) + " KiB, which no settings file is",
                         file.fileName().toStdString());
    }
    if (file.error() != QFileDevice::NoError) {
        return ioError(vx::Error::Step::Read, file.fileName());
    }
    return bytes;
}

// The first `size` bytes of the file: fails Refused when the system refuses them, TooShort when it holds
// fewer.
vx::Result<QByteArray> readRecord(const QString& path, int size) {
    QFile file(path);
    if (vx::Result<void> opened = openForReading(file); !opened) {
        return opened.error();
    }
    errno = 0;
    QByteArray bytes = file.read(size);
    if (file.error() != QFileDevice::NoError) {
        return ioError(vx::Error::Step::Read, path);
    }
    if (bytes.size() < size) {
        return vx::Error(vx::Error::Kind::TooShort, vx::Error::Step::Read, "Read beyond end of file",
                         path.toStdString());
    }
    return bytes;
}

void writeWhole(const QString& path, const QByteArray& bytes, Access access,
                const SettingsWriteTrace& trace) {
    auto begin = [&](SettingsWriteStage stage) {
        if (trace) {
            trace(stage);
        }
        errno = 0;
    };
    QSaveFile file(path);
    begin(SettingsWriteStage::Create);
    // Unbuffered: QSaveFile::commit() (Qt 6.4) ignores a failure of the final flush of its buffer and
    // puts the cut file in place; written directly, every short write is seen here, before the commit.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        throw EInOutError(ioFailure(path), path.toStdString());
    }
    // Before the first byte: the temporary file takes the old file's mode or the default one, and a
    // password must never lie in a file others can read, not even for a moment.
    if (access == Access::OwnerOnly &&
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        throw EInOutError(ioFailure(path), path.toStdString());
    }
    begin(SettingsWriteStage::Write);
    // A short write sets no error; the next call fails with the reason (a full disk, say).
    for (qsizetype done = 0; done < bytes.size();) {
        errno = 0;
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            throw EInOutError(ioFailure(path), path.toStdString());  // the temporary file goes with `file`
        }
        done += qsizetype(n);
    }
    begin(SettingsWriteStage::Close);
    if (!file.commit()) {
        throw EInOutError(ioFailure(path), path.toStdString());
    }
}

}  // namespace

void writeWithin(const std::function<void(const SettingsWriteTrace&)>& write, int waitMs, const QString& path,
                 const SettingsWriteTrace& stage) {
    struct Shared {
        std::atomic<int> reached{-1};  // the last SettingsWriteStage begun
        vx::Mutex mutex;
        std::condition_variable ended;
        bool done GUARDED_BY(mutex) = false;
        std::exception_ptr error GUARDED_BY(mutex);
    };
    auto shared = std::make_shared<Shared>();
    // Detached: a write stuck in the kernel holds its own thread and the shared state only.
    std::thread([shared, write] {
        std::exception_ptr error;
        try {
            write([&shared](SettingsWriteStage s) { shared->reached = int(s); });
        } catch (...) {
            error = std::current_exception();
        }
        vx::MutexLock lock(shared->mutex);
        shared->done = true;
        shared->error = error;
        shared->ended.notify_all();
    }).detach();

    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    vx::MutexLock lock(shared->mutex);
    while (!shared->done && lock.waitUntil(shared->ended, until)) {
    }
    const bool done = shared->done;
    const std::exception_ptr error = shared->error;
    lock.unlock();
    if (stage) {
        for (int s = 0; s <= shared->reached; ++s) {
            stage(SettingsWriteStage(s));
        }
    }
    if (!done) {
        throw EInOutError("The disk did not finish writing \"" + path.toStdString() + "\" within " +
                          std::to_string((waitMs + 999) / 1000) + " s; it was left to the disk");
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

SettingsStore::SettingsStore(QString folder) : folder_(std::move(folder)) {}

QString SettingsStore::path(const QString& fileName) const {
    return folder_ + QLatin1Char('/') + fileName;
}

vx::Result<QString> SettingsStore::loadServerUrl() const {
    QFile file(path(kServerFile));
    if (vx::Result<void> opened = openForReading(file); !opened) {
        return opened.error();
    }
    vx::Result<QByteArray> read = readText(file);
    if (!read) {
        return read.error();
    }
    QByteArray line = std::move(read).value();
    if (const qsizetype end = line.indexOf('\n'); end >= 0) {
        line.truncate(end);
    }
    while (line.endsWith('\n') || line.endsWith('\r')) {
        line.chop(1);
    }
    return vx::fromAnsi(line);
}

vx::Result<TOptionsRecord> SettingsStore::loadOptions() const {
    const vx::Result<QByteArray> bytes = readRecord(path(kOptionsFile), TOptionsRecord::kSize);
    if (!bytes) {
        return bytes.error();
    }
    return TOptionsRecord::fromBytes(*bytes);
}

void SettingsStore::saveOptions(const TOptionsRecord& record, const SettingsWriteTrace& stage) const {
    writeWhole(path(kOptionsFile), record.toBytes(), Access::OwnerOnly, stage);
}

void SettingsStore::setOptionsAside() const {
    const QString from = path(kOptionsFile);
    const QString to = path(kBadOptionsFile);
    // rename(2), not QFile::rename: it replaces an older ".bad" file in one step.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        const int error = errno;
        if (error != ENOENT) {
            throw EInOutError("Cannot rename " + from.toStdString() + ": " + std::strerror(error) + " to " +
                              to.toStdString());
        }
    }
}

vx::Result<VolumeChoice> SettingsStore::loadVolumeChoice() const {
    const vx::Result<QByteArray> bytes = readRecord(path(kVolumeFile), VolumeChoice::kSize);
    if (!bytes) {
        return bytes.error();
    }
    VolumeChoice choice;
    choice.item = qFromLittleEndian<int32_t>(bytes->constData());
    choice.volume = qFromLittleEndian<int32_t>(bytes->constData() + 4);
    return choice;
}

void SettingsStore::saveVolumeChoice(const VolumeChoice& choice, const SettingsWriteTrace& stage) const {
    QByteArray bytes(VolumeChoice::kSize, '\0');
    qToLittleEndian<int32_t>(choice.item, bytes.data());
    qToLittleEndian<int32_t>(choice.volume, bytes.data() + 4);
    writeWhole(path(kVolumeFile), bytes, Access::Default, stage);
}

void SettingsStore::removeVolumeChoice() const {
    QFile::remove(path(kVolumeFile));
}

std::vector<IcecastTarget> SettingsStore::loadRelayTargets(QStringList& problems) const {
    std::vector<IcecastTarget> targets;
    QFile file(path(kRelayTargetsFile));
    if (!file.exists()) {
        return targets;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        problems << QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
        return targets;
    }
    const vx::Result<QByteArray> text = readText(file);
    if (!text) {
        // A file too large names itself; the system's refusal does not.
        const QString name =
            text.failedWith(vx::Error::Kind::Refused) ? file.fileName() + QStringLiteral(": ") : QString();
        problems << name + QString::fromStdString(text.error().message());
        return targets;
    }
    const QList<QByteArray> lines = text->split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        try {
            targets.push_back(IcecastTarget::parse(line));
        } catch (const EIcecastTarget& e) {
            problems << QStringLiteral("%1, line %2: %3")
                            .arg(file.fileName())
                            .arg(i + 1)
                            .arg(QString::fromUtf8(e.what()));
        }
    }
    return targets;
}

void SettingsStore::saveRelayTargets(const std::vector<IcecastTarget>& targets) const {
    QByteArray bytes =
        "# Icecast mounts the station relays its stream to, one per line:\n"
        "# icecast://source:PASSWORD@HOST:PORT/MOUNT\n";
    for (const IcecastTarget& t : targets) {
        bytes += t.toUrl().toUtf8() + '\n';
    }
    writeWhole(path(kRelayTargetsFile), bytes, Access::OwnerOnly, {});
}
