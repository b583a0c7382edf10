// SPDX-License-Identifier: GPL-3.0-or-later
// The relay to an Icecast mount on its own: how targets are written, and a stalled server.
#include "StalledIcecast.h"
#include "net/IcecastRelay.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(IcecastTarget, ReadsEveryPartAndNeverRepeatsThePassword) {
    const IcecastTarget full =
        IcecastTarget::parse(QStringLiteral("icecast://src:p%40ss:w@radio.example:8010/live"));
    EXPECT_EQ(full.user, QStringLiteral("src"));
    EXPECT_EQ(full.password, QStringLiteral("p@ss:w"));
    EXPECT_EQ(full.host, QStringLiteral("radio.example"));
    EXPECT_EQ(full.port, 8010);
    EXPECT_EQ(full.mount, QStringLiteral("/live"));
    EXPECT_EQ(IcecastTarget::parse(full.toUrl()), full) << "the settings file would not read back";
    EXPECT_EQ(full.displayName(), QStringLiteral("icecast://src:***@radio.example:8010/live"));

    const IcecastTarget defaults = IcecastTarget::parse(QStringLiteral("icecast://:secret@[::1]/a/b"));
    EXPECT_EQ(defaults.user, QStringLiteral("source"));
    EXPECT_EQ(defaults.port, 8000);
    EXPECT_EQ(defaults.host, QStringLiteral("::1"));
    EXPECT_EQ(defaults.displayName(), QStringLiteral("icecast://source:***@[::1]:8000/a/b"));

    for (const char* bad :
         {"http://source:secret1@host:8000/live", "icecast://source@host:8000/live",
          "icecast://source:secret1@host:8000", "icecast://source:secret1@host:8000/",
          "icecast://source:secret1@:8000/live", "icecast://source:secret1@host:99999/live",
          "icecast://source:secret1@host:8000/live?x=1", "icecast://source:sec ret1@host/l"}) {
        try {
            IcecastTarget::parse(QString::fromLatin1(bad));
            ADD_FAILURE() << bad << " was taken";
        } catch (const EIcecastTarget& e) {
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("icecast://source:PASSWORD@HOST:PORT/MOUNT"),
                      std::string::npos);
        }
    }
}

// Block i: its number, over and over, so the far end can tell which blocks arrived.
QByteArray numbered(int i) {
    return QByteArray::number(i).rightJustified(8, '0').repeated(250);
}

TEST(IcecastRelay, AStalledServerCostsTheWriterNoWaitAndLosesTheOldestBlocksOnly) {
    vxtest::StalledIcecast server;
    IcecastRelay relay(
        IcecastTarget::parse(QStringLiteral("icecast://source:pw@127.0.0.1:%1/live").arg(server.port())));
    std::atomic<int> onAir{0};
    relay.OnStatus = [&](const IcecastRelay::Status& s) { onAir += s.state == IcecastRelay::State::OnAir; };
    IcecastRelay::StreamInfo info;
    info.bytesPerSecond = 1000;  // ten seconds: five blocks of 2000 bytes
    relay.start(info);
    ASSERT_TRUE(vxtest::waitUntil([&] { return onAir > 0; }));

    // Far faster than anyone reads: more than the kernel buffers on loopback (4 MiB at most), so the
    // line stalls and only the queue takes blocks.
    int written = 0;
    while ((relay.droppedBlocks() < 50 || written < 3000) && written < 100000) {
        const QByteArray block = numbered(written++);
        relay.write(block.constData(), int(block.size()));
        relay.write(block.constData(), 0);  // nothing to send, nothing queued
    }
    ASSERT_GE(relay.droppedBlocks(), 50u) << "the queue never filled";
    EXPECT_LE(relay.queuedBytes(), relay.queueLimit());
    EXPECT_EQ(relay.queueLimit(), 10000u);

    server.readFromNowOn();
    const QByteArray last = numbered(written - 1);
    ASSERT_TRUE(vxtest::waitUntil([&] { return server.received().endsWith(last); }, 20000))
        << "the newest block did not arrive";
    const QByteArray stream = server.received();
    ASSERT_EQ(stream.size() % 2000, 0) << "a block arrived in part";
    std::vector<int> arrived;
    for (qsizetype at = 0; at < stream.size(); at += 2000) {
        arrived.push_back(stream.mid(at, 8).toInt());
        ASSERT_EQ(stream.mid(at, 2000), numbered(arrived.back()));
    }
    EXPECT_TRUE(std::is_sorted(arrived.begin(), arrived.end()));
    EXPECT_EQ(uint64_t(written) - arrived.size(), relay.droppedBlocks()) << "a block was lost uncounted";
    // What waited in the queue when it was full is what arrived last: the newest blocks.
    EXPECT_EQ(arrived[arrived.size() - 5], written - 5);

    relay.stop();
    EXPECT_EQ(relay.status().state, IcecastRelay::State::Stopped);
    EXPECT_EQ(server.sources(), 1);
}

}  // namespace
