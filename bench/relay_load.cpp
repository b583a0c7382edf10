// The station under listener load, with and without its relay to icecast2, and icecast2 fed by it.
//
// Runs the real station headless (tone device, no listener limit) as a child process and, for each N,
// connects N listeners on loopback that read the stream, then measures over a window of live audio: the
// server's CPU seconds per second of audio, its resident memory, the memory per listener (against the
// same server without listeners) and the share of the stream's bytes that every listener received.
// Each N is measured twice: the station alone, and the station relaying its stream to icecast2
// (--icecast), whose difference is what the relay costs the station. icecast2 fed by that relay is then
// measured with the same N listeners; the last columns are the station's figures divided by icecast's.
// Last, icecast2 alone carries M listeners of the relayed stream.
//
//   bench_relay_load [--seconds S] [--icecast-listeners M] [N ...]
//   (default: 10 s, N = 100 1000 5000, M = 10000; M = 0 leaves that run out)
#include "BenchProcess.h"
#include "app/TOptionsRecord.h"
#include "platform/TAudioFormat.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vxbench;
const QByteArray kTerminator("\xFF\xFF\xFF\xFF", 4);

// CPU time of the process's threads of one name (the relay's threads are "icecast-relay").
double threadCpuSeconds(pid_t pid, const QByteArray& name) {
    double total = 0.0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        QFile f(tasks.filePath(task) + QStringLiteral("/schedstat"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name &&
            f.open(QIODevice::ReadOnly)) {
            total += f.readAll().split(' ').value(0).toDouble() / 1e9;
        }
    }
    return total;
}

// N reading listeners on one epoll set; counts the bytes each received. Connections are opened without
// blocking (a server with a short accept queue makes the kernel retry them), and `idle` runs between
// waits so the relay keeps feeding icecast meanwhile.
class Listeners {
public:
    Listeners(int port, const QByteArray& request, std::function<void()> idle)
        : epoll_(::epoll_create1(EPOLL_CLOEXEC)), request_(request), idle_(std::move(idle)) {
        address_.sin_family = AF_INET;
        address_.sin_port = htons(uint16_t(port));
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    // Opens n connections at a pace of about 800 a second, then waits until each has had its first
    // bytes. A burst would overflow a short accept queue (icecast's holds 5), and the kernel retries a
    // dropped connection only a second later; icecast answers new listeners when its source delivers.
    void connectAll(int n, Clock::time_point deadline) {
        while (int(fds_.size()) < n && Clock::now() < deadline) {
            for (int i = 0; i < 8 && int(fds_.size()) < n; ++i) {
                open();
            }
            pump(10);
        }
        while (answered() + closed_ < int(fds_.size()) && Clock::now() < deadline) {
            pump(100);
        }
    }
    void open() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0 || (::connect(fd, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0 &&
                       errno != EINPROGRESS)) {
            if (fd >= 0) {
                ::close(fd);
            }
            ++failed_;
            return;
        }
        epoll_event ev{};
        ev.events = EPOLLOUT | EPOLLIN;
        ev.data.u32 = uint32_t(fds_.size());
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
        fds_.push_back(fd);
        bytes_.push_back(0);
        asked_.push_back(false);
    }
    ~Listeners() {
        for (int fd : fds_) {
            ::close(fd);
        }
        ::close(epoll_);
    }
    // Handles events for `ms` milliseconds, in slices of at most 100 ms with `idle` between them.
    void pump(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        std::vector<epoll_event> events(1024);
        static char buffer[65536];
        do {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            const int n = ::epoll_wait(epoll_, events.data(), int(events.size()),
                                       int(std::clamp<long long>(left, 0, 100)));
            for (int i = 0; i < n; ++i) {
                const uint32_t k = events[std::size_t(i)].data.u32;
                if (!asked_[k] && (events[std::size_t(i)].events & EPOLLOUT)) {
                    int error = 0;
                    socklen_t len = sizeof error;
                    ::getsockopt(fds_[k], SOL_SOCKET, SO_ERROR, &error, &len);
                    if (error == 0) {
                        ::send(fds_[k], request_.constData(), std::size_t(request_.size()), MSG_NOSIGNAL);
                        asked_[k] = true;
                        ++asking_;
                    }
                    epoll_event ev{};
                    ev.events = EPOLLIN;
                    ev.data.u32 = k;
                    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fds_[k], &ev);
                }
                for (;;) {
                    const ssize_t got = ::recv(fds_[k], buffer, sizeof buffer, 0);
                    if (got > 0) {
                        bytes_[k] += uint64_t(got);
                        continue;
                    }
                    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fds_[k], nullptr);
                        ++closed_;
                    }
                    break;
                }
            }
            if (idle_) {
                idle_();
            }
        } while (Clock::now() < end);
    }
    std::vector<uint64_t> bytes() const { return bytes_; }
    int asking() const { return asking_; }
    int answered() const {
        return int(std::count_if(bytes_.begin(), bytes_.end(), [](uint64_t b) { return b > 0; }));
    }
    int closed() const { return closed_; }

