// tolvek-fake-console: the fake Eos console as a program of its own, for the
// end-to-end tests and the process benchmark. It listens on 127.0.0.1 where
// the program's primary link connects (and, with --second, where its second
// link connects) and answers as a console does: the version, the ping, the
// cue-list count and entries, and the parameters of a cue
// ("/eos/get/cue/<list>/<cue>"), 3 ms after the request and on the
// connection that asked. It fires cues of cue list 1 on the output proxy
// the link configured for that list, to the primary link first and a
// millisecond later to the second, as a console writing to its clients one
// after the other does. A link that configures the list while a cue runs is
// told that cue, as a console reports the running cue of a list it is asked
// to follow.
//
//   tolvek-fake-console PORT [--second PORT] [--cue SECONDS:CUE:LABEL]...
//
// Cues given on the command line fire that many seconds after the primary
// link has configured the list. Commands on standard input, one a line:
//
//   fire CUE LABEL...           fire a cue now (the label is the rest of the line)
//   at SECONDS CUE LABEL...     fire a cue that many seconds from now
//   show INTERVAL COUNT         fire cues 1..COUNT, one every INTERVAL seconds
//                               (plus up to a 30th of a second, varying),
//                               with labels that alternate between a long
//                               and a short text
//   miss CUE                    leave the next request for the cue's
//                               parameters unanswered
//   down                        stop listening and close every connection
//   up                          listen again on the same ports
//   quit
//
// Lines on standard output ("second" marks the second link's): "listening
// PORT [second]", "connected N [second]" (the Nth connection sent its first
// message), "ready LIST PROXY [second]" (the link configured the list on a
// new proxy), "fired CUE LABEL MONOTONIC_NS" (the moment the cue left, on
// CLOCK_MONOTONIC), "announced CUE [second]" (the running cue, to a link
// that configured the list), "missed CUE [second]", "asked CUE [second]"
// (a request for the cue's parameters answered: the program has read the
// cue's fire), "down", "up" and "closed".

#include "support/FakeEosConsole.h"

#include <QCoreApplication>
#include <QSet>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

using tolvek::osc::OscArgument;
using tolvek::osc::OscMessage;
using tolvek::test::FakeEosConsole;

namespace {

void say(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

int64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The 31 values of a cue's parameter reply, its label at position 2.
std::vector<OscArgument> cueParameters(const QString& label) {
    static const std::set<int> textPositions{1, 16, 17, 18, 25, 27, 28};
    std::vector<OscArgument> arguments;
    for (int position = 0; position < 31; ++position) {
        if (position == 2)
            arguments.emplace_back(label);
        else if (textPositions.count(position))
            arguments.emplace_back(QString());
        else
            arguments.emplace_back(int32_t(0));
    }
    return arguments;
}

class Console : public QObject {
public:
    explicit Console(QObject* parent = nullptr) : QObject(parent) {}

    // The primary link's console, then (when given) the second link's.
    bool listen(uint16_t port, std::optional<uint16_t> secondPort) {
        if (!addLink(port, QString())) return false;
        return !secondPort || addLink(*secondPort, QStringLiteral("second"));
    }

    void scheduleAfterReady(double seconds, const QString& cue, const QString& label) {
        afterReady_.append({seconds, cue, label});
    }

    void fireAt(double seconds, const QString& cue, const QString& label) {
        QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, this,
                           [this, cue, label] { fire(cue, label); });
    }

    void fire(const QString& cue, const QString& label) {
        const int64_t sentAt = monotonicNanoseconds();
        cues_[cue] = label;
        running_ = {cue, label};
        for (size_t i = 0; i < links_.size(); ++i) {
            Link* link = links_[i].get();
            if (i == 0) {
                announce(*link, cue, label);
            } else {
                QTimer::singleShot(1, Qt::PreciseTimer, this,
                                   [this, link, cue, label] { announce(*link, cue, label); });
            }
        }
        say(QStringLiteral("fired %1 %2 %3").arg(cue, label).arg(sentAt));
    }

    void command(const QString& line) {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty()) return;
        if (words[0] == u"fire" && words.size() >= 3) {
            fire(words[1], words.mid(2).join(u' '));
        } else if (words[0] == u"at" && words.size() >= 4) {
            fireAt(words[1].toDouble(), words[2], words.mid(3).join(u' '));
        } else if (words[0] == u"show" && words.size() == 3) {
            const double interval = words[1].toDouble();
            const int count = words[2].toInt();
            for (int i = 1; i <= count; ++i) {
                const QString label = i % 2 ? QStringLiteral("Wash Sunrise Full Stage Warm") : QStringLiteral("Go");
                // Spread over the phases of a 30 fps frame, so a measured delay
                // is not that of one phase.
                const double phase = static_cast<double>((i * 11) % 30) / 900.0;
                fireAt(interval * i + phase, QString::number(i), label);
            }
        } else if (words[0] == u"miss" && words.size() == 2) {
            missed_.insert(words[1]);
        } else if (words[0] == u"down") {
            for (const auto& link : links_) link->console.stop();
            say(QStringLiteral("down"));
        } else if (words[0] == u"up") {
            for (const auto& link : links_) link->console.restart();
            say(QStringLiteral("up"));
        } else if (words[0] == u"quit") {
            QCoreApplication::quit();
        } else {
            say(QStringLiteral("unknown %1").arg(line));
        }
    }

private:
    struct Scheduled {
        double seconds;
        QString cue;
        QString label;
    };
    struct Link {
        QString mark;  // empty for the primary link's, "second" for the second's
        FakeEosConsole console;
        std::optional<int> proxy;
        int connectionsSeen = 0;
    };

