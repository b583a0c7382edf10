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
    EXPECT_TRUE(store.loadOptions().failedWith(vx::Error::Kind::NotFound));
    EXPECT_TRUE(store.loadVolumeChoice().failedWith(vx::Error::Kind::NotFound));

    const QByteArray options = sampleOptions().toBytes();
    store.saveVolumeChoice({.item = 3, .volume = 700});
    const QByteArray volume = readFile(store.path(SettingsStore::kVolumeFile));
    writeFile(dir.path(), SettingsStore::kOptionsFile, options.left(TOptionsRecord::kSize - 1));
    writeFile(dir.path(), SettingsStore::kVolumeFile, volume.left(VolumeChoice::kSize - 1));
    EXPECT_TRUE(store.loadOptions().failedWith(vx::Error::Kind::TooShort));
    EXPECT_TRUE(store.loadVolumeChoice().failedWith(vx::Error::Kind::TooShort));

    writeFile(dir.path(), SettingsStore::kOptionsFile, options + QByteArray(1 << 20, '\xFF'));
    writeFile(dir.path(), SettingsStore::kVolumeFile, volume + QByteArray(100, '\x7F'));
    const vx::Result<TOptionsRecord> o = store.loadOptions();
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(o->Radioname, QStringLiteral("Welle"));
    EXPECT_EQ(o->Passwort, QStringLiteral("geheim"));
    EXPECT_EQ(o->Upload, 128);
    const vx::Result<VolumeChoice> v = store.loadVolumeChoice();
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->item, 3);
    EXPECT_EQ(v->volume, 700);
}

TEST(SettingsStore, AFileThatCannotBeOpenedIsNamedWithTheReason) {
    QTemporaryDir dir;
    const SettingsStore store(dir.path());
    for (const QString& name : {SettingsStore::kServerFile, SettingsStore::kOptionsFile,
                                SettingsStore::kVolumeFile, SettingsStore::kRelayTargetsFile}) {
        ASSERT_TRUE(QDir(dir.path()).mkdir(name));  // exists, but no file can be read from it
    }
    // The run-time I/O error's text, and the file apart from it; the open is the step that failed.
    auto expectRefusedOpen = [&](const vx::Error& e, const QString& name) {
        EXPECT_EQ(e.kind(), vx::Error::Kind::Refused);
        EXPECT_EQ(e.step(), vx::Error::Step::Open);
        EXPECT_EQ(e.message(), "Invalid filename");
        EXPECT_NE(e.errnoValue(), 0);
        EXPECT_EQ(e.path(), store.path(name).toStdString());
    };
    expectRefusedOpen(store.loadServerUrl().error(), SettingsStore::kServerFile);
    expectRefusedOpen(store.loadOptions().error(), SettingsStore::kOptionsFile);
    expectRefusedOpen(store.loadVolumeChoice().error(), SettingsStore::kVolumeFile);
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
    EXPECT_EQ(store.loadServerUrl().valueOr({}), QStringLiteral("http://db.example/vdb/"));
    QStringList problems;
    EXPECT_EQ(store.loadRelayTargets(problems).size(), 1u);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('|').toStdString();

    writeFile(dir.path(), SettingsStore::kServerFile, padded(url, 64 * 1024 + 1));
    writeFile(dir.path(), SettingsStore::kRelayTargetsFile, padded(target, 64 * 1024 + 1));
    const vx::Result<QString> server = store.loadServerUrl();
    ASSERT_TRUE(server.failedWith(vx::Error::Kind::TooLarge));
    EXPECT_EQ(server.error().message(), "Cannot read " +
                                            store.path(SettingsStore::kServerFile).toStdString() +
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