private:
    int epoll_;
    QByteArray request_;
    std::function<void()> idle_;
    sockaddr_in address_{};
    std::vector<int> fds_;
    std::vector<uint64_t> bytes_;
    std::vector<bool> asked_;
    int asking_ = 0;
    int failed_ = 0;
    int closed_ = 0;
};

struct Figures {
    double cpuPerSecond = 0;
    double rss = 0;
    double kibPerListener = 0;
    double everyBlock = 0;    // share of listeners that received the whole stream of the window
    double meanShare = 0;     // mean share of the stream's bytes a listener received
    double relayThreads = 0;  // CPU seconds per second of the server's relay threads
    int connected = 0;
};

// Measures a server process while n listeners read from it. `streamBytes` tells how many bytes of the
// stream went out in the window (read by the relay beside the listeners).
template <class Pump>
Figures measure(pid_t server, int port, const QByteArray& request, int n, int seconds, Pump&& relayBytes,
                uint64_t blockBytes) {
    Figures f;
    const double rssBefore = rssMiB(server);
    Listeners listeners(port, request, [&] { relayBytes(0); });
    // Settle: every listener is connected and has had its reply and first bytes.
    listeners.connectAll(n, Clock::now() + std::chrono::seconds(120));
    listeners.pump(2000);
    f.connected = listeners.asking() - listeners.closed();
    const std::vector<uint64_t> before = listeners.bytes();
    const uint64_t relayBefore = relayBytes(0);
    const double cpuBefore = cpuSeconds(server);
    const double relayThreadsBefore = threadCpuSeconds(server, "icecast-relay");
    const auto t0 = Clock::now();
    listeners.pump(seconds * 1000);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    f.cpuPerSecond = (cpuSeconds(server) - cpuBefore) / wall;
    f.relayThreads = (threadCpuSeconds(server, "icecast-relay") - relayThreadsBefore) / wall;
    f.rss = rssMiB(server);
    f.kibPerListener = f.connected > 0 ? (f.rss - rssBefore) * 1024.0 / f.connected : 0.0;
    const uint64_t stream = relayBytes(0) - relayBefore;
    const std::vector<uint64_t> after = listeners.bytes();
    int complete = 0;
    double shares = 0.0;
    for (std::size_t i = 0; i < after.size(); ++i) {
        const uint64_t got = after[i] - before[i];
        // A listener's window may begin or end a block away from the relay's.
        if (got + blockBytes >= stream) {
            ++complete;
        }
        shares += stream > 0 ? std::min(1.0, double(got) / double(stream)) : 0.0;
    }
    // Over the listeners asked for: one that never got in received nothing.
    f.everyBlock = n > 0 ? double(complete) / n : 0.0;
    f.meanShare = n > 0 ? shares / n : 0.0;
    return f;
}

