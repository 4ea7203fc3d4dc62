// clients_missing.cpp -- every client when its server is not on the
// daemon's search path: each call reports the failure its Part names,
// nothing hangs, and a display text still reaches the user on stderr.
#include <string>

#include "program_checks.h"

int main(int argc, char **argv) {
    checks::start(&argc, argv);
    CHECK_EQ(kirv_graphics_invoke(), 0);
    CHECK_EQ(KirvGraphicsErrorNo, 1);
    CHECK_EQ(KirvErrorNo, 11);
    CHECK_EQ(kirv_graphics_begin_data(), 0);
    CHECK_EQ(KirvGraphicsErrorNo, 9);

    CHECK_EQ(kirv_status_open_session(), 0);
    CHECK_EQ(kirv_status_display_de(1, 0, "shown on stderr", nullptr, nullptr), 0);
    CHECK_EQ(kirv_status_sync(), 0);

    CHECK_EQ(kirv_nwa_invoke(), 0);
    CHECK_EQ(KirvNwaErrorNo, 1);
    CHECK_EQ(kirv_nwa_s1p("x.s1p"), 0);
    CHECK_EQ(KirvNwaErrorNo, 2);

    CHECK_EQ(kirv_help_invoke(), 0);
    CHECK_EQ(KirvHelpErrorNo, 0);
    int flag = -1;
    char message[KIRV_TEXT_AREA] = "";
    CHECK_EQ(kirv_help_open("guide", "", &flag, message), 0);
    CHECK_EQ(flag, 1);

    CHECK_EQ(kirv_dds_invoke(), -1);
    CHECK_EQ(kirv_dataset_invoke(), -1);  // merged: the data display's answer
    CHECK_EQ(kirv_dftool_invoke(), 0);
    CHECK_EQ(kirv_instrument_invoke(), 0);
    CHECK_EQ(kirv_instrument_invoke_old(), -1);
    checks::finish();
}
