// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The load side of the benchmarks that measure a server under listeners: N reading listeners on
// loopback, the measuring window over a server process, the relay that counts the stream (and feeds
// icecast2), icecast2's settings, and the station's settings and start.
#include "BenchProcess.h"
#include "platform/TAudioFormat.h"
#include "settings/TOptionsRecord.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace vxbench {

inline const QByteArray kTerminator("\xFF\xFF\xFF\xFF", 4);

// N reading listeners on one epoll set; counts the bytes each received. Connections are opened without
// blocking (a server with a short accept queue makes the kernel retry them), and `idle` runs between
// waits so the relay keeps feeding icecast meanwhile. Listeners of several servers may share the set:
// each server is a target, the first one given at construction.
class Listeners {
public:
    Listeners(int port, const QByteArray& request, std::function<void()> idle)
        : epoll_(::epoll_create1(EPOLL_CLOEXEC)), idle_(std::move(idle)) {
        addTarget(port, request);
    }
    int addTarget(int port, const QByteArray& request) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        targets_.push_back({address, request});
        return int(targets_.size()) - 1;
    }
    // Opens n connections at a pace of about 800 a second, then waits until each has had its first
    // bytes. A burst would overflow a short accept queue (icecast's holds 5), and the kernel retries a
    // dropped connection only a second later; icecast answers new listeners when its source delivers.
    void connectAll(int n, Clock::time_point deadline, int target = 0) {
        const int end = int(fds_.size()) + n;
        while (int(fds_.size()) < end && Clock::now() < deadline) {
            for (int i = 0; i < 8 && int(fds_.size()) < end; ++i) {
                open(target);
            }
            pump(10);
        }
        while (answered() + closed_ < int(fds_.size()) && Clock::now() < deadline) {
            pump(100);
        }
    }
    void open(int target = 0) {
        const sockaddr_in& address = targets_[std::size_t(target)].address;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0 || (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                       errno != EINPROGRESS)) {
            lastError_ = errno;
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
        target_.push_back(uint8_t(target));
        bytes_.push_back(0);
        asked_.push_back(false);
        opened_.push_back(Clock::now());
        answeredAt_.push_back({});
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
                        const QByteArray& request = targets_[target_[k]].request;
                        ::send(fds_[k], request.constData(), std::size_t(request.size()), MSG_NOSIGNAL);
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
                        if (bytes_[k] == 0) {
                            answeredAt_[k] = Clock::now();
                        }
                        bytes_[k] += uint64_t(got);
                        if (onData) {
                            onData(k, buffer, std::size_t(got));
                        }
                        continue;
                    }
                    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fds_[k], nullptr);
                        ++closed_;
                        if (onClosed) {
                            onClosed(k);
                        }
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
    // Optional: what connection k received (its reply included), and that it ended.
    std::function<void(uint32_t k, const char* data, std::size_t n)> onData;
    std::function<void(uint32_t k)> onClosed;
    int asking() const { return asking_; }
    int answered() const {
        return int(std::count_if(bytes_.begin(), bytes_.end(), [](uint64_t b) { return b > 0; }));
    }
    int closed() const { return closed_; }
    int failed() const { return failed_; }  // opens refused at once: no descriptor or no port
    int lastError() const { return lastError_; }
    int opened() const { return int(fds_.size()); }
    // Of the connections from `first` on: how many have been answered, and the longest wait for an answer
    // (an unanswered one counts with its wait so far).
    std::pair<int, double> answers(int first) const {
        int count = 0;
        double longest = 0.0;
        const auto now = Clock::now();
        for (std::size_t k = std::size_t(first); k < fds_.size(); ++k) {
            const bool answered = bytes_[k] > 0;
            count += answered ? 1 : 0;
            longest = std::max(
                longest,
                std::chrono::duration<double>((answered ? answeredAt_[k] : now) - opened_[k]).count());
        }
        return {count, longest};
    }

