// velk-lumora: the installer. No options and no environment switches of its own: the mode
// comes from its file name or the install.json beside it.

#include <gtk/gtk.h>

#include "app/gtk_shell.h"
#include "app/startup.h"
#include "base/stop.h"
#include "platform/message_box.h"

int main(int argc, char** argv)
{
    using namespace velk;
    app::run_product(app::kGtkImageAddressPrefix, [&argc, &argv]() -> std::unique_ptr<app::ProductWindow> {
        if (!gtk_init_check(&argc, &argv))
            stop("Create main window failed: cannot open the display");
        platform::set_message_box_presenter(app::show_gtk_error_dialog);
        return app::GtkShell::create();
    });
}
