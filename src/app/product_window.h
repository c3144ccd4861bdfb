// ProductWindow: the product's window shell as the shared start-up drives it, whichever
// window it is (GTK with WebKitGTK, or WebView2 on Windows): the Shell and EventSink the core
// uses, plus the two steps the start-up itself takes. attach() and run_loop() belong to the
// main thread; the rest is as Shell and EventSink say.
#pragma once

#include "app/shell.h"
#include "command/event_sink.h"

namespace velk::app {

class Bridge;

class ProductWindow : public Shell, public command::EventSink {
public:
    // Connects the page to the bridge: its messages, images and the window's destruction.
    // REQUIRES: before run_loop(); bridge outlives the loop.
    virtual void attach(Bridge& bridge) = 0;

    // Runs the window's loop until the window is gone.
    virtual void run_loop() = 0;
};

}  // namespace velk::app
