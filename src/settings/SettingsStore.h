// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/IcecastTarget.h"
#include "platform/IoError.h"
#include "platform/Result.h"
#include "settings/TOptionsRecord.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The one mapping from a read's failure to the user's text: raises the error (the text, then `suffix`;
// the file apart) for a file that could not be opened or read, and for a short one where `shortFile` says
// it fails. `opened` runs between the open's check and the read's, so a caller that traces its steps
// names the operation that failed. A missing file, a short one otherwise, and a read one return.
enum class ShortFile { Ignored, Fails };
template <typename T>
void throwIfUnreadable(const vx::Result<T>& read, const std::function<void()>& opened = {},
                       ShortFile shortFile = ShortFile::Ignored, const std::string& suffix = {}) {
    using Kind = vx::Error::Kind;
    const bool failed = !read.ok() && !read.failedWith(Kind::NotFound);
    if (failed && read.error().step() == vx::Error::Step::Open) {
        vx::throwError(read.error(), suffix);
    }
    if (opened) {
        opened();
    }
    if (failed && (!read.failedWith(Kind::TooShort) || shortFile == ShortFile::Fails)) {
        vx::throwError(read.error(), suffix);
    }
}

// The stages of a write, in their order; a caller that traces its steps is told each before it begins.
enum class SettingsWriteStage { Create, Write, Close };
using SettingsWriteTrace = std::function<void(SettingsWriteStage)>;

// Runs `write` (a save of the store's, say) on a thread of its own and waits for it at most `waitMs`: a
// disk that does not answer must not hold the close for good. Throws what `write` throws, or, when the
// time is up, EInOutError naming `path`; the write then goes on alone, still whole or not at all.
// `stage` is told on the caller's thread, after the wait, each stage the write reached.
void writeWithin(const std::function<void(const SettingsWriteTrace& stage)>& write, int waitMs,
                 const QString& path, const SettingsWriteTrace& stage = {});

// "LautstOptions.ini": the chosen item of the recording-source list and the volume it had.
struct VolumeChoice {
    static constexpr int kSize = 8;  // item, volume: 32-bit signed little-endian each
    int32_t item = 0;
    int32_t volume = 0;
};

// The station's settings files in its data folder; nothing else reads or writes them. Every write is
// whole or not at all (Qt's QSaveFile: a temporary file beside it, renamed over the old one at the end);
// a failed one throws EInOutError with the run-time I/O error's text ("Disk full", "File access denied",
// ...) and leaves the old file as it was. Files that hold a password get mode 0600 before their first byte.
// Thread contract: none of its own; it keeps only the folder's name.
class SettingsStore {
public:
    static inline const QString kServerFile = QStringLiteral("Server.ini");
    static inline const QString kOptionsFile = QStringLiteral("Optionen.ini");
    static inline const QString kBadOptionsFile = QStringLiteral("Optionen.ini.bad");
    static inline const QString kVolumeFile = QStringLiteral("LautstOptions.ini");
    static inline const QString kRelayTargetsFile = QStringLiteral("Icecast.txt");

    explicit SettingsStore(QString folder);
    QString path(const QString& fileName) const;

    // A read fails NotFound for a missing file, Refused at its open or read (with the run-time I/O error's
    // text: "File access denied", "I/O error 5", ...), TooShort ("Read beyond end of file") for a record
    // file with fewer bytes than the record; the error carries the file's path apart from its text.

    // "Server.ini": its first line without the line end, decoded as Windows-1252; only read, never
    // written (the installer ships it). A file larger than 64 KiB fails TooLarge, its text naming it.
    vx::Result<QString> loadServerUrl() const;

    // "Optionen.ini": the first TOptionsRecord::kSize bytes; the rest of a longer file is not read.
    vx::Result<TOptionsRecord> loadOptions() const;
    // Mode 0600: the record holds the directory password.
    void saveOptions(const TOptionsRecord& record, const SettingsWriteTrace& stage = {}) const;
    // Renames "Optionen.ini" to "Optionen.ini.bad", replacing an older one, so that a file start-up
    // could not read is kept for rescue rather than written over. A file gone by now is no failure.
    void setOptionsAside() const;

    // "LautstOptions.ini": the first VolumeChoice::kSize bytes.
    vx::Result<VolumeChoice> loadVolumeChoice() const;
    void saveVolumeChoice(const VolumeChoice& choice, const SettingsWriteTrace& stage = {}) const;
    // A removal that fails is silent: a file that stays is harmless, the window's check box decides
    // at the next start whether it is applied.
    void removeVolumeChoice() const;

    // "Icecast.txt": one icecast://USER:PASSWORD@HOST:PORT/MOUNT per line; blank lines and lines
    // starting with "#" are skipped. A missing file has no targets. A file that cannot be read or is
    // larger than 64 KiB, and each
    // line that is no target, adds a problem (a line by its number, never its text, which may hold a
    // password); the line is skipped.
    std::vector<IcecastTarget> loadRelayTargets(QStringList& problems) const;
    // Mode 0600: the lines hold passwords.
    void saveRelayTargets(const std::vector<IcecastTarget>& targets) const;

private:
    QString folder_;
};
