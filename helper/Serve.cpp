#include "helper/Serve.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <deque>
#include <set>
#include <optional>

#include "common/Conversions.h"
#include "common/Protocol.h"
#include "common/Display.h"
#include "common/Line_Framing.h"
#include "helper/Bus_Session.h"
#include "helper/bus/Process_Messages.h"

namespace {

volatile std::sig_atomic_t stop_signal = 0;
extern "C" void on_serve_stop_signal(int) { stop_signal = 1; }
constexpr int stop_signals[] = {SIGTERM, SIGHUP, SIGINT};

// Reads request lines from a descriptor without ever blocking a sequence.
// A line longer than the bound is dropped whole and comes out once as an
// oversized marker.
class Line_Reader {
public:
    explicit Line_Reader(int fd) : fd_(fd)
    {
        // The stop signals get through only while the reader looks at its input.
        pthread_sigmask(SIG_SETMASK, nullptr, &open_mask_);
        for (int s : stop_signals) sigdelset(&open_mask_, s);
    }

    // End: the input ended; Signal: a stop signal came.
    enum class Got { Data, Nothing, End, Signal };
    // Waits at most timeout_ms (-1: until something happens) for input; with
    // read_input false, only lets a stop signal in.
    Got fill(int timeout_ms, bool read_input = true)
    {
        if (stop_signal) return Got::Signal;
        if (ended_ && read_input) return Got::End;
        // A negative descriptor is ignored by ppoll: the signals alone get through.
        pollfd p{read_input && !ended_ ? fd_ : -1, POLLIN, 0};
        timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
        const int n = ppoll(&p, 1, timeout_ms < 0 ? nullptr : &ts, &open_mask_);
        if (stop_signal) return Got::Signal;
        if (n <= 0 || !read_input) return Got::Nothing;
        char chunk[4096];
        const ssize_t got = read(fd_, chunk, sizeof chunk);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return Got::Nothing;
        if (got <= 0) return end();
        lines_.append(chunk, static_cast<std::size_t>(got));
        return Got::Data;
    }

    // Waits until `fd` takes output, letting the stop signals in meanwhile:
    // a client that stops reading must not keep the helper from its end.
    // False when a stop signal came.
    bool wait_writable(int fd)
    {
        for (;;) {
            if (stop_signal) return false;
            pollfd p{fd, POLLOUT, 0};
            const int n = ppoll(&p, 1, nullptr, &open_mask_);
            if (stop_signal) return false;
            if (n > 0) return true;
            if (n < 0 && errno != EINTR) return true;  // the write says what is wrong
        }
    }

    using Line = Line_Framing::Line;
    std::size_t buffered() const { return lines_.buffered(); }
    std::optional<Line> next() { return lines_.next(); }

private:
    Got end()
    {
        ended_ = true;
        return Got::End;
    }
    int fd_;
    sigset_t open_mask_;
    Line_Framing lines_{proto::max_request_bytes};
    bool ended_ = false;
};

// Requests read and not yet answered, at most.
constexpr std::size_t max_waiting = 16;

// What the helper did at launch, before it read any input: the PCI stage,
// the port grant and the privilege drop. The start reply reports it.
struct Launch {
    std::vector<std::string> log;
    Session_Start start;
};

class Server {
public:
    // The session has started: the walk, the grant, the drop, and then the
    // locks, before any input is read.
    Server(int in_fd, int out_fd, Bus_Session& session, Launch launch)
        : reader_(in_fd), out_fd_(out_fd), launch_(std::move(launch)), session_(session)
    {
    }

    int run()
    {
        Set_Process_Messages([this] { look_between_cycles(); });
        while (!ending_) {
            if (queue_.empty()) {
                take_lines();  // lines already read that did not fit the queue
                if (!queue_.empty()) continue;
                // Every request that came before the end of input has its answer.
                if (input_ended_) break;
                got(reader_.fill(-1));
                take_lines();
                continue;
            }
            const auto line = std::move(queue_.front());
            queue_.pop_front();
            handle(line);
        }
        Set_Process_Messages(nullptr);
        session_.close();
        return 0;
    }

private:
    void end()
    {
        ending_ = true;
        session_.request_stop();
    }

    // A stop signal cuts the sequence short; the end of input does not: a
    // script that pipes its requests and closes gets every answer.
    void got(Line_Reader::Got what)
    {
        if (what == Line_Reader::Got::Signal) end();
        if (what == Line_Reader::Got::End) input_ended_ = true;
    }

    // Between requests every line waits its turn, a stop too. Inside a
    // sequence a stop with nothing waiting before it ends the sequence at
    // once: the client is closing. One behind other requests takes its turn.
    void take_lines(bool in_sequence = false)
    {
        // A client that floods its requests waits for the answers: no more
        // input is taken while the queue is full, and each reply keeps its order.
        while (queue_.size() < max_waiting) {
            auto line = reader_.next();
            if (!line) break;
            if (in_sequence && queue_.empty() && !line->oversized) {
                const auto parsed = proto::Parse_Request(line->text);
                if (parsed.request && parsed.request->kind == proto::Request_Kind::Stop) {
                    end();
                    return;
                }
            }
            queue_.push_back(*line);
        }
    }