// Reads the station's stream as one more listener and counts its bytes: how much of the stream went out
// in a window, against which every listener (of the station or of icecast) is measured.
class StreamCounter {
public:
    explicit StreamCounter(int stationPort) {
        from_ = connectTo(stationPort);
        const QByteArray get = "GET / HTTP/1.0\r\nUser-Agent: counter\r\n\r\n";
        ::send(from_, get.constData(), std::size_t(get.size()), MSG_NOSIGNAL);
        ::fcntl(from_, F_SETFL, O_NONBLOCK);
    }
    ~StreamCounter() { ::close(from_); }
    // Takes what has arrived; returns the stream bytes seen so far (after the station's reply).
    uint64_t operator()(int) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(from_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            QByteArray chunk(buffer, n);
            if (!headerDone_) {
                header_ += chunk;
                const qsizetype end = header_.indexOf("\r\n\r\n\r\n");
                if (end < 0) {
                    continue;
                }
                headerDone_ = true;
                chunk = header_.mid(end + 6);
            }
            stream_ += uint64_t(chunk.size());
        }
        return stream_;
    }

private:
    int from_ = -1;
    bool headerDone_ = false;
    QByteArray header_;
    uint64_t stream_ = 0;
};

QString icecastConfig(const QString& dir, int port, int clients) {
    const QString xml =
        QStringLiteral(
            "<icecast>\n"
            "  <limits><clients>%1</clients><sources>2</sources><queue-size>1048576</queue-size>\n"
            "    <client-timeout>30</client-timeout><header-timeout>15</header-timeout>\n"
            "    <source-timeout>60</source-timeout><burst-on-connect>0</burst-on-connect>\n"
            "    <burst-size>0</burst-size></limits>\n"
            "  <authentication><source-password>vxbench</source-password>\n"
            "    <admin-user>admin</admin-user><admin-password>vxbench</admin-password>\n"
            "  </authentication>\n"
            "  <hostname>127.0.0.1</hostname>\n"
            "  <listen-socket><port>%2</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
            "  <fileserve>0</fileserve>\n"
            "  <paths><basedir>/usr/share/icecast2</basedir><logdir>%3</logdir>\n"
            "    <webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>\n"
            "  </paths>\n"
            "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>\n"
            "    <loglevel>1</loglevel></logging>\n"
            "  <security><chroot>0</chroot>%4</security>\n"
            "</icecast>\n")
            .arg(clients + 50)
            .arg(port)
            .arg(dir)
            .arg(::geteuid() == 0
                     ? QStringLiteral("<changeowner><user>nobody</user><group>nogroup</group></changeowner>")
                     : QString());
    const QString path = dir + QStringLiteral("/icecast.xml");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(xml.toUtf8());
    return path;
}

void print(const char* name, const Figures& f) {
    std::printf(
        "  %-8s %6d listeners: %7.4f CPU s per s of audio, RSS %7.1f MiB, %6.2f KiB per listener, "
        "whole stream to %5.1f %% of listeners (mean share %5.1f %%)\n",
        name, f.connected, f.cpuPerSecond, f.rss, f.kibPerListener, f.everyBlock * 100.0,
        f.meanShare * 100.0);
}

QString ratio(double a, double b) {
    return b > 0.0 ? QString::number(a / b, 'f', 2) : QStringLiteral("-");
}

// The station headless on dir's settings, broadcasting; relaying to icecast2 when icecastPort is set.
pid_t startStation(const QString& bin, const QString& dir, int listenerPort, int icecastPort) {
    const int remotePort = freePort();
    std::vector<std::string> args{(bin + "/vandorixserver").toStdString(),
                                  "/WO",
                                  "--data-dir",
                                  dir.toStdString(),
                                  "--capture-device",
                                  "tone",
                                  "--remote-port",
                                  std::to_string(remotePort)};
    if (icecastPort > 0) {
        args.push_back("--icecast");
        args.push_back("icecast://source:vxbench@127.0.0.1:" + std::to_string(icecastPort) + "/stream");
    }
    const pid_t station = spawn(args);
    if (!waitForPort(remotePort, 20)) {
        stopProcess(station);
        return -1;
    }
    const int ctl = connectTo(remotePort);
    const QByteArray start = "Start" + kTerminator;
    ::send(ctl, start.constData(), std::size_t(start.size()), MSG_NOSIGNAL);
    ::close(ctl);
    if (!waitForPort(listenerPort, 20)) {
        stopProcess(station);
        return -1;
    }
    return station;
}

