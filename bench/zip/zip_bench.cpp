// Extraction benchmark: our extract_archive against Info-ZIP unzip and bsdtar on the same
// archives, each tool in a child process of its own so that its time and peak memory are
// its own. The data sets are made in a temporary folder and removed afterwards:
//   mixed    about 1 GiB of text, random and half-compressible files, deflate (zip -6)
//   small    20,000 small files in 200 folders, deflate
//   stored   the mixed files again, stored (zip -0)
// Every archive is extracted three times per tool, in turns; the median wall-clock and CPU
// times count (CPU time is the steadier figure on a busy machine).
//
//   velk_zip_bench [--size-mib N] [--work DIR] [--keep]
//   velk_zip_bench extract <archive> <destination>   (the child that runs extract_archive)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "service/file/file_service.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

int run_child_extract(const char* archive, const char* destination)
{
    velk::service::file_service::NoItemUpdates updates;
    auto result =
        velk::service::file_service::extract_archive(velk::platform::file_system::to_windows(archive),
                                                     velk::platform::file_system::to_windows(destination), 1, updates);
    if (result.is_error()) {
        std::fprintf(stderr, "extract_archive: %s\n", result.error().message().c_str());
        return 1;
    }
    return 0;
}

// ---- Data sets.

class Random {
public:
    explicit Random(std::uint64_t seed)
        : m_state(seed | 1)
    {
    }
    std::uint64_t next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }

private:
    std::uint64_t m_state;
};

enum class Kind { Text, RandomBytes, HalfCompressible };

void write_data_file(const fs::path& path, std::uint64_t size, Kind kind, std::uint64_t seed)
{
    static const char* words[] = {"setup", "install", "dental", "scan",  "mill",  "design", "lab",     "clinic",
                                  "data",  "file",    "path",   "crown", "model", "bridge", "implant", "library"};
    Random random(seed);
    std::ofstream out(path, std::ios::binary);
    std::string block;
    block.reserve(1 << 20);
    std::uint64_t written = 0;
    while (written < size) {
        block.clear();
        while (block.size() < (1u << 20)) {
            std::uint64_t value = random.next();
            switch (kind) {
            case Kind::Text:
                block += words[value & 15];
                block += (value >> 8) % 11 == 0 ? '\n' : ' ';
                break;
            case Kind::RandomBytes:
                block.append(reinterpret_cast<const char*>(&value), 8);
                break;
            case Kind::HalfCompressible:
                // Random bytes with runs and repeats, roughly like program files.
                if ((value & 3) == 0)
                    block.append(1 + ((value >> 8) & 63), static_cast<char>(value >> 16));
                else
                    block.append(reinterpret_cast<const char*>(&value), 8);
                break;
            }
        }
        std::uint64_t take = std::min<std::uint64_t>(block.size(), size - written);
        out.write(block.data(), static_cast<std::streamsize>(take));
        written += take;
    }
}

void make_mixed(const fs::path& root, std::uint64_t target)
{
    // Eight size classes from 4 KiB to 64 MiB, each about an eighth of the total.
    const std::uint64_t sizes[] = {64u << 20,  16u << 20, 4u << 20,  1u << 20,
                                   256u << 10, 64u << 10, 16u << 10, 4u << 10};
    std::uint64_t seed = 1;
    for (std::uint64_t size : sizes) {
        fs::path folder = root / ("class-" + std::to_string(size >> 10) + "k");
        fs::create_directories(folder);
        for (std::uint64_t done = 0; done < target / 8; done += size, ++seed) {
            auto kind = static_cast<Kind>(seed % 3);
            write_data_file(folder / ("file-" + std::to_string(seed) + (kind == Kind::Text ? ".txt" : ".bin")), size,
                            kind, seed);
        }
    }
    write_data_file(root / "setup.exe", 3u << 20, Kind::HalfCompressible, 99);
}

void make_small(const fs::path& root)
{
    std::uint64_t seed = 1000;
    for (int folder = 0; folder < 200; ++folder) {
        fs::path dir = root / ("folder-" + std::to_string(folder));
        fs::create_directories(dir);
        for (int file = 0; file < 100; ++file, ++seed) {
            std::uint64_t size = 512 + (seed * 2654435761u) % 8192;
            write_data_file(dir / ("file-" + std::to_string(file) + ".dat"), size,
                            seed % 2 ? Kind::Text : Kind::HalfCompressible, seed);
        }
    }
    write_data_file(root / "setup.exe", 64u << 10, Kind::HalfCompressible, 7);
}

// ---- Running the tools.

struct Run {
    double seconds = 0;
    double cpu_seconds = 0;
    long peak_kib = 0;
    int status = 0;
};

// The high-water mark of the process's resident memory since its exec. (wait4's ru_maxrss
// would also count the parent's memory that a spawned child starts out with.)
long resident_high_water_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