private:
    struct Target {
        sockaddr_in address;
        QByteArray request;
    };
    int epoll_;
    std::function<void()> idle_;
    std::vector<Target> targets_;
    std::vector<int> fds_;
    std::vector<uint8_t> target_;
    std::vector<uint64_t> bytes_;
    std::vector<bool> asked_;
    std::vector<Clock::time_point> opened_;
    std::vector<Clock::time_point> answeredAt_;
    int asking_ = 0;
    int failed_ = 0;
    int lastError_ = 0;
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
    int stormAnswered = 0;    // of the storm's connections
    double stormLongest = 0;  // the longest wait of one for its answer, in seconds
};

// A storm of new listeners during the measuring window: `count` connects at `perSecond`.
struct Storm {
    int count = 0;
    int perSecond = 5000;
};

// CPU time of the process's threads of one name (the relay's threads are "icecast-relay").
inline double threadCpuSeconds(pid_t pid, const QByteArray& name) {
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

// One server measured in a window: its process, where its listeners connect and what they ask.
struct Server {
    pid_t pid;
    int port;
    QByteArray request;
};

// Measures servers while n listeners read from each: the listeners connect to one server after the
// other, then one window of `seconds` measures them all. Servers that send each block at a different
// moment of the second (the floor and icecast get theirs late) share the machine's conditions without
// contending for it. `streamBytes` tells how many bytes of the stream went out in the window (read by the
// relay beside the listeners). The storm connects to the first server.
template <typename Pump>
std::vector<Figures> measureSideBySide(const std::vector<Server>& servers, int n, int seconds,
                                       Pump&& streamBytes, uint64_t blockBytes, Storm storm = {},
                                       const std::function<void()>& whileConnected = {}) {
    Listeners listeners(servers.front().port, servers.front().request, [&] { streamBytes(0); });
    std::vector<Figures> figures(servers.size());
    std::vector<double> rssBefore;
    std::vector<std::pair<int, int>> ranges;  // each server's listeners
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const int target = i == 0 ? 0 : listeners.addTarget(servers[i].port, servers[i].request);
        rssBefore.push_back(rssMiB(servers[i].pid));
        const int first = listeners.opened();
        // Settle: every listener is connected and has had its reply and first bytes.
        listeners.connectAll(n, Clock::now() + std::chrono::seconds(120), target);
        ranges.emplace_back(first, listeners.opened());
    }
    listeners.pump(2000);
    const std::vector<uint64_t> before = listeners.bytes();
    const uint64_t streamBefore = streamBytes(0);
    std::vector<double> cpuBefore, relayThreadsBefore;
    for (const Server& server : servers) {
        cpuBefore.push_back(cpuSeconds(server.pid));
        relayThreadsBefore.push_back(threadCpuSeconds(server.pid, "icecast-relay"));
    }
    const auto t0 = Clock::now();
    if (storm.count > 0) {
        // Opens the storm in 10 ms slices at its rate, then serves on until the window ends.
        const int first = listeners.opened();
        int opened = 0;
        while (opened < storm.count) {
            const int due = std::min<int>(
                storm.count,
                int(std::chrono::duration<double>(Clock::now() - t0).count() * storm.perSecond) + 1);
            for (; opened < due; ++opened) {
                listeners.open();
            }
            listeners.pump(10);
        }
        const auto end = t0 + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            listeners.pump(100);
        }
        std::tie(figures.front().stormAnswered, figures.front().stormLongest) = listeners.answers(first);
    } else {
        listeners.pump(seconds * 1000);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const uint64_t stream = streamBytes(0) - streamBefore;
    const std::vector<uint64_t> after = listeners.bytes();
    for (std::size_t i = 0; i < servers.size(); ++i) {
        Figures& f = figures[i];
        const pid_t pid = servers[i].pid;
        f.cpuPerSecond = (cpuSeconds(pid) - cpuBefore[i]) / wall;
        f.relayThreads = (threadCpuSeconds(pid, "icecast-relay") - relayThreadsBefore[i]) / wall;
        f.rss = rssMiB(pid);
        int complete = 0;
        double shares = 0.0;
        for (int k = ranges[i].first; k < ranges[i].second; ++k) {
            const uint64_t got = after[std::size_t(k)] - before[std::size_t(k)];
            f.connected += before[std::size_t(k)] > 0 ? 1 : 0;
            // A listener's window may begin or end a block away from the relay's.
            if (got + blockBytes >= stream) {
                ++complete;
            }
            shares += stream > 0 ? std::min(1.0, double(got) / double(stream)) : 0.0;
        }
        f.kibPerListener = f.connected > 0 ? (f.rss - rssBefore[i]) * 1024.0 / f.connected : 0.0;
        // Over the listeners asked for: one that never got in received nothing.
        f.everyBlock = n > 0 ? double(complete) / n : 0.0;
        f.meanShare = n > 0 ? shares / n : 0.0;
    }
    if (whileConnected) {
        whileConnected();
    }
    return figures;
}

