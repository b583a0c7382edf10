// SPDX-License-Identifier: GPL-3.0-or-later
// The settings files through the store alone: files cut short, grown long or unreadable, and writes that
// fail half-way or cannot start.
#include "platform/IoError.h"
#include "settings/SettingsStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>

using vxtest::FileSizeLimit;
using vxtest::readFile;
using vxtest::writeFile;

namespace {

TOptionsRecord sampleOptions() {
    TOptionsRecord r;
    r.Radioname = QStringLiteral("Welle");
    r.Passwort = QStringLiteral("geheim");
    r.Upload = 128;
    return r;
}

std::vector<IcecastTarget> sampleTargets(int count) {
    std::vector<IcecastTarget> targets;
    for (int i = 0; i < count; ++i) {
        targets.push_back(
            IcecastTarget::parse(QStringLiteral("icecast://source:hush@radio.example/m%1").arg(i)));
    }
    return targets;
}

unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(SettingsStore, ACutShortRecordIsTooShortAndALongerFileGivesOnlyItsRecord) {
    QTemporaryDir dir;
    const SettingsStore store(dir.path());
    EXPECT_EQ(store.loadOptions().result, SettingsRead<TOptionsRecord>::Result::Missing);
    EXPECT_EQ(store.loadVolumeChoice().result, SettingsRead<VolumeChoice>::Result::Missing);

    const QByteArray options = sampleOptions().toBytes();
    store.saveVolumeChoice({.item = 3, .volume = 700});
    const QByteArray volume = readFile(store.path(SettingsStore::kVolumeFile));
    writeFile(dir.path(), SettingsStore::kOptionsFile, options.left(TOptionsRecord::kSize - 1));
    writeFile(dir.path(), SettingsStore::kVolumeFile, volume.left(VolumeChoice::kSize - 1));
    EXPECT_EQ(store.loadOptions().result, SettingsRead<TOptionsRecord>::Result::TooShort);
    EXPECT_EQ(store.loadVolumeChoice().result, SettingsRead<VolumeChoice>::Result::TooShort);

    writeFile(dir.path(), SettingsStore::kOptionsFile, options + QByteArray(1 << 20, '\xFF'));
    writeFile(dir.path(), SettingsStore::kVolumeFile, volume + QByteArray(100, '\x7F'));
    const SettingsRead<TOptionsRecord> o = store.loadOptions();
    ASSERT_EQ(o.result, SettingsRead<TOptionsRecord>::Result::Read);
    EXPECT_EQ(o.value.Radioname, QStringLiteral("Welle"));
    EXPECT_EQ(o.value.Passwort, QStringLiteral("geheim"));
    EXPECT_EQ(o.value.Upload, 128);
    const SettingsRead<VolumeChoice> v = store.loadVolumeChoice();
    ASSERT_EQ(v.result, SettingsRead<VolumeChoice>::Result::Read);
    EXPECT_EQ(v.value.item, 3);
    EXPECT_EQ(v.value.volume, 700);
}

TEST(SettingsStore, AFileThatCannotBeOpenedIsNamedWithTheReason) {
    QTemporaryDir dir;
    const SettingsStore store(dir.path());
    for (const QString& name : {SettingsStore::kServerFile, SettingsStore::kOptionsFile,
                                SettingsStore::kVolumeFile, SettingsStore::kRelayTargetsFile}) {
        ASSERT_TRUE(QDir(dir.path()).mkdir(name));  // exists, but no file can be read from it
    }
    // The run-time I/O error's text; the caller knows which file it asked for.
    EXPECT_EQ(store.loadServerUrl().result, SettingsRead<QString>::Result::CannotOpen);
    EXPECT_EQ(store.loadServerUrl().problem, "Invalid filename");
    EXPECT_EQ(store.loadOptions().result, SettingsRead<TOptionsRecord>::Result::CannotOpen);
    EXPECT_EQ(store.loadOptions().problem, "Invalid filename");
    EXPECT_EQ(store.loadVolumeChoice().result, SettingsRead<VolumeChoice>::Result::CannotOpen);
    QStringList problems;
    EXPECT_TRUE(store.loadRelayTargets(problems).empty());
    EXPECT_EQ(problems.size(), 1);
}

// A line of 50 MB once took the station to 236 MB: the text files are read up to 64 KiB, no further.
TEST(SettingsStore, TextFilesLargerThan64KiBAreRefusedByName) {
    QTemporaryDir dir;
    const SettingsStore store(dir.path());
    const QByteArray url = "http://db.example/vdb/\n";
    const QByteArray target = "icecast://source:pw@radio.example:8000/live\n";
    auto padded = [](const QByteArray& first, qsizetype size) {
        return first + "#" + QByteArray(size - first.size() - 2, 'x') + "\n";
    };
    writeFile(dir.path(), SettingsStore::kServerFile, padded(url, 64 * 1024));
    writeFile(dir.path(), SettingsStore::kRelayTargetsFile, padded(target, 64 * 1024));
    EXPECT_EQ(store.loadServerUrl().value, QStringLiteral("http://db.example/vdb/"));
    QStringList problems;
    EXPECT_EQ(store.loadRelayTargets(problems).size(), 1u);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('|').toStdString();

    writeFile(dir.path(), SettingsStore::kServerFile, padded(url, 64 * 1024 + 1));
    writeFile(dir.path(), SettingsStore::kRelayTargetsFile, padded(target, 64 * 1024 + 1));
    const SettingsRead<QString> server = store.loadServerUrl();
    EXPECT_EQ(server.result, SettingsRead<QString>::Result::CannotRead);
    EXPECT_EQ(server.problem, "Cannot read " + store.path(SettingsStore::kServerFile).toStdString() +
                                  ": it is larger than 64 KiB, which no settings file is");
    EXPECT_TRUE(store.loadRelayTargets(problems).empty());
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].startsWith(QStringLiteral("Cannot read ") +
                                       store.path(SettingsStore::kRelayTargetsFile) + QStringLiteral(": ")))
        << problems[0].toStdString();
}

