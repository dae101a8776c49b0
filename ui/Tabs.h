#pragma once
// The window's three pages that show something, each a widget of its own
// below the form: "Main" (the controller, the chip, the progress), "Monitor"
// (the seventeen readings) and "Debug" (the log). They only show what they
// are given, and ask for the form's pop-up menu through a signal.
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "common/Display.h"
#include "common/Records.h"

class QGroupBox;
class QLabel;
class QPlainTextEdit;

// The progress list as a classic check-list box draws it: 13-pixel rows,
// each a box and its text, ticked by the program, never by a user. A plain
// widget that paints its five rows: an item view would bring Qt's models,
// views and scroll areas along for them (0.8 MB of the window's memory).
class Check_List;
class Check_Item {
public:
    Qt::CheckState checkState() const { return state_; }
    void setCheckState(Qt::CheckState state);
    const QString& text() const { return text_; }

private:
    friend class Check_List;
    Check_Item(Check_List* list, QString text) : list_(list), text_(std::move(text)) {}
    Check_List* list_;
    QString text_;
    Qt::CheckState state_ = Qt::Unchecked;
};

class Check_List final : public QWidget {
public:
    Check_List(const QStringList& rows, QWidget* parent);
    int count() const { return static_cast<int>(items_.size()); }
    Check_Item* item(int row) { return &items_.at(static_cast<std::size_t>(row)); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::deque<Check_Item> items_;
};

class Main_Tab final : public QWidget {
    Q_OBJECT
public:
    explicit Main_Tab(QWidget* parent = nullptr);
    void show_pci(const PCI_Info& p);
    void show_chip(const Chip_Info& c);
    // Marks the chip's identity as none Korvex knows: slanted, with the
    // reason as its hint.
    void mark_unknown_chip(bool unknown);
    // Ticks a row of the progress list: 0 "Scan PCI" ... 4 "Read data".
    void tick(int item);
    // The groups' pictures, drawn once: when the page is first shown, or
    // after the window's first paint if another page is shown then. Until
    // then only the chip is kept.
    void draw_pictures();

    QGroupBox *GroupBox5 = nullptr, *GroupBox1 = nullptr, *GroupBox6 = nullptr;
    Check_List* Cklb1 = nullptr;
    QLabel *lblVID = nullptr, *lblDID = nullptr, *lblRev = nullptr, *lblDev = nullptr, *lblSMBA = nullptr;
    QLabel *lblVIN = nullptr, *lblDIN = nullptr, *lblBus = nullptr, *lblFun = nullptr;
    QLabel *lblCVIN = nullptr, *lblCDIN = nullptr, *lblCVID = nullptr, *lclCDID = nullptr;

signals:
    void menu_requested(QPoint global);

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool pictures_drawn_ = false;
    std::string chip_name_;  // the Sensor group's chip, marked on its picture
};

class Monitor_Tab final : public QWidget {
    Q_OBJECT
public:
    explicit Monitor_Tab(QWidget* parent = nullptr);
    void show_packet(const Packet_Data& p);
    // Greys the values (old: the bus could not be read for a while), with
    // when they were read as their hint.
    void show_old(bool old, const QString& read_at);
    // The values of a chip Korvex does not know: slanted, each with the
    // reason as its hint, so that nobody takes its bytes for readings.
    void mark_unknown_chip(bool unknown);
    // Each value's limits as its hint, and a value in alarm in white on red:
    // a colour of its own, never the grey of an old value. `limits` holds
    // the hints' texts ("min 1.57 V, max 1.92 V"), empty where none.
    void show_limits(const std::array<bool, 17>& alarm, const std::array<QString, 17>& limits);
    // The groups' pictures, drawn once, as the Main page's are.
    void draw_pictures();

    QGroupBox *GroupBox3 = nullptr, *GroupBox2 = nullptr, *GroupBox4 = nullptr;
    std::array<QLabel*, packet_fields.size()> labels{};  // in the order of packet_fields

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool pictures_drawn_ = false;
    void hint(std::size_t field);
    bool unknown_chip_ = false;
    QString old_hint_;
    void fit_alarm(std::size_t field);
    std::array<bool, 17> alarm_{};
    std::array<QString, 17> limits_hint_;
    std::array<QRect, 17> place_{};  // each value's place on the form
};

class Debug_Tab final : public QWidget {
    Q_OBJECT
public:
    explicit Debug_Tab(QWidget* parent = nullptr);
    void log(std::string_view line);

    QPlainTextEdit* DebugPrint = nullptr;
};