// Measures one server process while n listeners read from it.
template <typename Pump>
Figures measure(pid_t server, int port, const QByteArray& request, int n, int seconds, Pump&& streamBytes,
                uint64_t blockBytes, Storm storm = {}, const std::function<void()>& whileConnected = {}) {
    return measureSideBySide({{server, port, request}}, n, seconds, streamBytes, blockBytes, storm,
                             whileConnected)
        .front();
}

// Reads the station's stream as one more listener and counts its bytes: how much of the stream went out in
// a window, against which every listener (of the station or of icecast) is measured. With an icecast port
// it hands the stream on to icecast as its source, each block `delayMs` after it arrived.
class Relay {
public:
    Relay(int stationPort, int icecastPort = 0, int delayMs = 0) : delay_(delayMs) {
        from_ = connectTo(stationPort);
        const QByteArray get = "GET / HTTP/1.0\r\nUser-Agent: relay\r\n\r\n";
        ::send(from_, get.constData(), std::size_t(get.size()), MSG_NOSIGNAL);
        ::fcntl(from_, F_SETFL, O_NONBLOCK);
        if (icecastPort > 0) {
            to_ = connectTo(icecastPort);
            const QByteArray source = "SOURCE /stream HTTP/1.0\r\nAuthorization: Basic " +
                                      QByteArray("source:vxbench").toBase64() +
                                      "\r\nContent-Type: audio/mpeg\r\nIce-Name: station\r\n\r\n";
            ::send(to_, source.constData(), std::size_t(source.size()), MSG_NOSIGNAL);
        }
    }
    ~Relay() {
        ::close(from_);
        if (to_ >= 0) {
            ::close(to_);
        }
    }
    // Moves what has arrived; returns the stream bytes seen so far (after the station's reply).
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
            if (to_ >= 0 && !chunk.isEmpty()) {
                if (held_.isEmpty()) {
                    due_ = Clock::now() + delay_;
                }
                held_ += chunk;
            }
        }
        if (to_ >= 0 && !held_.isEmpty() && Clock::now() >= due_) {
            ::send(to_, held_.constData(), std::size_t(held_.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            held_.clear();
        }
        if (to_ >= 0) {
            char discard[4096];
            while (::recv(to_, discard, sizeof discard, MSG_DONTWAIT) > 0) {
            }
        }
        return stream_;
    }

private:
    int from_ = -1;
    int to_ = -1;
    bool headerDone_ = false;
    QByteArray header_;
    uint64_t stream_ = 0;
    std::chrono::milliseconds delay_;
    QByteArray held_;  // for icecast, not yet due
    Clock::time_point due_;
};

// What differs between the icecast2 servers of a benchmark: the burst a new listener gets (0: none) and
// more of the configuration (a relay's <relay> or <master-server>).
struct IcecastOptions {
    int burstBytes = 0;
    QString more;
};

