#pragma once
// The window's side of the bus helper (korvex-cli --serve): it starts the
// helper, sends it one request at a time and hands on the replies. The
// window holds no hardware privilege; whatever it shows, the helper read.
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/Line_Framing.h"
#include "common/Protocol.h"

class QSocketNotifier;

// The two ends of a running helper.
struct Helper_Channel {
    int to_helper = -1;    // requests
    int from_helper = -1;  // replies
    // Called once both ends are closed: waits at most `bound` for the helper
    // to end, then ends it by force.
    std::function<void(std::chrono::milliseconds bound)> finish;
};
// Starts a helper, or says why it cannot (the channel's ends are then -1).
using Helper_Launcher = std::function<Helper_Channel(std::string& why)>;

// The helper as a child process: `program` with a fixed argument list and
// the window's own environment, standard error shared with the window.
Helper_Launcher Process_Launcher(std::string program, std::vector<std::string> args);

class Bus_Client final : public QObject {
    Q_OBJECT
public:
    explicit Bus_Client(Helper_Launcher launch, QObject* parent = nullptr);
    ~Bus_Client() override;

    bool launch(std::string& why);
    bool running() const { return channel_.to_helper >= 0; }

    // Sends a request and returns its id; nothing when no helper runs.
    std::optional<std::int64_t> send(proto::Request_Kind kind);
    bool waiting() const { return pending_.has_value(); }

    // Waits with the event loop blocked: for the start-up reply only, before
    // the window is first shown. `interrupt_fd` readable (a stop signal) ends
    // the wait early.
    enum class Wait { Reply, Timed_Out, Ended, Interrupted };
    Wait wait_for_reply(std::chrono::milliseconds bound, int interrupt_fd, proto::Reply& reply);

    // Asks the helper to stop, waits for it at most `bound`, then ends it.
    void stop(std::chrono::milliseconds bound);
    // Ends the helper at once (it stopped answering).
    void kill();

signals:
    // The reply to the request under way. Replies to nothing asked,
    // malformed or oversized lines are dropped.
    void replied(const proto::Reply& reply);
    // The helper went away without being asked to.
    void ended();

private:
    enum class Read { Some, None, End };
    Read read_some();
    std::optional<proto::Reply> next_reply();
    void readable();
    void drop_channel(std::chrono::milliseconds bound);

    Helper_Launcher launch_;
    Helper_Channel channel_;
    QSocketNotifier* notifier_ = nullptr;
    Line_Framing lines_{proto::max_reply_bytes};
    std::optional<std::int64_t> pending_;
    std::int64_t next_id_ = 1;
};
