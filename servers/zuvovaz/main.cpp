// main.cpp -- zuvovaz, the graphics server: plots the data sets that its
// clients stream to it, in a window (and as PNG pictures, see png_output.h).
#include <QApplication>
#include <QGuiApplication>

#include <cstdio>
#include <string>

#include "graphics_session.h"
#include "kirv/kirv.h"
#include "kirv_link.h"
#include "plot_window.h"
#include "png_output.h"

int main(int argc, char **argv) {
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) {
        std::fprintf(stderr, "zuvovaz: cannot start the message library: %s\n",
                     kirv_get_error_message(kirv_get_error_no()));
        return 1;
    }
    QApplication app(argc, argv);
    bool offscreen = QGuiApplication::platformName() == "offscreen";
    std::string warning;
    zuvovaz::PngOutput png = zuvovaz::PngOutput::from_environment(offscreen, &warning);
    if (!warning.empty()) std::fprintf(stderr, "zuvovaz: %s\n", warning.c_str());

    zuvovaz::PlotWindow window;
    zuvovaz::GraphicsSession session(&window, png,
                                     [](const std::string &text) { std::fprintf(stderr, "zuvovaz: %s\n", text.c_str()); });
    zuvovaz::KirvLink link(&session);
    window.show();
    app.exec();
    kirv_deinit();
    return 0;
}
