#pragma once
// The window's bus helper as a session of its own: started with the window,
// asked one request at a time with a bound on each answer, and started again
// (at most once every restart_every) when it ended or stopped answering. It
// reports through signals; the window only shows what comes.
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>

#include "common/Protocol.h"
#include "ui/Bus_Client.h"

struct Helper_Bounds {
    std::chrono::milliseconds startup{5000};        // for the start-up reply, before the window shows
    std::chrono::milliseconds reply{5000};          // for any later reply
    std::chrono::milliseconds restart_every{10000}; // at most one new helper this often
    std::chrono::milliseconds close{1000};          // for the helper to end at closing
    // The throttle's clock; a test gives its own, so that "not yet" and
    // "now again" are moments it chooses, not margins on a busy machine.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// "5 s", or "300 ms" for a bound under a second.
std::string Duration_Text(std::chrono::milliseconds ms);

class Helper_Session final : public QObject {
    Q_OBJECT
public:
    Helper_Session(Helper_Launcher launch, Helper_Bounds bounds, QObject* parent = nullptr);
    ~Helper_Session() override;

    // The first helper and its start reply, waited for with the event loop
    // blocked (the window is not shown yet). `reply` gets it; `why` says why
    // there is none where that ends the window.
    enum class First { Replied, Refused, Cannot_Launch, Ended, Timed_Out, Interrupted };
    First first_start(int interrupt_fd, proto::Reply& reply, std::string& why);
    // Launches the first helper and asks for its start without waiting, so
    // that its walk and chip stage run while the window builds its controls;
    // first_start then waits for the answer (and launches it, if this did not).
    void begin_first_start();

    // One tick's request: the start, the chip stage or a readout, as this
    // helper needs next; a new helper where none runs and the throttle allows.
    void tick();
    bool waiting() const { return client_.waiting(); }
    bool running() const { return client_.running(); }
    // Asks the helper to end (it leaves the bus in order), bounded.
    void stop();

signals:
    // A reply to the request under way (an error reply too).
    void replied(const proto::Reply& reply);
    // A line for the log: the helper ended, stopped answering, or cannot be
    // started; said once until it answers again.
    void lost(const std::string& line);
    void answers_again();

private:
    void ask(proto::Request_Kind kind);
    void on_reply(const proto::Reply& reply);
    void helper_lost(const std::string& line);
    void start_again();

    Helper_Bounds bounds_;
    Bus_Client client_;
    QTimer reply_timer_;
    bool started_ = false;     // this helper has run its start
    bool chip_ready_ = false;  // ...and its chip stage
    bool down_ = false;        // said once until it answers again
    bool begun_ = false;       // the first helper was launched (or could not be)
    bool launched_ = false;
    std::string launch_error_;
    std::chrono::steady_clock::time_point last_launch_{};
};
