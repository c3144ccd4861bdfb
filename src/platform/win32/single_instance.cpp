#include "platform/single_instance.h"

#include <thread>
#include <windows.h>

#include "platform/wide_text.h"

namespace velk::platform {
namespace {

// A kernel object name in the user's session ("Local\"); a backslash would name a
// namespace, so none stays in the program's part.
std::wstring session_name(const std::string& name, const wchar_t* suffix)
{
    std::wstring wide = win32::to_wide(name);
    for (wchar_t& c : wide) {
        if (c == L'\\')
            c = L'_';
    }
    return L"Local\\" + wide + suffix;
}

}  // namespace

class SingleInstanceGuard::Listening {
public:
    ~Listening()
    {
        if (listener.joinable()) {
            ::SetEvent(stop);
            listener.join();
        }
        for (HANDLE handle : {stop, second_start, mutex}) {
            if (handle)
                ::CloseHandle(handle);
        }
    }

    void listen_loop()
    {
        HANDLE events[2] = {stop, second_start};
        for (;;) {
            DWORD signalled = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
            if (signalled != WAIT_OBJECT_0 + 1)
                return;
            if (on_second_start)
                on_second_start();
        }
    }

    HANDLE mutex = nullptr;
    HANDLE second_start = nullptr;
    HANDLE stop = nullptr;
    std::function<void()> on_second_start;
    std::thread listener;
};

Result<std::unique_ptr<SingleInstanceGuard>> SingleInstanceGuard::acquire(const std::string& name,
                                                                          std::function<void()> on_second_start)
{
    std::unique_ptr<SingleInstanceGuard> guard(new SingleInstanceGuard());
    auto listening = std::make_unique<Listening>();
    // The event exists before the mutex decides who is first, so a later start always finds
    // an event that the first one waits on (auto-reset: one wake-up per later start).
    listening->second_start = ::CreateEventW(nullptr, FALSE, FALSE, session_name(name, L".second-start").c_str());
    if (!listening->second_start)
        return win32::last_error();
    listening->mutex = ::CreateMutexW(nullptr, TRUE, session_name(name, L".instance").c_str());
    if (!listening->mutex)
        return win32::last_error();
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        guard->m_role = Role::Secondary;
        if (!::SetEvent(listening->second_start))
            return win32::last_error();
        return guard;  // the handles close with listening
    }
    guard->m_role = Role::Primary;
    listening->on_second_start = std::move(on_second_start);
    listening->stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!listening->stop)
        return win32::last_error();
    listening->listener = std::thread([raw = listening.get()] { raw->listen_loop(); });
    guard->m_listening = std::move(listening);
    return guard;
}

SingleInstanceGuard::~SingleInstanceGuard() = default;

}  // namespace velk::platform
