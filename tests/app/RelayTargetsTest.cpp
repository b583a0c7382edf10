// SPDX-License-Identifier: GPL-3.0-or-later
// Where a desktop user's Icecast targets are kept, and how a bad one on the command line is refused.
#include "station/RelayBoard.h"
#include "support/MainformFixture.h"
#include "support/StationProbe.h"
#include "support/StationProcess.h"
#include "ui/IcecastRelayDialog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <sys/stat.h>

using vxtest::MainformFixture;

namespace {

TEST(RelayTargets, TheDialogSavesThemPrivatelyAndTheWindowRelaysWithoutShowingThePassword) {
    MainformFixture f;
    TMainform& w = f.create();
    w.RelayDialogShow();
    IcecastRelayDialog* d = w.relayDialog();
    ASSERT_NE(d, nullptr);
    d->Host->setText(QStringLiteral("radio.example"));
    d->Port->setValue(8010);
    d->Mount->setText(QStringLiteral("live"));
    d->Password->setText(QStringLiteral("top@secret"));
    d->AddBtn->click();
    d->SaveBtn->click();

    const QByteArray path = QFile::encodeName(f.path(QStringLiteral("Icecast.txt")));
    struct stat st {};
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(vxtest::readFile(path).contains("icecast://source:top%40secret@radio.example:8010/live"));
    ASSERT_EQ(StationProbe(w.station()).road.relayBoard().entries.size(), 1u)
        << "not broadcasting: the relay follows at once";
    EXPECT_EQ(StationProbe(w.station()).road.relayBoard().entries[0].relay->target().password,
              QStringLiteral("top@secret"));
    ASSERT_EQ(d->Targets->topLevelItemCount(), 1);
    EXPECT_EQ(d->Targets->topLevelItem(0)->text(0),
              QStringLiteral("icecast://source:***@radio.example:8010/live"));
    EXPECT_FALSE(w.toolTip().contains(QStringLiteral("secret")));
    EXPECT_EQ(d->Note->text(), QStringLiteral("Gespeichert."));

    // The next window reads the file; a line that is no target is named by its number and skipped.
    QFile file(QString::fromLocal8Bit(path));
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("icecast://source:other-secret@radio.example:8000\n");
    file.close();
    MainformFixture g;
    QFile::copy(QString::fromLocal8Bit(path), g.path(QStringLiteral("Icecast.txt")));
    TMainform& later = g.create();
    ASSERT_EQ(StationProbe(later.station()).road.relayBoard().entries.size(), 1u);
    EXPECT_EQ(StationProbe(later.station()).road.relayBoard().entries[0].relay->target(),
              StationProbe(w.station()).road.relayBoard().entries[0].relay->target());
    ASSERT_EQ(g.dialogs.messages.size(), 1);
    EXPECT_TRUE(g.dialogs.messages[0].contains(QStringLiteral("line 4: ")))
        << g.dialogs.messages[0].toStdString();
    EXPECT_FALSE(g.dialogs.messages[0].contains(QStringLiteral("secret")));

    // A save the file refuses says why in the dialog.
    ASSERT_TRUE(QFile::remove(QString::fromLocal8Bit(path)));
    ASSERT_TRUE(QDir().mkdir(QString::fromLocal8Bit(path)));
    d->SaveBtn->click();
    EXPECT_EQ(d->Note->text(), QStringLiteral("Invalid filename"));
}

TEST(RelayTargets, ACommandLineTargetWithoutMountEndsTheProgramWithoutRepeatingThePassword) {
    QProcess station;
    station.start(vxtest::binPath(QStringLiteral("vandorixserver")),
                  {"-platform", "offscreen", "--icecast", "icecast://source:hush-hush@radio.example:8000"});
    ASSERT_TRUE(station.waitForFinished(10000));
    EXPECT_EQ(station.exitCode(), 2);
    const QString err = QString::fromUtf8(station.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("the mount is missing"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("hush")));
}

}  // namespace
