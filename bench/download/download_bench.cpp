// Download benchmark: our download_file against `curl -o` fetching the same file from the
// same loopback package server, in one run. The server lives in this process and makes the
// body on the fly; each client runs in a child process of its own, so that its wall and CPU
// times are its own. The clients take turns (the order alternates per round), each round
// with a fresh target; the median time counts. The two downloaded files are compared byte
// for byte once. The fetch child prints its own peak memory (VmHWM: a spawned child's
// rusage would also count this process's pages, which it shares until exec). --work picks
// the file system the files go to (/dev/shm takes the disk out of the comparison).
//
//   velk_download_bench [--size-mib N] [--rounds N] [--work DIR]
//   velk_download_bench fetch <url> <install path>   (the child that runs download_file)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "package_server.h"
#include "service/file_service.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

int run_child_fetch(const char* url, const char* install_path)
{
    velk::service::NoItemUpdates updates;
    auto result = velk::service::file_service::download_file(url, 1, "Bench", "1", install_path, updates);
    if (result.is_error()) {
        std::fprintf(stderr, "download_file: %s\n", result.error().message().c_str());
        return 1;
    }
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            std::printf("  download_file peak memory %s\n", line.c_str() + 6);
    return 0;
}

struct Times {
    double wall = 0;  // seconds
    double user = 0;  // CPU seconds of the child in user space
    double system = 0;  // CPU seconds of the child in the kernel
    double cpu() const { return user + system; }
};

// Runs argv to its end.
Times run_child(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    Times times;
    times.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    times.user = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
    times.system = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
        std::exit(1);
    }
    return times;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool same_contents(const fs::path& left, const fs::path& right)
{
    std::ifstream a(left, std::ios::binary), b(right, std::ios::binary);
    std::vector<char> buffer_a(1 << 20), buffer_b(1 << 20);
    while (a && b) {
        a.read(buffer_a.data(), static_cast<std::streamsize>(buffer_a.size()));
        b.read(buffer_b.data(), static_cast<std::streamsize>(buffer_b.size()));
        if (a.gcount() != b.gcount() || std::memcmp(buffer_a.data(), buffer_b.data(), static_cast<size_t>(a.gcount())) != 0)
            return false;
    }
    return a.eof() && b.eof();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "fetch")
        return run_child_fetch(argv[2], argv[3]);

    std::uint64_t size_mib = 1024;
    int rounds = 3;
    fs::path work = fs::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--size-mib")
            size_mib = std::stoull(argv[i + 1]);
        else if (option == "--rounds")
            rounds = std::max(1, std::stoi(argv[i + 1]));
        else if (option == "--work")
            work = argv[i + 1];
    }

    // A Wine prefix of our own: C: is <work>/velk-download-bench/drive_c.
    const fs::path root = fs::absolute(work) / "velk-download-bench";
    fs::remove_all(root);
    fs::create_directories(root / "drive_c");
    fs::create_directories(root / "dosdevices");
    fs::create_directory_symlink("../drive_c", root / "dosdevices" / "c:");
    ::setenv("WINEPREFIX", root.c_str(), 1);
    const fs::path ours = root / "drive_c" / "Download" / "VELKLumora" / "Bench_1" / "package.bin";
    const fs::path theirs = root / "curl" / "package.bin";
    fs::create_directories(theirs.parent_path());

    velk::testing::PackageServer server;
    server.add_generated_file("/package.bin", size_mib << 20);
    const std::string url = server.url("/package.bin");
    const std::string self = fs::canonical("/proc/self/exe").string();

    std::printf("file: %llu MiB from %s, %d rounds\n", static_cast<unsigned long long>(size_mib), url.c_str(), rounds);
    std::vector<double> our_times, curl_times, our_cpu, curl_cpu;
    for (int round = 0; round < rounds; ++round) {
        fs::remove(ours);
        fs::remove(theirs);
        std::fflush(stdout);
        // The first client of a round also pays for evicting the last round's pages, so the
        // order alternates.
        auto ours_now = [&] { return run_child({self, "fetch", url, "C:\\Apps"}); };
        auto curl_now = [&] {
            return run_child({"curl", "--silent", "--show-error", "--fail", "-o", theirs.string(), url});
        };
        Times our_run, curl_run;
        if (round % 2 == 0) {
            our_run = ours_now();
            curl_run = curl_now();
        } else {
            curl_run = curl_now();
            our_run = ours_now();
        }
        if (round == 0 && !same_contents(ours, theirs)) {
            std::fprintf(stderr, "the two downloads differ\n");
            return 1;
        }
        our_times.push_back(our_run.wall);
        curl_times.push_back(curl_run.wall);
        our_cpu.push_back(our_run.cpu());
        curl_cpu.push_back(curl_run.cpu());
        std::printf("round %d: download_file %.3f s (cpu user %.3f + system %.3f s), curl %.3f s (cpu user %.3f + "
                    "system %.3f s)\n",
                    round + 1, our_run.wall, our_run.user, our_run.system, curl_run.wall, curl_run.user,
                    curl_run.system);
    }

    const double mib = static_cast<double>(size_mib);
    const double our_median = median(our_times);
    const double curl_median = median(curl_times);
    std::printf("\n%-14s %10s %10s %14s\n", "client", "median s", "MiB/s", "median cpu s");
    std::printf("%-14s %10.3f %10.0f %14.3f\n", "download_file", our_median, mib / our_median, median(our_cpu));
    std::printf("%-14s %10.3f %10.0f %14.3f\n", "curl -o", curl_median, mib / curl_median, median(curl_cpu));
    std::printf("ratio download_file / curl: %.3f (goal: at most 1.05)\n", our_median / curl_median);

    fs::remove_all(root);
    return 0;
}
