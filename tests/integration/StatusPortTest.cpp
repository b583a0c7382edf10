// SPDX-License-Identifier: GPL-3.0-or-later
// The status port of a running station: its JSON and metrics with real listeners and a relay to a real
// icecast2, dead air from a device that goes silent and sounds again, hostile clients, and vandorixctl
// status against a station process.
#include "IcecastServer.h"
#include "platform/wavein/SimulatedWaveIn.h"
#include "station/RelayBoard.h"
#include "status/StatusService.h"
#include "support/StationProbe.h"
#include "support/StationProcess.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <algorithm>

using vxtest::CoreStation;
using vxtest::IcecastServer;
using vxtest::LoopbackPeer;

namespace {

constexpr int kHeaderSize = 514;
constexpr uint32_t kRate = 11025;  // the station's default input: 11025 Hz mono, 16 bits
const QByteArray kSilence(int(kRate * 2), '\0');
const QByteArray kDirectoryPassword = "dir-secret-7";

QByteArray toneSecond() {
    return vxtest::sine16(kRate, 1, 440.0, kRate);
}

struct HttpAnswer {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// One request as the whole of a connection; the server closes after its answer.
HttpAnswer request(int port, const QByteArray& requestBytes) {
    LoopbackPeer peer(port);
    HttpAnswer answer;
    qsizetype sent = 0;
    const bool allSent = vxtest::waitUntil([&] {
        const ssize_t n = ::send(peer.fd(), requestBytes.constData() + sent,
                                 std::size_t(requestBytes.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        sent += std::max<ssize_t>(n, 0);
        return sent == requestBytes.size() || peer.closedByServer();
    });
    if (!allSent || !peer.waitForClose()) {
        return answer;
    }
    const QByteArray all = peer.received();
    const qsizetype end = all.indexOf("\r\n\r\n");
    answer.head = all.left(end);
    answer.body = end < 0 ? QByteArray() : all.mid(end + 4);
    answer.status = all.mid(9, 3).toInt();
    return answer;
}

HttpAnswer get(int port, const char* path, const char* method = "GET") {
    return request(
        port, QByteArray(method) + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

QJsonValue statusJson(int port) {
    return QJsonDocument::fromJson(get(port, "/status.json").body).object();
}

// The metrics as Prometheus' own parser reads them: one line "name labels value" per sample, after the
// families' "TYPE name type help" lines. A text the parser refuses fails the run.
QStringList parsedMetrics(const QByteArray& text) {
    vxtest::ChildProcess parser(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral(
             "import sys\n"
             "from prometheus_client.parser import text_string_to_metric_families as f\n"
             "for m in f(sys.argv[1]):\n"
             "    print('TYPE', m.name, m.type, m.documentation, sep='\\t')\n"
             "    for s in m.samples: print(s.name, dict(sorted(s.labels.items())), s.value, sep='\\t')\n"),
         QString::fromUtf8(text)});
    if (!parser.waitForFinished(20000) || parser.exitCode() != 0) {
        return {QStringLiteral("the parser refused the metrics")};
    }
    return QString::fromUtf8(parser.output()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class StatusPort : public ::testing::Test {
protected:
    void startStation(const QStringList& relays = {}) {
        station = std::make_unique<CoreStation>(capture, nullptr, QString(), relays);
        Station& st = station->station();
        st.editSettings([](StationSettings& s) { s.password = QString::fromLatin1(kDirectoryPassword); });
        service = std::make_unique<vx::status::StatusService>(st);
        QString error;
        ASSERT_TRUE(service->listen(QStringLiteral("127.0.0.1"), 0, &error)) << error.toStdString();
        station->start();
        ASSERT_TRUE(station->broadcasting()) << station->dialogs.messages.join('|').toStdString();
    }
    Station& st() { return station->station(); }
    int port() const { return service->port(); }
    // A captured second goes out, once the previous one has gone through the road.
    void captureSecond(const QByteArray& pcm) {
        ASSERT_TRUE(vxtest::waitUntil([&] { return StationProbe(st()).road.idle(); }));
        ASSERT_TRUE(capture->fillNext(pcm));
    }

    std::shared_ptr<vx::wavein::SimulatedWaveIn> capture = std::make_shared<vx::wavein::SimulatedWaveIn>();
    std::unique_ptr<CoreStation> station;
    std::unique_ptr<vx::status::StatusService> service;
};

TEST_F(StatusPort, JsonAndMetricsTellListenersRelayAndLevelAndNoSecretLeaves) {
    IcecastServer icecast;
    ASSERT_TRUE(icecast.running()) << icecast.diagnostics();
    ASSERT_NO_FATAL_FAILURE(startStation({icecast.target(QStringLiteral("/live"))}));
    auto first = vxtest::listenerProgram(station->port());
    auto second = vxtest::listenerProgram(station->port());
    ASSERT_TRUE(first->waitForBytes(kHeaderSize) && second->waitForBytes(kHeaderSize));
    const IcecastRelay& relay = *StationProbe(st()).road.relayBoard().entries.at(0).relay;
    ASSERT_TRUE(vxtest::waitUntil([&] { return relay.status().state == IcecastRelay::State::OnAir; }))
        << icecast.diagnostics();
    captureSecond(toneSecond());
    ASSERT_TRUE(first->waitForBytes(kHeaderSize + 1) && second->waitForBytes(kHeaderSize + 1));

    QJsonValue s;
    ASSERT_TRUE(vxtest::waitUntil([&] {
        s = statusJson(port());
        return s["listeners"]["count"].toInt() == 2 &&
               s["relays"][0]["state"].toString() == QLatin1String("on_air") &&
               s["stream"]["sent_bytes_total"].toDouble() > 0;
    })) << QJsonDocument(s.toObject()).toJson().toStdString();
    EXPECT_EQ(s["radio_name"].toString(), QLatin1String("Testradio"));
    EXPECT_EQ(s["state"].toString(), QLatin1String("on_air"));
    EXPECT_TRUE(QDateTime::fromString(s["state_since"].toString(), Qt::ISODate).isValid());
    EXPECT_TRUE(s["listeners"]["limit"].isNull());  // the fixture turns the limit off
    for (const QJsonValue& c : s["listeners"]["clients"].toArray()) {
        EXPECT_EQ(c["address"].toString(), QLatin1String("127.0.0.1"));
        EXPECT_EQ(c["program"].toString(), QLatin1String("KT-VandorixClient v30"));
    }
    EXPECT_EQ(s["stream"]["sample_rate"].toInt(), 11025);
    EXPECT_GT(s["stream"]["bytes_last_block"].toInt(), 0);
    EXPECT_TRUE(s["capture"]["ok"].toBool());
    EXPECT_NEAR(s["capture"]["level"]["peak_dbfs"].toDouble(), -6.02, 0.05);
    EXPECT_NEAR(s["capture"]["level"]["rms_dbfs"].toDouble(), -9.03, 0.05);
    EXPECT_EQ(s["relays"][0]["target"].toString(),
              QStringLiteral("icecast://source:***@127.0.0.1:%1/live").arg(icecast.port()));
    EXPECT_EQ(s["relays"][0]["listen_url"].toString(), icecast.url(QStringLiteral("/live")));
    EXPECT_TRUE(s["directory"]["offline"].toBool());

    const HttpAnswer metrics = get(port(), "/metrics");
    EXPECT_TRUE(metrics.head.contains("Content-Type: text/plain; version=0.0.4"))
        << metrics.head.toStdString();
    const QStringList parsed = parsedMetrics(metrics.body);
    const QString target = s["relays"][0]["target"].toString();
    for (const QString& expected :
         {QStringLiteral("vandorix_on_air\t{}\t1.0"), QStringLiteral("vandorix_listeners\t{}\t2.0"),
          QStringLiteral("vandorix_listener_limit\t{}\tinf"), QStringLiteral("vandorix_capture_ok\t{}\t1.0"),
          QStringLiteral("vandorix_relay_up\t{'target': '%1'}\t1.0").arg(target),
          QStringLiteral("vandorix_relay_dropped_blocks_total\t{'target': '%1'}\t0.0").arg(target),
          QStringLiteral("TYPE\tvandorix_sent_bytes\tcounter\tAudio bytes the listeners' connections took."),
          QStringLiteral("TYPE\tvandorix_transmission_errors\tcounter"),
          QStringLiteral("vandorix_transmission_errors_total\t{}\t0.0")}) {
        EXPECT_TRUE(parsed.contains(expected) ||
                    std::any_of(parsed.begin(), parsed.end(),
                                [&](const QString& l) { return l.startsWith(expected); }))
            << expected.toStdString() << "\n"
            << parsed.join('\n').toStdString();
    }

    // Neither the directory's password nor the relay's leaves the port, whatever is asked.
    for (const char* path : {"/", "/status.json", "/metrics"}) {
        const QByteArray body = get(port(), path).body;
        EXPECT_FALSE(body.isEmpty()) << path;
        EXPECT_FALSE(body.contains(kDirectoryPassword)) << path;
        EXPECT_FALSE(body.contains(IcecastServer::kPassword)) << path;
    }
}

// A device that goes silent and sounds again: dead air is told once the silence has lasted the time
// set, not before, and ends with the first block of sound. Short silences between sounds do not add up.
TEST_F(StatusPort, DeadAirBeginsAfterTheSilenceHasLastedAndEndsWithSound) {
    ASSERT_NO_FATAL_FAILURE(startStation());
    st().setSilenceRule(st().status()->silenceThresholdDb, 2.0);
    QSignalSpy deadAir(&st(), &Station::deadAirChanged);
    captureSecond(kSilence);
    ASSERT_TRUE(vxtest::waitUntil([&] { return st().status()->silenceSeconds == 1.0; }));
    captureSecond(toneSecond());
    ASSERT_TRUE(vxtest::waitUntil([&] { return st().status()->silenceSeconds == 0.0; }));
    captureSecond(kSilence);
    ASSERT_TRUE(vxtest::waitUntil([&] { return st().status()->silenceSeconds > 0.0; }));
    EXPECT_EQ(st().status()->silenceSeconds, 1.0) << "the silence before the sound was counted on";
    QJsonValue capture = statusJson(port())["capture"];
    EXPECT_TRUE(capture["silent_since"].isNull()) << "one second of silence is no dead air yet";
    EXPECT_EQ(capture["level"]["peak_dbfs"].toDouble(), -120.0);
    EXPECT_TRUE(deadAir.isEmpty());

    captureSecond(kSilence);
    ASSERT_TRUE(vxtest::waitUntil([&] { return deadAir.size() == 1; }));
    EXPECT_TRUE(deadAir.at(0).at(0).toBool());
    capture = statusJson(port())["capture"];
    const QDateTime since = QDateTime::fromString(capture["silent_since"].toString(), Qt::ISODate);
    EXPECT_TRUE(since.isValid() && since <= QDateTime::currentDateTimeUtc().addSecs(-1));
    const QStringList metrics = parsedMetrics(get(port(), "/metrics").body);
    EXPECT_TRUE(metrics.contains(QStringLiteral("vandorix_silence_seconds\t{}\t2.0")))
        << metrics.join('\n').toStdString();
    EXPECT_TRUE(metrics.contains(QStringLiteral("vandorix_dead_air\t{}\t1.0")));

    captureSecond(toneSecond());
    ASSERT_TRUE(vxtest::waitUntil([&] { return deadAir.size() == 2; }));
    EXPECT_FALSE(deadAir.at(1).at(0).toBool());
    capture = statusJson(port())["capture"];
    EXPECT_TRUE(capture["silent_since"].isNull());
    EXPECT_EQ(capture["silence_seconds"].toDouble(), 0.0);
}

// Idle connections beyond the limit, a request that never ends, methods other than GET and HEAD,
// unknown paths and huge headers: each gets its answer or its close, and the listener gets every block.
TEST_F(StatusPort, HostileClientsGetTheirAnswersAndTheListenerEveryBlock) {
    ASSERT_NO_FATAL_FAILURE(startStation());
    auto listener = vxtest::listenerProgram(station->port());
    ASSERT_TRUE(listener->waitForBytes(kHeaderSize));
    LoopbackPeer endless(port());
    ASSERT_TRUE(endless.write("GET /status.json HTTP/1.1\r\nHost:"));  // and never more
    // Connected without waiting: beyond the server's limit and its backlog, a connect would hang.
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        idle.push_back(fd);
    }
    for (int block = 1; block <= 5; ++block) {
        const qsizetype before = listener->received().size();
        captureSecond(toneSecond());
        ASSERT_TRUE(vxtest::waitUntil([&] { return listener->received().size() > before; }))
            << "block " << block << " did not reach the listener";
    }
    for (const int fd : idle) {
        ::close(fd);
    }
    // The server counts our address's connections until it has read their ends: the port is ours again
    // once it has.
    EXPECT_TRUE(vxtest::waitUntil([&] { return get(port(), "/status.json", "POST").status == 405; }))
        << "the port did not answer once the idle connections had gone";
    EXPECT_TRUE(get(port(), "/", "DELETE").head.contains("Allow: GET, HEAD"));
    EXPECT_EQ(get(port(), "/status.json/../etc/passwd").status, 404);
    const HttpAnswer head = get(port(), "/metrics", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.isEmpty());
    const HttpAnswer huge =
        request(port(), "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(32 * 1024, 'a') + "\r\n\r\n");
    EXPECT_GE(huge.status, 400) << huge.head.toStdString();
    EXPECT_EQ(get(port(), "/").status, 200) << "the port stopped answering";
}

// The station process these tests watch: dead air is reported after a second of silence.
struct StatusStation : vxtest::StationProcess {
    explicit StatusStation(const QString& capture, int statusPortToUse = vxtest::freeTcpPort())
        : StationProcess(capture, {QStringLiteral("--silence-after"), QStringLiteral("1")}, statusPortToUse) {
    }
    int remote(const char* command) const { return ctl({QString::fromLatin1(command)}); }
};

// vandorixctl status against a station process: 3 while it runs stopped, 0 on air (here with a silent
// tone, which it reports as dead air), 1 once it is gone. A second station on the same status port says
// so once and runs on.
TEST(StatusProcess, VandorixctlStatusFollowsTheStationAndASecondStationRunsWithoutThePort) {
    StatusStation station(QStringLiteral("tone:0"));
    ASSERT_TRUE(vxtest::waitUntil([&] { return station.status() == 3; }, 20000))
        << station.output().toStdString();
    ASSERT_EQ(station.remote("Start"), 0);
    QByteArray summary;
    ASSERT_TRUE(vxtest::waitUntil(
        [&] { return station.status(&summary) == 0 && summary.contains("DEAD AIR"); }, 20000))
        << summary.toStdString();
    EXPECT_TRUE(summary.startsWith("Demoradio - on_air since ")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("Input:      tone:0; peak -120.0 dBFS")) << summary.toStdString();
    EXPECT_TRUE(station.output().contains("Dead air: the input has been below -50 dBFS for 1 s"))
        << station.output().toStdString();
    QByteArray json;
    EXPECT_EQ(station.status(&json, {QStringLiteral("--json")}), 0);
    EXPECT_EQ(QJsonDocument::fromJson(json)["capture"]["device"].toString(), QLatin1String("tone:0"));

    StatusStation second(QStringLiteral("tone"), station.statusPort);
    const QByteArray refused = QStringLiteral(
                                   "The status port 127.0.0.1:%1 cannot be opened (Address already in "
                                   "use); the station runs without it")
                                   .arg(station.statusPort)
                                   .toUtf8();
    EXPECT_TRUE(vxtest::waitUntil([&] { return second.output().contains(refused); }, 20000))
        << second.output().toStdString();
    EXPECT_EQ(second.remote("Liste"), 0);
    EXPECT_EQ(second.remote("Ende"), 0);
    EXPECT_TRUE(second.process->waitForFinished(20000));

    ASSERT_EQ(station.remote("Ende"), 0);
    ASSERT_TRUE(station.process->waitForFinished(20000));
    EXPECT_EQ(station.status(), 1);
}

// The page in a real browser (headless Chromium): it shows the radio name, and the listener count,
// list and graph follow a listener who joins and leaves, without a console error.
TEST(StatusProcess, ThePageFollowsAListenerInARealBrowser) {
    ASSERT_TRUE(QFile::exists(QStringLiteral("/usr/bin/chromedriver"))) << "chromium-driver is missing";
    StatusStation station(QStringLiteral("tone"));
    ASSERT_TRUE(vxtest::waitUntil([&] { return station.status() == 3; }, 20000))
        << station.output().toStdString();
    ASSERT_EQ(station.remote("Start"), 0);
    ASSERT_TRUE(vxtest::waitUntil([&] { return station.status() == 0; }, 20000));
    vxtest::ChildProcess check(QStringLiteral("/usr/bin/python3"),
                               {vxtest::sourcePath(QStringLiteral("tests/integration/status_page_check.py")),
                                QStringLiteral("http://127.0.0.1:%1/").arg(station.statusPort),
                                QString::number(station.listenerPort), QStringLiteral("Demoradio")});
    ASSERT_TRUE(check.waitForFinished(100000));
    EXPECT_EQ(check.exitCode(), 0) << "see the reason above";
    EXPECT_EQ(station.remote("Ende"), 0);
    EXPECT_TRUE(station.process->waitForFinished(20000));
}

}  // namespace