TEST(SettingsStore, AWriteThatFailsLeavesTheOldFileWholeAndNothingElse) {
    QTemporaryDir dir;
    const SettingsStore store(dir.path());
    store.saveOptions(sampleOptions());
    store.saveRelayTargets(sampleTargets(1));
    const QByteArray oldOptions = readFile(store.path(SettingsStore::kOptionsFile));
    const QByteArray oldTargets = readFile(store.path(SettingsStore::kRelayTargetsFile));
    TOptionsRecord changed = sampleOptions();
    changed.Radioname = QStringLiteral("Neu");
    {
        const FileSizeLimit fullDisk(100);
        EXPECT_EQ(vxtest::failureOf<EInOutError>([&] { store.saveOptions(changed); }), "Disk full");
        EXPECT_EQ(vxtest::failureOf<EInOutError>([&] { store.saveRelayTargets(sampleTargets(5)); }),
                  "Disk full");
    }
    EXPECT_EQ(readFile(store.path(SettingsStore::kOptionsFile)), oldOptions);
    EXPECT_EQ(readFile(store.path(SettingsStore::kRelayTargetsFile)), oldTargets);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2) << "a temporary file stayed";

    // A folder that is gone, and a folder where the file should be: nothing can even start.
    const SettingsStore gone(dir.path() + QStringLiteral("/gone"));
    EXPECT_EQ(vxtest::failureOf<EInOutError>([&] { gone.saveOptions(changed); }), "File not found");
    ASSERT_TRUE(QDir(dir.path()).mkdir(SettingsStore::kVolumeFile));
    EXPECT_EQ(vxtest::failureOf<EInOutError>([&] { store.saveVolumeChoice({}); }), "Invalid filename");
    EXPECT_TRUE(QFileInfo(store.path(SettingsStore::kVolumeFile)).isDir());
}

TEST(SettingsStore, FilesWithPasswordsBecomeTheOwnersAloneAndAnUnreadableOneIsSetAside) {
    QTemporaryDir dir;
    const SettingsStore store(dir.path());
    // Files an older version or the user made readable by all.
    for (const QString& name : {SettingsStore::kOptionsFile, SettingsStore::kRelayTargetsFile}) {
        writeFile(dir.path(), name, "old");
        ASSERT_EQ(::chmod(QFile::encodeName(store.path(name)).constData(), 0644), 0);
    }
    store.saveOptions(sampleOptions());
    store.saveRelayTargets(sampleTargets(1));
    EXPECT_EQ(modeOf(store.path(SettingsStore::kOptionsFile)), 0600u);
    EXPECT_EQ(modeOf(store.path(SettingsStore::kRelayTargetsFile)), 0600u);

    writeFile(dir.path(), SettingsStore::kBadOptionsFile, "older");
    store.setOptionsAside();
    EXPECT_EQ(readFile(store.path(SettingsStore::kBadOptionsFile)), sampleOptions().toBytes());
    EXPECT_FALSE(QFile::exists(store.path(SettingsStore::kOptionsFile)));
    EXPECT_NO_THROW(store.setOptionsAside()) << "nothing left to set aside is no failure";
}

}  // namespace