void writeSettings(const QString& dir, int listenerPort) {
    QFile server(dir + "/Server.ini");
    server.open(QIODevice::WriteOnly);
    server.write("http://127.0.0.1:9/vandorixdb/\n");
    TOptionsRecord options;
    options.Port = listenerPort;
    options.Radioname = QStringLiteral("Bench");
    options.FormatIn = defaultInputFormat();
    options.FormatOut = defaultOutputFormat();
    options.Upload = 1000000;
    options.Beschr = false;
    QFile f(dir + "/Optionen.ini");
    f.open(QIODevice::WriteOnly);
    f.write(options.toBytes());
}

void printIcecastLog(const QString& dir) {
    QFile log(dir + QStringLiteral("/error.log"));
    log.open(QIODevice::ReadOnly);
    const QList<QByteArray> lines = log.readAll().split('\n');
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - 6); i < lines.size(); ++i) {
        std::printf("    icecast2 log: %s\n", lines[i].constData());
    }
}

// The first blocks, and icecast has its source.
void warmUp(StreamCounter& counter) {
    for (int i = 0; i < 30; ++i) {
        counter(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    int seconds = 10;
    int icecastListeners = 10000;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--icecast-listeners") == 0 && i + 1 < argc) {
            icecastListeners = std::atoi(argv[++i]);
        } else {
            counts.push_back(std::atoi(argv[i]));
        }
    }
    if (counts.empty()) {
        counts = {100, 1000, 5000};
    }
    // Every listener is a descriptor here and one in each server.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    const QString bin = QCoreApplication::applicationDirPath();
    const QString icecast = QStandardPaths::findExecutable(QStringLiteral("icecast2"));
    std::printf("station: %s/vandorixserver, tone device, 18 kb/s MPEG Layer-3; icecast2: %s; window %d s\n",
                qPrintable(bin), icecast.isEmpty() ? "not installed" : qPrintable(icecast), seconds);
    const uint64_t blockBytes = 2400;  // one second of the 18 kb/s stream, with room
    const QByteArray stationRequest = "GET / HTTP/1.0\r\nUser-Agent: bench\r\n\r\n";
    const QByteArray icecastRequest = "GET /stream HTTP/1.0\r\nUser-Agent: bench\r\n\r\n";

    struct Row {
        int n;
        Figures alone, station, ice;
    };
    std::vector<Row> rows;
    for (const int n : counts) {
        Row row{n, {}, {}, {}};
        QTemporaryDir dir;
        ::chmod(QFile::encodeName(dir.path()).constData(), 0777);  // icecast drops root for "nobody"
        const int listenerPort = freePort();
        writeSettings(dir.path(), listenerPort);
        std::printf("N = %d\n", n);

        // The station alone.
        pid_t station = startStation(bin, dir.path(), listenerPort, 0);
        if (station < 0) {
            std::fprintf(stderr, "the station did not come up\n");
            return 1;
        }
        {
            StreamCounter counter(listenerPort);
            warmUp(counter);
            row.alone = measure(station, listenerPort, stationRequest, n, seconds, counter, blockBytes);
        }
        stopProcess(station);
        print("alone", row.alone);
        std::fflush(stdout);

        // The station relaying to icecast2, then icecast2 with as many listeners.
        pid_t ice = -1;
        int icecastPort = 0;
        if (!icecast.isEmpty()) {
            icecastPort = freePort();
            ice =
                spawn({icecast.toStdString(), "-c", icecastConfig(dir.path(), icecastPort, n).toStdString()});
            if (!waitForPort(icecastPort, 20)) {
                stopProcess(ice);
                ice = -1;
                icecastPort = 0;
            }
        }
        if (ice < 0) {
            rows.push_back(row);
            continue;
        }
        station = startStation(bin, dir.path(), listenerPort, icecastPort);
        {
            StreamCounter counter(listenerPort);
            warmUp(counter);
            row.station = measure(station, listenerPort, stationRequest, n, seconds, counter, blockBytes);
            print("relaying", row.station);
            row.ice = measure(ice, icecastPort, icecastRequest, n, seconds, counter, blockBytes);
            print("icecast2", row.ice);
        }
        if (row.ice.everyBlock < 0.99) {
            printIcecastLog(dir.path());
        }
        std::printf(
            "  the relay's own thread: %.6f CPU s per s (%.2f %% of the relaying station)\n",
            row.station.relayThreads,
            row.station.cpuPerSecond > 0 ? row.station.relayThreads / row.station.cpuPerSecond * 100.0 : 0.0);
        std::printf(
            "  relay costs the station %+.4f CPU s per s (%+.1f %%); station / icecast2: CPU %s, RSS %s, "
            "memory per listener %s, whole-stream share %s\n",
            row.station.cpuPerSecond - row.alone.cpuPerSecond,
            row.alone.cpuPerSecond > 0
                ? (row.station.cpuPerSecond - row.alone.cpuPerSecond) / row.alone.cpuPerSecond * 100.0
                : 0.0,
            qPrintable(ratio(row.station.cpuPerSecond, row.ice.cpuPerSecond)),
            qPrintable(ratio(row.station.rss, row.ice.rss)),
            qPrintable(ratio(row.station.kibPerListener, row.ice.kibPerListener)),
            qPrintable(ratio(row.station.everyBlock, row.ice.everyBlock)));
        std::fflush(stdout);
        stopProcess(ice);
        stopProcess(station);
        rows.push_back(row);
    }

    std::printf("\n%7s | %-16s | %-33s | %-33s | %s\n", "N", "alone: CPU s/s",
                "relaying: CPU s/s, MiB, KiB/l, whole", "icecast2: CPU s/s, MiB, KiB/l, whole",
                "relay cost, ratio CPU, MiB, KiB/l");
    for (const Row& r : rows) {
        std::printf(
            "%7d | %16.4f | %7.4f %7.1f %7.2f %6.1f%% | %7.4f %7.1f %7.2f %6.1f%% | %+6.1f%% %s %s %s\n", r.n,
            r.alone.cpuPerSecond, r.station.cpuPerSecond, r.station.rss, r.station.kibPerListener,
            r.station.everyBlock * 100, r.ice.cpuPerSecond, r.ice.rss, r.ice.kibPerListener,
            r.ice.everyBlock * 100,
            r.alone.cpuPerSecond > 0
                ? (r.station.cpuPerSecond - r.alone.cpuPerSecond) / r.alone.cpuPerSecond * 100.0
                : 0.0,
            qPrintable(ratio(r.station.cpuPerSecond, r.ice.cpuPerSecond)),
            qPrintable(ratio(r.station.rss, r.ice.rss)),
            qPrintable(ratio(r.station.kibPerListener, r.ice.kibPerListener)));
    }

    // Through the relay: icecast2 alone carries M listeners of the station's stream.
    if (icecastListeners > 0 && !icecast.isEmpty()) {
        QTemporaryDir dir;
        ::chmod(QFile::encodeName(dir.path()).constData(), 0777);
        const int listenerPort = freePort();
        writeSettings(dir.path(), listenerPort);
        const int icecastPort = freePort();
        const pid_t ice = spawn({icecast.toStdString(), "-c",
                                 icecastConfig(dir.path(), icecastPort, icecastListeners).toStdString()});
        if (!waitForPort(icecastPort, 20)) {
            std::fprintf(stderr, "icecast2 did not come up\n");
            stopProcess(ice);
            return 1;
        }
        const pid_t station = startStation(bin, dir.path(), listenerPort, icecastPort);
        StreamCounter counter(listenerPort);
        warmUp(counter);
        const double stationCpuBefore = cpuSeconds(station);
        const auto t0 = Clock::now();
        const Figures f =
            measure(ice, icecastPort, icecastRequest, icecastListeners, seconds, counter, blockBytes);
        const double stationCpu = (cpuSeconds(station) - stationCpuBefore) /
                                  std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("\nThrough the relay, M = %d listeners on icecast2:\n", icecastListeners);
        print("icecast2", f);
        std::printf("  the station meanwhile (no direct listeners, one relay): %.4f CPU s per s\n",
                    stationCpu);
        if (f.everyBlock < 0.99) {
            printIcecastLog(dir.path());
        }
        stopProcess(ice);
        stopProcess(station);
    }
    return 0;
}