Run run(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    Run result;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        result.status = -1;
        return result;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage { };
    // Sample the memory every millisecond until the child has gone; the mark only rises, so
    // the last sample misses at most the final millisecond.
    for (;;) {
        pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        result.peak_kib = std::max(result.peak_kib, resident_high_water_kib(pid));
        ::usleep(1000);
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return result;
}

int shell(const std::string& command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

std::uint64_t tree_bytes(const fs::path& root)
{
    std::uint64_t total = 0;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file())
            total += item.file_size();
    return total;
}

struct Tool {
    const char* name;
    std::vector<std::string> (*command)(const std::string& self, const fs::path& archive, const fs::path& destination);
};

const Tool kTools[] = {
    {"ours",
     [](const std::string& self, const fs::path& a, const fs::path& d) {
         return std::vector<std::string>{self, "extract", a.string(), d.string()};
     }},
    {"unzip",
     [](const std::string&, const fs::path& a, const fs::path& d) {
         return std::vector<std::string>{"unzip", "-q", "-o", a.string(), "-d", d.string()};
     }},
    {"bsdtar",
     [](const std::string&, const fs::path& a, const fs::path& d) {
         return std::vector<std::string>{"bsdtar", "-xf", a.string(), "-C", d.string()};
     }},
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "extract")
        return run_child_extract(argv[2], argv[3]);

    std::uint64_t size_mib = 1024;
    std::string work_option;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--size-mib" && i + 1 < argc)
            size_mib = std::stoull(argv[++i]);
        else if (argument == "--work" && i + 1 < argc)
            work_option = argv[++i];
        else if (argument == "--keep")
            keep = true;
        else {
            std::fprintf(stderr, "usage: %s [--size-mib N] [--work DIR] [--keep]\n", argv[0]);
            return 2;
        }
    }

    fs::path work;
    if (work_option.empty()) {
        std::string pattern = (fs::temp_directory_path() / "velk-zip-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return 1;
        work = pattern;
    } else {
        work = work_option;
        fs::create_directories(work);
    }
    // The child maps host paths through a prefix of its own, never the user's.
    ::setenv("WINEPREFIX", (work / "prefix").c_str(), 1);
    std::string self = fs::canonical("/proc/self/exe").string();

    std::printf("work folder: %s\n", work.c_str());
    std::printf("making data sets (%llu MiB mixed, 20,000 small files)...\n",
                static_cast<unsigned long long>(size_mib));
    std::fflush(stdout);
    make_mixed(work / "mixed", size_mib << 20);
    make_small(work / "small");
    struct Archive {
        const char* label;
        fs::path path;
        fs::path source;
    } archives[] = {
        {"deflate, mixed", work / "mixed.zip", work / "mixed"},
        {"deflate, 20,000 small files", work / "small.zip", work / "small"},
        {"stored, mixed", work / "stored.zip", work / "mixed"},
    };
    if (shell("cd '" + (work / "mixed").string() + "' && zip -q -r -6 ../mixed.zip .") != 0 ||
        shell("cd '" + (work / "small").string() + "' && zip -q -r -6 ../small.zip .") != 0 ||
        shell("cd '" + (work / "mixed").string() + "' && zip -q -r -0 ../stored.zip .") != 0) {
        std::fprintf(stderr, "zip failed\n");
        return 1;
    }

    std::printf("\n%-28s %-7s %9s %8s %8s %9s %8s %11s\n", "archive", "tool", "wall s", "/ unzip", "/ bsdtar", "CPU s",
                "/ unzip", "peak RSS MiB");
    for (const Archive& archive : archives) {
        std::uint64_t expected = tree_bytes(archive.source);
        std::vector<double> times[3];
        std::vector<double> cpu_times[3];
        long peaks[3] = {};
        for (int round = 0; round < 3; ++round) {
            for (int t = 0; t < 3; ++t) {
                fs::path destination = work / "out";
                fs::remove_all(destination);
                fs::create_directories(destination);
                ::sync();
                Run result = run(kTools[t].command(self, archive.path, destination));
                if (result.status != 0) {
                    std::fprintf(stderr, "%s failed on %s (status %d)\n", kTools[t].name, archive.label, result.status);
                    return 1;
                }
                if (t == 0 && round == 0 && tree_bytes(destination) != expected) {
                    std::fprintf(stderr, "ours extracted the wrong number of bytes from %s\n", archive.label);
                    return 1;
                }
                times[t].push_back(result.seconds);
                cpu_times[t].push_back(result.cpu_seconds);
                peaks[t] = std::max(peaks[t], result.peak_kib);
            }
        }
        double unzip = median(times[1]);
        double bsdtar = median(times[2]);
        double unzip_cpu = median(cpu_times[1]);
        for (int t = 0; t < 3; ++t) {
            double seconds = median(times[t]);
            double cpu = median(cpu_times[t]);
            std::printf("%-28s %-7s %9.3f %8.2f %8.2f %9.3f %8.2f %11.1f\n", archive.label, kTools[t].name, seconds,
                        seconds / unzip, seconds / bsdtar, cpu, cpu / unzip_cpu, peaks[t] / 1024.0);
        }
        std::fflush(stdout);
    }

    fs::remove_all(work / "out");
    if (!keep)
        fs::remove_all(work);
    return 0;
}
