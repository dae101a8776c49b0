// The window's bus helper: its start with the window, the requests of each
// tick, and a new helper when one ended or stopped answering.
#include <QColor>
#include <QPalette>
#include <QTimer>
#include <QToolTip>

#include "ui/Monitor.h"
#include "ui/Style.h"

void TForm1::FormCreate()
{
    QPalette hint = QToolTip::palette();
    hint.setColor(QPalette::ToolTipBase, QColor(255, 206, 157));
    hint.setColor(QPalette::ToolTipText, Qt::black);
    QToolTip::setPalette(hint);
    Set_Hint_Times(300, 5000);

    Log(startup::log_load_form);
    // The helper opens the two named locks, walks the configuration space
    // and identifies the chip; the window waits for its answer before it is
    // first shown, as the start-up always ran inside the window's creation.
    std::string why;
    if (!client_.launch(why)) {
        refusal_ = {3, why};
        return;
    }
    last_launch_ = std::chrono::steady_clock::now();
    // A helper that refuses says so before it reads anything and ends: its
    // refusal is read even when the request found the pipe closed.
    client_.send(proto::Request_Kind::Start);
    proto::Reply reply;
    switch (client_.wait_for_reply(options_.startup_bound, options_.interrupt_fd, reply)) {
    case Bus_Client::Wait::Reply:
        if (reply.reply == "refused") {
            refusal_ = {reply.status != 0 ? reply.status : 3, reply.error};
            client_.stop(options_.close_bound);
            return;
        }
        on_reply(reply);
        return;
    case Bus_Client::Wait::Timed_Out:
        client_.kill();
        helper_lost("The bus helper gave no answer within " + Duration_Text(options_.startup_bound) +
                    ": it was stopped and is started again within " + Duration_Text(options_.restart_every));
        Timer2->start();  // a later tick starts it again
        return;
    case Bus_Client::Wait::Ended:
        refusal_ = {3, "the bus helper ended before it answered; run korvex-cli --serve by hand to see why"};
        return;
    case Bus_Client::Wait::Interrupted:
        interrupted_ = true;
        client_.stop(options_.close_bound);
        return;
    }
}


void TForm1::ask(proto::Request_Kind kind)
{
    const auto sent = client_.send(kind);
    if (sent) reply_timer_->start(static_cast<int>(options_.reply_bound.count()));
}


void TForm1::start_helper_again()
{
    const auto now = std::chrono::steady_clock::now();
    if (now - last_launch_ < options_.restart_every) return;
    last_launch_ = now;
    helper_started_ = false;
    helper_chip_ready_ = false;
    std::string why;
    if (!client_.launch(why)) {
        helper_lost("The bus helper cannot be started: " + why);
        return;
    }
    ask(proto::Request_Kind::Start);
}


void TForm1::helper_lost(const std::string& line)
{
    helper_started_ = false;
    helper_chip_ready_ = false;
    if (!helper_down_) Log(line);
    helper_down_ = true;
}

