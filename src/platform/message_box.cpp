#include "platform/message_box.h"

#include <cstdio>
#include <mutex>

#include "platform/message_box_native.h"

namespace velk::platform {
namespace {
std::mutex g_mutex;
MessageBoxPresenter g_presenter;
}  // namespace

void set_message_box_presenter(MessageBoxPresenter presenter)
{
    std::lock_guard lock(g_mutex);
    g_presenter = std::move(presenter);
}

void show_error_box(std::string_view caption, std::string_view text)
{
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    MessageBoxPresenter presenter;
    {
        std::lock_guard lock(g_mutex);
        presenter = g_presenter;
    }
    if (presenter)
        presenter(caption, text);
    else
        show_system_error_box(caption, text);
}

}  // namespace velk::platform
