/*
 * Keeps one helper process in use, asks it for one thing at a time and replaces it when it ends or
 * falls silent. The first start is launched early and waited for with the event loop blocked;
 * after that each tick sends the next request and the reply comes back through on_reply. started_
 * and chip_ready_ record how far the present helper has got and so choose that request, while
 * down_ keeps a lasting loss to one message. Connect to the signals before first_start, which
 * already emits them.
 */
#include "ui/Helper_Session.h"

// Only whole seconds are shortened: 5000 gives "5 s", but 1500 stays "1500 ms".
std::string Duration_Text(std::chrono::milliseconds ms)
{
    return ms.count() % 1000 == 0 ? std::to_string(ms.count() / 1000) + " s" : std::to_string(ms.count()) + " ms";
}

Helper_Session::Helper_Session(Helper_Launcher launch, Helper_Bounds bounds, QObject* parent)
    : QObject(parent), bounds_(bounds), client_(std::move(launch))
{
    reply_timer_.setSingleShot(true);
    connect(&client_, &Bus_Client::replied, this, &Helper_Session::on_reply);
    connect(&client_, &Bus_Client::ended, this, [this] {
        // Stopped first, or the timeout would later report a request that died with its helper.
        reply_timer_.stop();
        helper_lost("The bus helper ended: the values keep their last reading, and it is started again within " +
                    Duration_Text(bounds_.restart_every));
    });
    connect(&reply_timer_, &QTimer::timeout, this, [this] {
        client_.kill();
        helper_lost("The bus helper gave no answer within " + Duration_Text(bounds_.reply) +
                    ": it was stopped and is started again within " + Duration_Text(bounds_.restart_every));
    });
}

Helper_Session::~Helper_Session() { client_.stop(bounds_.close); }

// Runs once, even if the launch fails; the error is kept for first_start to return. The request
// bypasses ask, because first_start applies the startup bound itself instead of reply_timer_.
void Helper_Session::begin_first_start()
{
    if (begun_) return;
    begun_ = true;
    launched_ = client_.launch(launch_error_);
    if (!launched_) return;
    last_launch_ = bounds_.now();
    // A helper that refuses says so before it reads anything and ends: its
    // refusal is read even when the request found the pipe closed.
    client_.send(proto::Request_Kind::Start);
}

Helper_Session::First Helper_Session::first_start(int interrupt_fd, proto::Reply& reply, std::string& why)
{
    begin_first_start();
    if (!launched_) {
        why = launch_error_;
        return First::Cannot_Launch;
    }
    switch (client_.wait_for_reply(bounds_.startup, interrupt_fd, reply)) {
    case Bus_Client::Wait::Reply:
        if (reply.reply == "refused") {
            why = reply.error;
            client_.stop(bounds_.close);
            return First::Refused;
        }
        // The blocking wait returns the reply as an argument, so it is passed on by hand to set
        // the flags and emit replied.
        on_reply(reply);
        return First::Replied;
    case Bus_Client::Wait::Timed_Out:
        client_.kill();
        helper_lost("The bus helper gave no answer within " + Duration_Text(bounds_.startup) +
                    ": it was stopped and is started again within " + Duration_Text(bounds_.restart_every));
        return First::Timed_Out;
    case Bus_Client::Wait::Ended:
        why = "the bus helper ended before it answered; run korvex-cli --serve by hand to see why";
        return First::Ended;
    case Bus_Client::Wait::Interrupted:
        client_.stop(bounds_.close);
        return First::Interrupted;
    }
    return First::Ended;
}

void Helper_Session::tick()
{
    // A tick that falls due while the helper works on a request must not
    // start another one beside it.
    if (client_.waiting()) return;
    if (!client_.running()) {
        start_again();
        return;
    }
    // A start reply that already carried a chip sets both flags, so the next tick goes straight to
    // a readout.
    if (!started_) ask(proto::Request_Kind::Start);
    else if (!chip_ready_) ask(proto::Request_Kind::Chip);
    else ask(proto::Request_Kind::Readout);
}

void Helper_Session::stop()
{
    reply_timer_.stop();
    client_.stop(bounds_.close);
}

void Helper_Session::ask(proto::Request_Kind kind)
{
    if (client_.send(kind)) reply_timer_.start(static_cast<int>(bounds_.reply.count()));
}

// An error or refusal leaves the flags as they were, so the next tick repeats the same request.
// answers_again goes out before replied, and once per loss.
void Helper_Session::on_reply(const proto::Reply& r)
{
    reply_timer_.stop();
    if (r.reply != "error" && r.reply != "refused") {
        if (std::exchange(down_, false)) emit answers_again();
        started_ = started_ || r.reply == "start";
        chip_ready_ = chip_ready_ || r.chip.has_value();
    }
    emit replied(r);
}

void Helper_Session::start_again()
{
    const auto now = bounds_.now();
    if (now - last_launch_ < bounds_.restart_every) return;
    // Stamped before the launch, so a failed attempt counts too: with 10 s between launches, a
    // failure at 20 s rules out another until 30 s.
    last_launch_ = now;
    started_ = false;
    chip_ready_ = false;
    std::string why;
    if (!client_.launch(why)) {
        helper_lost("The bus helper cannot be started: " + why);
        return;
    }
    ask(proto::Request_Kind::Start);
}

// Clearing both flags makes the next helper begin with its start. If a relaunch fails while down_
// is set, nothing more is emitted.
void Helper_Session::helper_lost(const std::string& line)
{
    started_ = false;
    chip_ready_ = false;
    if (!down_) emit lost(line);
    down_ = true;
}