    bool addLink(uint16_t port, const QString& mark) {
        auto link = std::make_unique<Link>();
        link->mark = mark;
        FakeEosConsole& console = link->console;
        console.setCueLists({{1, QStringLiteral("Main")}});
        console.setReply(QStringLiteral("/eos/get/version"), [](const OscMessage&) {
            return QList<OscMessage>{{QStringLiteral("/eos/out/get/version"), {OscArgument("3.2.0")}}};
        });
        console.setReply(QStringLiteral("/eos/ping"), [](const OscMessage& request) {
            return QList<OscMessage>{{QStringLiteral("/eos/out/ping"), request.arguments}};
        });
        if (!console.listen(port)) return false;
        Link* raw = link.get();
        QObject::connect(&console, &FakeEosConsole::messageReceived, this,
                         [this, raw](const OscMessage& message) { onMessage(*raw, message); });
        links_.push_back(std::move(link));
        say(withMark(QStringLiteral("listening %1").arg(port), mark));
        return true;
    }

    static QString withMark(const QString& line, const QString& mark) {
        return mark.isEmpty() ? line : line + u' ' + mark;
    }

    // The cue on the list's proxy, completed at once (no time left), as a cue
    // with time 0 reports.
    void announce(Link& link, const QString& cue, const QString& label) {
        link.console.send({QStringLiteral("/eos/out/cuelist/%1/1").arg(link.proxy.value_or(8001)),
                           {int32_t(0), cue, label, int32_t(0), int32_t(0), int32_t(0), int32_t(0), int32_t(0)}});
    }

    void onMessage(Link& link, const OscMessage& message) {
        const QStringList parts = message.address.split(u'/', Qt::SkipEmptyParts);
        if (link.console.acceptedCount() != link.connectionsSeen) {
            link.connectionsSeen = link.console.acceptedCount();
            say(withMark(QStringLiteral("connected %1").arg(link.connectionsSeen), link.mark));
        }
        // ".../cuelist/<proxy>/config/<list>/0/0": the list reports on the proxy.
        const qsizetype config = parts.indexOf(QStringLiteral("config"));
        if (config >= 2 && parts[config - 2] == u"cuelist" && config + 1 < parts.size()) {
            const int proxy = parts[config - 1].toInt();
            if (parts[config + 1] != u"1" || proxy <= 8000) return;
            if (link.proxy != proxy) {
                link.proxy = proxy;
                say(withMark(QStringLiteral("ready 1 %1").arg(proxy), link.mark));
                if (&link == links_.front().get()) {
                    for (const Scheduled& cue : std::exchange(afterReady_, {})) fireAt(cue.seconds, cue.cue, cue.label);
                }
            }
            if (running_) {
                announce(link, running_->first, running_->second);
                say(withMark(QStringLiteral("announced %1").arg(running_->first), link.mark));
            }
            return;
        }
        // "/eos/get/cue/<list>/<cue>": the cue's parameters.
        if (parts.size() == 5 && parts[0] == u"eos" && parts[1] == u"get" && parts[2] == u"cue" &&
            parts[3] != u"index" && parts[4] != u"index") {
            const auto found = cues_.constFind(parts[4]);
            if (found == cues_.constEnd()) return;
            if (missed_.remove(parts[4])) {
                say(withMark(QStringLiteral("missed %1").arg(parts[4]), link.mark));
                return;
            }
            say(withMark(QStringLiteral("asked %1").arg(parts[4]), link.mark));
            const OscMessage reply{QStringLiteral("/eos/out/get/cue/%1/%2/0/list/0/31").arg(parts[3], parts[4]),
                                   cueParameters(*found)};
            FakeEosConsole* console = &link.console;
            QTimer::singleShot(3, Qt::PreciseTimer, this, [console, reply] { console->send(reply); });
        }
    }

    std::vector<std::unique_ptr<Link>> links_;
    QHash<QString, QString> cues_;
    std::optional<std::pair<QString, QString>> running_;  // cue, label
    QSet<QString> missed_;
    QList<Scheduled> afterReady_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: tolvek-fake-console PORT [--second PORT] [--cue SECONDS:CUE:LABEL]...\n");
        return 2;
    }
    Console console;
    const uint16_t port = static_cast<uint16_t>(arguments.takeFirst().toUInt());
    std::optional<uint16_t> secondPort;
    for (qsizetype i = 0; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == u"--second") {
            secondPort = static_cast<uint16_t>(arguments[i + 1].toUInt());
            continue;
        }
        if (arguments[i] != u"--cue") continue;
        const QStringList pieces = arguments[i + 1].split(u':');
        if (pieces.size() < 3) continue;
        console.scheduleAfterReady(pieces[0].toDouble(), pieces[1], pieces.mid(2).join(u':'));
    }
    if (!console.listen(port, secondPort)) {
        std::fprintf(stderr, "tolvek-fake-console: cannot listen on 127.0.0.1:%u%s\n", port,
                     secondPort ? " and the second port" : "");
        return 1;
    }

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &console, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            // End of input: keep serving until stopped.
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            console.command(line);
        }
    });
    const int status = QCoreApplication::exec();
    say(QStringLiteral("closed"));
    return status;
}
