// Fetching ahead in an online session: while the session extracts and installs one
// application, the packages of the next ones download in the background, one at a time and
// in list order, through the same PackageSteps::download as the session's own downloads
// (the same files, resume, checks and limits).
//
// A download ahead touches no progress row. The session asks for each package at its turn
// (take); only then does the row show that download, from where it is: complete, or under
// way and followed live while the session waits for it. So rows still move only forward and
// in list order.
//
// Never two downloads at once: the fetching starts a package only while the session has its
// current package in hand (it extracts or installs), and a package still under way when the
// session reaches it is then the current item's only download. A download ahead that fails
// ends the fetching; its partial file stays for the session's own attempts at its turn.
// Ending the session (destroying this) lets no further download start and waits for the one
// under way, which keeps its partial file or, when complete, its final file for reuse.
//
// Threads: made, used and destroyed by the session thread; the fetching has one thread of
// its own. Log target "velk_lumora_lib::service::task_service".
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "models/online_install_software.h"
#include "service/file/file_service.h"

namespace velk::service::task_service {

// Whether an online session fetches the next packages while it installs. Off is the strict
// one-after-another order, kept for measuring what fetching ahead gains.
enum class FetchAhead { On, Off };

class PackagePrefetch {
public:
    // The steps must outlive this object; with FetchAhead::Off nothing runs in the background.
    PackagePrefetch(file_service::PackageSteps& steps, std::vector<models::OnlineInstallSoftware> softwares,
                    std::string install_path, FetchAhead mode);
    ~PackagePrefetch();
    PackagePrefetch(const PackagePrefetch&) = delete;
    PackagePrefetch& operator=(const PackagePrefetch&) = delete;

    // The local path of softwares[index]'s package at the session's turn, its progress shown
    // through updates: the package fetched ahead; the download under way, waited for; else
    // (not fetched yet, or failed ahead) the session's own download. Afterwards the fetching
    // may go on past index. Errors: the download's failure text. REQUIRES: index is 0 on the
    // first call and one more on each next call.
    Result<std::string> take(std::size_t index, file_service::ItemUpdates& updates);

private:
    enum class State { Waiting, Fetching, Fetched, FailedAhead, Taken };
    struct Slot {
        State state = State::Waiting;
        std::optional<Result<std::string>> result;
        // The download's last progress report, once it made one.
        std::optional<std::optional<std::uint32_t>> progress;
    };
    class AheadUpdates;

    void fetch_in_order();
    void report(std::size_t index, std::optional<std::uint32_t> percentage);

    file_service::PackageSteps& m_steps;
    const std::vector<models::OnlineInstallSoftware> m_softwares;
    const std::string m_install_path;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Slot> m_slots;
    std::size_t m_turn = 0;  // the index the session is at
    bool m_turn_in_hand = false;  // the session holds its current package (fetching may run)
    file_service::ItemUpdates* m_watching = nullptr;  // the row that follows the download under way
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace velk::service::task_service