    // Inside a sequence's bus waits: a stop or a stop signal ends the
    // sequence at its next cycle boundary. Other requests wait their turn.
    void look_between_cycles()
    {
        if (ending_) return;
        // Input is read only while nothing waits: a stop behind waiting
        // requests takes its turn anyway, and the queue stays bounded.
        const bool read = queue_.empty() && reader_.buffered() < proto::max_request_bytes;
        got(reader_.fill(0, read));
        if (!ending_ && queue_.empty()) take_lines(true);
    }

    void send(const proto::Reply& reply)
    {
        const std::string line = Line_Framing::Frame(proto::Reply_Line(reply));
        std::size_t done = 0;
        while (done < line.size()) {
            if (!reader_.wait_writable(out_fd_)) {
                end();  // a stop signal while the reader did not read
                return;
            }
            // A pipe that polls writable takes PIPE_BUF bytes without blocking.
            const ssize_t n = write(out_fd_, line.data() + done, std::min<std::size_t>(line.size() - done, PIPE_BUF));
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                end();  // nobody reads the replies any more
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    }

    void refuse(std::optional<std::int64_t> id, std::string why)
    {
        proto::Reply r;
        r.reply = "error";
        r.id = id;
        r.error = std::move(why);
        send(r);
    }

    void handle(const Line_Reader::Line& line)
    {
        if (line.oversized) return refuse(std::nullopt, "request longer than " + std::to_string(proto::max_request_bytes) + " bytes");
        const auto parsed = proto::Parse_Request(line.text);
        if (!parsed.request) return refuse(parsed.id, parsed.error);
        const proto::Request& q = *parsed.request;
        switch (q.kind) {
        case proto::Request_Kind::Stop: end(); return;
        case proto::Request_Kind::Start:
            if (started_) return refuse(q.id, "already started: the PCI stage runs once per helper");
            return start(q);
        case proto::Request_Kind::Chip:
            if (!started_) return refuse(q.id, "no start yet: ask for start first");
            if (launch_.start.found.SMBusAddress == 0) return refuse(q.id, "no SMBus controller was found");
            return chip(q);
        case proto::Request_Kind::Readout:
            if (!chip_ready_) return refuse(q.id, "the chip stage has not run yet: ask for start or chip first");
            return readout(q);
        }
    }

    void start(const proto::Request& q)
    {
        proto::Reply r;
        r.reply = "start";
        r.id = q.id;
        r.isa_lock_refused = launch_.start.isa_lock_refused;
        r.log.insert(r.log.end(), launch_.log.begin(), launch_.log.end());
        started_ = true;
        r.pci = launch_.start.found;
        r.smbus_lock = session_.smbus_lock_path();
        if (launch_.start.found.SMBusAddress != 0) {
            r.log.emplace_back(startup::log_read_smbus);
            if (launch_.start.source) say(r, *launch_.start.source);
            run_chip_stage(r);
        }
        send(r);
    }

    void chip(const proto::Request& q)
    {
        proto::Reply r;
        r.reply = "chip";
        r.id = q.id;
        run_chip_stage(r);
        send(r);
    }

    void run_chip_stage(proto::Reply& r)
    {
        const Chip_Stage stage = session_.chip();
        for (const Source_Note& n : stage.notes) say(r, n);
        r.bus = stage.bus;
        r.chip = stage.chip;
        chip_ready_ = chip_ready_ || stage.chip.has_value();
    }

    void readout(const proto::Request& q)
    {
        proto::Reply r;
        r.reply = "readout";
        r.id = q.id;
        // The registers cross, not texts: the window formats them in its own locale.
        const Readout_Stage stage = session_.readout();
        for (const Source_Note& n : stage.notes) say(r, n);
        r.bus = stage.bus;
        r.readout = stage.readout;
        send(r);
    }

    // What the source notes goes to the window as data; its teller says each once.
    void say(proto::Reply& r, const Source_Note& note) { r.notes.push_back(note); }

    Line_Reader reader_;
    int out_fd_;
    const Launch launch_;
    Bus_Session& session_;
    std::deque<Line_Reader::Line> queue_;
    bool ending_ = false;
    bool input_ended_ = false;
    bool started_ = false;
    bool chip_ready_ = false;
};

}  // namespace

void Serve_Take_Stop_Signals()
{
    struct sigaction sa {};
    sa.sa_handler = on_serve_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int s : stop_signals) {
        sigaction(s, &sa, nullptr);
        sigaddset(&blocked, s);
    }
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
}

int Serve(int in_fd, int out_fd, const Serve_Setup& setup)
{
    // The walk and the grant come first, and then the drop: no byte of input
    // is read, and no path from the command line opened, while the helper
    // can still reach 0xCF8 or ask for a port.
    Bus_Session session(setup);
    Launch launch;
    launch.start = session.start([&](std::string_view l) { launch.log.emplace_back(l); });
    if (!launch.start.privilege.empty() && setup.warn) setup.warn(launch.start.privilege);
    Server server(in_fd, out_fd, session, std::move(launch));
    return server.run();
}
