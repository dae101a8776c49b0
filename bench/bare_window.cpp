// The yardstick for the window's figures: a bare Qt 6 window of the same
// fixed size that draws one label, so that fonts and text shaping count on
// both sides. Same options as the window for the benchmark: --startup-time,
// --quit-after=MS.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    QElapsedTimer since_start;
    since_start.start();
    int quit_after = -1;
    bool startup_time = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--quit-after=", 13) == 0) quit_after = std::atoi(argv[i] + 13);
        if (std::strcmp(argv[i], "--startup-time") == 0) startup_time = true;
    }
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(472, 312);
    QLabel label("Korvex Monitor v.1.10", &window);
    label.move(16, 16);
    window.show();
    if (startup_time)
        QTimer::singleShot(0, [&] { std::fprintf(stderr, "bare window: window shown after %lld ms\n", static_cast<long long>(since_start.elapsed())); });
    if (quit_after >= 0) QTimer::singleShot(quit_after, &window, [&] { window.close(); });
    return app.exec();
}