inline QString icecastConfig(const QString& dir, int port, int clients, const IcecastOptions& options = {}) {
    const QString xml =
        QStringLiteral(
            "<icecast>\n"
            "  <limits><clients>%1</clients><sources>2</sources><queue-size>1048576</queue-size>\n"
            "    <client-timeout>30</client-timeout><header-timeout>15</header-timeout>\n"
            "    <source-timeout>60</source-timeout><burst-on-connect>%5</burst-on-connect>\n"
            "    <burst-size>%6</burst-size></limits>\n"
            "  <authentication><source-password>vxbench</source-password>\n"
            "    <relay-password>vxbench</relay-password>\n"
            "    <admin-user>admin</admin-user><admin-password>vxbench</admin-password>\n"
            "  </authentication>\n%7"
            "  <hostname>127.0.0.1</hostname>\n"
            "  <listen-socket><port>%2</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
            "  <fileserve>0</fileserve>\n"
            "  <paths><basedir>/usr/share/icecast2</basedir><logdir>%3</logdir>\n"
            "    <webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>\n"
            "  </paths>\n"
            "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>\n"
            "    <loglevel>%8</loglevel></logging>\n"
            "  <security><chroot>0</chroot>%4</security>\n"
            "</icecast>\n")
            .arg(clients + 50)
            .arg(port)
            .arg(dir)
            .arg(::geteuid() == 0
                     ? QStringLiteral("<changeowner><user>nobody</user><group>nogroup</group></changeowner>")
                     : QString())
            .arg(options.burstBytes > 0 ? 1 : 0)
            .arg(options.burstBytes)
            .arg(options.more)
            .arg(std::getenv("VX_ICECAST_LOGLEVEL") != nullptr ? std::getenv("VX_ICECAST_LOGLEVEL") : "1");
    const QString path = dir + QStringLiteral("/icecast.xml");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(xml.toUtf8());
    return path;
}

inline void print(const char* name, const Figures& f) {
    std::printf(
        "  %-8s %6d listeners: %7.4f CPU s per s of audio, RSS %7.1f MiB, %6.2f KiB per listener, "
        "whole stream to %5.1f %% of listeners (mean share %5.1f %%)\n",
        name, f.connected, f.cpuPerSecond, f.rss, f.kibPerListener, f.everyBlock * 100.0,
        f.meanShare * 100.0);
}

inline QString ratio(double a, double b) {
    return b > 0.0 ? QString::number(a / b, 'f', 2) : QStringLiteral("-");
}

inline void printIcecastLog(const QString& dir) {
    QFile log(dir + QStringLiteral("/error.log"));
    log.open(QIODevice::ReadOnly);
    const QList<QByteArray> lines = log.readAll().split('\n');
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - 6); i < lines.size(); ++i) {
        std::printf("    icecast2 log: %s\n", lines[i].constData());
    }
}

// The first blocks, and icecast has its source.
inline void warmUp(Relay& relay) {
    for (int i = 0; i < 30; ++i) {
        relay(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Every listener is a descriptor here and one in its server; the servers inherit the limit. Beyond the
// hard limit only with the privilege to raise it (CAP_SYS_RESOURCE). Returns the limit now in force.
inline rlim_t raiseOpenFileLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit wide{1 << 20, 1 << 20};
    if (::setrlimit(RLIMIT_NOFILE, &wide) != 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

// A data folder for a station without listener limit on listenerPort.
inline void writeSettings(const QString& dir, int listenerPort) {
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

// The station headless on dir's settings with the tone device, relaying to icecast2 when icecastPort is
// set; it does not broadcast before sendStart.
inline pid_t spawnStation(const QString& bin, const QString& dir, int remotePort, int icecastPort = 0,
                          const std::vector<std::string>& more = {}, int errorFd = -1) {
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
    args.insert(args.end(), more.begin(), more.end());
    return spawn(args, errorFd);
}

// The remote control's "Start".
inline void sendStart(int remotePort) {
    const int ctl = connectTo(remotePort);
    const QByteArray start = "Start" + kTerminator;
    ::send(ctl, start.constData(), std::size_t(start.size()), MSG_NOSIGNAL);
    ::close(ctl);
}

}  // namespace vxbench
