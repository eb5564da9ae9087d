// tova: the program's entry with its own services and the menu window.
#include "frontend/entry.h"
#if TOVA_MENU_WINDOW
#include "frontend/menu_window/online_actions.h"
#include "frontend/menu_window/run_frontend.h"
#endif

int main(int argc, char** argv) {
    tova::EntryServices services = tova::program_services();
#if TOVA_MENU_WINDOW
    services.run_frontend = &tova::run_frontend;
    services.close_online = &tova::close_online;
#endif
    return tova::run_entry(argc, argv, services);
}
